// Files and folders on Linux.
#include <dirent.h>
#include <fnmatch.h>
#include <limits.h>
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
  return lstat(path, &st) == 0;
}

bool CreateFolder(const char* path) {
  return mkdir(path, 0777) == 0;
}

bool DeleteFileAt(const char* path) {
  return unlink(path) == 0;
}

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
  if (full.size() + 1 > cap) return false;
  memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

size_t PathRootLength(const char* full_path) {
  return full_path[0] == '/' ? 1 : 0;
}

bool ListFolder(const char* folder, const char* pattern, std::vector<FolderEntry>* out) {
  out->clear();
  DIR* dir = opendir(folder);
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (fnmatch(pattern, entry->d_name, FNM_PERIOD) != 0) continue;
    std::string path = std::string(folder) + "/" + entry->d_name;
    struct stat st;
    bool is_folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out->push_back(FolderEntry{entry->d_name, is_folder});
  }
  closedir(dir);
  return true;
}

}  // namespace plat
