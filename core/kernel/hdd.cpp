// The virtual hard disk's layout and the answers that depend on it.
#include "core/kernel/hdd.h"

#include <algorithm>
#include <cstring>

#include "core/kernel/guest_address.h"

namespace orv {

const PartitionGeometry kPartitionGeometry[kPartitionCount] = {
    {0, 0x1DD156000ull},         {0xABE80000ull, 0x1312D6000ull}, {0x8CA80000ull, 0x1F400000ull},
    {0x80000ull, 0x2EE00000ull}, {0x2EE80000ull, 0x2EE00000ull},  {0x5DC80000ull, 0x2EE00000ull},
};

namespace {

// DISK_GEOMETRY and PARTITION_INFORMATION values.
constexpr uint32_t kFixedMedia = 12;
constexpr uint8_t kPartitionTypeIfs = 7;

}  // namespace

bool AnswerDiskIoctl(int partition, uint32_t code, uint8_t* output, uint32_t length,
                     uint32_t* information) {
  if (partition < 0 || partition >= kPartitionCount || output == nullptr) return false;
  const PartitionGeometry& geometry = kPartitionGeometry[partition];
  if (code == kIoctlDiskGetDriveGeometry && length >= kDriveGeometrySize) {
    // Cylinders (64 bits), media type, tracks per cylinder, sectors per track, bytes per sector.
    Store64(output, geometry.length / kSectorSize);
    Store32(output + 8, kFixedMedia);
    Store32(output + 12, 1);
    Store32(output + 16, 1);
    Store32(output + 20, kSectorSize);
    *information = kDriveGeometrySize;
    return true;
  }
  if (code == kIoctlDiskGetPartitionInfo && length >= kPartitionInformationSize) {
    // Starting offset, length, hidden sectors, number, type, boot indicator, recognised, rewrite.
    Store64(output, geometry.start);
    Store64(output + 8, geometry.length);
    Store32(output + 16, static_cast<uint32_t>(geometry.start / kSectorSize));
    Store32(output + 20, static_cast<uint32_t>(partition));
    output[24] = kPartitionTypeIfs;
    output[25] = 0;
    output[26] = 1;
    output[27] = 0;
    memset(output + 28, 0, 4);
    *information = kPartitionInformationSize;
    return true;
  }
  return false;
}

void FillVolumeSizeInformation(uint64_t free_bytes, bool free_known, uint8_t* out) {
  const uint64_t clusters =
      free_known ? std::min<uint64_t>(free_bytes / kVolumeClusterBytes, kVolumeFreeClustersCap)
                 : kVolumeFreeClustersCap;
  Store64(out, kVolumeTotalClusters);
  Store64(out + 8, clusters);
  Store32(out + 16, kVolumeClusterBytes / kSectorSize);
  Store32(out + 20, kSectorSize);
}

}  // namespace orv
