// How the GPU reaches memory: GPU address translation, DMA objects in instance memory, the RAMHT
// hash table of object handles, and the page checks the pusher makes before reading a word.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kGpuPhysicalRamEnd = 0x04000000;    // 64 MiB of RAM seen through the arena
constexpr uint32_t kGpuImageWindowStart = 0x06010000;  // the image range, physical view
constexpr uint32_t kGpuImageWindowEnd = 0x07000000;
constexpr uint32_t kGpuImageWindowOffset = 0x06000000;
constexpr uint32_t kRamhtRegister = 0x2210;    // PFIFO_RAMHT: table offset and size
constexpr uint32_t kChannelRegister = 0x3204;  // cache-1 push channel
constexpr uint32_t kDmaObjectBytes = 12;

// A GPU address range as a host pointer into game memory, or null: physical RAM through the
// arena's real base, the image range through its physical window, otherwise the address itself
// when it is game memory. The whole range must be committed and accessible.
uint8_t* TranslateGpuAddress(uint32_t address, uint32_t length);
// Bytes the translation reaches from address (0 when it translates nothing).
uint32_t GpuMappedLength(uint32_t address);

// Whether every host page of [start, start + length) is committed and neither inaccessible nor a
// guard page. Queries the system each time.
bool HostRangeAccessible(uintptr_t start, uint32_t length);
// The same for the one host page holding address, remembered in a bitmap of good pages that is
// cleared when the memory map changes (the memory generation counter). For the pusher's loop,
// under the pusher lock.
bool HostPageReadableCached(uintptr_t address);

struct DmaObject {
  uint32_t base;
  uint32_t limit;
};
// The DMA object at a RAMIN instance: false when instance memory does not hold its 12 bytes or
// they are all zero.
bool LookUpDmaObject(uint32_t instance, DmaObject* object);

// Writes what the game's driver writes (tests and benchmarks stand in for it): a DMA object
// (class 0x3D) over [base, base + limit] of GPU physical memory at a RAMIN instance, and a RAMHT
// entry (handle, object instance) in the slot of a table at ramht_offset in instance memory.
void WriteDmaObject(uint32_t instance, uint32_t base, uint32_t limit);
void WriteRamhtEntry(uint32_t ramht_offset, uint32_t slot, uint32_t handle, uint32_t instance);

// The RAMIN instance of an object handle through RAMHT, or false. Every entry is probed: first
// the handle's hash slot, then the whole table in order.
bool LookUpRamht(uint32_t handle, uint32_t* instance);
// The hash slot of a handle in a table of table_bytes bytes for a channel (exposed for tests).
uint32_t RamhtHash(uint32_t handle, uint32_t table_bytes, uint32_t channel);

}  // namespace orv
