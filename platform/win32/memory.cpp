// Virtual memory on Windows.
#include "platform/memory.h"

#include <windows.h>

namespace plat {
namespace {

// One value per thread, written by Fail. A successful call does not clear it, so it means
// something only right after a failure.
thread_local uint32_t t_last_error;

DWORD WindowsProtection(Protection protection) {
  switch (protection) {
    case Protection::kNoAccess:
      return PAGE_NOACCESS;
    case Protection::kReadOnly:
      return PAGE_READONLY;
    case Protection::kReadWrite:
      return PAGE_READWRITE;
    case Protection::kReadExecute:
      return PAGE_EXECUTE_READ;
    case Protection::kReadWriteExecute:
      return PAGE_EXECUTE_READWRITE;
  }
  return PAGE_NOACCESS;
}

// The low byte holds the basic protection and the higher bits hold modifiers such as PAGE_GUARD:
// 0x104 is masked to 0x04 and becomes kReadWrite. Copy-on-write pages count as writable, and
// execute-only pages are reported as kReadExecute.
Protection FromWindows(DWORD protect) {
  switch (protect & 0xFF) {
    case PAGE_READONLY:
      return Protection::kReadOnly;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
      return Protection::kReadWrite;
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
      return Protection::kReadExecute;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return Protection::kReadWriteExecute;
    default:
      return Protection::kNoAccess;
  }
}

// Returns false so that callers can write "call || Fail()". It must run directly after the failed
// call, before another system call can replace the error.
bool Fail() {
  t_last_error = GetLastError();
  return false;
}

PagesError PagesErrorOf(DWORD error) {
  switch (error) {
    case ERROR_INVALID_ADDRESS:
      return PagesError::kInvalidAddress;
    case ERROR_INVALID_PARAMETER:
      return PagesError::kInvalidParameter;
    default:
      return PagesError::kNoMemory;
  }
}

}  // namespace

void* Reserve(void* address, size_t size, bool write_watch) {
  // Write watching can be asked for only when the range is reserved. WrittenPages needs a base
  // that was reserved with it.
  DWORD type = MEM_RESERVE | (write_watch ? MEM_WRITE_WATCH : 0);
  // No page is usable yet; Commit later gives each part its own protection.
  void* got = VirtualAlloc(address, size, type, PAGE_EXECUTE_READWRITE);
  if (!got) Fail();
  return got;
}

bool Commit(void* address, size_t size, Protection protection) {
  return VirtualAlloc(address, size, MEM_COMMIT, WindowsProtection(protection)) != nullptr ||
         Fail();
}

bool Protect(void* address, size_t size, Protection protection) {
  DWORD old = 0;
  return VirtualProtect(address, size, WindowsProtection(protection), &old) != 0 || Fail();
}

// Describes the run of pages from the one holding the address onwards that share the same
// attributes. On failure the record is left untouched.
bool Query(uintptr_t address, RegionInfo* info) {
  MEMORY_BASIC_INFORMATION m;
  if (VirtualQuery(reinterpret_cast<void*>(address), &m, sizeof m) == 0) return Fail();
  info->base = reinterpret_cast<uintptr_t>(m.BaseAddress);
  info->allocation_base = reinterpret_cast<uintptr_t>(m.AllocationBase);
  info->size = m.RegionSize;
  info->state = m.State == MEM_COMMIT    ? RegionState::kCommitted
                : m.State == MEM_RESERVE ? RegionState::kReserved
                                         : RegionState::kFree;
  info->type = m.Type == MEM_IMAGE     ? RegionType::kImage
               : m.Type == MEM_PRIVATE ? RegionType::kPrivate
               : m.Type == MEM_MAPPED  ? RegionType::kMapped
                                       : RegionType::kNone;
  // Windows defines the current protection only for committed pages, so reserved and free ranges
  // are reported as kNoAccess with a raw value of 0.
  info->protection = m.State == MEM_COMMIT ? FromWindows(m.Protect) : Protection::kNoAccess;
  info->guard = (m.Protect & PAGE_GUARD) != 0;
  info->page_protection = m.State == MEM_COMMIT ? m.Protect : 0;
  info->allocation_protection = m.AllocationProtect;
  return true;
}

void* AllocateReadWrite(size_t size) {
  void* got = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!got) Fail();
  return got;
}

void FreeAllocation(void* address) {
  // MEM_RELEASE demands a size of 0 and the exact base address that the allocation returned; it
  // frees the whole allocation.
  VirtualFree(address, 0, MEM_RELEASE);
}

// Takes raw Windows type and protection values, unlike Commit and Protect, which translate the
// Protection enum. The error is written on success too, as kNone.
void* AllocatePages(void* address, size_t size, uint32_t type, uint32_t protection,
                    PagesError* error) {
  void* got = VirtualAlloc(address, size, type, protection);
  *error = PagesError::kNone;
  if (!got) {
    Fail();
    *error = PagesErrorOf(t_last_error);
  }
  return got;
}

bool FreePages(void* address, size_t size, uint32_t type, PagesError* error) {
  *error = PagesError::kNone;
  if (VirtualFree(address, size, type)) return true;
  Fail();
  *error = PagesErrorOf(t_last_error);
  return false;
}

bool ProtectPages(void* address, size_t size, uint32_t protection) {
  DWORD old = 0;
  return VirtualProtect(address, size, protection, &old) != 0 || Fail();
}

// Checks that every page from start up to, but not including, end belongs to the image loaded at
// image_base. At the first region that does not, failing receives the address where the walk
// stood. An empty range passes.
bool ImageHoldsRange(uintptr_t image_base, uintptr_t start, uintptr_t end, uintptr_t* failing) {
  for (uintptr_t address = start; address < end;) {
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(reinterpret_cast<void*>(address), &m, sizeof m) == 0 || m.Type != MEM_IMAGE ||
        reinterpret_cast<uintptr_t>(m.AllocationBase) != image_base) {
      *failing = address;
      return false;
    }
    // Continues at the end of the region, not one page further. The base is rounded down to a
    // page, so adding the size to the address itself would overshoot when start lies inside a
    // page.
    address = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
  }
  return true;
}

// Returns how many pages were written since the last reset, or -1 on failure. The total may exceed
// capacity: the surplus offsets are not stored, yet those pages are reset as well, so the caller
// must compare the two.
long WrittenPages(void* base, size_t size, uint32_t* offsets, size_t capacity) {
  constexpr ULONG_PTR kBatch = 4096;
  static void* addresses[kBatch];  // only the renderer's thread asks
  long total = 0;
  for (;;) {
    ULONG_PTR count = kBatch;
    ULONG granularity = 0;
    // The reset clears the pages just reported, so the next pass returns the ones still left
    // instead of the same batch.
    if (GetWriteWatch(WRITE_WATCH_FLAG_RESET, base, size, addresses, &count, &granularity) != 0)
      return -1;
    for (ULONG_PTR i = 0; i < count; ++i, ++total)
      if (static_cast<size_t>(total) < capacity)
        offsets[total] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addresses[i]) -
                                               reinterpret_cast<uintptr_t>(base));
    // A full batch may mean that more pages wait. With 5000 written pages the passes give 4096 and
    // 904 and the loop ends; with exactly 4096, a second pass returns 0.
    if (count < kBatch) return total;
  }
}

// Windows keeps the write watch itself: no fault is ours and system writes are tracked.
bool TakeWriteWatchFault(uintptr_t) {
  return false;
}

void PrepareSystemWrite(void*, size_t) {}

void FlushInstructionCache(void* address, size_t size) {
  ::FlushInstructionCache(GetCurrentProcess(), address, size);
}

uint32_t LastMemoryError() {
  return t_last_error;
}

struct SharedSection {
  HANDLE mapping;
};

SharedSection* CreateSharedSection(size_t size) {
  // INVALID_HANDLE_VALUE backs the section with the paging file instead of a file on disk.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) {
    Fail();
    return nullptr;
  }
  return new SharedSection{mapping};
}

// Maps the whole section, so views of the same section show the same memory at different
// addresses. A null address leaves the choice to Windows.
void* MapSharedView(SharedSection* section, void* address) {
  if (section == nullptr) return nullptr;
  void* got = MapViewOfFileEx(section->mapping, FILE_MAP_WRITE, 0, 0, 0, address);
  if (got == nullptr) Fail();
  return got;
}

}  // namespace plat
