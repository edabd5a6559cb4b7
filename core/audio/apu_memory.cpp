// Address translation for the APU with a small cache of committed regions. Regions only grow while
// the memory generation stays the same (the memory services change it around every removal), so a
// region found once stays good until then.
#include "core/audio/apu_memory.h"

#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "platform/memory.h"

namespace orv {
namespace {

constexpr int kCachedRegions = 4;
constexpr int kCachedFailures = 8;

struct CachedRegion {
  uint32_t start, end;  // [start, end)
  bool writable;
  bool valid;
};

struct RegionCache {
  CachedRegion regions[kCachedRegions];
  uint32_t generation;
  uint32_t next;                           // round robin
  uint32_t failed_pages[kCachedFailures];  // FailureKey of a range's first page, 0 for none
  uint32_t next_failure;
};

RegionCache g_cache;
uint32_t g_query_budget = 0xFFFFFFFF;

bool Readable(plat::Protection protection) {
  return protection == plat::Protection::kReadOnly || protection == plat::Protection::kReadWrite ||
         protection == plat::Protection::kReadExecute ||
         protection == plat::Protection::kReadWriteExecute;
}

bool Writable(plat::Protection protection) {
  return protection == plat::Protection::kReadWrite ||
         protection == plat::Protection::kReadWriteExecute;
}

// The host address for a physical one, before any check; 0 when it has none.
uint64_t HostAddress(uint32_t physical) {
  if (physical < kApuContiguousSpan) {
    const uint8_t* base = ArenaBase();
    return base != nullptr ? Address(base) + uint64_t{physical} : 0;
  }
  if (physical >= kApuImagePhysicalStart && physical < kApuImagePhysicalEnd)
    return physical - kApuImagePhysicalOffset;
  return physical;
}

bool Covered(const CachedRegion& region, uint64_t start, uint64_t end, ApuAccess access) {
  return region.valid && start >= region.start && end <= region.end &&
         (access == ApuAccess::kRead || region.writable);
}

bool QueryRange(uint64_t start, uint64_t end, ApuAccess access);

// Never 0: the page number plus one, with the access in the low bit.
uint32_t FailureKey(uint64_t start, ApuAccess access) {
  return ((static_cast<uint32_t>(start >> 12) + 1) << 1) | (access == ApuAccess::kWrite ? 1 : 0);
}

// Looks the range up in the cache, else asks the system.
bool CheckRange(uint64_t start, uint64_t end, ApuAccess access) {
  const uint32_t generation = MemoryGeneration();
  if (generation != g_cache.generation) {
    ForgetApuRegions();
    g_cache.generation = generation;
  }
  for (const CachedRegion& region : g_cache.regions)
    if (Covered(region, start, end, access)) return true;
  const uint32_t key = FailureKey(start, access);
  for (uint32_t failed : g_cache.failed_pages)
    if (failed == key) return false;
  if (g_query_budget == 0) return false;
  if (g_query_budget != 0xFFFFFFFF) --g_query_budget;
  if (!QueryRange(start, end, access)) {
    g_cache.failed_pages[g_cache.next_failure++ % kCachedFailures] = key;
    return false;
  }
  return true;
}  // Asks the system about the range, region by region, and remembers the regions.
bool QueryRange(uint64_t start, uint64_t end, ApuAccess access) {
  // A range may span two regions with the same rights (pages committed at different times).
  for (uint64_t at = start; at < end;) {
    plat::RegionInfo info;
    if (!plat::Query(static_cast<uintptr_t>(at), &info)) return false;
    if (info.state != plat::RegionState::kCommitted || info.guard || !Readable(info.protection))
      return false;
    const bool writable = Writable(info.protection);
    if (access == ApuAccess::kWrite && !writable) return false;
    const uint64_t region_end = uint64_t{info.base} + info.size;
    if (region_end <= at) return false;
    CachedRegion& slot = g_cache.regions[g_cache.next++ % kCachedRegions];
    slot =
        CachedRegion{static_cast<uint32_t>(info.base),
                     static_cast<uint32_t>(region_end > 0xFFFFFFFFull ? 0xFFFFFFFFull : region_end),
                     writable, true};
    at = region_end;
  }
  return true;
}

}  // namespace

uint32_t TranslateApuAddress(uint32_t physical, uint32_t length, ApuAccess access) {
  if (length == 0 || length > kApuLongestRead) return 0;
  const uint64_t start = HostAddress(physical);
  const uint64_t end = start + length;
  if (start == 0 || end > 0xFFFFFFFFull) return 0;
  return CheckRange(start, end, access) ? static_cast<uint32_t>(start) : 0;
}

void ForgetApuRegions() {
  for (CachedRegion& region : g_cache.regions) region.valid = false;
  ForgetApuFailures();
}

void LimitApuQueries(uint32_t count) {
  g_query_budget = count;
}

void UnlimitApuQueries() {
  g_query_budget = 0xFFFFFFFF;
}

void ForgetApuFailures() {
  for (uint32_t& failed : g_cache.failed_pages) failed = 0;
}

}  // namespace orv
