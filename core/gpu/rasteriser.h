// The software rasteriser: pre-transformed primitives and clears drawn into guest surfaces.
#pragma once

#include <cstdint>

namespace orv {

struct PresentableSurface {
  uint32_t address, pitch, width, height, format;
};
bool LastPresentableSurface(PresentableSurface* out);

}  // namespace orv
