// Files and folders on Windows.
#include <windows.h>

#include <string.h>

#include "platform/platform.h"

namespace plat {

char PathSeparator() {
  return '\\';
}
bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

bool PathExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolder(const char* path) {
  return CreateDirectoryA(path, nullptr) != 0;
}

bool DeleteFileAt(const char* path) {
  return DeleteFileA(path) != 0;
}

bool FullPath(const char* path, char* out, size_t cap) {
  DWORD n = GetFullPathNameA(path, static_cast<DWORD>(cap), out, nullptr);
  return n > 0 && n < cap;
}

size_t PathRootLength(const char* full_path) {
  if (full_path[0] && full_path[1] == ':') return IsPathSeparator(full_path[2]) ? 3 : 2;
  if (IsPathSeparator(full_path[0]) && IsPathSeparator(full_path[1])) {
    // \\server\share\ is the root of a network path.
    const char* p = full_path + 2;
    for (int parts = 0; *p && parts < 2; ++p)
      if (IsPathSeparator(*p)) ++parts;
    return static_cast<size_t>(p - full_path);
  }
  return IsPathSeparator(full_path[0]) ? 1 : 0;
}

bool ListFolder(const char* folder, const char* pattern, std::vector<FolderEntry>* out) {
  out->clear();
  std::string query = std::string(folder) + "\\" + pattern;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(query.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0) continue;
    out->push_back(
        FolderEntry{data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

}  // namespace plat
