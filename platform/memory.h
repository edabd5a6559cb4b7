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
  uint32_t page_protection;        // the system's page protection number; 0 unless committed
  uint32_t allocation_protection;  // the protection the allocation was made with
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
// Linux emulates the watch with write protection: the first call arms it and returns 0.
long WrittenPages(void* base, size_t size, uint32_t* offsets, size_t capacity);
// Linux: a write fault on a page the watch protects; true when it was one (the page is then
// writable and marked written). Safe in a signal handler. Always false on Windows.
bool TakeWriteWatchFault(uintptr_t address);
// Before the system writes into memory on the process's behalf (a file read): the system call
// would fail on a watched page instead of faulting. A no-op on Windows.
void PrepareSystemWrite(void* address, size_t size);

void FlushInstructionCache(void* address, size_t size);

// Memory shared between views: one section of size bytes (zero at first, backed by the page file
// or an anonymous memory file), each view mapping the same bytes read-write at a fixed address.
// Views count as committed memory for Query; they stay for the rest of the process.
struct SharedSection;
SharedSection* CreateSharedSection(size_t size);  // null on failure
// Maps the section at address (a multiple of the allocation granularity that nothing holds yet).
// Null on failure.
void* MapSharedView(SharedSection* section, void* address);

// Page allocation with the numbers of the Windows virtual memory calls, which the Xbox kernel
// shares: the kernel's memory services pass the game's types and protections through these.
constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kPageReadOnly = 0x02;
constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kPageWriteCopy = 0x08;
constexpr uint32_t kPageExecute = 0x10;
constexpr uint32_t kPageExecuteRead = 0x20;
constexpr uint32_t kPageExecuteReadWrite = 0x40;
constexpr uint32_t kPageExecuteWriteCopy = 0x80;
constexpr uint32_t kPageGuard = 0x100;
constexpr uint32_t kPageNoCache = 0x200;
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemDecommit = 0x4000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kMemTopDown = 0x100000;
constexpr uint32_t kAllocationGranularity = 0x10000;  // reservations start at multiples of it

enum class PagesError : uint32_t { kNone, kInvalidAddress, kNoMemory, kInvalidParameter };

// Reserves and/or commits (type) size bytes at address with a protection number, as the system's
// virtual allocation does: a reservation's start is rounded down to the allocation granularity,
// committing needs pages reserved before (unless address is null), fresh pages read as zero.
// Returns the start of the pages, or null with *error set.
void* AllocatePages(void* address, size_t size, uint32_t type, uint32_t protection,
                    PagesError* error);
// Decommits [address, address + size) or, with kMemRelease and size 0, releases the allocation
// that starts at address. False with *error set when the system refuses.
bool FreePages(void* address, size_t size, uint32_t type, PagesError* error);
// Changes the protection of committed pages to a protection number.
bool ProtectPages(void* address, size_t size, uint32_t protection);

// The system's error code of the last failed memory call in this thread.
uint32_t LastMemoryError();

}  // namespace plat
