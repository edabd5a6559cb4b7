// Kernel services for memory: contiguous memory from the arena, virtual memory by page ranges,
// the pool, the address and statistics queries, the GPU instance memory and kernel stacks.
#include <cstring>
#include <vector>

#include "core/image/address_space.h"
#include "core/gpu/nv2a.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/kernel.h"
#include "core/kernel/pool.h"
#include "core/runtime/log.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr uint32_t kStatusConflictingAddresses = 0xC0000018;

// Xbox-only protection bits, which the host's calls do not take.
constexpr uint32_t kXboxNoCache = 0x200;
constexpr uint32_t kXboxWriteCombine = 0x400;
// Allocation type bit asking the Xbox kernel not to zero the pages.
constexpr uint32_t kXboxNoZero = 0x800000;

// The region description of NtQueryVirtualMemory: states and types as the kernel numbers them.
constexpr uint32_t kMemFree = 0x10000;
constexpr uint32_t kMemPrivate = 0x20000;
constexpr uint32_t kMemMapped = 0x40000;
constexpr uint32_t kMemImage = 0x1000000;

struct MemoryBasicInformation {
  uint32_t base;
  uint32_t allocation_base;
  uint32_t allocation_protect;
  uint32_t region_size;
  uint32_t state;
  uint32_t protect;
  uint32_t type;
};
static_assert(sizeof(MemoryBasicInformation) == 28, "the Xbox layout");

// MmQueryStatistics' record and the figures the console reports.
struct MemoryStatistics {
  uint32_t length;
  uint32_t total_physical_pages;
  uint32_t available_pages;
  uint32_t virtual_memory_bytes_committed;
  uint32_t virtual_memory_bytes_reserved;
  uint32_t cache_pages_committed;
  uint32_t pool_pages_committed;
  uint32_t stack_pages_committed;
  uint32_t image_pages_committed;
};
static_assert(sizeof(MemoryStatistics) == 36, "the Xbox layout");
constexpr MemoryStatistics kReportedStatistics = {36, 0x4000, 0x3000, 0x400000, 0x800000,
                                                  0,  256,    64,     1024};

// The GPU's instance memory: the top of the 64 MB physical window, below it what the game gets.
constexpr uint32_t kGpuInstanceEnd = 0x84000000;
constexpr uint32_t kGameMemoryEnd = 0x83FF0000;
constexpr uint32_t kGpuInstancePadding = 0x10000;

uint32_t PageRoundUp(uint32_t size) {
  return static_cast<uint32_t>((uint64_t{size} + kArenaPage - 1) & ~uint64_t{kArenaPage - 1});
}

uint32_t CleanProtection(uint32_t protection) {
  protection &= ~(kXboxNoCache | kXboxWriteCombine);
  return protection == 0 ? plat::kPageReadWrite : protection;
}

bool RemovesAccess(uint32_t protection) {
  return (protection & (plat::kPageNoAccess | plat::kPageGuard)) != 0;
}

// Allocations made for the game by these services. Only they, the image and the arena are the
// game's to free or to protect: the rest of the process belongs to the core.
struct VirtualAllocations {
  plat::Lock lock;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // base, size
};

VirtualAllocations& Allocations() {
  static VirtualAllocations* allocations = new VirtualAllocations;
  return *allocations;
}

void Remember(uint32_t base, uint32_t size) {
  VirtualAllocations& a = Allocations();
  a.lock.Enter();
  a.ranges.emplace_back(base, size);
  a.lock.Leave();
}

void Forget(uint32_t base) {
  VirtualAllocations& a = Allocations();
  a.lock.Enter();
  for (size_t i = 0; i < a.ranges.size(); ++i)
    if (a.ranges[i].first == base) {
      a.ranges.erase(a.ranges.begin() + static_cast<long>(i));
      break;
    }
  a.lock.Leave();
}

bool IsGameAllocation(uint32_t start, uint32_t end) {
  VirtualAllocations& a = Allocations();
  a.lock.Enter();
  bool found = false;
  for (const auto& range : a.ranges)
    if (start >= range.first && end - range.first <= range.second) found = true;
  a.lock.Leave();
  return found;
}

bool InArena(uint32_t start, uint32_t end) {
  uint32_t base = Address(ArenaBase());
  return ArenaBase() != nullptr && start >= base && end - base <= kArenaSpan;
}

// Whether [start, start + size) is memory the game may change the pages of.
bool IsGameMemory(uint32_t start, uint32_t size, bool with_arena) {
  uint64_t end64 = uint64_t{start} + (size == 0 ? 1 : size);
  if (end64 > 0x100000000ull) return false;
  uint32_t end = static_cast<uint32_t>(end64 - 1) + 1;
  if (start >= kImageRangeStart && end64 <= kImageRangeEnd) return true;
  if (with_arena && (InArena(start, end) || (start >= kArenaBase && end64 <= kGpuInstanceEnd)))
    return true;
  return IsGameAllocation(start, end);
}

}  // namespace

uint32_t GuestMemoryExtent(uint32_t address) {
  uint32_t extent = 0;
  auto take = [&](uint64_t start, uint64_t end) {
    if (address >= start && address < end && end - address > extent)
      extent = static_cast<uint32_t>(end - address);
  };
  take(kImageRangeStart, kImageRangeEnd);
  if (ArenaBase() != nullptr) {
    take(Address(ArenaBase()), uint64_t{Address(ArenaBase())} + kArenaSpan);
    // The instance memory above the arena is the game's only when the arena holds its own
    // address: with a fallback arena, 0x80000000 may be anybody's.
    if (Address(ArenaBase()) == kArenaBase) take(kArenaBase, kGpuInstanceEnd);
  }
  VirtualAllocations& a = Allocations();
  a.lock.Enter();
  for (const auto& range : a.ranges) take(range.first, uint64_t{range.first} + range.second);
  a.lock.Leave();
  return extent;
}

bool IsGuestMemory(uint32_t start, uint32_t size) {
  return size <= GuestMemoryExtent(start) && GuestMemoryExtent(start) != 0;
}

namespace {

uint64_t ContiguousAllocation(uint32_t size, uint32_t highest, uint32_t alignment) {
  // The limit is an address in the 0x80000000 window; 0 means none.
  uint32_t highest_offset = highest == 0 ? 0 : highest - kArenaBase;
  return Address(ArenaAllocate(size, alignment, 0, highest_offset));
}

// ---- contiguous memory ----

// (size)
uint64_t MmAllocateContiguousMemory(uint32_t* args) {
  return ContiguousAllocation(args[0], 0, kArenaPage);
}

// (size, lowest, highest, alignment, protect)
uint64_t MmAllocateContiguousMemoryEx(uint32_t* args) {
  return ContiguousAllocation(args[0], args[2], args[3]);
}

// (address): the pages stay committed.
uint64_t MmFreeContiguousMemory(uint32_t* args) {
  ArenaFree(At<void>(args[0]));
  return 0;
}

// (address, size, persist)
uint64_t MmPersistContiguousMemory(uint32_t*) {
  return 0;
}

// (address)
uint64_t MmGetPhysicalAddress(uint32_t* args) {
  return VirtualToPhysical(args[0]);
}

// ---- queries ----

// (address)
uint64_t MmQueryAllocationSize(uint32_t* args) {
  uint32_t size = ArenaBlockSize(At<void>(args[0]));
  if (size != 0) return size;
  plat::RegionInfo region;
  if (!plat::Query(args[0], &region) || region.state == plat::RegionState::kFree) return 0;
  return static_cast<uint32_t>(region.size);
}

// (address)
uint64_t MmQueryAddressProtect(uint32_t* args) {
  plat::RegionInfo region;
  if (!plat::Query(args[0], &region) || region.state != plat::RegionState::kCommitted) return 0;
  return region.page_protection;
}

// (address, size, protect)
uint64_t MmSetAddressProtect(uint32_t* args) {
  uint32_t protection = CleanProtection(args[2]);
  if (!IsGameMemory(args[0], args[1], true)) {
    LogLine("%sMmSetAddressProtect: [0x%08X, +0x%X) is not the game's memory; left alone",
            kDetailPrefix, args[0], args[1]);
    return 0;
  }
  bool removes = RemovesAccess(protection);
  if (removes) IncrementMemoryGeneration();
  plat::ProtectPages(At<void>(args[0]), args[1], protection);
  if (removes) IncrementMemoryGeneration();
  return 0;
}

// (statistics)
uint64_t MmQueryStatistics(uint32_t* args) {
  if (args[0] == 0) return kStatusInvalidParameter;
  MemoryStatistics* statistics = At<MemoryStatistics>(args[0]);
  if (statistics->length != sizeof(MemoryStatistics)) return kStatusInvalidParameter;
  *statistics = kReportedStatistics;
  return kStatusSuccess;
}

// ---- virtual memory ----

// (base in/out, zero bits, size in/out, type, protect)
uint64_t NtAllocateVirtualMemory(uint32_t* args) {
  if (args[0] == 0 || args[2] == 0) return kStatusInvalidParameter;
  uint32_t requested_base = *At<uint32_t>(args[0]);
  uint32_t requested_size = *At<uint32_t>(args[2]);
  uint32_t type = args[3] & ~kXboxNoZero;
  uint32_t protection = CleanProtection(args[4]);
  plat::PagesError error = plat::PagesError::kNone;
  void* got = nullptr;
  bool commit_only = (type & plat::kMemReserve) == 0 && requested_base != 0;
  if (commit_only && !IsGameMemory(requested_base, requested_size, true))
    error = plat::PagesError::kInvalidAddress;  // pages of the core are not the game's to commit
  else
    got = plat::AllocatePages(At<void>(requested_base), requested_size, type, protection, &error);
  if ((type & plat::kMemCommit) && RemovesAccess(protection)) IncrementMemoryGeneration();
  if (got == nullptr) {
    LogLine("%sVirtualAlloc(0x%08X, 0x%X, 0x%X, 0x%X) failed: %lu", kDetailPrefix, requested_base,
            requested_size, type, args[4], static_cast<unsigned long>(plat::LastMemoryError()));
    if (error == plat::PagesError::kInvalidAddress) return kStatusConflictingAddresses;
    return error == plat::PagesError::kInvalidParameter ? kStatusInvalidParameter : kStatusNoMemory;
  }
  uint32_t base = Address(got);
  uint32_t size = requested_base != 0 ? PageRoundUp(requested_base + requested_size) - base
                                      : PageRoundUp(requested_size);
  if (!commit_only) Remember(base, size);
  *At<uint32_t>(args[0]) = base;
  *At<uint32_t>(args[2]) = size;
  return kStatusSuccess;
}

// (base in/out, size in/out, type)
uint64_t NtFreeVirtualMemory(uint32_t* args) {
  if (args[0] == 0 || args[1] == 0) return kStatusInvalidParameter;
  uint32_t base = *At<uint32_t>(args[0]);
  uint32_t type = args[2];
  uint32_t size = type == plat::kMemRelease ? 0 : *At<uint32_t>(args[1]);
  // Only what these services allocated: the arena and the image have owners of their own.
  uint64_t end = uint64_t{base} + (size == 0 ? 1 : size);
  if (end > 0xFFFFFFFFull || !IsGameAllocation(base, static_cast<uint32_t>(end)))
    return kStatusInvalidParameter;
  IncrementMemoryGeneration();
  plat::PagesError error;
  bool freed = plat::FreePages(At<void>(base), size, type, &error);
  IncrementMemoryGeneration();
  if (!freed) return kStatusInvalidParameter;
  if (type == plat::kMemRelease) Forget(base);
  return kStatusSuccess;
}

// (address, information out)
uint64_t NtQueryVirtualMemory(uint32_t* args) {
  plat::RegionInfo region;
  if (args[1] == 0 || !plat::Query(args[0], &region)) return kStatusInvalidParameter;
  MemoryBasicInformation info;
  info.base = static_cast<uint32_t>(region.base);
  info.allocation_base = static_cast<uint32_t>(region.allocation_base);
  info.allocation_protect = region.allocation_protection;
  info.region_size = static_cast<uint32_t>(region.size);
  info.state = region.state == plat::RegionState::kCommitted  ? plat::kMemCommit
               : region.state == plat::RegionState::kReserved ? plat::kMemReserve
                                                              : kMemFree;
  info.protect = region.page_protection;
  info.type = region.type == plat::RegionType::kImage     ? kMemImage
              : region.type == plat::RegionType::kMapped  ? kMemMapped
              : region.type == plat::RegionType::kPrivate ? kMemPrivate
                                                          : 0;
  memcpy(At<void>(args[1]), &info, sizeof info);
  return kStatusSuccess;
}

// ---- kernel stacks ----

// (size, debugger stack): the stack's top.
uint64_t MmCreateKernelStack(uint32_t* args) {
  uint32_t size = PageRoundUp(args[0]);
  plat::PagesError error;
  void* got = plat::AllocatePages(nullptr, size, plat::kMemReserve | plat::kMemCommit,
                                  plat::kPageReadWrite, &error);
  if (got == nullptr) return 0;
  Remember(Address(got), size);
  return Address(got) + size;
}

// (stack base, stack limit)
uint64_t MmDeleteKernelStack(uint32_t* args) {
  uint32_t limit = args[1];
  if (!IsGameAllocation(limit, limit + 1)) return 0;
  IncrementMemoryGeneration();
  plat::PagesError error;
  if (plat::FreePages(At<void>(limit), 0, plat::kMemRelease, &error)) Forget(limit);
  IncrementMemoryGeneration();
  return 0;
}

// MmLockUnlockBufferPages and MmLockUnlockPhysicalPage: every page is resident.
uint64_t MmLockUnlock(uint32_t*) {
  return 0;
}

// ---- the GPU's instance memory ----

// (size, padding out)
uint64_t MmClaimGpuInstanceMemory(uint32_t* args) {
  if (args[1] != 0) *At<uint32_t>(args[1]) = kGpuInstancePadding;
  uint32_t size = PageRoundUp(args[0]);
  if (size != 0) {
    uint32_t start = kGameMemoryEnd - size;
    // The GPU model's instance memory, when it exists, is the top megabyte: already committed,
    // and a view of its own that a commit of the arena must not reach into.
    uint32_t end = kGpuInstanceEnd;
    if (InstanceMemoryView() != nullptr)
      end = start < kRaminGuestAddress ? kRaminGuestAddress : start;
    plat::RegionInfo region;
    bool committed =
        start >= kArenaBase && (start == end || (plat::Query(start, &region) &&
                                                 region.state == plat::RegionState::kCommitted));
    plat::PagesError error;
    if (!committed &&
        (start < kArenaBase || plat::AllocatePages(At<void>(start), end - start, plat::kMemCommit,
                                                   plat::kPageReadWrite, &error) == nullptr))
      LogLine("%sMmClaimGpuInstanceMemory: could not commit [0x%08X, 0x%08X)", kDetailPrefix, start,
              kGpuInstanceEnd);
  }
  return kGameMemoryEnd;
}

// ---- the pool ----

// (size)
uint64_t ExAllocatePool(uint32_t* args) {
  return Address(PoolAllocate(args[0]));
}

// (size, tag): the tag is not kept.
uint64_t ExAllocatePoolWithTag(uint32_t* args) {
  return Address(PoolAllocate(args[0]));
}

// (block)
uint64_t ExFreePool(uint32_t* args) {
  PoolFree(At<void>(args[0]));
  return 0;
}

// (block)
uint64_t ExQueryPoolBlockSize(uint32_t* args) {
  return PoolBlockSize(At<void>(args[0]));
}

const KernelRegistration kMemoryRegistrations[] = {
    {kOrdExAllocatePool, ExAllocatePool},
    {kOrdExAllocatePoolWithTag, ExAllocatePoolWithTag},
    {kOrdExFreePool, ExFreePool},
    {kOrdExQueryPoolBlockSize, ExQueryPoolBlockSize},
    {kOrdMmAllocateContiguousMemory, MmAllocateContiguousMemory},
    {kOrdMmAllocateContiguousMemoryEx, MmAllocateContiguousMemoryEx},
    {kOrdMmClaimGpuInstanceMemory, MmClaimGpuInstanceMemory},
    {kOrdMmCreateKernelStack, MmCreateKernelStack},
    {kOrdMmDeleteKernelStack, MmDeleteKernelStack},
    {kOrdMmFreeContiguousMemory, MmFreeContiguousMemory},
    {kOrdMmGetPhysicalAddress, MmGetPhysicalAddress},
    {kOrdMmLockUnlockBufferPages, MmLockUnlock},
    {kOrdMmLockUnlockPhysicalPage, MmLockUnlock},
    {kOrdMmPersistContiguousMemory, MmPersistContiguousMemory},
    {kOrdMmQueryAddressProtect, MmQueryAddressProtect},
    {kOrdMmQueryAllocationSize, MmQueryAllocationSize},
    {kOrdMmQueryStatistics, MmQueryStatistics},
    {kOrdMmSetAddressProtect, MmSetAddressProtect},
    {kOrdNtAllocateVirtualMemory, NtAllocateVirtualMemory},
    {kOrdNtFreeVirtualMemory, NtFreeVirtualMemory},
    {kOrdNtQueryVirtualMemory, NtQueryVirtualMemory},
};

}  // namespace

const KernelFamily kMemoryServices = {kMemoryRegistrations,
                                      sizeof kMemoryRegistrations / sizeof kMemoryRegistrations[0]};

}  // namespace orv
