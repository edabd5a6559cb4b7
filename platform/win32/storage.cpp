// Files and folders for bulk copying on Windows (wide API, paths converted from UTF-8).
#include "platform/storage.h"

#include <windows.h>

#include <new>
#include <string>

#include "platform/win32/utf16.h"

using win32_text::Narrow;
using win32_text::Wide;

namespace plat {

// Gives the copying code files, folders, links and free space through the wide Win32 API,
// converting each UTF-8 path with Wide on entry. An open file is a heap-allocated StorageFile that
// owns its handle from one of the two open functions until CloseStorageFile. Calls that create or
// write mostly return a StorageResult, so that a full disk can be told from other failures; the
// rest return a bool, a null pointer or an EntryKind.
struct StorageFile {
  HANDLE handle;
};

static StorageResult ResultOfError(DWORD error) {
  return (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) ? StorageResult::DiskFull
                                                                       : StorageResult::Failed;
}

// Shares reading, writing and deletion, so opening a file here does not block other programs from
// using it. Null covers every failure, without a reason.
StorageFile* OpenFileForReading(const char* path) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  StorageFile* file = new (std::nothrow) StorageFile{handle};
  // No StorageFile exists to own the handle, so it must be closed here or it would leak.
  if (!file) CloseHandle(handle);
  return file;
}

// Empties an existing file and shares it with nobody while it is open. *result is set on every
// path, including success.
StorageFile* CreateFileForWriting(const char* path, StorageResult* result) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *result = ResultOfError(GetLastError());
    return nullptr;
  }
  StorageFile* file = new (std::nothrow) StorageFile{handle};
  if (!file) {
    CloseHandle(handle);
    *result = StorageResult::Failed;
    return nullptr;
  }
  *result = StorageResult::Ok;
  return file;
}

void CloseStorageFile(StorageFile* file) {
  if (!file) return;
  CloseHandle(file->handle);
  delete file;
}

bool StorageFileSize(StorageFile* file, uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file->handle, &value)) return false;
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

// Seeks before each read, so the result does not depend on earlier calls, but the handle's
// position is shared: two threads must not use one StorageFile at once. At or past the end of the
// file it succeeds with *got at 0.
bool ReadFileAt(StorageFile* file, uint64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file->handle, position, nullptr, FILE_BEGIN)) return false;
  DWORD n = 0;
  if (!ReadFile(file->handle, buffer, length, &n, nullptr)) return false;
  *got = n;
  return true;
}

// Writes at the handle's current position, so successive calls append one after another. A short
// write counts as Failed.
StorageResult WriteToFile(StorageFile* file, const void* data, uint32_t length) {
  DWORD n = 0;
  if (!WriteFile(file->handle, data, length, &n, nullptr)) return ResultOfError(GetLastError());
  return n == length ? StorageResult::Ok : StorageResult::Failed;
}

static EntryKind KindOfAttributes(DWORD attributes) {
  // Tested first because a link to a folder carries the directory bit too, and would otherwise be
  // reported as a plain Folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
}

EntryKind KindOfEntry(const char* path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
  return KindOfAttributes(attributes);
}

// Folders give false. The size is joined from two 32-bit halves: high 1 and low 0 make 4294967296
// bytes.
bool SizeOfFile(const char* path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool ListEntries(const char* folder, std::vector<StorageEntry>* out) {
  out->clear();
  std::wstring query = Wide(folder) + L"\\*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(query.c_str(), &data);
  // A search that matches nothing is an empty folder and succeeds with an empty list; other errors
  // fail.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    // In a do-while loop, continue still runs the FindNextFileW condition, so the search moves on.
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    out->push_back(StorageEntry{Narrow(data.cFileName), KindOfAttributes(data.dwFileAttributes)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

StorageResult MakeFolder(const char* path) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return StorageResult::Ok;
  // Saved at once, because KindOfEntry makes system calls that can overwrite the last error.
  DWORD error = GetLastError();
  // An existing folder counts as success, so repeating the call is harmless. A file or a link of
  // that name does not.
  if (error == ERROR_ALREADY_EXISTS && KindOfEntry(path) == EntryKind::Folder) {
    return StorageResult::Ok;
  }
  return ResultOfError(error);
}

bool RemoveFile(const char* path) {
  std::wstring wide = Wide(path);
  // DeleteFileW refuses read-only files, so the attribute is cleared first.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(wide.c_str()) != 0;
}

bool RemoveEmptyFolder(const char* path) {
  return RemoveDirectoryW(Wide(path).c_str()) != 0;
}

bool RemoveLink(const char* path) {
  // A junction or a folder link is removed as a folder, without touching its target.
  std::wstring wide = Wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  // The directory bit of the link itself decides which call can remove it.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return RemoveDirectoryW(wide.c_str()) != 0;
  }
  return DeleteFileW(wide.c_str()) != 0;
}

// Without the replace flag, the move fails if another entry already has the target name.
bool RenameEntry(const char* from, const char* to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool LastWriteTime(const char* path, uint64_t* nanoseconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // File times count 100 ns steps from 1601, and the result keeps that starting point: 10,000,000
  // ticks become 1,000,000,000 ns, one second.
  uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  *nanoseconds = ticks * 100;
  return true;
}

// Writes a sibling .tmp file and then renames it over the target, so a failed write leaves the old
// contents in place.
bool ReplaceFileContents(const char* path, const void* data, size_t size) {
  std::wstring target = Wide(path);
  std::wstring temporary = target + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char* bytes = static_cast<const char*>(data);
  bool ok = true;
  size_t done = 0;
  while (ok && done < size) {
    // Writes at most 1 MiB at a time, which also keeps the count within a DWORD: 2.5 MiB goes out
    // as 1, 1 and 0.5.
    DWORD chunk = static_cast<DWORD>(size - done > 0x100000 ? 0x100000 : size - done);
    DWORD written = 0;
    ok = WriteFile(file, bytes + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  // Flushed before the rename, so the new name does not point at data still waiting in the cache.
  ok = ok && FlushFileBuffers(file);
  // The file was opened without sharing, so it must be closed before it can be renamed or deleted.
  CloseHandle(file);
  if (!ok || !MoveFileExW(temporary.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

bool FreeSpaceAt(const char* path, uint64_t* bytes) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(Wide(path).c_str(), &available, nullptr, nullptr)) return false;
  *bytes = available.QuadPart;
  return true;
}

}  // namespace plat
