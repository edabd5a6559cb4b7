// The directory and raw volume tables, under the file lock.
#include "core/kernel/file_handles.h"
#include "core/kernel/object_directories.h"

#include <atomic>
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

// Static storage starts as zeros, which makes every entry free and its enumeration not started.
DirectoryEntry g_directories[kDirectoryCount];
RawVolume g_raw_volumes[kRawVolumeCount];
// Entries in use in g_raw_volumes: most games open none, and every read and write asks.
std::atomic<int> g_raw_volume_count{0};

}  // namespace

DirectoryEntry* FindDirectoryEntry(uint32_t handle) {
  // Zero marks free entries, so without this test a null handle would match the first free one.
  if (handle == 0) return nullptr;
  for (DirectoryEntry& entry : g_directories)
    if (entry.handle == handle) return &entry;
  return nullptr;
}

bool DirectoryObjectPath(uint32_t handle, std::string* out) {
  FileLock().Enter();
  const DirectoryEntry* entry = FindDirectoryEntry(handle);
  // The path is copied while the lock is held, because another thread may close the folder and
  // reuse the entry right after Leave.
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
    // A null find with kNotStarted makes the first NtQueryDirectoryFile on this handle begin an
    // enumeration, even without its restart argument.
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
    g_raw_volume_count.fetch_add(1);
    break;
  }
  FileLock().Leave();
}

int RawVolumePartition(uint32_t handle) {
  // With no raw volume open, this answers without taking the lock or scanning the table. The
  // handle test must stay, since 0 would match the free entries.
  if (handle == 0 || g_raw_volume_count.load() == 0) return -1;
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
  // These handles have no host file behind them, so closing one succeeds with nothing to release
  // here.
  if (IsLinkHandle(handle) || IsObjectDirectoryHandle(handle)) return true;
  if (!plat::IsHostFile(handle)) return false;
  // The entries are released before the host handle is closed. Once closed, its value may be given
  // out again for a new file, and a later cleanup would then wipe the new file's entry.
  FileLock().Enter();
  for (DirectoryEntry& entry : g_directories) {
    if (entry.handle != handle) continue;
    // The entry holds the pointer to the running host search, so the search is ended before the
    // entry is cleared.
    if (entry.find != nullptr) plat::EndHostFind(entry.find);
    entry = DirectoryEntry{};
  }
  for (RawVolume& volume : g_raw_volumes) {
    if (volume.handle != handle) continue;
    volume = RawVolume{};
    g_raw_volume_count.fetch_sub(1);
  }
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
  // The count must drop to zero with the table, or RawVolumePartition would go on locking and
  // scanning an empty one.
  g_raw_volume_count.store(0);
  FileLock().Leave();
}

}  // namespace orv
