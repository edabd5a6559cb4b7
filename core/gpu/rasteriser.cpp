// Placeholder until the other half lands.
#include "core/gpu/graphics.h"
#include "core/gpu/rasteriser.h"

namespace orv {

bool LastPresentableSurface(PresentableSurface*) {
  return false;
}
uint32_t BeginEndCount() {
  return 0;
}
uint32_t DrawArraysCount() {
  return 0;
}
uint32_t ClearCount() {
  return 0;
}
uint64_t DrawAndClearTicks() {
  return 0;
}
bool SoftwareMode() {
  return true;
}

}  // namespace orv
