// Host files for the Xbox file services on Windows: the game's handles are Windows file handles,
// and the information calls go to ntdll's own routines, looked up at run time.
#include "platform/nt_files.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "platform/win32/lookup.h"

namespace plat {
namespace {

using NtInformationRoutine = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, ULONG);

constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusNotImplemented = 0xC0000002;

struct NtRoutines {
  NtInformationRoutine query_file;
  NtInformationRoutine set_file;
  NtInformationRoutine query_volume;
};

const NtRoutines& Routines() {
  static const NtRoutines routines = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    NtRoutines found;
    found.query_file = LookUp<NtInformationRoutine>(ntdll, "NtQueryInformationFile");
    found.set_file = LookUp<NtInformationRoutine>(ntdll, "NtSetInformationFile");
    found.query_volume = LookUp<NtInformationRoutine>(ntdll, "NtQueryVolumeInformationFile");
    return found;
  }();
  return routines;
}

HANDLE HandleOf(uint32_t handle) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

uint64_t FileTimeOf(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

void EntryOf(const WIN32_FIND_DATAA& data, HostFindEntry* entry) {
  entry->name = data.cFileName;
  entry->creation_time = FileTimeOf(data.ftCreationTime);
  entry->access_time = FileTimeOf(data.ftLastAccessTime);
  entry->write_time = FileTimeOf(data.ftLastWriteTime);
  entry->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  entry->attributes = data.dwFileAttributes;
}

// "\\?\C:\x" as GetFinalPathNameByHandle gives it, without the prefix.
bool FinalPathOfHandle(HANDLE handle, std::string* out) {
  char buffer[1024];
  DWORD n = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= sizeof buffer) return false;
  const char* path = buffer;
  if (strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
    *out = std::string("\\\\") + (path + 8);
    return true;
  }
  if (strncmp(path, "\\\\?\\", 4) == 0) path += 4;
  *out = path;
  return true;
}

}  // namespace

uint32_t OpenHostFile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags,
                      uint32_t* error) {
  HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return 0;
  }
  *error = 0;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

bool IsHostFile(uint32_t handle) {
  return handle != 0 && GetFileType(HandleOf(handle)) == FILE_TYPE_DISK;
}

bool IsHostFolder(uint32_t handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(HandleOf(handle), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CloseHostFile(uint32_t handle) {
  return CloseHandle(HandleOf(handle)) != 0;
}

HostIo ReadHostFile(uint32_t handle, const uint64_t* offset, void* buffer, uint32_t length,
                    uint32_t* done) {
  OVERLAPPED at = {};
  if (offset) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD got = 0;
  const BOOL ok = ReadFile(HandleOf(handle), buffer, length, &got, offset ? &at : nullptr);
  *done = got;
  if (!ok) return GetLastError() == ERROR_HANDLE_EOF ? HostIo::kEndOfFile : HostIo::kFailed;
  return (got == 0 && length != 0) ? HostIo::kEndOfFile : HostIo::kOk;
}

HostIo WriteHostFile(uint32_t handle, const uint64_t* offset, const void* data, uint32_t length,
                     uint32_t* done) {
  OVERLAPPED at = {};
  if (offset) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(HandleOf(handle), data, length, &written, offset ? &at : nullptr);
  *done = written;
  return ok ? HostIo::kOk : HostIo::kFailed;
}

bool FlushHostFile(uint32_t handle) {
  return FlushFileBuffers(HandleOf(handle)) != 0;
}

bool MakeHostFolder(const char* path) {
  if (CreateDirectoryA(path, nullptr)) return true;
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FinalPathOfHostFile(uint32_t handle, std::string* out) {
  return FinalPathOfHandle(HandleOf(handle), out);
}

bool FinalPathOf(const char* path, std::string* out) {
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = FinalPathOfHandle(handle, out);
  CloseHandle(handle);
  return ok;
}

uint32_t QueryHostFileInformation(uint32_t handle, uint32_t* io_status, void* information,
                                  uint32_t length, uint32_t info_class) {
  if (!Routines().query_file) return kStatusNotImplemented;
  uint32_t local[2];
  return static_cast<uint32_t>(Routines().query_file(
      HandleOf(handle), io_status ? io_status : local, information, length, info_class));
}

uint32_t SetHostFileInformation(uint32_t handle, uint32_t* io_status, const void* information,
                                uint32_t length, uint32_t info_class) {
  if (!Routines().set_file) return kStatusNotImplemented;
  uint32_t local[2];
  return static_cast<uint32_t>(Routines().set_file(HandleOf(handle), io_status ? io_status : local,
                                                   const_cast<void*>(information), length,
                                                   info_class));
}

uint32_t QueryHostVolumeInformation(uint32_t handle, uint32_t* io_status, void* information,
                                    uint32_t length, uint32_t info_class) {
  if (!Routines().query_volume) return kStatusNotImplemented;
  if (handle == 0) return kStatusInvalidHandle;
  uint32_t local[2];
  return static_cast<uint32_t>(Routines().query_volume(
      HandleOf(handle), io_status ? io_status : local, information, length, info_class));
}

struct HostFind {
  HANDLE handle;
};

HostFind* StartHostFind(const char* folder, const char* mask, HostFindEntry* first) {
  std::string pattern = std::string(folder) + "\\" + mask;
  WIN32_FIND_DATAA data;
  HANDLE handle = FindFirstFileA(pattern.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  HostFind* find = new (std::nothrow) HostFind{handle};
  if (find == nullptr) {
    FindClose(handle);
    return nullptr;
  }
  EntryOf(data, first);
  return find;
}

bool NextHostFind(HostFind* find, HostFindEntry* entry) {
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(find->handle, &data)) return false;
  EntryOf(data, entry);
  return true;
}

void EndHostFind(HostFind* find) {
  FindClose(find->handle);
  delete find;
}

}  // namespace plat
