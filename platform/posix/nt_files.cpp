// Host files for the Xbox file services on Linux: the game's file handles over file descriptors,
// each file keeping its own position (so that a read at an offset costs one system call), the
// records of the NT information classes from the file's metadata, and setting information. Names
// are looked up without regard to case when the exact name does not exist, as on Windows.
#define _FILE_OFFSET_BITS 64
#include "platform/memory.h"
#include "platform/nt_files.h"

#include "platform/handles.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace plat {
namespace {

// NT file information classes that can be set here.
constexpr uint32_t kFileBasicInformation = 4;
constexpr uint32_t kFileDispositionInformation = 13;
constexpr uint32_t kFilePositionInformation = 14;
constexpr uint32_t kFileAllocationInformation = 19;
constexpr uint32_t kFileEndOfFileInformation = 20;
// The generic rights of a file as Windows maps them (FILE_GENERIC_READ, FILE_GENERIC_WRITE).
constexpr uint32_t kFileGenericRead = 0x00120089;
constexpr uint32_t kFileGenericWrite = 0x00120116;
// Counts the 100 ns steps from 1601, where NT time starts, to 1970: 11,644,473,600 seconds times
// 10,000,000.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

// These are NT status codes, which SetHostFileInformation returns. OpenHostFile reports Win32
// error codes instead, so the two sets must not be mixed.
constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;

// One object per successful open. The handle table holds it from Files().Open on, and ReleaseFile
// frees it; fd, access, folder and path do not change after the open.
struct HostFile {
  int fd;
  uint32_t access;  // granted specific rights
  bool folder;
  // Set or cleared through the disposition class and acted on only in ReleaseFile, so the name
  // stays visible in its folder until then.
  bool delete_pending;
  std::string path;  // with links resolved, for the final path and deletion on close
  // Serialises the I/O that starts at the position (and writes), as Windows does for a
  // synchronous handle; a read at an offset only stores the position it leaves (reads at offsets
  // racing on one handle leave one of their ends, as on Windows).
  pthread_mutex_t io;
  // Atomic because reads at an offset and the position class store it without taking io.
  std::atomic<uint64_t> position;
};

// The last reference to a closed handle: the descriptor goes, and a file marked for deletion.
void ReleaseFile(void* object) {
  HostFile* file = static_cast<HostFile*>(object);
  close(file->fd);
  if (file->delete_pending) {
    if (file->folder) {
      // rmdir refuses a folder with entries, so one that gained a file after the emptiness check
      // in SetHostFileInformation stays on disk.
      rmdir(file->path.c_str());
    } else {
      unlink(file->path.c_str());
    }
  }
  pthread_mutex_destroy(&file->io);
  delete file;
}

HandleTable& Files() {
  // Built on the first call; C++ makes the initialisation of a local static safe against threads
  // that arrive together.
  static HandleTable table(kFileHandleBase, kFileHandleCapacity, ReleaseFile);
  return table;
}

using FileReference = HandleReference<HostFile>;

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still counts as an existing
  // name and is not searched for in another case.
  return lstat(path.c_str(), &st) == 0;
}

// The path with each missing component replaced by an entry of the same name in another case,
// when its folder has one; components without such an entry stay as given.
std::string ResolveCase(const char* path) {
  // With "/data/save.bin" on disk, "/Data/Save.bin" goes like this: "/Data" is missing, the scan
  // of "/" finds "data", then the scan of "/data" finds "save.bin". Each step builds on the
  // corrected folder, not on the given one.
  std::string given(path);
  // The exact name wins and costs one lstat; folders are scanned only after a miss.
  if (given.empty() || Exists(given)) return given;
  std::string out;
  size_t start = 0;
  if (given[0] == '/') {
    out = "/";
    start = 1;
  }
  bool lost = false;  // once a component is missing, the rest cannot be found either
  while (start <= given.size()) {
    size_t end = given.find('/', start);
    if (end == std::string::npos) end = given.size();
    std::string part = given.substr(start, end - start);
    // For the last component end is the size, so start passes it and the loop ends. A trailing or
    // doubled slash gives an empty part, which is dropped.
    start = end + 1;
    if (part.empty()) continue;
    // An empty out means a relative path at its first component, which is looked up in the current
    // folder.
    std::string folder = out.empty() ? "." : out;
    std::string candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + part;
    if (!lost && !Exists(candidate)) {
      // Assumed missing until an entry matches, so a folder that cannot be opened also leaves the
      // rest of the path as given.
      lost = true;
      if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
          // If several entries differ only in case, the first one readdir returns is taken, and
          // that order is up to the file system.
          if (strcasecmp(entry->d_name, part.c_str()) == 0) {
            candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + entry->d_name;
            lost = false;
            break;
          }
        }
        closedir(dir);
      }
    }
    out = candidate;
  }
  return out;
}

// "/x/a" gives "/x", "/a" gives "/", and a bare "a" gives the current folder, so the result can
// always be passed to stat.
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t ErrorOfErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      // POSIX has one code for a missing file and a missing folder on the way to it, while Windows
      // tells them apart; looking at the parent decides which one to report.
      return IsFolder(ParentOf(path)) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorFileExists;
    default:
      return kErrorGeneralFailure;
  }
}

uint64_t FileTime(const struct timespec& t) {
  // One second and 500 ns after 1970 gives the epoch plus 10,000,005. A negative tv_sec wraps in
  // the unsigned sum and still lands correctly before the epoch.
  return kUnixEpochInFileTime + static_cast<uint64_t>(t.tv_sec) * 10000000ull +
         static_cast<uint64_t>(t.tv_nsec) / 100;
}

// The inverse of FileTime. The time must not lie before 1970, or the unsigned subtraction wraps to
// a huge value; the caller checks this first.
struct timespec TimespecOf(uint64_t file_time) {
  struct timespec t;
  const uint64_t since = file_time - kUnixEpochInFileTime;
  t.tv_sec = static_cast<time_t>(since / 10000000ull);
  t.tv_nsec = static_cast<long>((since % 10000000ull) * 100);
  return t;
}

uint32_t AttributesOf(const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
  // Only the owner's write bit counts, the same bit that setting the basic information gives back
  // when read-only is cleared.
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  return attributes;
}

// Times as NT reports them; Linux keeps no creation time that every file system gives, so the
// earlier of the modification and change times stands in for it.
struct Times {
  uint64_t creation, access, write, change;
};
Times TimesOf(const struct stat& st) {
  Times times;
  times.access = FileTime(st.st_atim);
  times.write = FileTime(st.st_mtim);
  times.change = FileTime(st.st_ctim);
  times.creation = std::min(times.write, times.change);
  return times;
}

uint64_t AllocationOf(const struct stat& st) {
  // st_blocks counts units of 512 bytes whatever the block size of the file system, so a sparse
  // file can report less than its length.
  return S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_blocks) * 512;
}

uint32_t Get32(const uint8_t* p) {
  uint32_t value;
  // Copied rather than read through a cast pointer, because the caller's buffer need not be
  // aligned.
  memcpy(&value, p, 4);
  return value;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t value;
  memcpy(&value, p, 8);
  return value;
}

// Fills the two words of the I/O status block, if there is one, and hands the status back so that
// a caller can return it in one step.
uint32_t Done(uint32_t* io_status, uint32_t status, uint32_t information) {
  if (io_status != nullptr) {
    io_status[0] = status;
    io_status[1] = information;
  }
  return status;
}

bool FolderIsEmpty(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  // A folder that cannot be read counts as not empty, which makes the disposition class refuse to
  // mark it.
  if (dir == nullptr) return false;
  bool empty = true;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// Windows wildcard matching without regard to case: '*' any run, '?' one character.
bool MaskMatches(const char* mask, const char* name) {
  // On Windows "*.*" means every file, also names without a dot, which the loop below would
  // reject.
  if (strcmp(mask, "*.*") == 0) return true;
  // star is the last '*' seen and resume the place in the name where its run currently ends. On a
  // mismatch the run grows by one character and the rest of the mask is tried again. "*ab" against
  // "aab" first fails at the second 'a', then restarts there and matches.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '?' || (*mask && *mask != '*' &&
                         tolower(static_cast<unsigned char>(*mask)) ==
                             tolower(static_cast<unsigned char>(*name)))) {
      ++mask;
      ++name;
    } else if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (star != nullptr) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == 0;
}

}  // namespace

// Opens or creates a file, or opens a folder, and returns its handle. On failure it returns 0 with
// a Win32 code in *error; on success *error is 0.
uint32_t OpenHostFile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags,
                      uint32_t* error) {
  const std::string resolved = ResolveCase(path);
  const bool read = (access & kAccessGenericRead) != 0;
  const bool write = (access & kAccessGenericWrite) != 0;
  int open_flags = O_CLOEXEC;
  switch (disposition) {
    case kCreateNew:
      open_flags |= O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      open_flags |= O_CREAT | O_TRUNC;
      break;
    case kOpenExisting:
      break;
    case kOpenAlways:
      open_flags |= O_CREAT;
      break;
    case kTruncateExisting:
      if (!write) {
        *error = kErrorInvalidParameter;
        return 0;
      }
      open_flags |= O_TRUNC;
      break;
    default:
      *error = kErrorInvalidParameter;
      return 0;
  }
  struct stat st;
  const bool folder = stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (folder) {
    // A folder opens only with backup semantics and never as a new or truncated file.
    if ((flags & kFlagBackupSemantics) == 0 || (open_flags & (O_TRUNC | O_EXCL)) != 0) {
      *error = (open_flags & O_EXCL) ? kErrorFileExists : kErrorAccessDenied;
      return 0;
    }
    // Replaces all flags, since Linux opens folders only for reading. The requested write right is
    // still recorded in access, so the times of the folder can be set through the handle.
    open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  } else if (write) {
    open_flags |= read ? O_RDWR : O_WRONLY;
  } else {
    open_flags |= O_RDONLY;
    // Only kCreateAlways without write access gets here. POSIX leaves O_TRUNC with O_RDONLY
    // undefined, so the descriptor is opened for writing too, while the rights recorded below
    // still refuse writes through the handle.
    if (open_flags & O_TRUNC) open_flags = (open_flags & ~O_RDONLY) | O_RDWR;
  }
  // Matters only when open creates the file. A read-only file can still be written through the
  // descriptor that created it, as the mode is checked on later opens.
  const mode_t mode = (flags & kAttributeReadOnly) ? 0444 : 0666;
  const int fd = open(resolved.c_str(), open_flags, mode);
  if (fd < 0) {
    *error = ErrorOfErrno(errno, resolved);
    return 0;
  }
  HostFile* file = new (std::nothrow) HostFile();
  // Comes after open, because realpath needs the file to exist. The absolute result stays valid
  // for deletion on close even if the current folder changes.
  char* real = realpath(resolved.c_str(), nullptr);
  if (file == nullptr || real == nullptr) {
    // Either pointer may be null here, which free and delete accept. The mutex is not initialised
    // yet, so it is not destroyed on this path.
    free(real);
    delete file;
    close(fd);
    *error = kErrorGeneralFailure;
    return 0;
  }
  file->fd = fd;
  file->access = (read ? kFileGenericRead : 0) | (write ? kFileGenericWrite : 0) |
                 (access & kAccessDelete) | (access & kAccessReadAttributes);
  file->folder = folder;
  file->delete_pending = false;
  file->path = real;
  free(real);
  pthread_mutex_init(&file->io, nullptr);
  const uint32_t handle = Files().Open(file);
  // Zero means the table did not take the object, so everything made above is undone here rather
  // than by ReleaseFile.
  if (handle == 0) {
    close(fd);
    pthread_mutex_destroy(&file->io);
    delete file;
    *error = kErrorGeneralFailure;
    return 0;
  }
  *error = 0;
  return handle;
}

bool IsHostFile(uint32_t handle) {
  return Files().IsOpen(handle);
}

bool IsHostFolder(uint32_t handle) {
  FileReference file(Files(), handle);
  return file && file->folder;
}

bool CloseHostFile(uint32_t handle) {
  return Files().Close(handle);
}

namespace {

// A descriptor that cannot seek (a pipe, a terminal) reads and writes where it stands.
ssize_t ReadAt(int fd, void* buffer, size_t length, uint64_t at) {
  PrepareSystemWrite(buffer, length);
  ssize_t got;
  do {
    // pread leaves the descriptor's own offset alone, so HostFile::position is the only position
    // that counts for a seekable file. A call interrupted by a signal is repeated.
    got = pread(fd, buffer, length, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == ESPIPE) {
    do {
      got = read(fd, buffer, length);
    } while (got < 0 && errno == EINTR);
  }
  return got;
}

ssize_t WriteAt(int fd, const void* data, size_t length, uint64_t at) {
  ssize_t n;
  do {
    n = pwrite(fd, data, length, static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == ESPIPE) {
    do {
      n = write(fd, data, length);
    } while (n < 0 && errno == EINTR);
  }
  return n;
}

}  // namespace

HostIo ReadHostFile(uint32_t handle, const uint64_t* offset, void* buffer, uint32_t length,
                    uint32_t* done) {
  *done = 0;
  FileReference file(Files(), handle);
  if (!file) return HostIo::kNotAFile;
  // All bits must be compared: the read and write masks share 0x00120000, so a test for any common
  // bit would let a write-only handle read.
  if (file->folder || (file->access & kFileGenericRead) != kFileGenericRead) return HostIo::kFailed;
  ssize_t got;
  if (offset != nullptr) {
    // A read at an offset needs nothing of the handle's state but the position it leaves.
    got = ReadAt(file->fd, buffer, length, *offset);
    if (got > 0)
      file->position.store(*offset + static_cast<uint64_t>(got), std::memory_order_relaxed);
  } else {
    // Held across the load, the read and the store, so two reads without an offset cannot start at
    // the same position.
    pthread_mutex_lock(&file->io);
    const uint64_t at = file->position.load(std::memory_order_relaxed);
    got = ReadAt(file->fd, buffer, length, at);
    if (got > 0) file->position.store(at + static_cast<uint64_t>(got), std::memory_order_relaxed);
    pthread_mutex_unlock(&file->io);
  }
  if (got < 0) return HostIo::kFailed;
  *done = static_cast<uint32_t>(got);
  // Zero bytes mean the end of the file only when some were asked for. A short read is a success,
  // with the smaller count in *done.
  return (got == 0 && length != 0) ? HostIo::kEndOfFile : HostIo::kOk;
}

HostIo WriteHostFile(uint32_t handle, const uint64_t* offset, const void* data, uint32_t length,
                     uint32_t* done) {
  *done = 0;
  FileReference file(Files(), handle);
  if (!file) return HostIo::kNotAFile;
  if (file->folder || (file->access & kFileGenericWrite) != kFileGenericWrite)
    return HostIo::kFailed;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  pthread_mutex_lock(&file->io);
  // A write at an offset takes the lock too, and moves the position to its end just as one at the
  // position does.
  const uint64_t at = offset ? *offset : file->position.load(std::memory_order_relaxed);
  uint32_t written = 0;
  bool failed = false;
  while (written < length && !failed) {
    // pwrite may take only part of the data. Of 10,000 bytes with 4,096 accepted, the next round
    // sends the remaining 5,904 at the offset plus 4,096.
    const ssize_t n = WriteAt(file->fd, bytes + written, length - written, at + written);
    // Zero also counts as failure; otherwise a write that makes no progress would loop for ever.
    if (n <= 0) {
      failed = true;
    } else {
      written += static_cast<uint32_t>(n);
    }
  }
  // After a failure the position stays where it was and *done stays 0, even if earlier rounds
  // stored some bytes.
  if (!failed) file->position.store(at + written, std::memory_order_relaxed);
  pthread_mutex_unlock(&file->io);
  if (failed) return HostIo::kFailed;
  *done = written;
  return HostIo::kOk;
}

bool FlushHostFile(uint32_t handle) {
  FileReference file(Files(), handle);
  return file && fsync(file->fd) == 0;
}

bool MakeHostFolder(const char* path) {
  const std::string resolved = ResolveCase(path);
  // A folder that already exists is a success. Only the last component is created, so its parents
  // must exist.
  return mkdir(resolved.c_str(), 0777) == 0 || IsFolder(resolved);
}

bool FinalPathOfHostFile(uint32_t handle, std::string* out) {
  FileReference file(Files(), handle);
  if (!file) return false;
  *out = file->path;
  return true;
}

bool FinalPathOf(const char* path, std::string* out) {
  char* real = realpath(ResolveCase(path).c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  free(real);
  return true;
}

bool DescribeHostFile(uint32_t handle, HostFileRecord* out) {
  FileReference file(Files(), handle);
  struct stat st;
  // Asks the descriptor, not the path, so the record still describes the right file after a
  // rename.
  if (!file || fstat(file->fd, &st) != 0) return false;
  const Times times = TimesOf(st);
  const bool folder = S_ISDIR(st.st_mode);
  out->creation_time = times.creation;
  out->access_time = times.access;
  out->write_time = times.write;
  out->change_time = times.change;
  out->allocation_size = AllocationOf(st);
  out->end_of_file = folder ? 0 : static_cast<uint64_t>(st.st_size);
  // An inode number is unique only within its device, which DescribeHostVolume gives as the serial
  // number.
  out->file_id = static_cast<uint64_t>(st.st_ino);
  out->position = file->position.load(std::memory_order_relaxed);
  out->attributes = AttributesOf(st);
  out->link_count = static_cast<uint32_t>(st.st_nlink);
  out->access = file->access;
  out->delete_pending = file->delete_pending;
  out->folder = folder;
  return true;
}

// Each class checks the length first, then the rights, then the values. Failures of the first two
// return without touching io_status; later results go through Done, which fills it.
uint32_t SetHostFileInformation(uint32_t handle, uint32_t* io_status, const void* information,
                                uint32_t length, uint32_t info_class) {
  FileReference file(Files(), handle);
  if (!file) return kStatusInvalidHandle;
  const uint8_t* in = static_cast<const uint8_t*>(information);
  const bool may_write = (file->access & kFileGenericWrite) == kFileGenericWrite;
  switch (info_class) {
    case kFileBasicInformation: {
      // The record holds four 64-bit times (creation, access, write, change), the attributes at
      // offset 32 and padding up to 40 bytes.
      if (length < 40) return kNtStatusInfoLengthMismatch;
      if (!may_write) return kStatusAccessDenied;
      // Zero (and -1) leave a time as it is; Linux cannot set the creation time.
      struct timespec times[2];
      const uint64_t access = Get64(in + 8), write = Get64(in + 16);
      // Both start as "leave alone", so futimens changes only the times replaced below.
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_nsec = UTIME_OMIT;
      // Times before 1970 are left out as well, because TimespecOf cannot convert them. The value
      // -1 lies above the epoch and needs its own test.
      if (access != 0 && access != ~0ull && access >= kUnixEpochInFileTime)
        times[0] = TimespecOf(access);
      if (write != 0 && write != ~0ull && write >= kUnixEpochInFileTime)
        times[1] = TimespecOf(write);
      if (futimens(file->fd, times) != 0) return Done(io_status, kStatusAccessDenied, 0);
      const uint32_t attributes = Get32(in + 32);
      if (attributes != 0 && !file->folder) {
        struct stat st;
        if (fstat(file->fd, &st) == 0) {
          mode_t mode = st.st_mode & 07777;
          // Read-only clears every write bit, and clearing it gives back only the owner's: 0664
          // becomes 0444 and then 0644.
          mode = (attributes & kAttributeReadOnly) ? (mode & ~0222) : (mode | S_IWUSR);
          fchmod(file->fd, mode);
        }
      }
      return Done(io_status, kStatusSuccess, 0);
    }
    case kFileDispositionInformation: {
      if (length < 1) return kNtStatusInfoLengthMismatch;
      if ((file->access & kAccessDelete) == 0) return kStatusAccessDenied;
      // Checked now because the removal happens in ReleaseFile, where no error can reach the
      // caller any more.
      if (in[0] != 0 && file->folder && !FolderIsEmpty(file->path))
        return Done(io_status, kNtStatusDirectoryNotEmpty, 0);
      // A zero byte takes back an earlier mark.
      file->delete_pending = in[0] != 0;
      return Done(io_status, kStatusSuccess, 0);
    }
    case kFilePositionInformation: {
      if (length < 8) return kNtStatusInfoLengthMismatch;
      const int64_t position = static_cast<int64_t>(Get64(in));
      if (position < 0) return Done(io_status, kStatusInvalidParameter, 0);
      // Nothing is sought on the descriptor; the next read or write without an offset picks the
      // value up. It may lie beyond the end of the file.
      file->position.store(static_cast<uint64_t>(position), std::memory_order_relaxed);
      return Done(io_status, kStatusSuccess, 0);
    }
    case kFileAllocationInformation:
    case kFileEndOfFileInformation: {
      if (length < 8) return kNtStatusInfoLengthMismatch;
      if (!may_write || file->folder) return kStatusAccessDenied;
      const int64_t size = static_cast<int64_t>(Get64(in));
      if (size < 0) return Done(io_status, kStatusInvalidParameter, 0);
      struct stat st;
      if (fstat(file->fd, &st) != 0) return Done(io_status, kStatusUnsuccessful, 0);
      // An allocation below the end of file cuts the file; a larger one changes nothing visible.
      if (info_class == kFileEndOfFileInformation || size < st.st_size) {
        // For a file of 1,000 bytes, an allocation of 400 cuts it to 400 and one of 4,096 leaves
        // it alone, while an end of file of 4,096 extends it with zeros.
        if (ftruncate(file->fd, static_cast<off_t>(size)) != 0)
          return Done(io_status, kStatusUnsuccessful, 0);
      }
      return Done(io_status, kStatusSuccess, 0);
    }
    default:
      return kNtStatusInvalidInfoClass;
  }
}

bool DescribeHostVolume(uint32_t handle, HostVolumeRecord* out) {
  FileReference file(Files(), handle);
  struct stat st;
  struct statvfs vfs;
  if (!file || fstat(file->fd, &st) != 0 || fstatvfs(file->fd, &vfs) != 0) return false;
  // statvfs counts its blocks in f_frsize units; f_bsize stands in where a file system reports
  // none.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  out->serial_number = static_cast<uint32_t>(st.st_dev);
  out->total_units = vfs.f_blocks;
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree includes, so this
  // count can be the smaller one.
  out->available_units = vfs.f_bavail;
  out->free_units = vfs.f_bfree;
  // A unit of 4,096 bytes gives 8 sectors of 512.
  out->sectors_per_unit = static_cast<uint32_t>(unit / 512);
  out->bytes_per_sector = 512;
  return true;
}

// A search works on the names as they were when it started, but reads the metadata of each one
// only when it is handed out. The caller owns it until EndHostFind.
struct HostFind {
  std::string folder;
  std::vector<std::string> names;  // sorted as NTFS lists them: by upper-case name
  size_t next;
};

namespace {

bool FillEntry(HostFind* find, HostFindEntry* entry) {
  while (find->next < find->names.size()) {
    // next moves on before the stat, so an entry that is skipped is not tried again.
    const std::string& name = find->names[find->next++];
    struct stat st;
    // stat follows links, so a link without a target is skipped too, and other links report their
    // target.
    if (stat((find->folder + "/" + name).c_str(), &st) != 0) continue;  // gone meanwhile
    const Times times = TimesOf(st);
    entry->name = name;
    entry->creation_time = times.creation;
    entry->access_time = times.access;
    entry->write_time = times.write;
    entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    entry->attributes = AttributesOf(st);
    return true;
  }
  return false;
}

}  // namespace

// Returns null if the folder cannot be opened or nothing matches; there is then no search to end.
// The entries "." and ".." go through the mask like other names.
HostFind* StartHostFind(const char* folder, const char* mask, HostFindEntry* first) {
  HostFind* find = new (std::nothrow) HostFind;
  if (find == nullptr) return nullptr;
  find->folder = ResolveCase(folder);
  find->next = 0;
  DIR* dir = opendir(find->folder.c_str());
  if (dir == nullptr) {
    delete find;
    return nullptr;
  }
  while (dirent* entry = readdir(dir))
    if (MaskMatches(mask, entry->d_name)) find->names.push_back(entry->d_name);
  closedir(dir);
  // readdir promises no order. Names that differ only in case compare equal here, so their order
  // among themselves is not fixed.
  std::sort(find->names.begin(), find->names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  // The first entry is delivered with the start, so NextHostFind continues with the second.
  if (!FillEntry(find, first)) {
    delete find;
    return nullptr;
  }
  return find;
}

// False means the names have run out; the search still has to be ended by the caller.
bool NextHostFind(HostFind* find, HostFindEntry* entry) {
  return FillEntry(find, entry);
}

void EndHostFind(HostFind* find) {
  delete find;
}

}  // namespace plat
