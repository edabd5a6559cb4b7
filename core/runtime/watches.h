// Memory watches: up to 16 game variables whose every change is logged.
#pragma once

#include <cstdint>

namespace orv {

constexpr int kMaxWatches = 16;

struct Watch {
  uint32_t address;
  uint32_t size;  // 1, 2 or 4 bytes
  uint32_t last_value;
  bool seen;
};

struct WatchTable {
  Watch entries[kMaxWatches];
  int count;
};

// Parses "0xADDR[:1|2|4],..." into table (cleared first). Returns 0, or -1 for an invalid list.
int ParseWatchList(const char* text, WatchTable* table);

}  // namespace orv
