/*
 * Checks pictures, converts them to packed 32-bit pixels, and works out the presenter's layout,
 * title text and frame rate. PictureAcceptable has to pass before ConvertPicture is called, since
 * the conversion repeats none of its checks. The conversion handles linear and swizzled sources
 * through one per-pixel routine. Apart from the caller's FrameRateCounter, no state is kept
 * between calls.
 */
#include "core/present/picture.h"

#include <cstdio>
#include <cstring>

namespace orv {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint64_t kMaxPictureBytes = 0x7FFFFFFF;  // more than any address space holds

bool PowerOfTwo(int value) {
  // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
  return value > 0 && (value & (value - 1)) == 0;
}

int BytesPerPixel(int kind) {
  return kind == kPictureR5G6B5 ? 2 : 4;
}

uint32_t ConvertPixel(const uint8_t* source, int kind) {
  if (kind == kPictureR5G6B5) {
    uint16_t pixel;
    // The copy avoids an unaligned read, as neither the pixel address nor the pitch is required to
    // be aligned.
    memcpy(&pixel, source, 2);
    return ExpandR5G6B5(pixel);
  }
  uint32_t pixel;
  memcpy(&pixel, source, 4);
  return kind == kPicture32Opaque ? pixel | kOpaque : pixel;
}

// Length of the UTF-8 sequence at text and its code point; 0 when it is not valid UTF-8.
size_t DecodeUtf8(const unsigned char* text, uint32_t* code_point) {
  const unsigned char lead = text[0];
  size_t length;
  uint32_t value, minimum;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    // The terminating zero is not a continuation byte, so a sequence cut off by the end of the
    // string fails here and nothing past it is read.
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. The bytes C0 80, for
  // example, decode to 0, which is below the two-byte minimum of 0x80.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

}  // namespace

bool PictureAcceptable(const void* pixels, int width, int height, int pitch, int kind) {
  const int base = kind & ~kPictureSwizzled;
  if (pixels == nullptr || (kind & ~(kPictureSwizzled | 0xFF)) != 0) return false;
  if (base != kPicture32 && base != kPicture32Opaque && base != kPictureR5G6B5) return false;
  if (width <= 0 || height <= 0 || width > kPictureMaxSide || height > kPictureMaxSide)
    return false;
  // A swizzled picture has no rows in memory, so its pitch is ignored. Its size is already bounded
  // by the side limit.
  if (kind & kPictureSwizzled) return PowerOfTwo(width) && PowerOfTwo(height);
  if (pitch < width * BytesPerPixel(base)) return false;
  // The product is taken in 64 bits, since pitch times height can pass the range of int.
  return static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height) <= kMaxPictureBytes;
}

uint32_t ExpandR5G6B5(uint16_t pixel) {
  const uint32_t r5 = pixel >> 11, g6 = (pixel >> 5) & 0x3F, b5 = pixel & 0x1F;
  // The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248 |
  // 7 = 255, and 16 becomes 128 | 4 = 132.
  const uint32_t r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
  return kOpaque | (r << 16) | (g << 8) | b;
}

// Bits of x and y are interleaved until the shorter side runs out, then the longer side's
// remaining bits follow. In a 4 x 2 picture, (2, 1) puts y bit 0 at bit 1 and x bit 1 at bit 2,
// giving index 6.
uint32_t SwizzledIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  uint32_t index = 0, bit = 0;
  for (uint32_t level = 1; level < width || level < height; level <<= 1) {
    if (level < width) {
      if (x & level) index |= 1u << bit;
      ++bit;
    }
    if (level < height) {
      if (y & level) index |= 1u << bit;
      ++bit;
    }
  }
  return index;
}

void ConvertPicture(const void* pixels, int width, int height, int pitch, int kind, uint32_t* out) {
  const uint8_t* source = static_cast<const uint8_t*>(pixels);
  const int base = kind & ~kPictureSwizzled;
  const size_t bytes = static_cast<size_t>(BytesPerPixel(base));
  for (int y = 0; y < height; ++y) {
    uint32_t* row = out + static_cast<size_t>(y) * width;
    if (kind & kPictureSwizzled) {
      for (int x = 0; x < width; ++x)
        row[x] = ConvertPixel(source + bytes * SwizzledIndex(x, y, width, height), base);
    } else {
      const uint8_t* line = source + static_cast<size_t>(y) * static_cast<size_t>(pitch);
      for (int x = 0; x < width; ++x) row[x] = ConvertPixel(line + bytes * x, base);
    }
  }
}

PictureRect LetterboxRect(int client_width, int client_height, double aspect) {
  PictureRect rect;
  rect.height = client_height;
  rect.width = static_cast<int>(client_height * aspect + 0.5);
  // Full height is tried first. A 1000 x 1000 area at 4:3 would need a width of 1333, so the width
  // becomes 1000, the height 750 and y 125.
  if (rect.width > client_width) {
    rect.width = client_width;
    rect.height = static_cast<int>(client_width / aspect + 0.5);
  }
  rect.x = (client_width - rect.width) / 2;
  rect.y = (client_height - rect.height) / 2;
  return rect;
}

int ClientWidthFor(int picture_height, int scale, double aspect) {
  return static_cast<int>(scale * picture_height * aspect + 0.5);
}

std::string PresenterTitle(const char* utf8) {
  if (utf8 == nullptr || utf8[0] == '\0') return "orv";
  const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8);
  size_t at = 0, units = 0;
  while (text[at] != 0) {
    uint32_t code_point;
    const size_t length = DecodeUtf8(text + at, &code_point);
    if (length == 0) return "orv";
    // Code points from 0x10000 up take a surrogate pair in UTF-16.
    const size_t needed = code_point >= 0x10000 ? 2 : 1;
    // Stops before a character that would not fit whole. Text after the cut is not checked for
    // valid UTF-8.
    if (units + needed > kTitleMaxUtf16) break;
    units += needed;
    at += length;
  }
  return std::string(utf8, at);
}

std::string TitleWithRate(const std::string& title, double rate) {
  char text[128];
  snprintf(text, sizeof text,
           "  \xC2\xB7  %.1f fps  \xC2\xB7  F12: screenshot  \xC2\xB7  Alt+Enter: fullscreen",
           rate);
  // The title is joined outside the fixed buffer, so its length cannot cut the text.
  return title + text;
}

void ResetFrameRate(FrameRateCounter* counter, uint32_t now_ms) {
  counter->frames = 0;
  counter->last_update_ms = now_ms;
  counter->rate = 0;
}

bool CountFrame(FrameRateCounter* counter, uint32_t now_ms) {
  ++counter->frames;
  // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to 0x300
  // is 1024 ms.
  const uint32_t elapsed = now_ms - counter->last_update_ms;
  if (elapsed < 1000) return false;
  // Dividing by the real elapsed time keeps late updates correct: 90 frames in 1500 ms give 60.
  counter->rate = counter->frames * 1000.0 / elapsed;
  counter->frames = 0;
  counter->last_update_ms = now_ms;
  return true;
}

}  // namespace orv
