/*
 * Logs changes of chosen guest variables by polling them. CheckWatches parses the option's list on
 * its first call, then CheckWatchTable compares each readable variable with the value it last
 * logged. A value that changes and returns between two passes goes unnoticed. The table is static
 * and unlocked, so the calls must come from one thread.
 */
#include "core/runtime/watches.h"

#include <cctype>
#include <cstring>

#include "core/kernel/exports.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/memory.h"

namespace orv {
namespace {

WatchTable g_watches;
bool g_watches_loaded;

// The whole range inside one committed region that can be read.
bool Readable(uint32_t address, uint32_t size) {
  plat::RegionInfo info;
  if (!plat::Query(address, &info)) return false;
  if (info.state != plat::RegionState::kCommitted) return false;
  if (info.protection == plat::Protection::kNoAccess || info.guard) return false;
  // In 64 bits the end cannot wrap: 0xFFFFFFFE plus 4 is 0x100000002, not 2.
  uint64_t end = static_cast<uint64_t>(address) + size;
  return address >= info.base && end <= static_cast<uint64_t>(info.base) + info.size;
}

}  // namespace

int ParseWatchList(const char* text, WatchTable* table) {
  memset(table, 0, sizeof *table);
  const char* p = text;
  for (;;) {
    // Reached only when another entry must follow, so 16 entries pass and a 17th fails. Entries
    // parsed before an error stay in the table, which is why CheckWatches resets the count.
    if (table->count == kMaxWatches) return -1;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint32_t address = 0;
    int digits = 0;
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
      if (digits == 8) return -1;  // more than 32 bits
      int c = tolower(static_cast<unsigned char>(*p));
      address = address * 16 + static_cast<uint32_t>(isdigit(c) ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0) return -1;
    uint32_t size = 4;
    if (*p == ':') {
      ++p;
      if ((*p != '1' && *p != '2' && *p != '4') || isdigit(static_cast<unsigned char>(p[1])))
        return -1;
      size = static_cast<uint32_t>(*p - '0');
      ++p;
    }
    table->entries[table->count++] = Watch{address, size, 0, false};
    if (*p == 0) return 0;
    if (*p != ',') return -1;
    ++p;
  }
}

void CheckWatchTable(WatchTable* table) {
  for (int i = 0; i < table->count; ++i) {
    Watch& watch = table->entries[i];
    // An unreadable variable keeps its last value, so a change is still noticed once it can be
    // read again.
    if (!Readable(watch.address, watch.size)) continue;
    uint32_t value = 0;  // little-endian, zero-extended
    memcpy(&value, At(watch.address), watch.size);
    // The first readable value is logged even when it is 0.
    if (watch.seen && value == watch.last_value) continue;
    LogLine("%swatch 0x%08X: 0x%X -> 0x%X (%.3f s, call %lu)", kDetailPrefix, watch.address,
            watch.last_value, value, SecondsSinceStart(),
            static_cast<unsigned long>(KernelCallCount()));
    watch.last_value = value;
    watch.seen = true;
  }
}

void CheckWatches() {
  if (!g_watches_loaded) {
    // Set before parsing, so an invalid list is not tried again on each pass.
    g_watches_loaded = true;
    if (g_options.watch_list.empty() ||
        ParseWatchList(g_options.watch_list.c_str(), &g_watches) != 0)
      g_watches.count = 0;
  }
  CheckWatchTable(&g_watches);
}

}  // namespace orv
