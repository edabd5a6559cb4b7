// Host files for the Xbox file services: opening with Windows access and disposition values,
// reading and writing at 64-bit offsets, a neutral record of what the NT information classes
// report (the core encodes their layouts from it), and setting information with the NT layouts
// and status values (Windows: ntdll's own routine, looked up at run time). Handles are 32-bit
// values that the game holds, issued by a table of handles.h on both systems, so that a value from
// the game never reaches a host handle it was not given; a handle closed while another thread
// uses it goes once that use ends. Paths are 8-bit strings as the game gives them (the active code
// page on Windows).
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

// kNotAFile: the handle is not an open file of this layer (nothing was tried).
enum class HostIo { kOk, kEndOfFile, kFailed, kNotAFile };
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

// What the NT information classes report of an open file. Times are Windows file times.
struct HostFileRecord {
  uint64_t creation_time, access_time, write_time, change_time;
  uint64_t allocation_size;
  uint64_t end_of_file;  // 0 for a folder
  uint64_t file_id;      // unique on its volume
  uint64_t position;     // where a read or write without an offset starts
  uint32_t attributes;   // kAttribute* values
  uint32_t link_count;
  uint32_t access;  // the granted specific rights (FILE_GENERIC_READ and so on)
  bool delete_pending;
  bool folder;
};
// What the NT volume information classes report of the volume that holds an open file.
struct HostVolumeRecord {
  uint32_t serial_number;
  uint64_t total_units;      // allocation units
  uint64_t available_units;  // free to the caller
  uint64_t free_units;       // free in all
  uint32_t sectors_per_unit;
  uint32_t bytes_per_sector;
};
// False when the handle is not an open file of this layer or the system cannot say.
bool DescribeHostFile(uint32_t handle, HostFileRecord* out);
bool DescribeHostVolume(uint32_t handle, HostVolumeRecord* out);

// NtSetInformationFile on a host handle: the NT status, with the I/O status block {status,
// information} written as the NT routine does.
uint32_t SetHostFileInformation(uint32_t handle, uint32_t* io_status, const void* information,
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
