#include "core/runtime/watches.h"

#include <cctype>
#include <cstring>

namespace orv {

int ParseWatchList(const char* text, WatchTable* table) {
  memset(table, 0, sizeof *table);
  const char* p = text;
  for (;;) {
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

}  // namespace orv
