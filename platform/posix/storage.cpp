// Files and folders for bulk copying on Linux.
#define _FILE_OFFSET_BITS 64
#include "platform/storage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <new>
#include <string>

namespace plat {

// Owns its descriptor from a successful open until CloseStorageFile, which closes it and frees the
// object.
struct StorageFile {
  int fd;
};

static StorageResult ResultOfErrno(int error) {
  return (error == ENOSPC || error == EDQUOT) ? StorageResult::DiskFull : StorageResult::Failed;
}

// Works on the text alone: "a/b" gives "a", "/x" gives "/" and "x" gives ".".
static std::string ParentOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

StorageFile* OpenFileForReading(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // Opening a folder read-only succeeds on Linux, so folders have to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  // Just a hint for the kernel's read-ahead; its result does not matter.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  StorageFile* file = new (std::nothrow) StorageFile{fd};
  if (!file) close(fd);
  return file;
}

// Empties a file that already exists. result is set on every path, so a null return comes with its
// reason.
StorageFile* CreateFileForWriting(const char* path, StorageResult* result) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *result = ResultOfErrno(errno);
    return nullptr;
  }
  StorageFile* file = new (std::nothrow) StorageFile{fd};
  if (!file) {
    close(fd);
    *result = StorageResult::Failed;
    return nullptr;
  }
  *result = StorageResult::Ok;
  return file;
}

void CloseStorageFile(StorageFile* file) {
  if (!file) return;
  close(file->fd);
  delete file;
}

bool StorageFileSize(StorageFile* file, uint64_t* size) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Reads at the given offset without moving the file position. One successful read is enough, so
// got may be less than length, and is 0 at or past the end of the file.
bool ReadFileAt(StorageFile* file, uint64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  for (;;) {
    ssize_t n = pread(file->fd, buffer, length, static_cast<off_t>(offset));
    if (n >= 0) {
      *got = static_cast<uint32_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

// Writes at the current file position, so successive calls append to each other. A short write
// goes on with the rest; on failure, part of the data may already be in the file.
StorageResult WriteToFile(StorageFile* file, const void* data, uint32_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(file->fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ResultOfErrno(errno);
    if (n == 0) return StorageResult::Failed;
    p += n;
    length -= static_cast<uint32_t>(n);
  }
  return StorageResult::Ok;
}

// lstat looks at the link itself, so a link to a folder is a Link and not a Folder. Any lstat
// failure, not just an absent name, gives Missing.
EntryKind KindOfEntry(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return EntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::File;
}

// Follows links, unlike KindOfEntry, so a link to a file gives the size of its target.
bool SizeOfFile(const char* path, uint64_t* size) {
  struct stat st;
  if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Entries come in the order readdir yields them, unsorted, and links are listed as links.
bool ListEntries(const char* folder, std::vector<StorageEntry>* out) {
  out->clear();
  DIR* dir = opendir(folder);
  if (!dir) return false;
  std::string base = std::string(folder) + "/";
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    out->push_back(StorageEntry{entry->d_name, KindOfEntry((base + entry->d_name).c_str())});
  }
  closedir(dir);
  return true;
}

StorageResult MakeFolder(const char* path) {
  if (mkdir(path, 0777) == 0) return StorageResult::Ok;
  // Saved at once, because the lstat inside KindOfEntry can overwrite errno.
  int error = errno;
  // A folder that is already there counts as success; a file or a link of that name does not.
  if (error == EEXIST && KindOfEntry(path) == EntryKind::Folder) return StorageResult::Ok;
  return ResultOfErrno(error);
}

bool RemoveFile(const char* path) {
  return unlink(path) == 0;
}
bool RemoveEmptyFolder(const char* path) {
  return rmdir(path) == 0;
}
bool RemoveLink(const char* path) {
  return unlink(path) == 0;
}

bool RenameEntry(const char* from, const char* to) {
  // rename would silently replace an existing file, so a taken name is refused first.
  if (KindOfEntry(to) != EntryKind::Missing) return false;
  if (rename(from, to) != 0) return false;
  // The rename is durable once the folder that holds both names is on disk.
  int dir = open(ParentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// Nanoseconds since the Unix epoch, of the target when path is a link: 2 s and 5 ns give
// 2000000005.
bool LastWriteTime(const char* path, uint64_t* nanoseconds) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *nanoseconds = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                 static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

// Writes a temporary file beside the target and renames it over the target, which is atomic within
// one file system: a reader opening path finds either the old contents or the new, not a mixture.
// On failure the old file stays and the temporary is removed.
bool ReplaceFileContents(const char* path, const void* data, size_t size) {
  std::string temporary = std::string(path) + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  ok = ok && fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(temporary.c_str(), path) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable; a failure here does not change the result,
  // since the new contents are already in place.
  int dir = open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
// give 4096000 bytes.
bool FreeSpaceAt(const char* path, uint64_t* bytes) {
  struct statvfs vfs;
  if (statvfs(path, &vfs) != 0) return false;
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

}  // namespace plat
