// Host files for the Xbox file services on Windows: the game's handles are values of the layer's
// own table in front of the Windows file handles, the information records come from the system's
// file information, and setting information goes to ntdll's own routine, looked up at run time.
#include "platform/nt_files.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "platform/handles.h"
#include "platform/win32/lookup.h"

namespace plat {
namespace {

using NtInformationRoutine = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, ULONG);

constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusNotImplemented = 0xC0000002;

// The generic rights of a file as Windows maps them (FILE_GENERIC_READ, FILE_GENERIC_WRITE).
constexpr uint32_t kFileGenericRead = 0x00120089;
constexpr uint32_t kFileGenericWrite = 0x00120116;

// Either pointer may be null when ntdll lacks the export, so each user checks its own before the
// call.
struct NtRoutines {
  NtInformationRoutine set_file;
  NtInformationRoutine query_volume;
};

const NtRoutines& Routines() {
  static const NtRoutines routines = [] {
    // ntdll is present in every Windows process, so its handle can be fetched without loading it.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    NtRoutines found;
    found.set_file = LookUp<NtInformationRoutine>(ntdll, "NtSetInformationFile");
    found.query_volume = LookUp<NtInformationRoutine>(ntdll, "NtQueryVolumeInformationFile");
    return found;
  }();
  return routines;
}

// Owns the Windows handle. ReleaseFile, which the table receives as its release function, closes
// the handle and frees the record together.
struct WindowsFile {
  HANDLE handle;
  uint32_t access;  // granted specific rights
};

void ReleaseFile(void* object) {
  WindowsFile* file = static_cast<WindowsFile*>(object);
  CloseHandle(file->handle);
  delete file;
}

HandleTable& Files() {
  // Built on first use, so the table does not depend on the order in which global objects are
  // initialised.
  static HandleTable table(kFileHandleBase, kFileHandleCapacity, ReleaseFile);
  return table;
}

// The Windows handle behind a game value, held for a scope; INVALID_HANDLE_VALUE when the value is
// not an open file.
class HeldFile {
 public:
  explicit HeldFile(uint32_t value) : file_(Files(), value) {}
  HANDLE handle() const { return file_ ? file_->handle : INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return static_cast<bool>(file_); }
  const WindowsFile* operator->() const { return file_.get(); }

 private:
  HandleReference<WindowsFile> file_;
};

// Joins the two halves into one count of 100-nanosecond steps: high 1 and low 2 give 0x100000002.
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
  // On success the length leaves out the terminator; when the buffer is too small it is the size
  // needed. A value of 1024 or more therefore means that the buffer holds no usable path.
  if (n == 0 || n >= sizeof buffer) return false;
  const char* path = buffer;
  // Tested before the shorter prefix, which these paths also begin with. "\\?\UNC\server\share\f"
  // becomes "\\server\share\f"; cutting only four characters would leave "UNC\server\share\f".
  if (strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
    *out = std::string("\\\\") + (path + 8);
    return true;
  }
  if (strncmp(path, "\\\\?\\", 4) == 0) path += 4;
  *out = path;
  return true;
}

}  // namespace

// Returns a value from the file table, never the Windows handle itself. 0 means failure, and error
// then says why; on success error is 0.
uint32_t OpenHostFile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags,
                      uint32_t* error) {
  // Full sharing lets the same file be opened, renamed or deleted elsewhere while this handle is
  // open.
  HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return 0;
  }
  const bool read = (access & kAccessGenericRead) != 0;
  const bool write = (access & kAccessGenericWrite) != 0;
  // The granted rights are worked out from the request, with the generic bits replaced by specific
  // ones: a request for generic read alone is stored as 0x00120089. DescribeHostFile reports this
  // value later.
  WindowsFile* file = new (std::nothrow)
      WindowsFile{handle, (read ? kFileGenericRead : 0) | (write ? kFileGenericWrite : 0) |
                              (access & kAccessDelete) | (access & kAccessReadAttributes)};
  const uint32_t value = file != nullptr ? Files().Open(file) : 0;
  // Covers both a failed allocation and a table that gave no value. The table did not take the
  // file over, so the handle and the record are freed here; deleting a null record does nothing.
  if (value == 0) {
    CloseHandle(handle);
    delete file;
    *error = kErrorGeneralFailure;
    return 0;
  }
  *error = 0;
  return value;
}

bool IsHostFile(uint32_t handle) {
  return Files().IsOpen(handle);
}

// Returns false for a value that is not open as well as for an ordinary file.
bool IsHostFolder(uint32_t handle) {
  HeldFile file(handle);
  BY_HANDLE_FILE_INFORMATION info;
  return file && GetFileInformationByHandle(file.handle(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CloseHostFile(uint32_t handle) {
  return Files().Close(handle);
}

// With an offset the read starts there; with null it starts at the file's current position. For a
// value that is not an open file the result is kNotAFile and done is not written.
HostIo ReadHostFile(uint32_t handle, const uint64_t* offset, void* buffer, uint32_t length,
                    uint32_t* done) {
  OVERLAPPED at = {};
  if (offset) {
    // The 64-bit offset travels in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD got = 0;
  HeldFile file(handle);
  if (!file) return HostIo::kNotAFile;
  const BOOL ok = ReadFile(file.handle(), buffer, length, &got, offset ? &at : nullptr);
  *done = got;
  // A read at an explicit offset past the end fails with ERROR_HANDLE_EOF, while a read at the
  // current position succeeds with 0 bytes. Both become kEndOfFile.
  if (!ok) return GetLastError() == ERROR_HANDLE_EOF ? HostIo::kEndOfFile : HostIo::kFailed;
  // A request for 0 bytes also gets 0 bytes, but that is kOk and not the end of the file.
  return (got == 0 && length != 0) ? HostIo::kEndOfFile : HostIo::kOk;
}

// Takes the offset as ReadHostFile does. The number of bytes written is reported even when the
// write fails, provided the value named an open file.
HostIo WriteHostFile(uint32_t handle, const uint64_t* offset, const void* data, uint32_t length,
                     uint32_t* done) {
  OVERLAPPED at = {};
  if (offset) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD written = 0;
  HeldFile file(handle);
  if (!file) return HostIo::kNotAFile;
  const BOOL ok = WriteFile(file.handle(), data, length, &written, offset ? &at : nullptr);
  *done = written;
  return ok ? HostIo::kOk : HostIo::kFailed;
}

bool FlushHostFile(uint32_t handle) {
  HeldFile file(handle);
  return file && FlushFileBuffers(file.handle()) != 0;
}

// A folder that already exists counts as success, but a plain file of that name does not. The
// parent folder must exist, since only the last level is created.
bool MakeHostFolder(const char* path) {
  if (CreateDirectoryA(path, nullptr)) return true;
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FinalPathOfHostFile(uint32_t handle, std::string* out) {
  HeldFile file(handle);
  return file && FinalPathOfHandle(file.handle(), out);
}

bool FinalPathOf(const char* path, std::string* out) {
  // Asks only for attributes, so that neither read nor write access to the contents is needed.
  // Windows opens folders only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = FinalPathOfHandle(handle, out);
  CloseHandle(handle);
  return ok;
}

// Gathers everything from four system calls first and fills the record only when all of them
// succeed, so a failure leaves the caller's record unchanged.
bool DescribeHostFile(uint32_t handle, HostFileRecord* out) {
  HeldFile file(handle);
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  BY_HANDLE_FILE_INFORMATION identity;
  LARGE_INTEGER position = {};
  // Moving by 0 from the current position changes nothing and returns that position.
  const LARGE_INTEGER here = {};
  if (!file || !GetFileInformationByHandleEx(file.handle(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file.handle(), FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandle(file.handle(), &identity) ||
      !SetFilePointerEx(file.handle(), here, &position, FILE_CURRENT))
    return false;
  out->creation_time = static_cast<uint64_t>(basic.CreationTime.QuadPart);
  out->access_time = static_cast<uint64_t>(basic.LastAccessTime.QuadPart);
  out->write_time = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
  out->change_time = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
  out->allocation_size = static_cast<uint64_t>(standard.AllocationSize.QuadPart);
  // A folder reports an end of 0, whatever the file system says about its size.
  out->end_of_file = standard.Directory ? 0 : static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  out->file_id = (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
  out->position = static_cast<uint64_t>(position.QuadPart);
  out->attributes = basic.FileAttributes;
  out->link_count = standard.NumberOfLinks;
  // This is the access recorded by OpenHostFile, not a fresh question to Windows.
  out->access = file->access;
  out->delete_pending = standard.DeletePending != 0;
  out->folder = standard.Directory != 0;
  return true;
}

// Passes the information through unchanged and returns the routine's own NTSTATUS, so the caller's
// record must already have the layout that ntdll expects for info_class.
uint32_t SetHostFileInformation(uint32_t handle, uint32_t* io_status, const void* information,
                                uint32_t length, uint32_t info_class) {
  if (!Routines().set_file) return kStatusNotImplemented;
  HeldFile file(handle);
  if (!file) return kStatusInvalidHandle;
  // The routine needs somewhere to write its status block, so this one stands in when the caller
  // passes null.
  uint32_t local[2];
  return static_cast<uint32_t>(Routines().set_file(file.handle(), io_status ? io_status : local,
                                                   const_cast<void*>(information), length,
                                                   info_class));
}

bool DescribeHostVolume(uint32_t handle, HostVolumeRecord* out) {
  // FILE_FS_FULL_SIZE_INFORMATION, as the system reports it.
  constexpr ULONG kFileFsFullSizeInformation = 7;
  // The layout is fixed by the system call: three 64-bit counts followed by two 32-bit values, 32
  // bytes in all.
  struct {
    LARGE_INTEGER total, available, free;
    ULONG sectors_per_unit, bytes_per_sector;
  } sizes;
  uint32_t io_status[2];
  HeldFile file(handle);
  BY_HANDLE_FILE_INFORMATION identity;
  // The order matters: the file and the routine are checked before the routine is called. A status
  // other than 0 counts as failure, and the record is then left alone.
  if (!file || !Routines().query_volume ||
      Routines().query_volume(file.handle(), io_status, &sizes, sizeof sizes,
                              kFileFsFullSizeInformation) != 0 ||
      !GetFileInformationByHandle(file.handle(), &identity))
    return false;
  out->serial_number = identity.dwVolumeSerialNumber;
  out->total_units = static_cast<uint64_t>(sizes.total.QuadPart);
  out->available_units = static_cast<uint64_t>(sizes.available.QuadPart);
  out->free_units = static_cast<uint64_t>(sizes.free.QuadPart);
  out->sectors_per_unit = sizes.sectors_per_unit;
  out->bytes_per_sector = sizes.bytes_per_sector;
  return true;
}

// Owns the search handle from StartHostFind until EndHostFind, which must be called once for each
// search that started.
struct HostFind {
  HANDLE handle;
};

// Folder "C:\a" and mask "*.txt" search for "C:\a\*.txt". Windows delivers the first match while
// opening the search, so it is handed out here and NextHostFind begins with the second. Null means
// no match or a failure.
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

// False ends the search, for a lack of further matches as well as for an error; the entry is then
// unchanged. The search must still be closed with EndHostFind.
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
