// Virtual memory on Linux. mmap and mprotect do the work; a region table of the layer's own
// remembers reservations and per-page commit state, which Linux does not report by itself.
#include "platform/memory.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef MAP_FIXED_NOREPLACE
// The kernel's value, for headers that lack the name. A kernel that does not know the flag takes
// the address as a mere hint, so callers compare the address they get with the one they asked for.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace plat {
namespace {

constexpr uint16_t kPageReserved = 0;  // page state: 0 reserved, else its protection number

// A contiguous range the layer mapped. Those from Reserve and MapSharedView have
// private_allocation false, which makes FreeAllocation and the release in FreePages leave them
// alone.
struct Reservation {
  uintptr_t base;
  size_t size;
  bool private_allocation;  // made by AllocateReadWrite or AllocatePages, and so releasable
  uint32_t allocation_protection;
  // Entry i describes the page at base + i * kPageSize. Protection numbers from AllocatePages and
  // ProtectPages are kept whole, guard and no-cache bits included, so Query can report them.
  std::vector<uint16_t> pages;
};

// The lock covers the vector and what it holds. A push_back or erase can move the elements, so a
// Reservation pointer is good only while the lock is held.
struct RegionTable {
  Lock lock;
  std::vector<Reservation> reservations;
};

// Built on first use, so code running during static initialisation can already allocate.
RegionTable& Table() {
  static RegionTable table;
  return table;
}

// One per thread, like errno. Failures set it and successes do not clear it, so it means something
// only after a call has failed.
thread_local uint32_t t_last_error;

int PosixProtection(Protection protection) {
  switch (protection) {
    case Protection::kNoAccess:
      return PROT_NONE;
    case Protection::kReadOnly:
      return PROT_READ;
    case Protection::kReadWrite:
      return PROT_READ | PROT_WRITE;
    case Protection::kReadExecute:
      return PROT_READ | PROT_EXEC;
    case Protection::kReadWriteExecute:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return PROT_NONE;
}

// The system's protection numbers for the layer's protections, and back.
uint32_t NumberOf(Protection protection) {
  switch (protection) {
    case Protection::kNoAccess:
      return kPageNoAccess;
    case Protection::kReadOnly:
      return kPageReadOnly;
    case Protection::kReadWrite:
      return kPageReadWrite;
    case Protection::kReadExecute:
      return kPageExecuteRead;
    case Protection::kReadWriteExecute:
      return kPageExecuteReadWrite;
  }
  return kPageNoAccess;
}

// The mprotect value of a protection number, or -1 when the number is not one the system takes:
// exactly one base protection, plus guard and no-cache.
int PosixOfNumber(uint32_t number) {
  if (number & ~(0xFFu | kPageGuard | kPageNoCache)) return -1;
  // A guard page is mapped without access so that touching it faults. Guard combined with
  // no-access is refused.
  if (number & kPageGuard) return (number & kPageNoAccess) ? -1 : PROT_NONE;
  // The whole low byte is compared, so two base protections set together match no case and end at
  // -1.
  switch (number & 0xFF) {
    case kPageNoAccess:
      return PROT_NONE;
    case kPageReadOnly:
      return PROT_READ;
    case kPageReadWrite:
    case kPageWriteCopy:
      return PROT_READ | PROT_WRITE;
    case kPageExecute:
    case kPageExecuteRead:
      return PROT_READ | PROT_EXEC;
    case kPageExecuteReadWrite:
    case kPageExecuteWriteCopy:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return -1;
}

// Loses detail: write-copy becomes read-write, execute becomes read-execute, and guard, reserved
// or unknown numbers become no access. Query therefore returns the raw number next to this value.
Protection ProtectionOfNumber(uint32_t number) {
  if (number & kPageGuard) return Protection::kNoAccess;
  switch (number & 0xFF) {
    case kPageReadOnly:
      return Protection::kReadOnly;
    case kPageReadWrite:
    case kPageWriteCopy:
      return Protection::kReadWrite;
    case kPageExecute:
    case kPageExecuteRead:
      return Protection::kReadExecute;
    case kPageExecuteReadWrite:
    case kPageExecuteWriteCopy:
      return Protection::kReadWriteExecute;
  }
  return Protection::kNoAccess;
}

// The caller holds the table's lock for as long as it uses the result. Subtracting the base before
// comparing avoids the overflow that base + size could have at the top of the address space.
Reservation* FindReservation(uintptr_t address) {
  for (Reservation& r : Table().reservations)
    if (address >= r.base && address - r.base < r.size) return &r;
  return nullptr;
}

// The write watch Linux lacks: the watched reservation's writable pages are made read-only;
// the first write to one faults, the fault handler marks the page written and gives it back its
// protection; a harvest lists the written pages and protects them again. Armed by the first
// WrittenPages call, so a run that never asks pays nothing.
struct WriteWatch {
  // Stays 0 until Reserve has all three arrays, so a base other than 0 also means the arrays can
  // be indexed. There is one watch per process, on the first reservation that gets it.
  uintptr_t base = 0;
  size_t pages = 0;
  // Atomic, like the arrays, because the fault path reads it without the table's lock.
  std::atomic<bool> armed{false};
  std::atomic<uint8_t>* written = nullptr;     // per page
  std::atomic<uint8_t>* protecting = nullptr;  // per page: read-only because of the watch
  std::atomic<uint8_t>* writable = nullptr;    // per page: the protection to give back, or 0
};
WriteWatch g_watch;

// The PROT_ bits to give back to a page, or 0 if the page is not writable by its own protection. A
// read-write page gives PROT_READ | PROT_WRITE; a read-only, guarded or reserved one gives 0.
uint8_t WritableProtection(uint16_t state) {
  if (state == kPageReserved || (state & kPageGuard) != 0) return 0;
  const int prot = PosixProtection(ProtectionOfNumber(state));
  return (prot & PROT_WRITE) != 0 ? static_cast<uint8_t>(prot) : 0;
}

// Gives a watched page back its protection, marked written. Safe in a signal handler.
bool ReleaseWatchedPage(size_t page) {
  const uint8_t prot = g_watch.writable[page].load();
  // The page is not writable even without the watch, so the fault is a real one and is left to the
  // caller.
  if (prot == 0) return false;
  // Marked before mprotect opens the page; the other order would leave a moment in which the page
  // is writable but not yet listed.
  g_watch.written[page].store(1);
  // When several threads fault on one page, the exchange lets a single one call mprotect. The
  // others still return true and simply retry their write.
  if (g_watch.protecting[page].exchange(0) == 1)
    mprotect(reinterpret_cast<void*>(g_watch.base + page * kPageSize), kPageSize, prot);
  return true;
}

void ProtectWatchedPage(size_t page) {
  const uint8_t prot = g_watch.writable[page].load();
  if (prot == 0) return;
  // Set before mprotect: a write that faults right afterwards must find the flag, or
  // ReleaseWatchedPage would leave the page read-only.
  g_watch.protecting[page].store(1);
  mprotect(reinterpret_cast<void*>(g_watch.base + page * kPageSize), kPageSize, prot & ~PROT_WRITE);
}

// A protection change inside the armed watch counts as a write; the next harvest re-protects.
void NoteWatchedProtection(uintptr_t address, size_t size, uint16_t state) {
  // Before arming there is nothing to do, because WrittenPages reads the page states from the
  // table when it arms. The end of a range is exclusive, so one that stops exactly at the watch's
  // base does not count.
  if (!g_watch.armed.load() || address + size <= g_watch.base ||
      address >= g_watch.base + g_watch.pages * kPageSize)
    return;
  const uintptr_t first = address < g_watch.base ? g_watch.base : address;
  for (uintptr_t at = first & ~uintptr_t{kPageSize - 1};
       at < address + size && at < g_watch.base + g_watch.pages * kPageSize; at += kPageSize) {
    const size_t page = (at - g_watch.base) / kPageSize;
    // The caller has already changed the real protection, which replaced the watch's read-only
    // state. Setting written below is what makes the next harvest protect the page again.
    g_watch.protecting[page].store(0);
    g_watch.writable[page].store(WritableProtection(state));
    g_watch.written[page].store(1);
  }
}

// One byte per page for the uint8_t arrays: a 64 MiB watch with 4 KiB pages takes 16384 bytes for
// each. Anonymous memory starts as zeros, which reads as not written, not protecting and not
// writable.
template <typename T>
std::atomic<T>* WatchArray(size_t count) {
  void* memory = mmap(nullptr, count * sizeof(std::atomic<T>), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<std::atomic<T>*>(memory);  // zeroed
}

// Marks pages [address, address + size) of the reservations they lie in.
void MarkPages(uintptr_t address, size_t size, uint16_t state) {
  // Callers hold the table's lock and have already changed the mapping itself; this brings the
  // records into line.
  NoteWatchedProtection(address, size, state);
  // Pages are looked up one at a time, so the range may cross reservations or leave them. Pages
  // the layer did not map are skipped, which Protect relies on.
  for (uintptr_t page = address & ~uintptr_t{kPageSize - 1}; page < address + size;
       page += kPageSize) {
    Reservation* r = FindReservation(page);
    if (r) r->pages[(page - r->base) / kPageSize] = state;
  }
}

// Call it straight after the failing system call, before another call can overwrite errno. It
// returns false so that a caller can return its result directly.
bool Fail() {
  t_last_error = static_cast<uint32_t>(errno);
  return false;
}

struct MapsLine {
  uintptr_t low, high;
  int protection;
  std::string path;
};

// Reads /proc/self/maps (which qemu-user also provides for its guest).
std::vector<MapsLine> ReadMaps() {
  // An empty result means the map could not be read: QueryFromMaps then fails, and ImageHoldsRange
  // reports the start of its range.
  std::vector<MapsLine> lines;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return lines;
  char text[1024];
  while (fgets(text, sizeof text, maps)) {
    unsigned long low = 0, high = 0;
    char perms[8] = {};
    int path_at = 0;
    // Three conversions count: low, high and the permissions. The starred fields (offset, device,
    // inode) and %n do not, so path_at is checked separately below.
    if (sscanf(text, "%lx-%lx %7s %*s %*s %*s %n", &low, &high, perms, &path_at) < 3) continue;
    MapsLine line{low, high, 0, std::string()};
    if (perms[0] == 'r') line.protection |= PROT_READ;
    if (perms[1] == 'w') line.protection |= PROT_WRITE;
    if (perms[2] == 'x') line.protection |= PROT_EXEC;
    if (path_at > 0) {
      // Taken as the rest of the line, not as a word, because a path may contain spaces. For an
      // anonymous mapping it comes out empty.
      line.path = text + path_at;
      while (!line.path.empty() && (line.path.back() == '\n' || line.path.back() == ' '))
        line.path.pop_back();
    }
    lines.push_back(line);
  }
  fclose(maps);
  return lines;
}

std::string OwnExecutable() {
  char path[4096];
  // readlink does not terminate the string, so one byte is kept free for the zero.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return std::string();
  path[n] = 0;
  return path;
}

// The layer has no write-only or execute-only protection: the first is reported as read-write, the
// second as read-execute.
Protection FromPosix(int protection) {
  bool write = protection & PROT_WRITE, exec = protection & PROT_EXEC;
  if (!(protection & (PROT_READ | PROT_WRITE | PROT_EXEC))) return Protection::kNoAccess;
  if (write) return exec ? Protection::kReadWriteExecute : Protection::kReadWrite;
  return exec ? Protection::kReadExecute : Protection::kReadOnly;
}

// Describes an address outside the layer's reservations from the system's own map.
bool QueryFromMaps(uintptr_t address, RegionInfo* info) {
  std::vector<MapsLine> maps = ReadMaps();
  if (maps.empty()) return false;
  std::string exe = OwnExecutable();
  uintptr_t free_start = 0;
  // The map is in ascending order, so an address below a line's start lies in the gap after the
  // previous line. With mappings 0x1000-0x3000 and 0x8000-0x9000, address 0x5000 gives a free
  // region at 0x3000 of size 0x5000.
  for (const MapsLine& line : maps) {
    if (address < line.low) {
      *info = RegionInfo{free_start,
                         0,
                         line.low - free_start,
                         RegionState::kFree,
                         RegionType::kNone,
                         Protection::kNoAccess,
                         false,
                         0,
                         0};
      return true;
    }
    if (address < line.high) {
      // Bracketed names such as [heap] and [stack] are the kernel's labels and not files, so they
      // count as private memory.
      RegionType type = line.path.empty() || line.path[0] == '['
                            ? RegionType::kPrivate
                            : (line.path == exe ? RegionType::kImage : RegionType::kMapped);
      // The system's map keeps no record of the protection a mapping began with, so the present
      // one serves as both numbers.
      uint32_t number = NumberOf(FromPosix(line.protection));
      *info = RegionInfo{line.low,
                         line.low,
                         line.high - line.low,
                         RegionState::kCommitted,
                         type,
                         FromPosix(line.protection),
                         false,
                         number,
                         number};
      return true;
    }
    // Past the last line, 0 - free_start wraps to the bytes left up to the top of the address
    // space: with 32-bit addresses, 0xFFFF0000 leaves 0x10000.
    free_start = line.high;
  }
  *info = RegionInfo{free_start,
                     0,
                     0 - free_start,
                     RegionState::kFree,
                     RegionType::kNone,
                     Protection::kNoAccess,
                     false,
                     0,
                     0};
  return true;
}

}  // namespace

// Takes address space without access; Commit opens parts of it later. A null address lets the
// kernel choose. The size should be a whole number of pages, since the state table gets size /
// kPageSize entries.
void* Reserve(void* address, size_t size, bool write_watch) {
  // MAP_NORESERVE keeps a large reservation from being charged as memory in use.
  // MAP_FIXED_NOREPLACE makes an occupied address fail where MAP_FIXED would overwrite the mapping
  // there.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (address ? MAP_FIXED_NOREPLACE : 0);
  void* got = mmap(address, size, PROT_NONE, flags, -1, 0);
  if (got == MAP_FAILED) {
    Fail();
    return nullptr;
  }
  if (address && got != address) {  // an older kernel took the address as a hint only
    munmap(got, size);
    t_last_error = EEXIST;
    return nullptr;
  }
  RegionTable& t = Table();
  t.lock.Enter();
  t.reservations.push_back(Reservation{reinterpret_cast<uintptr_t>(got), size, false,
                                       kPageExecuteReadWrite,
                                       std::vector<uint16_t>(size / kPageSize, kPageReserved)});
  // Once a watch exists, later requests for one are ignored, and the reservation itself still
  // succeeds. The base is stored last, after the arrays are known to exist.
  if (write_watch && g_watch.base == 0) {
    const size_t pages = size / kPageSize;
    g_watch.written = WatchArray<uint8_t>(pages);
    g_watch.protecting = WatchArray<uint8_t>(pages);
    g_watch.writable = WatchArray<uint8_t>(pages);
    if (g_watch.written && g_watch.protecting && g_watch.writable) {
      g_watch.pages = pages;
      g_watch.base = reinterpret_cast<uintptr_t>(got);
    }
  }
  t.lock.Leave();
  return got;
}

bool Commit(void* address, size_t size, Protection protection) {
  uintptr_t start = reinterpret_cast<uintptr_t>(address);
  RegionTable& t = Table();
  t.lock.Enter();
  Reservation* r = FindReservation(start);
  // Compares with what is left after start, which cannot overflow: in a reservation of 0x10000
  // bytes, a start at offset 0xC000 allows at most 0x4000. The range has to stay within one
  // reservation.
  bool inside = r && size <= r->size - (start - r->base);
  bool ok = inside && mprotect(address, size, PosixProtection(protection)) == 0;
  if (!inside)
    t_last_error = EINVAL;
  else if (!ok)
    Fail();
  if (ok) MarkPages(start, size, static_cast<uint16_t>(NumberOf(protection)));
  t.lock.Leave();
  return ok;
}

// Unlike Commit and ProtectPages, this does not consult the table first, so it also works on
// memory the layer did not reserve. Start must be page-aligned, as mprotect demands.
bool Protect(void* address, size_t size, Protection protection) {
  if (mprotect(address, size, PosixProtection(protection)) != 0) return Fail();
  RegionTable& t = Table();
  t.lock.Enter();
  MarkPages(reinterpret_cast<uintptr_t>(address), size,
            static_cast<uint16_t>(NumberOf(protection)));
  t.lock.Leave();
  return true;
}

bool Query(uintptr_t address, RegionInfo* info) {
  RegionTable& t = Table();
  t.lock.Enter();
  const Reservation* r = FindReservation(address);
  if (r) {
    // The region is the run of neighbouring pages in the same state, widened both ways from the
    // queried page. If pages 4 to 7 of a reservation are read-write and the rest reserved, a query
    // in page 5 reports base + 4 pages, four pages long.
    size_t first = (address - r->base) / kPageSize, last = first;
    uint16_t state = r->pages[first];
    while (first > 0 && r->pages[first - 1] == state) --first;
    while (last + 1 < r->pages.size() && r->pages[last + 1] == state) ++last;
    *info = RegionInfo{r->base + first * kPageSize,
                       r->base,
                       (last - first + 1) * kPageSize,
                       state == kPageReserved ? RegionState::kReserved : RegionState::kCommitted,
                       RegionType::kPrivate,
                       ProtectionOfNumber(state),
                       (state & kPageGuard) != 0,
                       state,
                       r->allocation_protection};
  }
  t.lock.Leave();
  // Without the lock r is merely tested for null, not followed. Reading the system's map is slow
  // and needs no table, so it happens after the lock is released.
  return r ? true : QueryFromMaps(address, info);
}

void* AllocateReadWrite(size_t size) {
  // Rounded up to whole pages, so one byte takes a page. Size 0 stays 0, which mmap refuses. The
  // result is aligned to a page, not to the allocation granularity.
  size = (size + kPageSize - 1) & ~size_t{kPageSize - 1};
  void* got = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) {
    Fail();
    return nullptr;
  }
  RegionTable& t = Table();
  t.lock.Enter();
  t.reservations.push_back(Reservation{reinterpret_cast<uintptr_t>(got), size, true, kPageReadWrite,
                                       std::vector<uint16_t>(size / kPageSize, kPageReadWrite)});
  t.lock.Leave();
  return got;
}

void FreeAllocation(void* address) {
  RegionTable& t = Table();
  t.lock.Enter();
  for (size_t i = 0; i < t.reservations.size(); ++i) {
    Reservation& r = t.reservations[i];
    // The address must be the exact base of a releasable allocation. Other addresses match nothing
    // and the call has no effect.
    if (r.base != reinterpret_cast<uintptr_t>(address) || !r.private_allocation) continue;
    munmap(address, r.size);
    t.reservations.erase(t.reservations.begin() + static_cast<long>(i));
    // The erase invalidates r and shifts the later elements, so the loop must stop here.
    break;
  }
  t.lock.Leave();
}

namespace {

// AllocatePages refuses type bits outside this set. kMemTopDown is accepted but does not influence
// where the pages are placed.
constexpr uint32_t kKnownAllocationTypes = kMemCommit | kMemReserve | kMemTopDown | 0x200000;

uintptr_t PageDown(uintptr_t address) {
  return address & ~uintptr_t{kPageSize - 1};
}

// Finds the end of the last page touched, working from the last byte. With 4 KiB pages, address
// 0x1FFF and size 2 have their last byte at 0x2000 and so end at 0x3000. Size 0, a range that
// wraps, and one reaching the topmost page are refused, as their end could not be expressed.
bool PageUp(uintptr_t address, size_t size, uintptr_t* end) {
  uintptr_t last = address + size - 1;
  if (size == 0 || last < address || last > UINTPTR_MAX - kPageSize) return false;
  *end = PageDown(last) + kPageSize;
  return true;
}

// Reports a failure twice: the kind through error, and an errno value for LastMemoryError. The
// null result lets functions that return an address pass it straight on.
void* Refuse(PagesError* error, PagesError kind, int code) {
  *error = kind;
  t_last_error = static_cast<uint32_t>(code);
  return nullptr;
}

// Reservations made anywhere start at a multiple of the allocation granularity, as the system's
// do, while mmap only promises a page: map a granule more, keep the aligned part.
void* MapAligned(size_t size, int protection) {
  // With a granularity of 0x10000, size 0x10000 and a mapping at 0x7000, the range runs to
  // 0x27000. The part from 0x10000 to 0x20000 is kept; 0x9000 bytes are cut off in front and
  // 0x7000 behind.
  size_t wider = size + kAllocationGranularity;
  void* range =
      mmap(nullptr, wider, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) return MAP_FAILED;
  uintptr_t low = reinterpret_cast<uintptr_t>(range);
  uintptr_t aligned = (low + kAllocationGranularity - 1) & ~uintptr_t{kAllocationGranularity - 1};
  if (aligned > low) munmap(range, aligned - low);
  if (low + wider > aligned + size)
    munmap(reinterpret_cast<void*>(aligned + size), low + wider - (aligned + size));
  return reinterpret_cast<void*>(aligned);
}

// A new reservation, committed at once with commit_protection unless that is -1.
void* ReservePages(uintptr_t address, size_t size, uint32_t type, uint32_t protection,
                   PagesError* error) {
  bool fixed = address != 0;
  // The start goes down to the granularity but the end only up to a page. With a granularity of
  // 0x10000 and 4 KiB pages, address 0x12345000 and size 0x1000 reserve 0x12340000 to 0x12346000.
  // A null address gives start 0, so end is then the rounded size.
  uintptr_t start = address & ~uintptr_t{kAllocationGranularity - 1}, end = 0;
  if (!PageUp(address, size, &end)) return Refuse(error, PagesError::kInvalidParameter, EINVAL);
  bool commit = (type & kMemCommit) != 0;
  // AllocatePages has already turned away numbers that would give -1 here.
  int posix = commit ? PosixOfNumber(protection) : PROT_NONE;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE;
  void* got = fixed ? mmap(reinterpret_cast<void*>(start), end - start, posix, flags, -1, 0)
                    : MapAligned(end - start, posix);
  if (got == MAP_FAILED)
    return Refuse(error, errno == ENOMEM ? PagesError::kNoMemory : PagesError::kInvalidAddress,
                  errno);
  if (fixed && got != reinterpret_cast<void*>(start)) {
    munmap(got, end - start);
    return Refuse(error, PagesError::kInvalidAddress, EEXIST);
  }
  uintptr_t base = reinterpret_cast<uintptr_t>(got);
  RegionTable& t = Table();
  t.lock.Enter();
  t.reservations.push_back(Reservation{
      base, end - start, true, protection,
      std::vector<uint16_t>((end - start) / kPageSize,
                            commit ? static_cast<uint16_t>(protection) : kPageReserved)});
  t.lock.Leave();
  return got;
}

// Commits pages of one existing reservation; pages committed before keep their contents.
void* CommitPages(uintptr_t address, size_t size, uint32_t protection, PagesError* error) {
  uintptr_t start = PageDown(address), end = 0;
  if (!PageUp(address, size, &end)) return Refuse(error, PagesError::kInvalidParameter, EINVAL);
  RegionTable& t = Table();
  t.lock.Enter();
  Reservation* r = FindReservation(start);
  // The whole range must lie in the reservation that holds its first page; neighbouring
  // reservations are not joined.
  bool inside = r && end - r->base <= r->size;
  bool ok = inside &&
            mprotect(reinterpret_cast<void*>(start), end - start, PosixOfNumber(protection)) == 0;
  // Taken at once, because the calls that follow may change errno. It is used only if the commit
  // failed.
  int code = inside ? errno : EINVAL;
  if (ok) MarkPages(start, end - start, static_cast<uint16_t>(protection));
  t.lock.Leave();
  if (!ok) return Refuse(error, PagesError::kInvalidAddress, code);
  return reinterpret_cast<void*>(start);
}

}  // namespace

void* AllocatePages(void* address, size_t size, uint32_t type, uint32_t protection,
                    PagesError* error) {
  *error = PagesError::kNone;
  if ((type & (kMemCommit | kMemReserve)) == 0 || (type & ~kKnownAllocationTypes) != 0 ||
      PosixOfNumber(protection) < 0)
    return Refuse(error, PagesError::kInvalidParameter, EINVAL);
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  // A commit without an address has no reservation to refer to, so it makes a new one and commits
  // it in the same step.
  if ((type & kMemReserve) || at == 0) return ReservePages(at, size, type, protection, error);
  return CommitPages(at, size, protection, error);
}

// Release gives back a whole allocation and demands size 0; decommit takes a range of pages and
// keeps the reservation.
bool FreePages(void* address, size_t size, uint32_t type, PagesError* error) {
  *error = PagesError::kNone;
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if ((type != kMemRelease && type != kMemDecommit) || (type == kMemRelease && size != 0)) {
    Refuse(error, PagesError::kInvalidParameter, EINVAL);
    return false;
  }
  RegionTable& t = Table();
  t.lock.Enter();
  Reservation* r = FindReservation(at);
  bool ok = false;
  if (type == kMemRelease) {
    // Release needs the exact base, not an address inside. Memory from Reserve or MapSharedView is
    // refused through private_allocation.
    ok = r && r->base == at && r->private_allocation && munmap(address, r->size) == 0;
    if (ok) t.reservations.erase(t.reservations.begin() + (r - t.reservations.data()));
  } else if (r) {
    // Size 0 decommits the whole allocation from its base. Decommitted pages are replaced by
    // fresh ones, so that a later commit reads zeros as the system's does.
    uintptr_t start = PageDown(at), end = r->base + r->size;
    // In the whole case end keeps the reservation's end. Otherwise PageUp replaces it, and since
    // PageUp refuses size 0, a zero size anywhere but at the base fails.
    bool whole = size == 0 && at == r->base;
    ok = (whole || PageUp(at, size, &end)) && end - r->base <= r->size;
    // MAP_FIXED may overwrite here because the range has just been checked to lie inside r.
    ok = ok && mmap(reinterpret_cast<void*>(start), end - start, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED;
    if (ok) MarkPages(start, end - start, kPageReserved);
  }
  t.lock.Leave();
  if (!ok) Refuse(error, PagesError::kInvalidAddress, EINVAL);
  return ok;
}

bool ProtectPages(void* address, size_t size, uint32_t protection) {
  uintptr_t start = PageDown(reinterpret_cast<uintptr_t>(address)), end = 0;
  int posix = PosixOfNumber(protection);
  if (posix < 0 || !PageUp(reinterpret_cast<uintptr_t>(address), size, &end)) {
    t_last_error = EINVAL;
    return false;
  }
  RegionTable& t = Table();
  t.lock.Enter();
  // Inside a reservation every page must be committed, as the system requires.
  bool ok = true;
  // Pages outside the layer's reservations pass this test, so memory such as the program's own
  // image can be protected too; mprotect then decides. One reserved page makes the call fail
  // before anything is changed.
  for (uintptr_t page = start; ok && page < end; page += kPageSize) {
    const Reservation* r = FindReservation(page);
    ok = !r || r->pages[(page - r->base) / kPageSize] != kPageReserved;
  }
  ok = ok && mprotect(reinterpret_cast<void*>(start), end - start, posix) == 0;
  if (ok)
    MarkPages(start, end - start, static_cast<uint16_t>(protection));
  else
    t_last_error = EINVAL;
  t.lock.Leave();
  return ok;
}

// Follows address from mapping to mapping until it reaches end. On false, failing holds the first
// address that does not belong to the image.
bool ImageHoldsRange(uintptr_t image_base, uintptr_t start, uintptr_t end, uintptr_t* failing) {
  std::vector<MapsLine> maps = ReadMaps();
  std::string exe = OwnExecutable();
  uintptr_t address = start;
  for (const MapsLine& line : maps) {
    if (address >= end) break;
    if (line.high <= address) continue;
    // The image's first mapping is the executable file at its base; the rest of the range is
    // the file's other segments or its uninitialised (anonymous) reservation, without holes.
    bool is_file = line.path == exe;
    // A mapping that starts above address means a hole. Anonymous memory is accepted as the
    // uninitialised part, but not at the image's base, where the file itself must be.
    bool belongs = line.low <= address && (is_file || (line.path.empty() && address != image_base));
    // The base must also be where its mapping begins, not a point in the middle of a larger one.
    if (address == image_base && line.low != image_base) belongs = false;
    if (!belongs) {
      *failing = address;
      return false;
    }
    address = line.high;
  }
  // The map ended before the range did, which is also the outcome when the map could not be read.
  if (address < end) {
    *failing = address;
    return false;
  }
  return true;
}

// Lists pages written since the last harvest, as byte offsets from base, and protects them again.
// It returns -1 for a range outside the watch, and 0 on the first call, which arms the watch. The
// count may exceed capacity: surplus pages are counted and reset but their offsets are not stored.
long WrittenPages(void* base, size_t size, uint32_t* offsets, size_t capacity) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  if (g_watch.base == 0 || start < g_watch.base ||
      start - g_watch.base + size > g_watch.pages * kPageSize)
    return -1;
  const size_t first = (start - g_watch.base) / kPageSize, end = first + size / kPageSize;
  RegionTable& t = Table();
  t.lock.Enter();
  if (!g_watch.armed.load()) {
    // Arming covers the whole watch, not just the range asked about, because later calls may ask
    // about other parts.
    const Reservation* r = FindReservation(g_watch.base);
    for (size_t page = 0; r != nullptr && page < g_watch.pages; ++page) {
      g_watch.writable[page].store(WritableProtection(r->pages[page]));
      ProtectWatchedPage(page);
    }
    g_watch.armed.store(true);
    t.lock.Leave();
    return 0;
  }
  // Runs of written pages with one protection are protected again with one call.
  long count = 0;
  size_t run_start = 0, run_length = 0;
  uint8_t run_prot = 0;
  // Closes the current run. If pages 3, 4, 5 and 9 were written with the same protection, this
  // makes two mprotect calls: one for 3 to 5, one for 9. A run with protection 0 is not writable
  // and needs no call.
  auto protect_run = [&] {
    if (run_length != 0 && run_prot != 0)
      mprotect(reinterpret_cast<void*>(g_watch.base + run_start * kPageSize),
               run_length * kPageSize, run_prot & ~PROT_WRITE);
    run_length = 0;
  };
  for (size_t page = first; page < end; ++page) {
    if (g_watch.written[page].load(std::memory_order_relaxed) == 0) {
      protect_run();
      continue;
    }
    g_watch.written[page].store(0);
    const uint8_t prot = g_watch.writable[page].load();
    if (run_length != 0 && (prot != run_prot || page != run_start + run_length)) protect_run();
    // Set before protect_run makes the page read-only, for the same reason as in
    // ProtectWatchedPage.
    if (prot != 0) g_watch.protecting[page].store(1);
    if (run_length == 0) {
      run_start = page;
      run_prot = prot;
    }
    ++run_length;
    if (static_cast<size_t>(count) < capacity)
      offsets[count] = static_cast<uint32_t>((page - first) * kPageSize);
    ++count;
  }
  protect_run();
  t.lock.Leave();
  return count;
}

// True means the page is writable again and the faulting instruction can be retried; false means
// the fault is not the watch's. The table's lock is not taken, since the interrupted thread might
// be holding it.
bool TakeWriteWatchFault(uintptr_t address) {
  if (!g_watch.armed.load() || address < g_watch.base ||
      address - g_watch.base >= g_watch.pages * kPageSize)
    return false;
  return ReleaseWatchedPage((address - g_watch.base) / kPageSize);
}

// A system call that writes to a read-only page fails with EFAULT and raises no signal, so the
// fault path would not see it. Call this before passing a buffer to the kernel; its watched
// writable pages count as written even if the kernel fills fewer.
void PrepareSystemWrite(void* address, size_t size) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  if (!g_watch.armed.load() || size == 0) return;
  const uintptr_t watch_end = g_watch.base + g_watch.pages * kPageSize;
  if (start >= watch_end || start + size <= g_watch.base) return;
  uintptr_t at = (start < g_watch.base ? g_watch.base : start) & ~uintptr_t{kPageSize - 1};
  for (; at < start + size && at < watch_end; at += kPageSize)
    ReleaseWatchedPage((at - g_watch.base) / kPageSize);
}

// Needed after writing code on processors whose instruction cache does not follow data writes,
// such as ARM; elsewhere the builtin may do nothing.
void FlushInstructionCache(void* address, size_t size) {
  char* begin = static_cast<char*>(address);
  __builtin___clear_cache(begin, begin + size);
}

uint32_t LastMemoryError() {
  return t_last_error;
}

// Memory that can be mapped at several addresses. The descriptor stays open so that further views
// can be made, and they show the same bytes.
struct SharedSection {
  int fd;
  size_t size;
};

SharedSection* CreateSharedSection(size_t size) {
  // The system call itself: the C library's wrapper is newer than some the layer runs on.
  int fd = static_cast<int>(syscall(SYS_memfd_create, "orv-section", 0u));
  if (fd < 0) {
    Fail();
    return nullptr;
  }
  // A new memfd has length 0, and touching a view beyond the file's end raises SIGBUS, so the
  // length is set before anything is mapped.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // Recorded before close, which could change errno.
    Fail();
    close(fd);
    return nullptr;
  }
  return new SharedSection{fd, size};
}

void* MapSharedView(SharedSection* section, void* address) {
  if (section == nullptr) return nullptr;
  // MAP_SHARED makes a write through one view visible in the others; with MAP_PRIVATE each view
  // would get its own copy of a page on writing.
  void* got = mmap(address, section->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                   section->fd, 0);
  if (got == MAP_FAILED) {
    Fail();
    return nullptr;
  }
  if (got != address) {  // an older kernel took the address as a hint only
    munmap(got, section->size);
    t_last_error = EEXIST;
    return nullptr;
  }
  RegionTable& t = Table();
  t.lock.Enter();
  // Entered as committed read-write pages, so Query and ProtectPages treat a view like other
  // memory of the layer.
  t.reservations.push_back(
      Reservation{reinterpret_cast<uintptr_t>(got), section->size, false, kPageReadWrite,
                  std::vector<uint16_t>(section->size / kPageSize, kPageReadWrite)});
  t.lock.Leave();
  return got;
}

}  // namespace plat
