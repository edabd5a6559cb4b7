// Host files for the Xbox file services on Linux: a handle table of the layer's own over file
// descriptors, and the NT information classes answered from the file's metadata with the NT
// layouts. Names are looked up without regard to case when the exact name does not exist, as on
// Windows.
#define _FILE_OFFSET_BITS 64
#include "platform/nt_files.h"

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
#include <new>
#include <vector>

namespace plat {
namespace {

// Handle values kHandleBase + 4 n: multiples of 4 as Windows handles are, clear of the thread
// handles (0x40000000) and of the kernel's link handles (0x4C4E0000).
constexpr uint32_t kHandleBase = 0x48000000u;
constexpr uint32_t kHandleCapacity = 4096;

// NT file information classes and volume information classes answered here.
constexpr uint32_t kFileBasicInformation = 4;
constexpr uint32_t kFileStandardInformation = 5;
constexpr uint32_t kFileInternalInformation = 6;
constexpr uint32_t kFileEaInformation = 7;
constexpr uint32_t kFileAccessInformation = 8;
constexpr uint32_t kFileDispositionInformation = 13;
constexpr uint32_t kFilePositionInformation = 14;
constexpr uint32_t kFileModeInformation = 16;
constexpr uint32_t kFileAlignmentInformation = 17;
constexpr uint32_t kFileAllocationInformation = 19;
constexpr uint32_t kFileEndOfFileInformation = 20;
constexpr uint32_t kFileNetworkOpenInformation = 34;
constexpr uint32_t kFileFsVolumeInformation = 1;
constexpr uint32_t kFileFsSizeInformation = 3;
constexpr uint32_t kFileFsDeviceInformation = 4;
constexpr uint32_t kFileFsAttributeInformation = 5;
constexpr uint32_t kFileFsFullSizeInformation = 7;

// The generic rights of a file as Windows maps them (FILE_GENERIC_READ, FILE_GENERIC_WRITE).
constexpr uint32_t kFileGenericRead = 0x00120089;
constexpr uint32_t kFileGenericWrite = 0x00120116;
constexpr uint32_t kSynchronousIoNonAlert = 0x20;  // mode of a handle opened without overlapping
constexpr uint32_t kFileDeviceDisk = 7;
constexpr uint32_t kCasePreservedAndUnicode = 0x6;
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;

struct HostFile {
  int fd;
  uint32_t access;  // granted specific rights
  bool folder;
  bool delete_pending;
  std::string path;  // with links resolved, for the final path and deletion on close
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
HostFile* g_files[kHandleCapacity];

HostFile* Find(uint32_t handle) {
  if (handle < kHandleBase || (handle & 3) != 0) return nullptr;
  const uint32_t index = (handle - kHandleBase) / 4;
  if (index >= kHandleCapacity) return nullptr;
  pthread_mutex_lock(&g_lock);
  HostFile* file = g_files[index];
  pthread_mutex_unlock(&g_lock);
  return file;
}

uint32_t Insert(HostFile* file) {
  pthread_mutex_lock(&g_lock);
  uint32_t handle = 0;
  for (uint32_t i = 0; i < kHandleCapacity; ++i) {
    if (g_files[i] == nullptr) {
      g_files[i] = file;
      handle = kHandleBase + 4 * i;
      break;
    }
  }
  pthread_mutex_unlock(&g_lock);
  return handle;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The path with each missing component replaced by an entry of the same name in another case,
// when its folder has one; components without such an entry stay as given.
std::string ResolveCase(const char* path) {
  std::string given(path);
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
    start = end + 1;
    if (part.empty()) continue;
    std::string folder = out.empty() ? "." : out;
    std::string candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + part;
    if (!lost && !Exists(candidate)) {
      lost = true;
      if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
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

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t ErrorOfErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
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
  return kUnixEpochInFileTime + static_cast<uint64_t>(t.tv_sec) * 10000000ull +
         static_cast<uint64_t>(t.tv_nsec) / 100;
}

struct timespec TimespecOf(uint64_t file_time) {
  struct timespec t;
  const uint64_t since = file_time - kUnixEpochInFileTime;
  t.tv_sec = static_cast<time_t>(since / 10000000ull);
  t.tv_nsec = static_cast<long>((since % 10000000ull) * 100);
  return t;
}

uint32_t AttributesOf(const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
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
  return S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_blocks) * 512;
}

void Put32(uint8_t* p, uint32_t value) {
  memcpy(p, &value, 4);
}
void Put64(uint8_t* p, uint64_t value) {
  memcpy(p, &value, 8);
}
uint32_t Get32(const uint8_t* p) {
  uint32_t value;
  memcpy(&value, p, 4);
  return value;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t value;
  memcpy(&value, p, 8);
  return value;
}

uint32_t Done(uint32_t* io_status, uint32_t status, uint32_t information) {
  if (io_status != nullptr) {
    io_status[0] = status;
    io_status[1] = information;
  }
  return status;
}

bool FolderIsEmpty(const std::string& path) {
  DIR* dir = opendir(path.c_str());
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
  if (strcmp(mask, "*.*") == 0) return true;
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
    open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  } else if (write) {
    open_flags |= read ? O_RDWR : O_WRONLY;
  } else {
    open_flags |= O_RDONLY;
    if (open_flags & O_TRUNC) open_flags = (open_flags & ~O_RDONLY) | O_RDWR;
  }
  const mode_t mode = (flags & kAttributeReadOnly) ? 0444 : 0666;
  const int fd = open(resolved.c_str(), open_flags, mode);
  if (fd < 0) {
    *error = ErrorOfErrno(errno, resolved);
    return 0;
  }
  HostFile* file = new (std::nothrow) HostFile;
  char* real = realpath(resolved.c_str(), nullptr);
  if (file == nullptr || real == nullptr) {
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
  const uint32_t handle = Insert(file);
  if (handle == 0) {
    close(fd);
    delete file;
    *error = kErrorGeneralFailure;
    return 0;
  }
  *error = 0;
  return handle;
}

bool IsHostFile(uint32_t handle) {
  return Find(handle) != nullptr;
}

bool IsHostFolder(uint32_t handle) {
  HostFile* file = Find(handle);
  return file != nullptr && file->folder;
}

bool CloseHostFile(uint32_t handle) {
  if (Find(handle) == nullptr) return false;
  pthread_mutex_lock(&g_lock);
  const uint32_t index = (handle - kHandleBase) / 4;
  HostFile* file = g_files[index];
  g_files[index] = nullptr;
  pthread_mutex_unlock(&g_lock);
  if (file == nullptr) return false;
  close(file->fd);
  if (file->delete_pending) {
    if (file->folder) {
      rmdir(file->path.c_str());
    } else {
      unlink(file->path.c_str());
    }
  }
  delete file;
  return true;
}

HostIo ReadHostFile(uint32_t handle, const uint64_t* offset, void* buffer, uint32_t length,
                    uint32_t* done) {
  *done = 0;
  HostFile* file = Find(handle);
  if (file == nullptr || file->folder || (file->access & kFileGenericRead) != kFileGenericRead)
    return HostIo::kFailed;
  ssize_t got;
  do {
    got = offset ? pread(file->fd, buffer, length, static_cast<off_t>(*offset))
                 : read(file->fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return HostIo::kFailed;
  if (offset) lseek(file->fd, static_cast<off_t>(*offset + static_cast<uint64_t>(got)), SEEK_SET);
  *done = static_cast<uint32_t>(got);
  return (got == 0 && length != 0) ? HostIo::kEndOfFile : HostIo::kOk;
}

HostIo WriteHostFile(uint32_t handle, const uint64_t* offset, const void* data, uint32_t length,
                     uint32_t* done) {
  *done = 0;
  HostFile* file = Find(handle);
  if (file == nullptr || file->folder || (file->access & kFileGenericWrite) != kFileGenericWrite)
    return HostIo::kFailed;
  uint64_t at = 0;
  if (offset) at = *offset;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t written = 0;
  while (written < length) {
    ssize_t n = offset ? pwrite(file->fd, bytes + written, length - written,
                                static_cast<off_t>(at + written))
                       : write(file->fd, bytes + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HostIo::kFailed;
    written += static_cast<uint32_t>(n);
  }
  if (offset) lseek(file->fd, static_cast<off_t>(at + written), SEEK_SET);
  *done = written;
  return HostIo::kOk;
}

bool FlushHostFile(uint32_t handle) {
  HostFile* file = Find(handle);
  return file != nullptr && fsync(file->fd) == 0;
}

bool MakeHostFolder(const char* path) {
  const std::string resolved = ResolveCase(path);
  return mkdir(resolved.c_str(), 0777) == 0 || IsFolder(resolved);
}

bool FinalPathOfHostFile(uint32_t handle, std::string* out) {
  HostFile* file = Find(handle);
  if (file == nullptr) return false;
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

uint32_t QueryHostFileInformation(uint32_t handle, uint32_t* io_status, void* information,
                                  uint32_t length, uint32_t info_class) {
  HostFile* file = Find(handle);
  if (file == nullptr) return kStatusInvalidHandle;
  uint32_t size;
  switch (info_class) {
    case kFileBasicInformation:
      size = 40;
      break;
    case kFileStandardInformation:
      size = 24;
      break;
    case kFileInternalInformation:
      size = 8;
      break;
    case kFileEaInformation:
      size = 4;
      break;
    case kFileAccessInformation:
      size = 4;
      break;
    case kFilePositionInformation:
      size = 8;
      break;
    case kFileModeInformation:
      size = 4;
      break;
    case kFileAlignmentInformation:
      size = 4;
      break;
    case kFileNetworkOpenInformation:
      size = 56;
      break;
    default:
      return kNtStatusInvalidInfoClass;
  }
  if (length < size) return kNtStatusInfoLengthMismatch;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return Done(io_status, kStatusUnsuccessful, 0);
  const Times times = TimesOf(st);
  uint8_t* out = static_cast<uint8_t*>(information);
  memset(out, 0, size);
  switch (info_class) {
    case kFileBasicInformation:
      Put64(out, times.creation);
      Put64(out + 8, times.access);
      Put64(out + 16, times.write);
      Put64(out + 24, times.change);
      Put32(out + 32, AttributesOf(st));
      break;
    case kFileStandardInformation:
      Put64(out, AllocationOf(st));
      Put64(out + 8, S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size));
      Put32(out + 16, static_cast<uint32_t>(st.st_nlink));
      out[20] = file->delete_pending ? 1 : 0;
      out[21] = S_ISDIR(st.st_mode) ? 1 : 0;
      break;
    case kFileInternalInformation:
      Put64(out, static_cast<uint64_t>(st.st_ino));
      break;
    case kFileEaInformation:
      break;
    case kFileAccessInformation:
      Put32(out, file->access);
      break;
    case kFilePositionInformation: {
      const off_t position = lseek(file->fd, 0, SEEK_CUR);
      Put64(out, position < 0 ? 0 : static_cast<uint64_t>(position));
      break;
    }
    case kFileModeInformation:
      Put32(out, kSynchronousIoNonAlert);
      break;
    case kFileAlignmentInformation:
      break;
    case kFileNetworkOpenInformation:
      Put64(out, times.creation);
      Put64(out + 8, times.access);
      Put64(out + 16, times.write);
      Put64(out + 24, times.change);
      Put64(out + 32, AllocationOf(st));
      Put64(out + 40, S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size));
      Put32(out + 48, AttributesOf(st));
      break;
  }
  return Done(io_status, kStatusSuccess, size);
}

uint32_t SetHostFileInformation(uint32_t handle, uint32_t* io_status, const void* information,
                                uint32_t length, uint32_t info_class) {
  HostFile* file = Find(handle);
  if (file == nullptr) return kStatusInvalidHandle;
  const uint8_t* in = static_cast<const uint8_t*>(information);
  const bool may_write = (file->access & kFileGenericWrite) == kFileGenericWrite;
  switch (info_class) {
    case kFileBasicInformation: {
      if (length < 40) return kNtStatusInfoLengthMismatch;
      if (!may_write) return kStatusAccessDenied;
      // Zero (and -1) leave a time as it is; Linux cannot set the creation time.
      struct timespec times[2];
      const uint64_t access = Get64(in + 8), write = Get64(in + 16);
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_nsec = UTIME_OMIT;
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
          mode = (attributes & kAttributeReadOnly) ? (mode & ~0222) : (mode | S_IWUSR);
          fchmod(file->fd, mode);
        }
      }
      return Done(io_status, kStatusSuccess, 0);
    }
    case kFileDispositionInformation: {
      if (length < 1) return kNtStatusInfoLengthMismatch;
      if ((file->access & kAccessDelete) == 0) return kStatusAccessDenied;
      if (in[0] != 0 && file->folder && !FolderIsEmpty(file->path))
        return Done(io_status, kNtStatusDirectoryNotEmpty, 0);
      file->delete_pending = in[0] != 0;
      return Done(io_status, kStatusSuccess, 0);
    }
    case kFilePositionInformation: {
      if (length < 8) return kNtStatusInfoLengthMismatch;
      const int64_t position = static_cast<int64_t>(Get64(in));
      if (position < 0) return Done(io_status, kStatusInvalidParameter, 0);
      lseek(file->fd, static_cast<off_t>(position), SEEK_SET);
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
        if (ftruncate(file->fd, static_cast<off_t>(size)) != 0)
          return Done(io_status, kStatusUnsuccessful, 0);
      }
      return Done(io_status, kStatusSuccess, 0);
    }
    default:
      return kNtStatusInvalidInfoClass;
  }
}

uint32_t QueryHostVolumeInformation(uint32_t handle, uint32_t* io_status, void* information,
                                    uint32_t length, uint32_t info_class) {
  HostFile* file = Find(handle);
  if (file == nullptr) return kStatusInvalidHandle;
  uint8_t* out = static_cast<uint8_t*>(information);
  struct stat st;
  struct statvfs vfs;
  if (fstat(file->fd, &st) != 0 || fstatvfs(file->fd, &vfs) != 0)
    return Done(io_status, kStatusUnsuccessful, 0);
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  switch (info_class) {
    case kFileFsVolumeInformation:
      // Creation time, serial number, label length, supports objects, label (none here).
      if (length < 24) return kNtStatusInfoLengthMismatch;
      memset(out, 0, 24);
      Put32(out + 8, static_cast<uint32_t>(st.st_dev));
      return Done(io_status, kStatusSuccess, 18);
    case kFileFsSizeInformation:
      if (length < 24) return kNtStatusInfoLengthMismatch;
      Put64(out, vfs.f_blocks);
      Put64(out + 8, vfs.f_bavail);
      Put32(out + 16, static_cast<uint32_t>(unit / 512));
      Put32(out + 20, 512);
      return Done(io_status, kStatusSuccess, 24);
    case kFileFsDeviceInformation:
      if (length < 8) return kNtStatusInfoLengthMismatch;
      Put32(out, kFileDeviceDisk);
      Put32(out + 4, 0);
      return Done(io_status, kStatusSuccess, 8);
    case kFileFsAttributeInformation: {
      // Attributes, longest component, then the file system's name in UTF-16.
      if (length < 16) return kNtStatusInfoLengthMismatch;
      static const char kName[] = "FATX";
      const uint32_t name_bytes = 2 * (sizeof kName - 1);
      const uint32_t room = std::min(name_bytes, length - 12);
      Put32(out, kCasePreservedAndUnicode);
      Put32(out + 4, 255);
      Put32(out + 8, room);
      for (uint32_t i = 0; i < room / 2; ++i) {
        out[12 + 2 * i] = static_cast<uint8_t>(kName[i]);
        out[13 + 2 * i] = 0;
      }
      return Done(io_status, room < name_bytes ? kNtStatusBufferOverflow : kStatusSuccess,
                  12 + room);
    }
    case kFileFsFullSizeInformation:
      if (length < 32) return kNtStatusInfoLengthMismatch;
      Put64(out, vfs.f_blocks);
      Put64(out + 8, vfs.f_bavail);
      Put64(out + 16, vfs.f_bfree);
      Put32(out + 24, static_cast<uint32_t>(unit / 512));
      Put32(out + 28, 512);
      return Done(io_status, kStatusSuccess, 32);
    default:
      return kNtStatusInvalidInfoClass;
  }
}

struct HostFind {
  std::string folder;
  std::vector<std::string> names;  // sorted as NTFS lists them: by upper-case name
  size_t next;
};

namespace {

bool FillEntry(HostFind* find, HostFindEntry* entry) {
  while (find->next < find->names.size()) {
    const std::string& name = find->names[find->next++];
    struct stat st;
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
  std::sort(find->names.begin(), find->names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  if (!FillEntry(find, first)) {
    delete find;
    return nullptr;
  }
  return find;
}

bool NextHostFind(HostFind* find, HostFindEntry* entry) {
  return FillEntry(find, entry);
}

void EndHostFind(HostFind* find) {
  delete find;
}

}  // namespace plat
