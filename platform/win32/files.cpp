// Files and folders on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string.h>

#include <string>

#include "platform/platform.h"

namespace plat {
namespace {

// Wraps the Windows file calls for paths given as narrow text in the ANSI code page. PathExists,
// IdentifyFile and ResolvePath widen the path, make it absolute and add the long prefix, while the
// other calls hand the narrow path to the system as it is. ResolvePath turns its answer back with
// ShortForm and Narrow. Handles are closed before return, except one that a returned FILE has
// taken over.
std::wstring Widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

bool Narrow(const std::wstring& wide, std::string* out) {
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &(*out)[0], n, nullptr, nullptr);
  // n includes the terminating null: "abc" gives 4, and the string is cut back to 3.
  out->resize(static_cast<size_t>(n - 1));
  return true;
}

// The absolute wide form, of any length.
std::wstring FullWidePath(const std::wstring& path) {
  // With no buffer the result counts the terminating null; the second call's result does not. For
  // "C:\a" that is 5, then 4, so the resize drops the null.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return full;
}

// The "\\?\" form that lifts the 260-character limit of the file functions.
std::wstring LongForm(const std::wstring& full) {
  // Must come before the next test, which this prefix would also match.
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  // The prefix turns off the system's path normalization, so the input must already be absolute,
  // as FullWidePath makes it.
  return L"\\\\?\\" + full;
}

// Undoes LongForm. The UNC form is tested first because it also begins with the shorter prefix:
// "\\?\UNC\server\share" becomes "\\server\share".
std::wstring ShortForm(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// Asks for no read or write access, as only metadata is needed; backup semantics let it open
// folders too.
HANDLE OpenForQuery(const std::wstring& full) {
  return CreateFileW(LongForm(full).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

char PathSeparator() {
  return '\\';
}
bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

bool PathExists(const char* path) {
  std::wstring full = FullWidePath(Widen(path));
  return !full.empty() && GetFileAttributesW(LongForm(full).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolder(const char* path) {
  return CreateDirectoryA(path, nullptr) != 0;
}

bool DeleteFileAt(const char* path) {
  return DeleteFileA(path) != 0;
}

bool ReplaceFileWith(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FullPath(const char* path, char* out, size_t cap) {
  DWORD n = GetFullPathNameA(path, static_cast<DWORD>(cap), out, nullptr);
  // When the buffer is too small the call returns the size it needs, which is not below cap, so
  // this gives false.
  return n > 0 && n < cap;
}

// Length of the part that has no parent: 3 for "C:\x", 2 for "C:x", 1 for "\x", 0 for "x".
size_t PathRootLength(const char* full_path) {
  if (full_path[0] && full_path[1] == ':') return IsPathSeparator(full_path[2]) ? 3 : 2;
  if (IsPathSeparator(full_path[0]) && IsPathSeparator(full_path[1])) {
    // \\server\share\ is the root of a network path.
    const char* p = full_path + 2;
    // Stops just past the second separator: 15 for "\\server\share\dir". Without that separator
    // the whole text is the root.
    for (int parts = 0; *p && parts < 2; ++p)
      if (IsPathSeparator(*p)) ++parts;
    return static_cast<size_t>(p - full_path);
  }
  return IsPathSeparator(full_path[0]) ? 1 : 0;
}

// Null with *not_regular true means the path opened but is a folder or a device; null with false
// means that opening failed.
std::FILE* OpenRegularFileForReading(const char* path, bool* not_regular) {
  *not_regular = false;
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  // Pipes, consoles and other devices are not disk files; folders open only with backup semantics.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *not_regular = true;
    CloseHandle(handle);
    return nullptr;
  }
  // On success the descriptor owns the handle, so from here on only the descriptor, and later the
  // FILE, may be closed.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
  return file;
}

bool IdentifyFile(const char* path, FileIdentity* out) {
  HANDLE handle = OpenForQuery(FullWidePath(Widen(path)));
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  out->volume = info.dwVolumeSerialNumber;
  out->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Resolves the deepest existing ancestor through its links and appends the missing rest. If
// C:\link leads to D:\real, which is empty, C:\link\new\a.txt becomes D:\real\new\a.txt.
bool ResolvePath(const char* path, std::string* out) {
  std::wstring head = FullWidePath(Widen(path));
  if (head.empty()) return false;
  std::wstring tail;
  for (;;) {
    if (GetFileAttributesW(LongForm(head).c_str()) != INVALID_FILE_ATTRIBUTES) {
      HANDLE handle = OpenForQuery(head);
      if (handle == INVALID_HANDLE_VALUE) return false;
      DWORD n = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
      std::wstring final_path(n, L'\0');
      n = n != 0 ? GetFinalPathNameByHandleW(handle, &final_path[0], n, FILE_NAME_NORMALIZED) : 0;
      CloseHandle(handle);
      if (n == 0) return false;
      final_path.resize(n);
      final_path = ShortForm(final_path);
      if (!tail.empty()) {
        // A drive root such as "D:\" already ends in a separator.
        if (final_path.back() != L'\\') final_path += L'\\';
        final_path += tail;
      }
      return Narrow(final_path, out);
    }
    size_t separator = head.find_last_of(L"\\/");
    // No parent is left to try, for example when the drive itself does not exist.
    if (separator == std::wstring::npos || separator + 1 == head.size()) return false;
    std::wstring name = head.substr(separator + 1);
    tail = tail.empty() ? name : name + L"\\" + tail;
    // Keeps the backslash of a drive root: "C:\a" shrinks to "C:\", because "C:" alone would not
    // name the root.
    head.resize(separator + 1 == 3 && head[1] == L':' ? 3 : separator);
  }
}

bool ListFolder(const char* folder, const char* pattern, std::vector<FolderEntry>* out) {
  out->clear();
  std::string query = std::string(folder) + "\\" + pattern;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(query.c_str(), &data);
  // A folder without a match gives true and an empty list; other errors, such as a missing folder,
  // give false.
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
