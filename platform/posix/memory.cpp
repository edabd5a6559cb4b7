// Virtual memory on Linux. mmap and mprotect do the work; a region table of the layer's own
// remembers reservations and per-page commit state, which Linux does not report by itself.
#include "platform/memory.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace plat {
namespace {

constexpr uint8_t kPageReserved = 0;  // page state: 0 reserved, else Protection + 1

struct Reservation {
  uintptr_t base;
  size_t size;
  bool private_allocation;
  std::vector<uint8_t> pages;
};

struct RegionTable {
  Lock lock;
  std::vector<Reservation> reservations;
};

RegionTable& Table() {
  static RegionTable table;
  return table;
}

thread_local uint32_t t_last_error;

int PosixProtection(Protection protection) {
  switch (protection) {
    case Protection::kNoAccess: return PROT_NONE;
    case Protection::kReadOnly: return PROT_READ;
    case Protection::kReadWrite: return PROT_READ | PROT_WRITE;
    case Protection::kReadExecute: return PROT_READ | PROT_EXEC;
    case Protection::kReadWriteExecute: return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return PROT_NONE;
}

Reservation* FindReservation(uintptr_t address) {
  for (Reservation& r : Table().reservations)
    if (address >= r.base && address - r.base < r.size) return &r;
  return nullptr;
}

// Marks pages [address, address + size) of the reservations they lie in.
void MarkPages(uintptr_t address, size_t size, uint8_t state) {
  for (uintptr_t page = address & ~uintptr_t{kPageSize - 1}; page < address + size;
       page += kPageSize) {
    Reservation* r = FindReservation(page);
    if (r) r->pages[(page - r->base) / kPageSize] = state;
  }
}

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
  std::vector<MapsLine> lines;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return lines;
  char text[1024];
  while (fgets(text, sizeof text, maps)) {
    unsigned long low = 0, high = 0;
    char perms[8] = {};
    int path_at = 0;
    if (sscanf(text, "%lx-%lx %7s %*s %*s %*s %n", &low, &high, perms, &path_at) < 3) continue;
    MapsLine line{low, high, 0, std::string()};
    if (perms[0] == 'r') line.protection |= PROT_READ;
    if (perms[1] == 'w') line.protection |= PROT_WRITE;
    if (perms[2] == 'x') line.protection |= PROT_EXEC;
    if (path_at > 0) {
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
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return std::string();
  path[n] = 0;
  return path;
}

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
  for (const MapsLine& line : maps) {
    if (address < line.low) {
      *info = RegionInfo{free_start, 0, line.low - free_start, RegionState::kFree, RegionType::kNone,
                         Protection::kNoAccess, false};
      return true;
    }
    if (address < line.high) {
      RegionType type = line.path.empty() || line.path[0] == '['
                            ? RegionType::kPrivate
                            : (line.path == exe ? RegionType::kImage : RegionType::kMapped);
      *info = RegionInfo{line.low, line.low, line.high - line.low, RegionState::kCommitted, type,
                         FromPosix(line.protection), false};
      return true;
    }
    free_start = line.high;
  }
  *info = RegionInfo{free_start, 0, 0 - free_start, RegionState::kFree, RegionType::kNone,
                     Protection::kNoAccess, false};
  return true;
}

}  // namespace

void* Reserve(void* address, size_t size, bool /*write_watch*/) {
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
                                       std::vector<uint8_t>(size / kPageSize, kPageReserved)});
  t.lock.Leave();
  return got;
}

bool Commit(void* address, size_t size, Protection protection) {
  uintptr_t start = reinterpret_cast<uintptr_t>(address);
  RegionTable& t = Table();
  t.lock.Enter();
  Reservation* r = FindReservation(start);
  bool inside = r && size <= r->size - (start - r->base);
  bool ok = inside && mprotect(address, size, PosixProtection(protection)) == 0;
  if (!inside) t_last_error = EINVAL;
  else if (!ok) Fail();
  if (ok) MarkPages(start, size, static_cast<uint8_t>(static_cast<uint32_t>(protection) + 1));
  t.lock.Leave();
  return ok;
}

bool Protect(void* address, size_t size, Protection protection) {
  if (mprotect(address, size, PosixProtection(protection)) != 0) return Fail();
  RegionTable& t = Table();
  t.lock.Enter();
  MarkPages(reinterpret_cast<uintptr_t>(address), size,
            static_cast<uint8_t>(static_cast<uint32_t>(protection) + 1));
  t.lock.Leave();
  return true;
}

bool Query(uintptr_t address, RegionInfo* info) {
  RegionTable& t = Table();
  t.lock.Enter();
  const Reservation* r = FindReservation(address);
  if (r) {
    size_t first = (address - r->base) / kPageSize, last = first;
    uint8_t state = r->pages[first];
    while (first > 0 && r->pages[first - 1] == state) --first;
    while (last + 1 < r->pages.size() && r->pages[last + 1] == state) ++last;
    *info = RegionInfo{r->base + first * kPageSize,
                       r->base,
                       (last - first + 1) * kPageSize,
                       state == kPageReserved ? RegionState::kReserved : RegionState::kCommitted,
                       RegionType::kPrivate,
                       state == kPageReserved ? Protection::kNoAccess
                                              : static_cast<Protection>(state - 1),
                       false};
  }
  t.lock.Leave();
  return r ? true : QueryFromMaps(address, info);
}

void* AllocateReadWrite(size_t size) {
  size = (size + kPageSize - 1) & ~size_t{kPageSize - 1};
  void* got = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) {
    Fail();
    return nullptr;
  }
  RegionTable& t = Table();
  t.lock.Enter();
  uint8_t read_write = static_cast<uint8_t>(static_cast<uint32_t>(Protection::kReadWrite) + 1);
  t.reservations.push_back(Reservation{reinterpret_cast<uintptr_t>(got), size, true,
                                       std::vector<uint8_t>(size / kPageSize, read_write)});
  t.lock.Leave();
  return got;
}

void FreeAllocation(void* address) {
  RegionTable& t = Table();
  t.lock.Enter();
  for (size_t i = 0; i < t.reservations.size(); ++i) {
    Reservation& r = t.reservations[i];
    if (r.base != reinterpret_cast<uintptr_t>(address) || !r.private_allocation) continue;
    munmap(address, r.size);
    t.reservations.erase(t.reservations.begin() + static_cast<long>(i));
    break;
  }
  t.lock.Leave();
}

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
    bool belongs = line.low <= address && (is_file || (line.path.empty() && address != image_base));
    if (address == image_base && line.low != image_base) belongs = false;
    if (!belongs) {
      *failing = address;
      return false;
    }
    address = line.high;
  }
  if (address < end) {
    *failing = address;
    return false;
  }
  return true;
}

long WrittenPages(void*, size_t, uint32_t*, size_t) { return -1; }

void FlushInstructionCache(void* address, size_t size) {
  char* begin = static_cast<char*>(address);
  __builtin___clear_cache(begin, begin + size);
}

uint32_t LastMemoryError() { return t_last_error; }

}  // namespace plat
