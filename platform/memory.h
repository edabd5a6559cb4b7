// Virtual memory: reservations at fixed addresses, commits, protections, region queries, the
// write watch and the check that the loader's image holds the game's address range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

constexpr uint32_t kPageSize = 0x1000;

enum class Protection : uint32_t {
  kNoAccess,
  kReadOnly,
  kReadWrite,
  kReadExecute,
  kReadWriteExecute,
};

enum class RegionState : uint32_t { kFree, kReserved, kCommitted };
enum class RegionType : uint32_t { kNone, kImage, kPrivate, kMapped };

struct RegionInfo {
  uintptr_t base;             // start of the run of pages with the same attributes
  uintptr_t allocation_base;  // start of the reservation or image the run belongs to
  size_t size;
  RegionState state;
  RegionType type;
  Protection protection;
  bool guard;
};

// Reserves size bytes at address (or anywhere for null) without access; with write_watch the
// layer tracks writes for WrittenPages where it can. Returns the base or null.
void* Reserve(void* address, size_t size, bool write_watch);
// Commits pages of a reservation with the protection; committed pages read as zero at first.
bool Commit(void* address, size_t size, Protection protection);
// Changes the protection of committed pages (or of the loader's image pages).
bool Protect(void* address, size_t size, Protection protection);
// Describes the region at address. False when the system cannot say.
bool Query(uintptr_t address, RegionInfo* info);
// Read-write memory anywhere, and its release.
void* AllocateReadWrite(size_t size);
void FreeAllocation(void* address);

// Whether every region of [start, end) belongs to this program's own image, loaded at
// image_base. On failure *failing is the first address that does not.
bool ImageHoldsRange(uintptr_t image_base, uintptr_t start, uintptr_t end, uintptr_t* failing);

// Queries and resets the write watch of a reservation: stores the offsets of written pages
// (while there is room) and returns how many there were, or -1 when writes are not tracked.
long WrittenPages(void* base, size_t size, uint32_t* offsets, size_t capacity);

void FlushInstructionCache(void* address, size_t size);

// The system's error code of the last failed memory call in this thread.
uint32_t LastMemoryError();

}  // namespace plat
