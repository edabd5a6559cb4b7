// Placeholder until the other half lands.
#include "core/gpu/graphics.h"

namespace orv {

int StartGraphicsEngine(const char*) {
  return 0;
}

void GraphicsVblank(uint32_t) {}

uint32_t PgraphRegisterB10() {
  return 0;
}

}  // namespace orv
