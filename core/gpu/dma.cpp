/*
 * Turns GPU addresses into host pointers and reads the object tables the GPU keeps in instance
 * memory. LookUpRamht maps a handle to an instance, LookUpDmaObject reads a base and limit at such
 * an instance, and TranslateGpuAddress gives a pointer once HostRangeAccessible has approved the
 * pages. HostPageReadableCached puts a bitmap in front of that page check; the bitmap has no lock
 * of its own, so its callers must be serialised.
 */
#include "core/gpu/dma.h"

#include <cstring>

#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/guest_memory.h"
#include "platform/memory.h"

namespace orv {
namespace {

constexpr uint32_t kHostPages = 1u << 20;  // 4 KiB pages of a 32-bit address space
constexpr uint32_t kRamhtEntryBytes = 8;
constexpr uint32_t kRamhtValid = 0x80000000;

// One bit per page, 128 KiB in total. A set bit means the page was found accessible; a clear bit
// means not known, rather than bad.
uint32_t g_good_pages[kHostPages / 32];
uint32_t g_good_pages_generation = 0;
bool g_good_pages_filled = false;

// Read-only pages pass too, so success does not promise that the memory can be written.
bool PageAccessible(const plat::RegionInfo& region) {
  return region.state == plat::RegionState::kCommitted &&
         region.protection != plat::Protection::kNoAccess && !region.guard;
}

}  // namespace

bool HostRangeAccessible(uintptr_t start, uint32_t length) {
  // A length of 0 is checked as one byte, so the page at start must still be accessible.
  uint64_t end = uint64_t{start} + (length == 0 ? 1 : length);
  if (end > 0x100000000ull) return false;
  uint64_t cursor = start;
  while (cursor < end) {
    plat::RegionInfo region;
    if (!plat::Query(static_cast<uintptr_t>(cursor), &region) || !PageAccessible(region))
      return false;
    uint64_t next = uint64_t{region.base} + region.size;
    // A region that does not move the cursor forward would otherwise keep this loop running for
    // ever.
    if (next <= cursor) return false;
    cursor = next;
  }
  return true;
}

bool HostPageReadableCached(uintptr_t address) {
  uint32_t generation = MemoryGeneration();
  // A new generation drops the whole bitmap, because a page once good may have been released or
  // protected since.
  if (!g_good_pages_filled || generation != g_good_pages_generation) {
    std::memset(g_good_pages, 0, sizeof g_good_pages);
    g_good_pages_generation = generation;
    g_good_pages_filled = true;
  }
  // Address 0x00123456 is page 0x123, which is bit 3 of word 9.
  uint32_t page = static_cast<uint32_t>(address) >> 12;
  uint32_t bit = 1u << (page & 31);
  if (g_good_pages[page >> 5] & bit) return true;
  // A failure is not remembered, so a page that becomes accessible later is found on the next
  // call.
  if (!HostRangeAccessible(address & ~uintptr_t{0xFFF}, plat::kPageSize)) return false;
  g_good_pages[page >> 5] |= bit;
  return true;
}

// Tests the same three ranges in the same order as TranslateGpuAddress. For the two windows it
// gives the distance to the window's end without querying pages, so a translation of that length
// can still fail.
uint32_t GpuMappedLength(uint32_t address) {
  if (address < kGpuPhysicalRamEnd)
    return ArenaBase() != nullptr ? kGpuPhysicalRamEnd - address : 0;
  if (address >= kGpuImageWindowStart && address < kGpuImageWindowEnd)
    return kGpuImageWindowEnd - address;
  uint32_t extent = GuestMemoryExtent(address);
  if (extent == 0) return 0;
  plat::RegionInfo region;
  if (!plat::Query(address, &region) || !PageAccessible(region)) return 0;
  uint64_t rest = uint64_t{region.base} + region.size - address;
  // The smaller of the two bounds wins: the guest memory extent, or what is left of the host
  // region that holds the address.
  return rest < extent ? static_cast<uint32_t>(rest) : extent;
}

uint8_t* TranslateGpuAddress(uint32_t address, uint32_t length) {
  // Kept in 64 bits so that a range running past 4 GiB fails the end checks instead of wrapping.
  uint64_t end = uint64_t{address} + length;
  uint32_t host;
  if (address < kGpuPhysicalRamEnd) {
    if (ArenaBase() == nullptr || end > kGpuPhysicalRamEnd) return nullptr;
    host = Address(ArenaBase()) + address;
  } else if (address >= kGpuImageWindowStart && address < kGpuImageWindowEnd) {
    if (end > kGpuImageWindowEnd) return nullptr;
    // The image window is the image range shifted up: 0x06010000 becomes host address 0x00010000.
    host = address - kGpuImageWindowOffset;
  } else {
    if (!IsGuestMemory(address, length)) return nullptr;
    host = address;
  }
  return HostRangeAccessible(host, length) ? At(host) : nullptr;
}

// The base is split as LookUpDmaObject expects it: the low 12 bits go to the top of word 0 and the
// page to word 2. Base 0x00123456 gives 0x4560303D and 0x00123003.
void WriteDmaObject(uint32_t instance, uint32_t base, uint32_t limit) {
  uint8_t* at = InstanceMemory(instance, kDmaObjectBytes);
  if (at == nullptr) return;
  Store32(at, 0x0000303D | ((base & 0xFFF) << 20));
  Store32(at + 4, limit);
  Store32(at + 8, (base & ~0xFFFu) | 3);
}

void WriteRamhtEntry(uint32_t ramht_offset, uint32_t slot, uint32_t handle, uint32_t instance) {
  uint8_t* entry = InstanceMemory(ramht_offset + slot * 8, 8);
  if (entry == nullptr) return;
  Store32(entry, handle);
  // The instance is stored in 16-byte units, so its low four bits are lost and it must be 16-byte
  // aligned to be found again.
  Store32(entry + 4, 0x80000000u | (instance >> 4));
}

bool LookUpDmaObject(uint32_t instance, DmaObject* object) {
  const uint8_t* words = InstanceMemory(instance, kDmaObjectBytes);
  if (words == nullptr) return false;
  uint32_t w0 = Load32(words), w1 = Load32(words + 4), w2 = Load32(words + 8);
  if (w0 == 0 && w1 == 0 && w2 == 0) return false;
  object->base = (w2 & ~0xFFFu) | (w0 >> 20);
  object->limit = w1;
  return true;
}

// Folds the handle into groups of bits joined by XOR, then mixes in the channel. A 4096-byte table
// gives 11 bits: handle 0x1001 folds to 1 ^ 2 = 3, and channel 1 makes it 0x83. The table must
// have at least 32 bytes, or the last shift would be negative.
uint32_t RamhtHash(uint32_t handle, uint32_t table_bytes, uint32_t channel) {
  uint32_t bits = 0;
  while ((2u << bits) <= table_bytes) ++bits;  // log2 of the size
  bits -= 1;
  uint32_t mask = (1u << bits) - 1, hash = 0;
  for (uint32_t rest = handle; rest != 0; rest >>= bits) hash ^= rest & mask;
  return hash ^ (channel << (bits - 4));
}

bool LookUpRamht(uint32_t handle, uint32_t* instance) {
  uint32_t ramht = ReadRegisterForModel(kRamhtRegister);
  uint32_t table_offset = (ramht & 0x1F0) << 8;
  // Two register bits choose a table of 4, 8, 16 or 32 KiB.
  uint32_t table_bytes = 1u << (12 + ((ramht >> 16) & 3));
  uint32_t channel = ReadRegisterForModel(kChannelRegister) & 0x1F;
  const uint8_t* table = InstanceMemory(table_offset, table_bytes);
  if (table == nullptr) return false;
  uint32_t entries = table_bytes / kRamhtEntryBytes;
  uint32_t hash = RamhtHash(handle, table_bytes, channel);
  // The hash slot first (when it lies in the table), then every entry, the last one included.
  for (uint32_t probe = 0; probe <= entries; ++probe) {
    uint32_t index = probe == 0 ? hash : probe - 1;
    // The hash has more bits than the table has slots: 4096 bytes hold 512 entries, but the hash
    // can reach 2047.
    if (probe == 0 && index >= entries) continue;
    const uint8_t* entry = table + index * kRamhtEntryBytes;
    uint32_t context = Load32(entry + 4);
    if (Load32(entry) == handle && (context & kRamhtValid) != 0) {
      *instance = (context & 0xFFFF) << 4;
      return true;
    }
  }
  return false;
}

}  // namespace orv
