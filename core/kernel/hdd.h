// The virtual hard disk: the Xbox partition layout, and the answers that depend on it (the two
// disk IOCTLs on raw volumes and the size of the volume).
#pragma once

#include <cstdint>

namespace orv {

constexpr int kPartitionCount = 6;  // 0 is the whole disk
constexpr uint32_t kSectorSize = 512;

struct PartitionGeometry {
  uint64_t start;   // bytes from the start of the disk
  uint64_t length;  // bytes
};
extern const PartitionGeometry kPartitionGeometry[kPartitionCount];

// IOCTL codes the game sends to raw volumes.
constexpr uint32_t kIoctlDiskGetDriveGeometry = 0x70000;
constexpr uint32_t kIoctlDiskGetPartitionInfo = 0x74004;
constexpr uint32_t kDriveGeometrySize = 24;
constexpr uint32_t kPartitionInformationSize = 32;

// Answers a disk IOCTL for partition into output (length bytes). Returns true with the bytes
// written in *information when the code, partition and length are served.
bool AnswerDiskIoctl(int partition, uint32_t code, uint8_t* output, uint32_t length,
                     uint32_t* information);

// The size information of the virtual disk's volume (24 bytes): its fixed total, and the free
// bytes of the PC volume in 16 KB clusters, capped.
constexpr uint32_t kVolumeSizeInformationSize = 24;
constexpr uint32_t kVolumeTotalClusters = 321248;
constexpr uint32_t kVolumeClusterBytes = 16 * 1024;
constexpr uint32_t kVolumeFreeClustersCap = 0x40000;
void FillVolumeSizeInformation(uint64_t free_bytes, bool free_known, uint8_t* out);

}  // namespace orv
