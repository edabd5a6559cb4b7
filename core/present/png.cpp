// Placeholder until the other half lands.
#include "core/present/png.h"

namespace orv {

int WritePng(const char*, const uint32_t*, int, int) {
  return -1;
}

}  // namespace orv
