// Xbox disc image reader: recognises game-partition (XISO) and whole-disc images, reads the
// disc file system (a volume descriptor and directory tables stored as binary search trees),
// finds, reads, walks, counts and extracts files. It never writes to the image.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat {
struct StorageFile;
}

namespace orv {

constexpr uint32_t kDiscSectorSize = 2048;
constexpr uint64_t kWholeDiscPartitionOffset = 0x18300000;  // after the disc's video partition
constexpr uint32_t kVolumeDescriptorOffset = 0x10000;       // sector 32 of the partition
constexpr uint32_t kDirectoryTableLimit = 0x4000000;        // 64 MiB
constexpr uint32_t kDiscCopyChunk = 0x200000;               // 2 MiB
constexpr uint32_t kDiscMaximumDepth = 32;
constexpr uint32_t kDiscPathLimit = 600;    // characters of a relative path, with room to spare
constexpr uint32_t kOutputPathLimit = 259;  // characters of an output path

enum class DiscStatus {
  Ok = 0,
  OpenFailed = 1,
  NotXbox = 2,
  ReadFailed = 3,
  Corrupt = 4,
  WriteFailed = 5,
  DiskFull = 6,
  Stopped = 7,
  NoMemory = 8,
  NotFound = 9,
};

const char* DiscStatusName(DiscStatus status);

inline bool DiscCancelled(const std::atomic<int>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed) != 0;
}

struct DiscImage {
  plat::StorageFile* file;
  uint64_t partition_offset;
  uint64_t file_size;
  uint32_t root_sector;
  uint32_t root_size;
};

// One decoded directory entry. The name is kept as on the disc, one Latin-1 byte per character.
struct DiscEntry {
  char name[256];
  uint32_t name_length;
  uint32_t sector;
  uint32_t size;
  bool is_directory;
  uint16_t left;  // subtree offsets in units of 4 bytes; 0 or 0xFFFF for none
  uint16_t right;
};

// Decodes and checks the entry at byte position of a directory table. Corrupt when it does not
// fit in the table or its name could not be a file name (empty, ".", "..", trailing "." or space,
// control or path characters, reserved device names). A table that holds two names equal but
// for case is Corrupt as a whole: a target that ignores case would give both one file.
DiscStatus DecodeDiscEntry(const uint8_t* table, uint32_t table_size, uint32_t position,
                           DiscEntry* entry);

// Opens the image at path: OpenFailed, NotXbox or Corrupt on failure (no handle stays open).
DiscStatus OpenDiscImage(const char* path, DiscImage* image);
void CloseDiscImage(DiscImage* image);

// Finds a file by its relative path ('\' between components, UTF-8), ignoring case.
DiscStatus FindDiscFile(const DiscImage& image, const char* path, uint32_t* sector, uint32_t* size);

// Reads length bytes at offset into the data that starts at sector.
DiscStatus ReadDiscData(const DiscImage& image, uint32_t sector, uint64_t offset, void* buffer,
                        uint32_t length);

// Visits every entry, a folder before its contents. The relative path uses '\' and UTF-8.
// A non-zero return, or setting *cancel, stops the walk with Stopped. Each directory table is
// read once: a table that starts inside or overlaps one already read is Corrupt, so shared
// tables can neither multiply the paths nor the bytes read.
using DiscVisitor = int (*)(void* context, const char* relative_path, bool is_directory,
                            uint32_t sector, uint32_t size);
DiscStatus WalkDisc(const DiscImage& image, DiscVisitor visitor, void* context,
                    const std::atomic<int>* cancel = nullptr);

// Sum of the sizes of all files, and their number. A tree whose files claim more bytes than the
// game partition holds is Corrupt: no copy can ever write more than the image really holds.
DiscStatus CountDisc(const DiscImage& image, uint64_t* total_bytes, uint32_t* file_count,
                     const std::atomic<int>* cancel = nullptr);

// Copies the whole tree under target_folder (created with its missing parents, once the tree
// is counted). Progress reports the relative path of the file being copied, the bytes copied so
// far and the total. Setting *cancel stops the count, or the copy within one chunk. Never writes
// more than the count found (Corrupt). Nothing written is removed on failure.
using DiscProgress = void (*)(void* context, const char* relative_path, uint64_t copied,
                              uint64_t total);
DiscStatus ExtractDisc(const DiscImage& image, const char* target_folder,
                       const std::atomic<int>* cancel, DiscProgress progress, void* context);

}  // namespace orv
