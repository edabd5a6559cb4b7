// Host files for the Xbox file services: opening with Windows access and disposition values,
// reading and writing at 64-bit offsets, and the NT information classes answered with the NT
// layouts and status values. Windows passes the information calls to ntdll's own routines (looked
// up at run time); Linux answers the same classes from the file's metadata. Handles are 32-bit
// values that the game holds: Windows file handles, or entries of the Linux layer's own table.
// Paths are 8-bit strings as the game gives them (the active code page on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Access bits of CreateFile.
constexpr uint32_t kAccessGenericRead = 0x80000000;
constexpr uint32_t kAccessGenericWrite = 0x40000000;
constexpr uint32_t kAccessDelete = 0x00010000;
constexpr uint32_t kAccessReadAttributes = 0x00000080;

// Creation dispositions of CreateFile.
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;

// Flags and attributes of CreateFile.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
constexpr uint32_t kAttributeNormal = 0x80;
constexpr uint32_t kFlagBackupSemantics = 0x02000000;

// Windows error codes an open reports.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorGeneralFailure = 31;

// NT status values that the information routines return besides those of the Xbox kernel.
constexpr uint32_t kNtStatusInvalidInfoClass = 0xC0000003;
constexpr uint32_t kNtStatusInfoLengthMismatch = 0xC0000004;
constexpr uint32_t kNtStatusBufferOverflow = 0x80000005;
constexpr uint32_t kNtStatusDirectoryNotEmpty = 0xC0000101;

// Opens or creates path; sharing is read, write and delete. Returns the handle, or 0 with the
// Windows error code in *error. With backup semantics a folder opens as well.
uint32_t OpenHostFile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags,
                      uint32_t* error);
// Whether the handle is an open host file (or folder) of this layer.
bool IsHostFile(uint32_t handle);
bool IsHostFolder(uint32_t handle);
// Closes the handle; a file marked for deletion is deleted then.
bool CloseHostFile(uint32_t handle);

enum class HostIo { kOk, kEndOfFile, kFailed };
// Reads or writes synchronously at *offset, or at the current position when offset is null; the
// position moves past the bytes transferred in both cases, as on Windows.
HostIo ReadHostFile(uint32_t handle, const uint64_t* offset, void* buffer, uint32_t length,
                    uint32_t* done);
HostIo WriteHostFile(uint32_t handle, const uint64_t* offset, const void* data, uint32_t length,
                     uint32_t* done);
bool FlushHostFile(uint32_t handle);

// Creates one folder level (names matched without regard to case on the way). True when the
// folder was made or a folder is already there.
bool MakeHostFolder(const char* path);

// The file's path with every link resolved. False when it cannot be had.
bool FinalPathOfHostFile(uint32_t handle, std::string* out);
bool FinalPathOf(const char* path, std::string* out);

// NtQueryInformationFile, NtSetInformationFile and NtQueryVolumeInformationFile on a host handle:
// the NT status, with the I/O status block {status, information} written as the NT routine does.
uint32_t QueryHostFileInformation(uint32_t handle, uint32_t* io_status, void* information,
                                  uint32_t length, uint32_t info_class);
uint32_t SetHostFileInformation(uint32_t handle, uint32_t* io_status, const void* information,
                                uint32_t length, uint32_t info_class);
uint32_t QueryHostVolumeInformation(uint32_t handle, uint32_t* io_status, void* information,
                                    uint32_t length, uint32_t info_class);

// A folder listing as FindFirstFile gives it: "." and ".." included on Windows, names matched
// against a mask of '*' and '?' without regard to case. Times are Windows file times.
struct HostFindEntry {
  std::string name;
  uint64_t creation_time, access_time, write_time;
  uint64_t size;
  uint32_t attributes;
};
struct HostFind;
// Starts a listing of folder with mask and gives the first entry; null when nothing matches or
// the folder cannot be read.
HostFind* StartHostFind(const char* folder, const char* mask, HostFindEntry* first);
bool NextHostFind(HostFind* find, HostFindEntry* entry);
void EndHostFind(HostFind* find);

}  // namespace plat
