// The directory and raw volume tables, under the file lock.
#include "core/kernel/file_handles.h"

#include <cstdio>
#include <mutex>

#include "core/kernel/kernel.h"
#include "core/kernel/objects.h"
#include "platform/nt_files.h"

namespace orv {
namespace {

struct RawVolume {
  uint32_t handle;  // 0: a free entry
  int partition;
};

DirectoryEntry g_directories[kDirectoryCount];
RawVolume g_raw_volumes[kRawVolumeCount];

}  // namespace

DirectoryEntry* FindDirectoryEntry(uint32_t handle) {
  if (handle == 0) return nullptr;
  for (DirectoryEntry& entry : g_directories)
    if (entry.handle == handle) return &entry;
  return nullptr;
}

bool DirectoryObjectPath(uint32_t handle, std::string* out) {
  FileLock().Enter();
  const DirectoryEntry* entry = FindDirectoryEntry(handle);
  if (entry != nullptr) *out = entry->object_path;
  FileLock().Leave();
  return entry != nullptr;
}

void RecordDirectory(uint32_t handle, const char* object_path) {
  FileLock().Enter();
  for (DirectoryEntry& entry : g_directories) {
    if (entry.handle != 0) continue;
    entry.handle = handle;
    snprintf(entry.object_path, sizeof entry.object_path, "%s", object_path);
    entry.find = nullptr;
    entry.state = FindState::kNotStarted;
    entry.returned = 0;
    break;
  }
  FileLock().Leave();
}

void RecordRawVolume(uint32_t handle, int partition) {
  FileLock().Enter();
  for (RawVolume& volume : g_raw_volumes) {
    if (volume.handle != 0) continue;
    volume.handle = handle;
    volume.partition = partition;
    break;
  }
  FileLock().Leave();
}

int RawVolumePartition(uint32_t handle) {
  if (handle == 0) return -1;
  FileLock().Enter();
  int partition = -1;
  for (const RawVolume& volume : g_raw_volumes)
    if (volume.handle == handle) partition = volume.partition;
  FileLock().Leave();
  return partition;
}

bool IsLinkHandle(uint32_t handle) {
  return handle >= kLinkHandleBase && handle < kLinkHandleBase + kLinkCount;
}

bool CloseFileServiceHandle(uint32_t handle, uint32_t* status) {
  *status = kStatusSuccess;
  if (IsLinkHandle(handle)) return true;
  if (!plat::IsHostFile(handle)) return false;
  FileLock().Enter();
  for (DirectoryEntry& entry : g_directories) {
    if (entry.handle != handle) continue;
    if (entry.find != nullptr) plat::EndHostFind(entry.find);
    entry = DirectoryEntry{};
  }
  for (RawVolume& volume : g_raw_volumes)
    if (volume.handle == handle) volume = RawVolume{};
  FileLock().Leave();
  if (!plat::CloseHostFile(handle)) *status = kStatusInvalidHandle;
  return true;
}

void RegisterFileHandleCloser() {
  static std::once_flag once;
  std::call_once(once, [] { SetFileHandleCloser(CloseFileServiceHandle); });
}

void ClearFileHandleTables() {
  FileLock().Enter();
  for (DirectoryEntry& entry : g_directories) {
    if (entry.find != nullptr) plat::EndHostFind(entry.find);
    entry = DirectoryEntry{};
  }
  for (RawVolume& volume : g_raw_volumes) volume = RawVolume{};
  FileLock().Leave();
}

}  // namespace orv
