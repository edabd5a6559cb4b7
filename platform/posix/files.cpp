// Files and folders on Linux.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

char PathSeparator() {
  return '/';
}
bool IsPathSeparator(char c) {
  return c == '/';
}

bool PathExists(const char* path) {
  struct stat st;
  // lstat does not follow a final link, so a link that points nowhere still counts as existing.
  return lstat(path, &st) == 0;
}

bool CreateFolder(const char* path) {
  return mkdir(path, 0777) == 0;
}

bool DeleteFileAt(const char* path) {
  return unlink(path) == 0;
}

bool ReplaceFileWith(const char* from, const char* to) {
  return rename(from, to) == 0;
}

// Works on the text alone: "..", "." and links stay as given, and the path need not exist.
// ResolvePath is the one that follows links.
bool FullPath(const char* path, char* out, size_t cap) {
  std::string full;
  if (path[0] == '/') {
    full = path;
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    full = cwd;
    if (full.empty() || full.back() != '/') full += '/';
    full += path;
  }
  // The extra byte is the terminator; out is left untouched when the path does not fit.
  if (full.size() + 1 > cap) return false;
  memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

size_t PathRootLength(const char* full_path) {
  return full_path[0] == '/' ? 1 : 0;
}

std::FILE* OpenRegularFileForReading(const char* path, bool* not_regular) {
  *not_regular = false;
  // Looked at before opening: opening some devices has effects of its own.
  struct stat st;
  // A failed stat falls through to open, whose failure returns null with *not_regular still false.
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *not_regular = true;
    return nullptr;
  }
  // Non-blocking, so that a FIFO swapped in since the look cannot hold the open.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Checks the opened descriptor itself, since the path may by now name another entry than the one
  // looked at above.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *not_regular = true;
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed only for the open; the caller gets an ordinary blocking stream.
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  if (file == nullptr) close(fd);
  return file;
}

bool IdentifyFile(const char* path, FileIdentity* out) {
  struct stat st;
  // stat follows symbolic links, and hard links share one inode, so each spelling gives the same
  // device and inode pair.
  if (stat(path, &st) != 0) return false;
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->file = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool ResolvePath(const char* path, std::string* out) {
  std::string head;
  if (path[0] != '/') {
    char* cwd = getcwd(nullptr, 0);  // any length
    if (cwd == nullptr) return false;
    head = cwd;
    free(cwd);
    if (head.empty() || head.back() != '/') head += '/';
  }
  head += path;
  // Walk back to the longest part that exists, resolve it, and append the rest.
  std::string tail;
  for (;;) {
    struct stat st;
    // With lstat a dangling link counts as existing, so realpath fails on it instead of the link
    // being taken for a part not yet created.
    if (lstat(head.c_str(), &st) == 0) {
      char* real = realpath(head.c_str(), nullptr);
      if (real == nullptr) return false;
      *out = real;
      free(real);
      if (!tail.empty()) {
        if (out->back() != '/') *out += '/';
        *out += tail;
      }
      return true;
    }
    // Only a missing part may be stripped; other errors, such as a denied search, end the walk.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) return false;
    std::string name = head.substr(slash + 1);
    // For /a/b/c where only /a exists, tail grows from "c" to "b/c", and head shrinks to "/a".
    tail = tail.empty() ? name : name + "/" + tail;
    // Keeps the slash when the parent is the root, so that head never becomes empty.
    head.resize(slash == 0 ? 1 : slash);
  }
}

bool ListFolder(const char* folder, const char* pattern, std::vector<FolderEntry>* out) {
  out->clear();
  DIR* dir = opendir(folder);
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    // With FNM_PERIOD a leading dot must be matched literally: "*" skips ".config", ".*" finds it.
    if (fnmatch(pattern, entry->d_name, FNM_PERIOD) != 0) continue;
    std::string path = std::string(folder) + "/" + entry->d_name;
    struct stat st;
    // A link to a folder counts as a folder; an entry stat cannot reach is still listed, as a
    // non-folder.
    bool is_folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out->push_back(FolderEntry{entry->d_name, is_folder});
  }
  closedir(dir);
  return true;
}

}  // namespace plat
