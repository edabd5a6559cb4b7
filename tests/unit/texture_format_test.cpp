// The texture decoder against a reference written here from the hardware's rules: per-format
// channel formulas, a bit-by-bit swizzle, and an S3TC block decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "texture/texture_format.h"

namespace {

using namespace orv;

using Bytes = std::vector<uint8_t>;

// The explicit cast lets 64-bit totals stand in the braced rows of size_t fields further down,
// where a build with a 32-bit size_t would reject an implicit narrowing.
size_t Size(uint64_t v) {
  return static_cast<size_t>(v);
}

// --- Reference ---

struct RefFormat {
  uint32_t code;
  const char* name;
  // Bits per source pixel. For the DXT rows the value is only an average over a block and takes no
  // part in a computation, because block sizes are worked out separately.
  uint32_t bits;
  bool linear;
};

// This list is also the full set of codes the decoder may accept: another test walks all 256 codes
// and expects a refusal for those absent here. A new uncompressed format needs a row here and a
// case in RefPixel.
constexpr RefFormat kRefFormats[] = {
    {0x00, "L8", 8, false},           {0x01, "AL8", 8, false},
    {0x02, "A1R5G5B5", 16, false},    {0x03, "X1R5G5B5", 16, false},
    {0x04, "A4R4G4B4", 16, false},    {0x05, "R5G6B5", 16, false},
    {0x06, "A8R8G8B8", 32, false},    {0x07, "X8R8G8B8", 32, false},
    {0x0B, "P8", 8, false},           {0x0C, "DXT1", 4, false},
    {0x0E, "DXT3", 8, false},         {0x0F, "DXT5", 8, false},
    {0x10, "LIN_A1R5G5B5", 16, true}, {0x11, "LIN_R5G6B5", 16, true},
    {0x12, "LIN_A8R8G8B8", 32, true}, {0x13, "LIN_L8", 8, true},
    {0x19, "A8", 8, false},           {0x1A, "A8L8", 16, false},
    {0x1B, "LIN_AL8", 8, true},       {0x1C, "LIN_X1R5G5B5", 16, true},
    {0x1D, "LIN_A4R4G4B4", 16, true}, {0x1E, "LIN_X8R8G8B8", 32, true},
    {0x1F, "LIN_A8", 8, true},        {0x20, "LIN_A8L8", 16, true},
    {0x27, "L6V5U5", 16, false},      {0x28, "V8U8", 16, false},
    {0x32, "L16", 16, false},         {0x35, "LIN_L16", 16, true},
    {0x37, "LIN_L6V5U5", 16, true},   {0x38, "R5G5B5A1", 16, false},
    {0x39, "R4G4B4A4", 16, false},    {0x3A, "A8B8G8R8", 32, false},
    {0x3B, "B8G8R8A8", 32, false},    {0x3C, "R8G8B8A8", 32, false},
    {0x3D, "LIN_R5G5B5A1", 16, true}, {0x3E, "LIN_R4G4B4A4", 16, true},
    {0x3F, "LIN_A8B8G8R8", 32, true}, {0x40, "LIN_B8G8R8A8", 32, true},
    {0x41, "LIN_R8G8B8A8", 32, true},
};

bool IsDxt(uint32_t code) {
  return code == 0x0C || code == 0x0E || code == 0x0F;
}
bool IsV8U8(uint32_t code) {
  return code == 0x28;
}
// V8U8 keeps its two signed bytes; the other formats, L6V5U5 among them, widen to four bytes per
// pixel.
uint32_t OutputBytes(uint32_t code) {
  return IsV8U8(code) ? 2 : 4;
}

// Tests for nonzero rather than for 1, so a bit need not be shifted down to the lowest place
// first.
uint8_t E1(uint32_t v) {
  return v ? 255 : 0;
}
// Multiplying by 17 puts the nibble in both halves of the byte, so 0 maps to 0 and 15 to 255; 2
// becomes 0x22, which is 34.
uint8_t E4(uint32_t v) {
  return static_cast<uint8_t>(v * 17);
}
// The top bits are repeated in the low places so that full scale reaches 255: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132. A plain shift would stop at 248.
uint8_t E5(uint32_t v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}
// The same widening for six bits, with two bits repeated: 63 gives 252 | 3 = 255.
uint8_t E6(uint32_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
uint8_t B(uint32_t v) {
  return static_cast<uint8_t>(v);
}

// Masks the field itself, so callers may pass a value with higher bits still set. The field is
// two's complement, -16 to 15, and its magnitude is scaled by 254/32 with rounding, which treats
// both signs alike: -16 gives 4080 / 32 = 127, hence -127; 15 gives 3826 / 32 = 119; 1 gives 270 /
// 32 = 8.
int8_t Signed5(uint32_t field) {
  int v = static_cast<int>(field & 31);
  if (v >= 16) v -= 32;
  const int m = ((v < 0 ? -v : v) * 254 + 16) / 32;
  return static_cast<int8_t>(v < 0 ? -m : m);
}

// The output bytes of one pixel value of a non-compressed format.
Bytes RefPixel(uint32_t code, uint32_t v, const Bytes& palette) {
  // The value v was read low byte first, so B(v) is the first byte in memory. Colour results are
  // listed in the order R, G, B, A, whatever order the source has.
  switch (code) {
    case 0x00:
    case 0x13:
      return {B(v), B(v), B(v), 255};
    case 0x01:
    case 0x1B:
      return {B(v), B(v), B(v), B(v)};
    case 0x02:
    case 0x10:
      // No mask is needed on the alpha bit: a 16-bit pixel was read from two bytes, so v >> 15 is
      // 0 or 1.
      return {E5((v >> 10) & 31), E5((v >> 5) & 31), E5(v & 31), E1(v >> 15)};
    case 0x03:
    case 0x1C:
      return {E5((v >> 10) & 31), E5((v >> 5) & 31), E5(v & 31), 255};
    case 0x04:
    case 0x1D:
      return {E4((v >> 8) & 15), E4((v >> 4) & 15), E4(v & 15), E4(v >> 12)};
    case 0x05:
    case 0x11:
      return {E5(v >> 11), E6((v >> 5) & 63), E5(v & 31), 255};
    case 0x06:
    case 0x12:
      return {B(v >> 16), B(v >> 8), B(v), B(v >> 24)};
    case 0x07:
    case 0x1E:
      return {B(v >> 16), B(v >> 8), B(v), 255};
    case 0x0B:
      // An entry counts only if all four of its bytes lie in the palette. With 100 entries, index
      // 99 needs 400 bytes and is read, while index 100 needs 404 and yields transparent black.
      if (v * 4 + 4 > palette.size()) return {0, 0, 0, 0};
      // Palette entries lie in memory as B, G, R, A, so the first and third bytes trade places.
      return {palette[v * 4 + 2], palette[v * 4 + 1], palette[v * 4], palette[v * 4 + 3]};
    case 0x19:
    case 0x1F:
      return {255, 255, 255, B(v)};
    case 0x1A:
    case 0x20:
      return {B(v), B(v), B(v), B(v >> 8)};
    case 0x27:
    case 0x37:
      // U is the low five bits, V the next five and L the top six. L is unsigned but goes into a
      // signed byte, so 63 maps to 16065 / 126 = 127 and 1 to 317 / 126 = 2. The fixed 127 in the
      // fourth place is full scale for a signed byte.
      return {B(Signed5(v)), B(Signed5(v >> 5)), B(((v >> 10) * 254 + 63) / 126), 127};
    case 0x28:
      return {B(v), B(v >> 8)};
    case 0x32:
    case 0x35:
      // Only the high byte of the 16-bit luminance survives; the low byte is dropped without
      // rounding, so 0xABCD gives 0xAB.
      return {B(v >> 8), B(v >> 8), B(v >> 8), 255};
    case 0x38:
    case 0x3D:
      return {E5(v >> 11), E5((v >> 6) & 31), E5((v >> 1) & 31), E1(v & 1)};
    case 0x39:
    case 0x3E:
      return {E4(v >> 12), E4((v >> 8) & 15), E4((v >> 4) & 15), E4(v & 15)};
    case 0x3A:
    case 0x3F:
      return {B(v), B(v >> 8), B(v >> 16), B(v >> 24)};
    case 0x3B:
    case 0x40:
      return {B(v >> 8), B(v >> 16), B(v >> 24), B(v)};
    case 0x3C:
    case 0x41:
      return {B(v >> 24), B(v >> 16), B(v >> 8), B(v)};
  }
  // A nonfatal failure is used because the fatal macros need a function that returns void. The
  // caller goes on with a four-byte pixel.
  ADD_FAILURE() << "no reference for format " << code;
  return {0, 0, 0, 0};
}

// Finds the smallest n with 2^n at least v. This is exact for powers of two, which is what the
// swizzled sizes are, and gives 0 for 1.
uint32_t Log2(uint32_t v) {
  uint32_t n = 0;
  while ((1u << n) < v) ++n;
  return n;
}

// Bit i of x then bit i of y, for i from 0, each side only while it has bits.
uint32_t RefSwizzle(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t x_bits = Log2(w), y_bits = Log2(h);
  uint32_t address = 0, out_bit = 0;
  // The loop runs to the longer side's bit count. Once the shorter side has no bits left, out_bit
  // advances for the other alone, so the remaining bits follow without gaps. For 8x2 and pixel (5,
  // 1), x0 goes to bit 0, y0 to bit 1, x1 to bit 2 and x2 to bit 3: 1 | 2 | 8 = 11.
  for (uint32_t i = 0; i < x_bits || i < y_bits; ++i) {
    if (i < x_bits) address |= ((x >> i) & 1) << out_bit++;
    if (i < y_bits) address |= ((y >> i) & 1) << out_bit++;
  }
  return address;
}

// Assembles up to four bytes, low byte first, so the result depends on neither the host's byte
// order nor the alignment of p. Widening each byte before the shift keeps a high top byte out of
// the sign bit of an int.
uint32_t Le(const uint8_t* p, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// One pixel (px, py) of a DXT block.
Bytes RefDxtPixel(uint32_t code, const uint8_t* block, uint32_t px, uint32_t py) {
  // Pixels are numbered 0 to 15 along the rows of the block; the colour and alpha indices are
  // packed in this order.
  const uint32_t n = py * 4 + px;
  // DXT3 and DXT5 blocks start with eight bytes of alpha, and the colour half follows; a DXT1
  // block is the colour half alone.
  const uint8_t* colour = code == 0x0C ? block : block + 8;
  const uint32_t c0 = Le(colour, 2), c1 = Le(colour + 2, 2);
  // Two bits per pixel with pixel 0 lowest: an index byte of 0xE4, binary 11100100, gives 0, 1, 2,
  // 3 for the first row.
  const uint32_t index = (Le(colour + 4, 4) >> (2 * n)) & 3;
  const uint32_t r[2] = {E5(c0 >> 11), E5(c1 >> 11)};
  const uint32_t g[2] = {E6((c0 >> 5) & 63), E6((c1 >> 5) & 63)};
  const uint32_t b[2] = {E5(c0 & 31), E5(c1 & 31)};
  Bytes p(4, 255);
  if (index < 2) {
    p = {B(r[index]), B(g[index]), B(b[index]), 255};
  } else if (code == 0x0C && c0 <= c1) {
    // This mode belongs to DXT1 alone and is chosen by comparing the raw 16-bit endpoints, not the
    // expanded channels; equal endpoints select it too. Index 2 is the truncated mean, so 255 and
    // 0 give 127, and index 3 is transparent black.
    if (index == 2)
      p = {B((r[0] + r[1]) / 2), B((g[0] + g[1]) / 2), B((b[0] + b[1]) / 2), 255};
    else
      p = {0, 0, 0, 0};
  } else {
    // Index 2 leans towards the first endpoint and index 3 towards the second. Red values 255 and
    // 0 give 510 / 3 = 170 and then 255 / 3 = 85.
    const uint32_t near = index == 2 ? 0 : 1;  // the endpoint weighted twice
    p = {B((2 * r[near] + r[1 - near]) / 3), B((2 * g[near] + g[1 - near]) / 3),
         B((2 * b[near] + b[1 - near]) / 3), 255};
  }
  if (code == 0x0E) {
    // Each byte holds two pixels' alpha, the earlier pixel in the low nibble, and 17 widens 0 to
    // 15 into 0 to 255. Pixel 2 therefore reads the low half of byte 1.
    p[3] = B(((block[n / 2] >> ((n % 2) * 4)) & 15) * 17);
  } else if (code == 0x0F) {
    const uint32_t a0 = block[0], a1 = block[1];
    // The 3-bit indices start after the two endpoint bytes, at bit 16. They can cross a byte edge,
    // as pixel 2 does with bits 22 to 24, so they are gathered one bit at a time; pixel 15 ends at
    // bit 63, the last of the alpha half.
    uint32_t bit = 16 + 3 * n, ai = 0;
    for (uint32_t k = 0; k < 3; ++k, ++bit) ai |= ((block[bit / 8] >> (bit % 8)) & 1) << k;
    uint32_t a;
    // Index 1 needs a branch of its own, since the weights below would give it a0 again. With 200
    // and 60 there are eight alphas, and index 2 is (6 * 200 + 60) / 7 = 180. With 50 and 100
    // there are six, index 2 is (4 * 50 + 100) / 5 = 60, and indices 6 and 7 are fixed at 0 and
    // 255.
    if (ai == 0)
      a = a0;
    else if (ai == 1)
      a = a1;
    else if (a0 > a1)
      a = ((8 - ai) * a0 + (ai - 1) * a1) / 7;
    else if (ai <= 5)
      a = ((6 - ai) * a0 + (ai - 1) * a1) / 5;
    else
      a = ai == 6 ? 0 : 255;
    p[3] = B(a);
  }
  return p;
}

// The same seed gives the same bytes in every run, so a failure can be repeated. The unsigned
// arithmetic wraps by design, and the top byte is taken because the low bits of such a generator
// repeat after short periods.
Bytes Noise(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t s = seed * 2654435761u + 12345;
  for (auto& b : out) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return out;
}

// The fields are not masked, so a level count or logarithm above 15 would spill into its
// neighbour. A8R8G8B8 at 4x4 with one level is 0x02210621: code 0x06 in bits 8 to 15, then 1 level
// and the logarithms 2 and 2.
uint32_t FormatWord(uint32_t code, uint32_t log_w, uint32_t log_h, uint32_t levels, bool cube) {
  return 1u /* DMA A */ | (cube ? 4u : 0u) | (2u << 4) | (code << 8) | (levels << 16) |
         (log_w << 20) | (log_h << 24);
}
// Size and pitch are absent here because linear textures take them from the rect and control
// words.
uint32_t LinearFormatWord(uint32_t code) {
  return (2u << 4) | (code << 8);
}

// A texture as the test sees it: where each level lies and what it should convert to.
struct RefLevel {
  uint32_t w, h;
  // Offsets count from the start of the level's own face, not from the start of the texture.
  uint64_t src_offset, src_size, dst_offset, dst_size;
};
struct RefLayout {
  std::vector<RefLevel> levels;
  uint32_t faces;
  // The distance from one face to the next; the source distance includes any padding.
  uint64_t src_face, dst_face;
};

RefLayout RefLayoutOf(const RefFormat& f, uint32_t w, uint32_t h, uint32_t pitch, uint32_t levels,
                      uint32_t faces, bool keep_blocks) {
  RefLayout out{{}, faces, 0, 0};
  for (uint32_t i = 0; i < levels; ++i) {
    RefLevel l{};
    // Each side stops at 1 while the other goes on shrinking, so 32x4 runs through 16x2, 8x1, 4x1
    // and 2x1 to 1x1.
    l.w = std::max(1u, w >> i);
    l.h = std::max(1u, h >> i);
    // Compressed sides round up to whole blocks, so levels of 2x2 and 1x1 each still take a full
    // block.
    if (IsDxt(f.code))
      l.src_size = uint64_t{(l.w + 3) / 4} * ((l.h + 3) / 4) * (f.code == 0x0C ? 8 : 16);
    else if (f.linear)
      l.src_size = uint64_t{pitch} * l.h;
    else
      l.src_size = uint64_t{l.w} * l.h * f.bits / 8;
    // Kept blocks are copied through, so their size is the source size; decoded levels lose the
    // pitch padding and any partial-block excess.
    l.dst_size =
        IsDxt(f.code) && keep_blocks ? l.src_size : uint64_t{l.w} * l.h * OutputBytes(f.code);
    // The running face sizes are read before this level is added to them, which packs the levels
    // with no gap.
    l.src_offset = out.src_face;
    l.dst_offset = out.dst_face;
    out.src_face += l.src_size;
    out.dst_face += l.dst_size;
    out.levels.push_back(l);
  }
  // Cube faces start at multiples of 128 bytes in the source only. It must follow the loop, since
  // it pads the whole face and not each level: 160 bytes become 256, while the destination face
  // stays tightly packed.
  if (faces == 6) out.src_face = (out.src_face + 127) / 128 * 128;
  return out;
}

Bytes RefConvert(const RefFormat& f, const RefLayout& layout, uint32_t pitch, const Bytes& src,
                 const Bytes& palette, bool keep_blocks) {
  // Appending by face, level, row and pixel produces the tight destination order directly, so the
  // destination offsets are not consulted here and ExpectLayout has to check them.
  Bytes out;
  for (uint32_t face = 0; face < layout.faces; ++face) {
    for (const RefLevel& l : layout.levels) {
      const uint8_t* level = src.data() + face * layout.src_face + l.src_offset;
      if (IsDxt(f.code) && keep_blocks) {
        out.insert(out.end(), level, level + l.src_size);
        continue;
      }
      for (uint32_t y = 0; y < l.h; ++y) {
        for (uint32_t x = 0; x < l.w; ++x) {
          Bytes px;
          if (IsDxt(f.code)) {
            // Blocks per row are rounded up in the same way as the level size, otherwise rows of
            // blocks would overlap in narrow levels. In an 8-wide level, pixel (5, 4) lies in
            // block 1 * 2 + 1 = 3.
            const uint32_t block = (y / 4) * ((l.w + 3) / 4) + x / 4;
            px = RefDxtPixel(f.code, level + block * (f.code == 0x0C ? 8 : 16), x % 4, y % 4);
          } else {
            const uint32_t bytes = f.bits / 8;
            // The pitch is already in bytes and may exceed the row, whereas the swizzled address
            // counts pixels and has to be scaled.
            const uint64_t at = f.linear ? uint64_t{y} * pitch + x * bytes
                                         : uint64_t{RefSwizzle(x, y, l.w, l.h)} * bytes;
            px = RefPixel(f.code, Le(level + at, bytes), palette);
          }
          out.insert(out.end(), px.begin(), px.end());
        }
      }
    }
  }
  return out;
}

void ExpectLayout(const TextureDescription& d, const RefLayout& layout) {
  // Fatal, because the loop below indexes the description by the reference's level count. It ends
  // only this helper; the calling test carries on.
  ASSERT_EQ(d.levels, layout.levels.size());
  for (size_t i = 0; i < layout.levels.size(); ++i) {
    const RefLevel& r = layout.levels[i];
    const TextureLevel& l = d.level[i];
    EXPECT_EQ(l.width, r.w) << "level " << i;
    EXPECT_EQ(l.height, r.h) << "level " << i;
    EXPECT_EQ(l.source_offset, r.src_offset) << "level " << i;
    EXPECT_EQ(l.source_size, r.src_size) << "level " << i;
    EXPECT_EQ(l.dest_offset, r.dst_offset) << "level " << i;
    EXPECT_EQ(l.dest_size, r.dst_size) << "level " << i;
  }
  EXPECT_EQ(d.faces, layout.faces);
  EXPECT_EQ(d.source_face_size, layout.src_face);
  EXPECT_EQ(d.dest_face_size, layout.dst_face);
  // The total counts the padding after the last face too, so a source that stops at the last
  // level's data is too short.
  EXPECT_EQ(d.source_total, layout.src_face * layout.faces);
  EXPECT_EQ(d.dest_total, layout.dst_face * layout.faces);
}

// Converts into a buffer with guard bytes after the texture, which must stay untouched.
int ConvertGuarded(const Bytes& src, const Bytes* palette, const TextureDescription& d,
                   Bytes* out) {
  constexpr size_t kGuard = 64;
  Bytes dest(d.dest_total + kGuard, 0xA5);
  // The size passed leaves out the guard bytes, so the converter is told the exact limit it must
  // keep to.
  const int rc = ConvertTexture(src.data(), src.size(), palette ? palette->data() : nullptr,
                                palette ? palette->size() : 0, &d, dest.data(), d.dest_total);
  for (size_t i = d.dest_total; i < dest.size(); ++i)
    EXPECT_EQ(dest[i], 0xA5) << "written past the destination at " << i;
  // Drops the guard so that callers can compare whole buffers with the expected bytes.
  dest.resize(d.dest_total);
  *out = dest;
  return rc;
}

// --- Every format against the reference ---

struct SwizzledShape {
  // The field is the raw count put in the format word. The expected count is at least 1 and at
  // most the number of halvings of the longer side plus one.
  uint32_t log_w, log_h, levels_field;
  bool cube;
  uint32_t expected_levels;
};

constexpr SwizzledShape kSwizzledShapes[] = {
    {0, 3, 1, false, 1},  // 1x8: all address bits belong to y
    {3, 0, 4, false, 4},  // 8x1 down to 1x1
    {2, 1, 3, false, 3},  // 4x2, 2x1, 1x1
    {1, 1, 2, false, 2},  // 2x2 and 1x1: partial DXT blocks
    {4, 4, 5, false, 5},  // 16x16 full chain
    {5, 2, 9, false, 6},  // 32x4, level field above the chain's length
    {3, 3, 4, true, 4},   // 8x8 cube map down to 1x1
    {0, 0, 0, false, 1},  // level field 0 still gives one level
};

struct LinearShape {
  // Padding bytes after each row. Being in bytes, it can make a pitch that is no multiple of the
  // pixel size: 5 pixels of 32 bits plus 3 give 23.
  uint32_t w, h, extra_pitch;
};

constexpr LinearShape kLinearShapes[] = {
    {1, 8, 0},
    {8, 1, 0},
    {5, 3, 3},
    {3, 7, 16},
};

Bytes Palette(size_t entries, uint32_t seed) {
  return Noise(entries * 4, seed);
}

TEST(TextureFormat, EveryFormatMatchesTheReferenceOnSwizzledAndLinearImages) {
  const Bytes palette = Palette(100, 7);  // random indices past 99 read as transparent black
  // Raised for each checked image, so no two conversions share a seed and leftover results from
  // one could not pass for another.
  uint32_t seed = 1;
  for (const RefFormat& f : kRefFormats) {
    for (bool s3tc : {false, true}) {
      if (s3tc && !IsDxt(f.code)) continue;
      // A fatal assertion inside the lambda leaves only the lambda, so one broken shape does not
      // hide the results of the others.
      auto check = [&](uint32_t fw, uint32_t c1, uint32_t rect, const RefLayout& layout,
                       uint32_t pitch) {
        SCOPED_TRACE(testing::Message() << f.name << " format word 0x" << std::hex << fw
                                        << " rect 0x" << rect << " s3tc " << s3tc);
        TextureDescription d;
        ASSERT_EQ(DecodeTexture(fw, c1, rect, s3tc, &d), 0);
        EXPECT_STREQ(d.name, f.name);
        EXPECT_EQ(d.format, f.code);
        EXPECT_EQ(d.linear, f.linear);
        EXPECT_EQ(d.compressed, IsDxt(f.code));
        EXPECT_EQ(d.swizzled, !f.linear && !IsDxt(f.code));
        EXPECT_EQ(d.upload_compressed, s3tc);
        ExpectLayout(d, layout);
        const Bytes src = Noise(layout.src_face * layout.faces, seed++);
        Bytes out;
        ASSERT_EQ(ConvertGuarded(src, &palette, d, &out), 0);
        EXPECT_EQ(out, RefConvert(f, layout, pitch, src, palette, s3tc));
      };
      if (f.linear) {
        for (const LinearShape& s : kLinearShapes) {
          // The smallest legal pitch plus the shape's padding; the noise fills the padding as
          // well, so a converter that ignored the pitch would give different pixels.
          const uint32_t pitch = s.w * f.bits / 8 + s.extra_pitch;
          check(LinearFormatWord(f.code), pitch << 16, (s.w << 16) | s.h,
                RefLayoutOf(f, s.w, s.h, pitch, 1, 1, s3tc), pitch);
        }
        continue;
      }
      for (const SwizzledShape& s : kSwizzledShapes) {
        // Control and rect words are 0 because the size of a swizzled or compressed texture is in
        // the format word itself.
        check(FormatWord(f.code, s.log_w, s.log_h, s.levels_field, s.cube), 0, 0,
              RefLayoutOf(f, 1u << s.log_w, 1u << s.log_h, 0, s.expected_levels, s.cube ? 6 : 1,
                          s3tc),
              0);
      }
    }
  }
}

TEST(TextureFormat, TheTableHoldsExactlyTheConvertibleCodes) {
  for (uint32_t code = 0; code < 256; ++code) {
    bool known = false;
    for (const RefFormat& f : kRefFormats) known |= f.code == code;
    const TextureFormat* found = FindTextureFormat(code);
    EXPECT_EQ(found != nullptr, known) << "code 0x" << std::hex << code;
    TextureDescription d;
    // The arguments satisfy both kinds at once: logarithms for 4x4 and also a 4x4 rect with a
    // pitch of 64, above the 16 bytes a row can need. A refusal can then only come from the code.
    const int rc =
        DecodeTexture(FormatWord(code, 2, 2, 1, false), 64u << 16, (4u << 16) | 4, false, &d);
    EXPECT_EQ(rc, known ? 0 : -2) << "code 0x" << std::hex << code;
  }
}

// --- Swizzle ---

TEST(TextureFormat, SwizzledAndLinearCopiesOfAnImageConvertAlike) {
  const uint32_t sizes[][2] = {{1, 1}, {1, 8}, {8, 1}, {4, 2}, {2, 4}, {16, 4}, {2, 64}, {32, 32}};
  for (const auto& size : sizes) {
    const uint32_t w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Bytes linear = Noise(size_t{w} * h * 4, w * 131 + h);
    Bytes swizzled(linear.size());
    // Distinct pixels have distinct swizzled addresses, so this fills the whole buffer with a
    // rearranged copy of the linear image.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        std::memcpy(&swizzled[RefSwizzle(x, y, w, h) * 4], &linear[(y * w + x) * 4], 4);
    TextureDescription ds, dl;
    // Codes 0x06 and 0x12 share one channel order and differ in storage alone, so equal outputs
    // test the addressing without relying on RefPixel.
    ASSERT_EQ(DecodeTexture(FormatWord(0x06, Log2(w), Log2(h), 1, false), 0, 0, false, &ds), 0);
    ASSERT_EQ(DecodeTexture(LinearFormatWord(0x12), (w * 4) << 16, (w << 16) | h, false, &dl), 0);
    Bytes from_swizzled, from_linear;
    ASSERT_EQ(ConvertGuarded(swizzled, nullptr, ds, &from_swizzled), 0);
    ASSERT_EQ(ConvertGuarded(linear, nullptr, dl, &from_linear), 0);
    EXPECT_EQ(from_swizzled, from_linear);
  }
}

// Pixel (x, y) of a swizzled A8R8G8B8 level of w x h reads from the given byte address.
struct SwizzleCase {
  uint32_t log_w, log_h, x, y, address;
};

TEST(TextureFormat, SwizzledPixelsComeFromTheirInterleavedAddress) {
  // In the first row, x = 3 and y = 1 set x0, y0 and x1, which are address bits 0, 1 and 2: pixel
  // 7, byte 28.
  const SwizzleCase cases[] = {
      {2, 1, 3, 1, 28},               // 4x2: x bits 0 and 2, y bit 1
      {0, 3, 0, 5, 20},               // 1x8 is stored linearly
      {3, 0, 6, 0, 24},               // 8x1 as well
      {2, 2, 1, 2, (1 | 8) * 4},      // square: x0 y0 x1 y1
      {3, 1, 5, 1, (1 | 2 | 8) * 4},  // 8x2: x0 y0 x1 x2
  };
  for (const SwizzleCase& c : cases) {
    const uint32_t w = 1u << c.log_w, h = 1u << c.log_h;
    // All other bytes are zero, so reading a wrong address shows up as missing colour instead of a
    // plausible value.
    Bytes src(size_t{w} * h * 4, 0);
    src[c.address] = 0x11;  // B
    src[c.address + 1] = 0x22;
    src[c.address + 2] = 0x33;
    src[c.address + 3] = 0x44;
    TextureDescription d;
    ASSERT_EQ(DecodeTexture(FormatWord(0x06, c.log_w, c.log_h, 1, false), 0, 0, false, &d), 0);
    Bytes out;
    ASSERT_EQ(ConvertGuarded(src, nullptr, d, &out), 0);
    // The output is row by row whatever the source order, so the expected position uses plain y *
    // w + x.
    const size_t at = (size_t{c.y} * w + c.x) * 4;
    EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 4), (Bytes{0x33, 0x22, 0x11, 0x44}))
        << w << "x" << h << " pixel " << c.x << "," << c.y;
  }
}

// --- Single pixels with known answers ---

struct PixelCase {
  const char* what;
  uint32_t code;
  // Bytes in memory order, low byte first: {0x34, 0x12} is the value 0x1234, whose nibbles 1, 2,
  // 3, 4 become alpha 17 and colours 34, 51, 68.
  Bytes pixel;
  // 0 means that no palette is passed at all, not an empty one.
  size_t palette_entries;
  Bytes expected;
};

TEST(TextureFormat, SinglePixelsConvertToKnownColours) {
  const PixelCase cases[] = {
      {"R5G6B5 red", 0x05, {0x00, 0xF8}, 0, {255, 0, 0, 255}},
      {"R5G6B5 five bits 10000", 0x05, {0x00, 0x80}, 0, {132, 0, 0, 255}},
      {"A1R5G5B5 alpha only", 0x02, {0x00, 0x80}, 0, {0, 0, 0, 255}},
      {"X1R5G5B5 ignores bit 15", 0x03, {0x00, 0x80}, 0, {0, 0, 0, 255}},
      {"A4R4G4B4", 0x04, {0x34, 0x12}, 0, {34, 51, 68, 17}},
      {"A8", 0x19, {0x80}, 0, {255, 255, 255, 128}},
      {"L16 keeps the top byte", 0x32, {0xCD, 0xAB}, 0, {0xAB, 0xAB, 0xAB, 255}},
      {"R5G5B5A1", 0x38, {0x01, 0x00}, 0, {0, 0, 0, 255}},
      {"R8G8B8A8", 0x3C, {0x44, 0x33, 0x22, 0x11}, 0, {0x11, 0x22, 0x33, 0x44}},
      {"P8 past a 32-entry palette", 0x0B, {40}, 32, {0, 0, 0, 0}},
      {"P8 last of 32 entries, B G R A", 0x0B, {31}, 32, {3, 2, 1, 4}},
      {"V8U8 keeps U then V", 0x28, {0x81, 0x7F}, 0, {0x81, 0x7F}},
      {"L6V5U5 extremes", 0x27, {0x0F, 0xFE}, 0, {119, B(-127), 127, 127}},
      {"L6V5U5 small", 0x27, {0x21, 0x04}, 0, {8, 8, 2, 127}},
  };
  for (const PixelCase& c : cases) {
    // Only the last entry is nonzero, and its four bytes differ, so both a wrong index and a wrong
    // channel order would be noticed.
    Bytes palette(c.palette_entries * 4, 0);
    if (c.palette_entries > 0) {
      const size_t last = (c.palette_entries - 1) * 4;
      palette[last] = 1, palette[last + 1] = 2, palette[last + 2] = 3, palette[last + 3] = 4;
    }
    TextureDescription d;
    // Both logarithms are 0, giving a 1x1 texture where swizzling and level offsets cannot affect
    // the result.
    ASSERT_EQ(DecodeTexture(FormatWord(c.code, 0, 0, 1, false), 0, 0, false, &d), 0) << c.what;
    Bytes out;
    ASSERT_EQ(ConvertGuarded(c.pixel, c.palette_entries ? &palette : nullptr, d, &out), 0)
        << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(TextureFormat, S3tcBlocksGiveTheirInterpolatedColoursAndAlphas) {
  struct Case {
    const char* what;
    uint32_t code;
    Bytes block;
    // The alpha bytes are read low byte first in groups of three bits. 0x88, 0x0E form 0x0E88,
    // giving 0, 1, 2, 7, and 0xAA, 0x0F form 0x0FAA, giving 2, 5, 6, 7.
    Bytes first_four_pixels;
  };
  // Indices 0, 1, 2, 3 for pixels 0 to 3.
  const Case cases[] = {
      {"four colours: red over blue",
       0x0C,
       {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0},
       {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}},
      {"three colours and transparent: blue under red",
       0x0C,
       {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0},
       {0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0}},
      {"equal endpoints are the three-colour mode",
       0x0C,
       {0xE0, 0x07, 0xE0, 0x07, 0xE4, 0, 0, 0},
       {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0}},
      {"DXT3 never uses three colours; alphas 0, 15, 8, 1",
       0x0E,
       {0xF0, 0x18, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0},
       {0, 0, 255, 0, 255, 0, 0, 255, 85, 0, 170, 136, 170, 0, 85, 17}},
      {"DXT5 eight alphas: indices 0, 1, 2, 7",
       0x0F,
       {200, 60, 0x88, 0x0E, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0},
       {255, 0, 0, 200, 255, 0, 0, 60, 255, 0, 0, 180, 255, 0, 0, 80}},
      {"DXT5 six alphas with 0 and 255: indices 2, 5, 6, 7",
       0x0F,
       {50, 100, 0xAA, 0x0F, 0x00, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0},
       {255, 0, 0, 60, 255, 0, 0, 90, 255, 0, 0, 0, 255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    TextureDescription d;
    // A 4x1 level still occupies one whole block, so the source is exactly the case's 8 or 16
    // bytes.
    ASSERT_EQ(DecodeTexture(FormatWord(c.code, 2, 0, 1, false), 0, 0, false, &d), 0) << c.what;
    Bytes out;
    ASSERT_EQ(ConvertGuarded(c.block, nullptr, d, &out), 0) << c.what;
    EXPECT_EQ(out, c.first_four_pixels) << c.what;  // a 4x1 level keeps only the first row
  }
}

// --- Layout ---

TEST(TextureFormat, LayoutsOfTheHardwaresEdgeCases) {
  TextureDescription d;
  // The field asks for 15 levels, but 256 halves only eight times before reaching 1, which leaves
  // 9.
  ASSERT_EQ(DecodeTexture(FormatWord(0x06, 8, 8, 15, false), 0, 0, false, &d), 0);
  EXPECT_EQ(d.levels, 9u);
  EXPECT_EQ(d.level[8].width, 1u);

  // A 16x16 DXT1 level has 16 blocks of 8 bytes, the 8x8 level has 4; their 160 bytes are padded
  // to 256 for each face.
  ASSERT_EQ(DecodeTexture(FormatWord(0x0C, 4, 4, 2, true), 0, 0, false, &d), 0);
  EXPECT_EQ(d.faces, 6u);
  EXPECT_EQ(d.level[0].source_size, 128u);
  EXPECT_EQ(d.level[1].source_size, 32u);
  EXPECT_EQ(d.source_face_size, 256u);
  EXPECT_EQ(d.source_total, 6u * 256u);
  EXPECT_EQ(d.dest_face_size, (256u + 64u) * 4u);

  ASSERT_EQ(DecodeTexture(FormatWord(0x0C, 4, 4, 2, true), 0, 0, true, &d), 0);
  EXPECT_EQ(d.dest_face_size, 160u);  // blocks kept: no rounding in the destination

  // 640 is exactly 160 pixels of 4 bytes, the smallest pitch that holds a row.
  ASSERT_EQ(DecodeTexture(LinearFormatWord(0x12), 640u << 16, (160u << 16) | 90, false, &d), 0);
  EXPECT_EQ(d.pitch, 640u);
  EXPECT_EQ(d.levels, 1u);
  EXPECT_EQ(d.source_total, 640u * 90u);
  EXPECT_EQ(d.dest_total, 160u * 90u * 4u);
}

TEST(TextureFormat, OpenGlFormatsFollowTheKind) {
  struct Case {
    uint32_t code;
    bool s3tc;
    uint32_t internal, format, type;
  };
  // The s3tc flag matters only for DXT codes: P8 with the flag set expects the same values as
  // plain RGBA, and 0x0F appears with both settings. Kept blocks expect 0 for format and type, and
  // the two signed formats share a type different from the unsigned one.
  const Case cases[] = {
      {0x06, false, 0x8058, 0x1908, 0x1401},
      {0x0B, true, 0x8058, 0x1908, 0x1401},
      {0x28, false, 0x8F95, 0x8227, 0x1400},
      {0x27, false, 0x8F97, 0x1908, 0x1400},
      {0x0C, true, 0x83F1, 0, 0},
      {0x0E, true, 0x83F2, 0, 0},
      {0x0F, true, 0x83F3, 0, 0},
      {0x0F, false, 0x8058, 0x1908, 0x1401},
  };
  for (const Case& c : cases) {
    TextureDescription d;
    ASSERT_EQ(DecodeTexture(FormatWord(c.code, 3, 3, 1, false), 0, 0, c.s3tc, &d), 0);
    EXPECT_EQ(d.gl_internal_format, c.internal) << std::hex << c.code;
    EXPECT_EQ(d.gl_format, c.format) << std::hex << c.code;
    EXPECT_EQ(d.gl_type, c.type) << std::hex << c.code;
  }
}

// --- Hostile input ---

TEST(TextureFormat, HostileWordsAreRefusedWithTheirError) {
  struct Case {
    const char* what;
    uint32_t format, control1, rect;
    int expected;
  };
  // The dimension count sits at bit 4 and is 2, so adding or subtracting one unit there changes
  // nothing else.
  const uint32_t dims3 = FormatWord(0x06, 2, 2, 1, false) + (1u << 4);
  // Rows sit on both sides of the limits: 4096 passes and 8192 fails, and a 4097-wide row gets a
  // pitch large enough that only the width can be at fault. A pitch of 63 is one byte below 16
  // pixels of 4. With every bit set, the unknown code decides the error, not the dimensions.
  const Case cases[] = {
      {"three dimensions", dims3, 0, 0, -3},
      {"one dimension", FormatWord(0x06, 2, 2, 1, false) - (1u << 4), 0, 0, -3},
      {"8192 wide", FormatWord(0x06, 13, 0, 1, false), 0, 0, -3},
      {"32768 high", FormatWord(0x0C, 2, 15, 1, false), 0, 0, -3},
      {"4096 square", FormatWord(0x0B, 12, 12, 15, false), 0, 0, 0},
      {"cube map not square", FormatWord(0x06, 3, 2, 1, true), 0, 0, -3},
      {"linear cube map", LinearFormatWord(0x12) | 4, 64u << 16, (16u << 16) | 16, -3},
      {"linear width 0", LinearFormatWord(0x12), 64u << 16, 16, -3},
      {"linear height 0", LinearFormatWord(0x12), 64u << 16, 16u << 16, -3},
      {"linear 4097 wide", LinearFormatWord(0x13), 0xFFFFu << 16, (4097u << 16) | 1, -3},
      {"linear 65535 high", LinearFormatWord(0x13), 16u << 16, (16u << 16) | 0xFFFF, -3},
      {"pitch below a row", LinearFormatWord(0x12), 63u << 16, (16u << 16) | 16, -3},
      {"no pitch", LinearFormatWord(0x11), 0, (1u << 16) | 1, -3},
      {"depth format", FormatWord(0x2A, 2, 2, 1, false), 0, 0, -2},
      {"unused code 0x08", FormatWord(0x08, 2, 2, 1, false), 0, 0, -2},
      {"unused code 0xFF", FormatWord(0xFF, 2, 2, 1, false), 0, 0, -2},
      {"every bit set", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, -2},
  };
  for (const Case& c : cases) {
    TextureDescription d;
    EXPECT_EQ(DecodeTexture(c.format, c.control1, c.rect, false, &d), c.expected) << c.what;
  }
  // The word itself is valid, so the missing output pointer alone accounts for the error.
  EXPECT_EQ(DecodeTexture(FormatWord(0x06, 2, 2, 1, false), 0, 0, false, nullptr), -1);
}

TEST(TextureFormat, ConversionRefusesShortBuffersMissingPalettesAndForgedDescriptions) {
  TextureDescription p8, argb;
  ASSERT_EQ(DecodeTexture(FormatWord(0x0B, 3, 3, 4, true), 0, 0, false, &p8), 0);
  ASSERT_EQ(DecodeTexture(FormatWord(0x06, 3, 2, 3, false), 0, 0, false, &argb), 0);
  const Bytes palette = Palette(256, 3);
  // The 4096-byte buffers exceed what either description needs: 768 bytes in and 2040 out for the
  // P8 cube map, 168 each way for the other. Rows that pass 4096 therefore fail for the reason
  // they name, not for lack of room.
  const Bytes src = Noise(4096, 9);
  Bytes dest(4096);

  // Changes a copy, so each row starts from the same valid description and departs from it only in
  // the fields it names.
  auto forged = [&](auto change) {
    TextureDescription d = argb;
    change(d);
    return d;
  };
  struct Case {
    const char* what;
    TextureDescription d;
    const uint8_t* source;
    size_t source_size;
    const uint8_t* palette;
    size_t palette_size;
    uint8_t* dest;
    size_t dest_size;
    int expected;
  };
  // Forged rows expect a refusal even where the changed description might still fit the buffers:
  // the fields must agree with one another. The short rows pass 167 of 168 bytes to pin the exact
  // limit.
  const Case cases[] = {
      {"fits", argb, src.data(), Size(argb.source_total), nullptr, 0, dest.data(),
       Size(argb.dest_total), 0},
      {"null source", argb, nullptr, 4096, nullptr, 0, dest.data(), 4096, -1},
      {"null destination", argb, src.data(), 4096, nullptr, 0, nullptr, 4096, -1},
      {"no level", forged([](auto& d) { d.levels = 0; }), src.data(), 4096, nullptr, 0, dest.data(),
       4096, -1},
      {"unknown code", forged([](auto& d) { d.format = 0x2A; }), src.data(), 4096, nullptr, 0,
       dest.data(), 4096, -2},
      {"source one byte short", argb, src.data(), Size(argb.source_total - 1), nullptr, 0,
       dest.data(), 4096, -4},
      {"destination one byte short", argb, src.data(), 4096, nullptr, 0, dest.data(),
       Size(argb.dest_total - 1), -4},
      {"P8 without palette", p8, src.data(), 4096, nullptr, 0, dest.data(), 4096, -5},
      {"P8 with an empty palette", p8, src.data(), 4096, palette.data(), 0, dest.data(), 4096, -5},
      {"P8 with a palette", p8, src.data(), 4096, palette.data(), 1024, dest.data(), 4096, 0},
      {"level grown", forged([](auto& d) { d.level[0].width = 64; }), src.data(), 4096, nullptr, 0,
       dest.data(), 4096, -1},
      {"size grown", forged([](auto& d) { d.width = 1024, d.height = 1024; }), src.data(), 4096,
       nullptr, 0, dest.data(), 4096, -1},
      {"totals shrunk", forged([](auto& d) { d.source_total = 1, d.dest_total = 1; }), src.data(),
       4096, nullptr, 0, dest.data(), 4096, -1},
      {"faces raised", forged([](auto& d) { d.faces = 7; }), src.data(), 4096, nullptr, 0,
       dest.data(), 4096, -1},
      {"offset moved", forged([](auto& d) { d.level[1].dest_offset = 4000; }), src.data(), 4096,
       nullptr, 0, dest.data(), 4096, -1},
      {"made linear with a pitch", forged([](auto& d) { d.linear = true, d.pitch = 4000; }),
       src.data(), 4096, nullptr, 0, dest.data(), 4096, -1},
      {"blocks claimed for RGBA", forged([](auto& d) { d.upload_compressed = true; }), src.data(),
       4096, nullptr, 0, dest.data(), 4096, -1},
      {"kind switched", forged([](auto& d) { d.kind = TextureKind::kDxt5; }), src.data(), 4096,
       nullptr, 0, dest.data(), 4096, -1},
  };
  // Rows share one destination and only the return codes are compared, so their order does not
  // matter.
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertTexture(c.source, c.source_size, c.palette, c.palette_size, &c.d, c.dest,
                             c.dest_size),
              c.expected)
        << c.what;
  }
  EXPECT_EQ(ConvertTexture(src.data(), 4096, nullptr, 0, nullptr, dest.data(), 4096), -1);
}

TEST(TextureFormat, ErrorTextsAndPaletteLengths) {
  // Zero and positive codes both read as success, and negative codes below the known ones share
  // one text.
  const std::pair<int, const char*> texts[] = {
      {0, "ok"},
      {3, "ok"},
      {-1, "invalid arguments"},
      {-2, "format without conversion"},
      {-3, "unsupported dimensions"},
      {-4, "data shorter than the texture requires"},
      {-5, "P8 without a palette"},
      {-6, "unknown error"},
      {-1000, "unknown error"},
  };
  for (const auto& t : texts) EXPECT_STREQ(TextureErrorText(t.first), t.second) << t.first;

  // Bits 2 and 3 select how often 256 is halved, and the rest of the word is ignored: 0x12345672
  // has both bits clear and gives 256, while all ones gives 32.
  const std::pair<uint32_t, uint32_t> lengths[] = {
      {0x00000000, 256}, {0x00000004, 128}, {0x00000008, 64},
      {0x0000000C, 32},  {0x12345672, 256}, {0xFFFFFFFF, 32},
  };
  for (const auto& l : lengths)
    EXPECT_EQ(TexturePaletteEntries(l.first), l.second) << std::hex << l.first;
}

}  // namespace
