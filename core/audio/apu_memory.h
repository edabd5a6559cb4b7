// Guest memory as the APU sees it: physical addresses of the voice table, the scatter-gather table,
// sample pages and the DSP mailbox, turned into host addresses only where the memory is committed
// and readable (or writable), so that no descriptor the game hands over can fault the core.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kApuContiguousSpan = 0x04000000;  // physical addresses of the arena
constexpr uint32_t kApuImagePhysicalStart = 0x06010000;
constexpr uint32_t kApuImagePhysicalEnd = 0x07000000;
constexpr uint32_t kApuImagePhysicalOffset = 0x06000000;
constexpr uint32_t kApuLongestRead = 4096;  // a page at most
constexpr uint32_t kApuPageSize = 4096;

enum class ApuAccess { kRead, kWrite };

// The host address of length bytes at the physical address, or 0 when they are not all committed
// with the access (or length is 0 or above kApuLongestRead). Callers hold the audio lock.
uint32_t TranslateApuAddress(uint32_t physical, uint32_t length, ApuAccess access);

// Forgets the regions found so far (tests that remap memory).
void ForgetApuRegions();

// Forgets the pages found unusable: called at the start of every pass over the voices, so that a
// hostile address costs one look-up per pass and a page the game commits later is seen.
void ForgetApuFailures();

// Bounds the system look-ups (of ranges not found in the cache) until UnlimitApuQueries: a mix
// pass over hostile voices that name a new page at every sample must not fall behind real time.
// Beyond the budget such ranges read as not there.
constexpr uint32_t kApuQueriesPerPass = 32;
void LimitApuQueries(uint32_t count);
void UnlimitApuQueries();

}  // namespace orv
