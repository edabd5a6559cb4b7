// Helpers shared by the file service families, and the services as functions for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Reads an Xbox counted string {length 16, maximum length 16, buffer} into out; false when the
// string is missing or longer than cap - 1 characters. The text stops at an embedded zero.
bool CountedString(uint32_t address, char* out, size_t cap);

// The object path of Xbox object attributes {root directory, name}: "\??\" + name under the
// DOS-devices root, the directory's path + "\" + name under an object directory's handle, an open
// folder's path + "\" + name under a folder handle, else the name.
// False when there is no name or the path does not fit (an overlong path names nothing).
bool ObjectPathOfAttributes(uint32_t attributes, char* out, size_t cap);

// The NT status of a failed host open (a host error code of platform/nt_files.h).
uint32_t StatusOfOpenError(uint32_t error);

// Writes the I/O status block {status, information} at io_status (when not 0); some refusals set
// only the status.
void SetIoStatus(uint32_t io_status, uint32_t status, uint32_t information, bool with_information);

// Sets the event a request names by handle (none when 0), as the request completes.
void SignalIoEvent(uint32_t event);

// The services (argument words as the dispatcher passes them).
uint64_t NtCreateFile(uint32_t* args);
uint64_t NtOpenFile(uint32_t* args);
uint64_t NtReadFile(uint32_t* args);
uint64_t NtWriteFile(uint32_t* args);
uint64_t NtFlushBuffersFile(uint32_t* args);
uint64_t NtDeviceIoControlFile(uint32_t* args);
uint64_t NtFsControlFile(uint32_t* args);
uint64_t IoCreateSymbolicLink(uint32_t* args);
uint64_t IoDeleteSymbolicLink(uint32_t* args);
uint64_t NtOpenSymbolicLinkObject(uint32_t* args);
uint64_t NtQuerySymbolicLinkObject(uint32_t* args);
uint64_t IoCreateDevice(uint32_t* args);
uint64_t NtQueryInformationFile(uint32_t* args);
uint64_t NtQueryVolumeInformationFile(uint32_t* args);
uint64_t NtSetInformationFile(uint32_t* args);
uint64_t NtQueryDirectoryFile(uint32_t* args);
uint64_t NtQueryFullAttributesFile(uint32_t* args);

}  // namespace orv
