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

// Logs every watched variable that was never seen or has changed since the last check. The
// process-wide table comes from the run options' watch list on the first call. Called once per
// pass of the kernel's timer thread, and only there.
void CheckWatches();

// The same check over a table of the caller's (for tests).
void CheckWatchTable(WatchTable* table);

}  // namespace orv
