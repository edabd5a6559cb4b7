// The guest address space: the game image inside the loader's reservation, the contiguous arena
// at the Xbox's contiguous-memory window, the fake kernel header, the shadow PE header, the IRQL
// patch, and the physical address convention shared with the GPU model.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

struct XbeImage;

constexpr uint32_t kImageRangeStart = 0x10000;
constexpr uint32_t kImageRangeEnd = 0x1000000;
constexpr uint32_t kShadowHeaderAddress = 0x1000000;
constexpr uint32_t kReservationEnd = 0x1001000;  // the image range plus the shadow header page
constexpr uint32_t kArenaBase = 0x80000000;
constexpr uint32_t kArenaSize = 0x3F00000;
constexpr uint32_t kArenaFallbackSize = 0x4000000;
constexpr uint32_t kArenaSpan = 0x4000000;  // what "inside the arena" covers
constexpr uint32_t kFakeKernelHeaderAddress = 0x80010000;
constexpr uint32_t kFakeKernelHeaderArea = 0x100000;  // committed and skipped by allocation
constexpr uint32_t kArenaMaxBlocks = 4096;
constexpr uint32_t kArenaPage = 0x1000;
constexpr uint32_t kImagePhysicalOffset = 0x6000000;
constexpr uint32_t kLoaderHeaderSize = 4096;
constexpr uint32_t kXbeEntryLfanewAddress = 0x1003C;

// Prepares the address space: checks the loader's reservation, makes it read-write-execute,
// reserves the arena and writes the fake kernel header. Returns 0 or -1 (logged).
int PrepareAddressSpace();

// Reserves the contiguous arena at 0x80000000 with the fake kernel header, or, when that address
// is taken, a fallback arena anywhere without it. A step of PrepareAddressSpace.
bool ReserveArena();

// Maps the XBE at its addresses and builds the shadow PE header. Returns 0 or -1 (logged).
int MapImage(const XbeImage& image);

// Replaces inline reads of the IRQL byte at fs:[0x24] in executable sections with "mov r32, 0".
// Returns the number of patches.
int PatchIrqlReads(const XbeImage& image);

// Patches IRQL reads in one code buffer mapped at guest address (exposed for tests).
int PatchIrqlReadsIn(uint8_t* code, uint32_t size, uint32_t guest_address);

// Arena allocation; highest_offset 0 means no limit. Null when it cannot be satisfied.
void* ArenaAllocate(uint32_t size, uint32_t alignment, uint32_t lowest, uint32_t highest_offset);
int ArenaFree(void* pointer);  // 1 when a block in use held the pointer
uint32_t ArenaBlockSize(void* pointer);
bool ArenaContains(const void* pointer);
uint32_t ArenaNextFreeOffset();
uint8_t* ArenaBase();
// Offsets of arena pages written since the last query; -1 without an arena or write tracking.
long ArenaWrittenPages(uint32_t* offsets, size_t capacity);

uint32_t IncrementMemoryGeneration();
uint32_t MemoryGeneration();

// The loader's own headers as they were at 0x10000 before the game was mapped there.
const uint8_t* SavedLoaderHeader();

// Guest physical addresses.
uint32_t VirtualToPhysical(uint32_t address);
uint32_t PhysicalToVirtual(uint32_t physical);

// Uses a caller-made buffer as the arena (tests only: a real run reserves its own).
void UseArenaForTesting(uint8_t* base, uint32_t next_free);

}  // namespace orv
