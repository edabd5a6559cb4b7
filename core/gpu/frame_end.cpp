// Placeholder until the other half lands.
#include "core/gpu/frame_end.h"

namespace orv {
namespace {
uint32_t g_frames = 0;
}

void FlipStall() {
  ++g_frames;
}
void PacerChance() {}
void VblankHook(uint32_t) {}
uint32_t FrameNumber() {
  return g_frames;
}
uint32_t FlipStallCount() {
  return g_frames;
}
bool FirstFrameComplete() {
  return g_frames > 0;
}

}  // namespace orv
