// Handles of the file services: the folders the game has open (for enumeration), the raw volumes
// (for whole-partition access and the disk IOCTLs) and the link handles, and their closing.
#pragma once

#include <cstdint>
#include <string>

#include "core/kernel/object_names.h"

namespace plat {
struct HostFind;
}

namespace orv {

constexpr int kDirectoryCount = 256;
constexpr int kRawVolumeCount = 16;

enum class FindState { kNotStarted, kActive, kEnded };

struct DirectoryEntry {
  uint32_t handle;  // 0: a free entry
  char object_path[kObjectPathCapacity];
  plat::HostFind* find;
  FindState state;
  uint32_t returned;  // entries returned since the last restart
};

// The entry of an open folder, or null. The caller holds the file lock.
DirectoryEntry* FindDirectoryEntry(uint32_t handle);
// The object path of an open folder; false when the handle is none.
bool DirectoryObjectPath(uint32_t handle, std::string* out);

// Records an open folder or a raw volume; a full table records nothing (the handle still works
// for reading and writing).
void RecordDirectory(uint32_t handle, const char* object_path);
void RecordRawVolume(uint32_t handle, int partition);
// The partition of a raw volume handle, or -1.
int RawVolumePartition(uint32_t handle);

// Whether the handle is a link handle (0x4C4E0000 to 0x4C4E003F).
bool IsLinkHandle(uint32_t handle);

// NtClose for the file services: true when the handle is theirs (a link handle, an open host file
// or folder), which is then closed with its directory and raw volume entries released, with the
// status for NtClose in *status; false otherwise, for NtClose to close it as another handle.
bool CloseFileServiceHandle(uint32_t handle, uint32_t* status);

// Hands CloseFileServiceHandle to NtClose, once; called by the services that give out handles.
void RegisterFileHandleCloser();

// Empties both tables (tests).
void ClearFileHandleTables();

}  // namespace orv
