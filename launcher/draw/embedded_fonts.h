// The five faces built into the launcher (made at configure time from launcher/fonts).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

struct EmbeddedFont {
  const char* family;
  const uint8_t* data;
  size_t size;
};
extern const EmbeddedFont kEmbeddedFonts[5];

}  // namespace orv
