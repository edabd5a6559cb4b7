/*
 * Loads and saves frames as PNG, reduces a frame to a short text hash and draws where two frames
 * differ. Hashing and comparing both work on decoded pixels and ignore alpha, so a change in PNG
 * compression or in the top byte does not count as a difference.
 */
#include "tools/regress/pictures.h"

#include <cinttypes>
#include <cstdio>

#include "core/present/png.h"
#include "tools/regress/files.h"

namespace regress {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Rounds each channel down and forces alpha opaque: 0xFFFF8040 becomes 0xFF3F2010. No channel can
// exceed 63, so a dimmed pixel is never mistaken for the magenta mark.
uint32_t Dimmed(uint32_t argb) {
  const uint32_t r = ((argb >> 16) & 0xFF) / kDimDivisor;
  const uint32_t g = ((argb >> 8) & 0xFF) / kDimDivisor;
  const uint32_t b = (argb & 0xFF) / kDimDivisor;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace

bool LoadPicture(const std::string& path, Picture* picture, std::string* error) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, &file)) {
    *error = "cannot read " + path;
    return false;
  }
  // DecodePng returns null on success and the reason as text otherwise.
  if (const char* refused =
          orv::DecodePng(file, &picture->width, &picture->height, &picture->argb)) {
    *error = path + ": " + refused;
    return false;
  }
  return true;
}

bool SavePicture(const std::string& path, const Picture& picture) {
  std::vector<uint8_t> file;
  return orv::EncodePng(picture.argb.data(), picture.width, picture.height, &file) == 0 &&
         WriteWholeFile(path, file.data(), file.size());
}

std::string PictureHash(const Picture& picture) {
  uint64_t hash = kFnvOffsetBasis;
  for (uint32_t pixel : picture.argb) {
    // Shifts 16, 8 and 0 feed red, green and blue in that order on any byte order. Changing the
    // order would invalidate every recorded table.
    for (int shift = 16; shift >= 0; shift -= 8) {
      hash ^= (pixel >> shift) & 0xFF;
      hash *= kFnvPrime;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%dx%d:%016" PRIx64, picture.width, picture.height, hash);
  return text;
}

Picture DifferencePicture(const Picture& reference, const Picture& fresh, uint32_t* differing) {
  Picture out = fresh;
  *differing = 0;
  for (int y = 0; y < fresh.height; ++y) {
    for (int x = 0; x < fresh.width; ++x) {
      // The output starts as a copy of the new frame, so this pixel must be compared before it is
      // overwritten.
      uint32_t& pixel = out.argb[static_cast<size_t>(y) * fresh.width + x];
      const bool inside = x < reference.width && y < reference.height;
      const bool same =
          inside &&
          ((reference.argb[static_cast<size_t>(y) * reference.width + x] ^ pixel) & 0xFFFFFF) == 0;
      if (same) {
        pixel = Dimmed(pixel);
      } else {
        pixel = kDifferenceMark;
        ++*differing;
      }
    }
  }
  return out;
}

}  // namespace regress
