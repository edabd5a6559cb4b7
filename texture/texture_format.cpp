/*
 * Turns packed texture register words into a description of where each face and mip level lies,
 * then rewrites the texels in forms OpenGL can take. DecodeTexture looks up the format code in a
 * constant table and lets LayOutTexture derive sizes, offsets and GL formats. ConvertTexture
 * rebuilds that layout from the description's own basic fields, refuses a mismatch, and then walks
 * faces and levels. A level is copied as S3TC blocks, decompressed, or read pixel by pixel in
 * linear or swizzled order. The code keeps no mutable global state; the format and bit-widening
 * tables are constant.
 */
#include "texture/texture_format.h"

#include <cstring>

namespace orv {

namespace {

// A channel held in the pixel: low_bit counts from the least significant bit. The third member,
// the constant, is not read while bits is nonzero.
constexpr ChannelRule Bits(uint8_t low_bit, uint8_t bits) {
  return {low_bit, bits, 0};
}
// A channel absent from the pixel. Zero bits is the mark PlanChannel tests for, so a real field
// must be at least one bit wide.
constexpr ChannelRule Constant(uint8_t value) {
  return {0, 0, value};
}

// Besides filling in missing alpha, this gives the alpha-only formats full red, green and blue, so
// they come out white with varying alpha.
constexpr ChannelRule kOpaque = Constant(255);

// Short names for the table below.
constexpr TextureKind kChannels = TextureKind::kChannels, kPalette = TextureKind::kPalette,
                      kDxt1 = TextureKind::kDxt1, kDxt3 = TextureKind::kDxt3,
                      kDxt5 = TextureKind::kDxt5, kV8U8 = TextureKind::kV8U8,
                      kL6V5U5 = TextureKind::kL6V5U5;

// clang-format off
constexpr TextureFormat kFormats[] = {
    {0x00, "L8",          8,  false, kChannels, {Bits(0, 8), Bits(0, 8), Bits(0, 8), kOpaque}},
    {0x01, "AL8",         8,  false, kChannels, {Bits(0, 8), Bits(0, 8), Bits(0, 8), Bits(0, 8)}},
    {0x02, "A1R5G5B5",    16, false, kChannels, {Bits(10, 5), Bits(5, 5), Bits(0, 5), Bits(15, 1)}},
    {0x03, "X1R5G5B5",    16, false, kChannels, {Bits(10, 5), Bits(5, 5), Bits(0, 5), kOpaque}},
    {0x04, "A4R4G4B4",    16, false, kChannels, {Bits(8, 4), Bits(4, 4), Bits(0, 4), Bits(12, 4)}},
    {0x05, "R5G6B5",      16, false, kChannels, {Bits(11, 5), Bits(5, 6), Bits(0, 5), kOpaque}},
    {0x06, "A8R8G8B8",    32, false, kChannels, {Bits(16, 8), Bits(8, 8), Bits(0, 8), Bits(24, 8)}},
    {0x07, "X8R8G8B8",    32, false, kChannels, {Bits(16, 8), Bits(8, 8), Bits(0, 8), kOpaque}},
    {0x0B, "P8",          8,  false, kPalette,  {}},
    {0x0C, "DXT1",        4,  false, kDxt1,     {}},
    {0x0E, "DXT3",        8,  false, kDxt3,     {}},
    {0x0F, "DXT5",        8,  false, kDxt5,     {}},
    {0x10, "LIN_A1R5G5B5",16, true,  kChannels, {Bits(10, 5), Bits(5, 5), Bits(0, 5), Bits(15, 1)}},
    {0x11, "LIN_R5G6B5",  16, true,  kChannels, {Bits(11, 5), Bits(5, 6), Bits(0, 5), kOpaque}},
    {0x12, "LIN_A8R8G8B8",32, true,  kChannels, {Bits(16, 8), Bits(8, 8), Bits(0, 8), Bits(24, 8)}},
    {0x13, "LIN_L8",      8,  true,  kChannels, {Bits(0, 8), Bits(0, 8), Bits(0, 8), kOpaque}},
    {0x19, "A8",          8,  false, kChannels, {kOpaque, kOpaque, kOpaque, Bits(0, 8)}},
    {0x1A, "A8L8",        16, false, kChannels, {Bits(0, 8), Bits(0, 8), Bits(0, 8), Bits(8, 8)}},
    {0x1B, "LIN_AL8",     8,  true,  kChannels, {Bits(0, 8), Bits(0, 8), Bits(0, 8), Bits(0, 8)}},
    {0x1C, "LIN_X1R5G5B5",16, true,  kChannels, {Bits(10, 5), Bits(5, 5), Bits(0, 5), kOpaque}},
    {0x1D, "LIN_A4R4G4B4",16, true,  kChannels, {Bits(8, 4), Bits(4, 4), Bits(0, 4), Bits(12, 4)}},
    {0x1E, "LIN_X8R8G8B8",32, true,  kChannels, {Bits(16, 8), Bits(8, 8), Bits(0, 8), kOpaque}},
    {0x1F, "LIN_A8",      8,  true,  kChannels, {kOpaque, kOpaque, kOpaque, Bits(0, 8)}},
    {0x20, "LIN_A8L8",    16, true,  kChannels, {Bits(0, 8), Bits(0, 8), Bits(0, 8), Bits(8, 8)}},
    {0x27, "L6V5U5",      16, false, kL6V5U5,   {}},
    {0x28, "V8U8",        16, false, kV8U8,     {}},
    {0x32, "L16",         16, false, kChannels, {Bits(0, 16), Bits(0, 16), Bits(0, 16), kOpaque}},
    {0x35, "LIN_L16",     16, true,  kChannels, {Bits(0, 16), Bits(0, 16), Bits(0, 16), kOpaque}},
    {0x37, "LIN_L6V5U5",  16, true,  kL6V5U5,   {}},
    {0x38, "R5G5B5A1",    16, false, kChannels, {Bits(11, 5), Bits(6, 5), Bits(1, 5), Bits(0, 1)}},
    {0x39, "R4G4B4A4",    16, false, kChannels, {Bits(12, 4), Bits(8, 4), Bits(4, 4), Bits(0, 4)}},
    {0x3A, "A8B8G8R8",    32, false, kChannels, {Bits(0, 8), Bits(8, 8), Bits(16, 8), Bits(24, 8)}},
    {0x3B, "B8G8R8A8",    32, false, kChannels, {Bits(8, 8), Bits(16, 8), Bits(24, 8), Bits(0, 8)}},
    {0x3C, "R8G8B8A8",    32, false, kChannels, {Bits(24, 8), Bits(16, 8), Bits(8, 8), Bits(0, 8)}},
    {0x3D, "LIN_R5G5B5A1",16, true,  kChannels, {Bits(11, 5), Bits(6, 5), Bits(1, 5), Bits(0, 1)}},
    {0x3E, "LIN_R4G4B4A4",16, true,  kChannels, {Bits(12, 4), Bits(8, 4), Bits(4, 4), Bits(0, 4)}},
    {0x3F, "LIN_A8B8G8R8",32, true,  kChannels, {Bits(0, 8), Bits(8, 8), Bits(16, 8), Bits(24, 8)}},
    {0x40, "LIN_B8G8R8A8",32, true,  kChannels, {Bits(8, 8), Bits(16, 8), Bits(24, 8), Bits(0, 8)}},
    {0x41, "LIN_R8G8B8A8",32, true,  kChannels, {Bits(24, 8), Bits(16, 8), Bits(8, 8), Bits(0, 8)}},
};
// clang-format on

constexpr size_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

// Format word fields.
constexpr uint32_t kFormatCubeMapBit = 1u << 2;
// The dimension count, level count and both size logarithms are read as four-bit fields, and the
// format code as eight bits.
constexpr uint32_t kFormatDimensionsShift = 4;
constexpr uint32_t kFormatCodeShift = 8;
constexpr uint32_t kFormatLevelsShift = 16;
// Sizes are stored as base-2 logarithms, so a field of 6 means 64 pixels. Only formats that are
// not linear take their size from here.
constexpr uint32_t kFormatLogWidthShift = 20;
constexpr uint32_t kFormatLogHeightShift = 24;
constexpr uint32_t kTwoDimensional = 2;

constexpr uint32_t kPixelsPerBlockSide = 4;

bool IsCompressed(TextureKind kind) {
  return kind == TextureKind::kDxt1 || kind == TextureKind::kDxt3 || kind == TextureKind::kDxt5;
}

// Clearing the lowest set bit leaves nothing only when there was just one: 8 & 7 is 0, while 12 &
// 11 is 8. Zero would pass that test too, so it is excluded first.
bool IsPowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// Rounds down: 5 gives 2. Both 0 and 1 give 0.
uint32_t FloorLog2(uint32_t v) {
  uint32_t log = 0;
  while (v > 1) {
    v >>= 1;
    ++log;
  }
  return log;
}

// Counts levels until the longer side reaches one pixel. For 64 x 16 that is 6 + 1 = 7 levels.
uint32_t MaxLevelCount(uint32_t width, uint32_t height) {
  return FloorLog2(width > height ? width : height) + 1;
}

// The shorter side reaches one pixel first and then stays there. Level 5 of a 64 x 16 texture is 2
// x 1, because 16 >> 5 is 0 and is raised to 1. The level must be below 32 for the shift to be
// defined.
uint32_t LevelSide(uint32_t side, uint32_t level) {
  const uint32_t v = side >> level;
  return v == 0 ? 1 : v;
}

// Values already on a multiple are unchanged. The multiple must not be zero.
uint64_t RoundUp(uint64_t v, uint64_t multiple) {
  return (v + multiple - 1) / multiple * multiple;
}

// Relies on kind and upload_compressed being set already. The default is RGBA bytes, which is also
// what S3TC textures become when they are decompressed here.
void SetGlFormats(TextureDescription* d) {
  d->gl_internal_format = kGlRgba8;
  d->gl_format = kGlRgba;
  d->gl_type = kGlUnsignedByte;
  if (d->kind == TextureKind::kV8U8) {
    d->gl_internal_format = kGlRg8Snorm;
    d->gl_format = kGlRg;
    d->gl_type = kGlByte;
  } else if (d->kind == TextureKind::kL6V5U5) {
    // gl_format keeps the RGBA default, since ConvertL6V5U5 writes four signed bytes per pixel.
    d->gl_internal_format = kGlRgba8Snorm;
    d->gl_type = kGlByte;
  } else if (d->upload_compressed) {
    d->gl_internal_format = d->kind == TextureKind::kDxt1   ? kGlCompressedRgbaS3tcDxt1
                            : d->kind == TextureKind::kDxt3 ? kGlCompressedRgbaS3tcDxt3
                                                            : kGlCompressedRgbaS3tcDxt5;
    // Compressed data is described by its internal format alone, so there is no pixel format or
    // type to give.
    d->gl_format = 0;
    d->gl_type = 0;
  }
}

uint64_t LevelSourceSize(const TextureDescription& d, uint32_t w, uint32_t h) {
  if (d.compressed) {
    // Partial blocks still occupy a whole block. A 2 x 2 DXT1 level takes 1 * 1 * 8 = 8 bytes, the
    // same as a 4 x 4 one.
    const uint64_t blocks_x = (w + kPixelsPerBlockSide - 1) / kPixelsPerBlockSide;
    const uint64_t blocks_y = (h + kPixelsPerBlockSide - 1) / kPixelsPerBlockSide;
    return blocks_x * blocks_y * d.block_bytes;
  }
  // Counts the full pitch for every row, the last included, so the source must also hold the
  // padding after the final row.
  if (d.linear) return uint64_t{d.pitch} * h;
  return uint64_t{w} * h * d.bytes_per_pixel;
}

uint64_t LevelDestSize(const TextureDescription& d, uint32_t w, uint32_t h, uint64_t source_size) {
  // ConvertLevel copies source_size bytes in this case, so the two sizes have to agree.
  if (d.upload_compressed) return source_size;
  // Must match what the converters write: two bytes per pixel from ConvertV8U8, four from the
  // others. Output rows carry no padding.
  return uint64_t{w} * h * (d.kind == TextureKind::kV8U8 ? 2 : 4);
}

bool DimensionsSupported(const TextureDescription& d) {
  if (d.width == 0 || d.height == 0 || d.width > kTextureMaxSide || d.height > kTextureMaxSide)
    return false;
  if (d.faces != 1 && d.faces != kCubeFaces) return false;
  // Linear textures may have any width and height up to the limit, but no cube faces and no mip
  // chain. The pitch must hold a full row; the product is taken in 64 bits so that it can't wrap.
  if (d.linear) {
    return d.faces == 1 && d.levels == 1 &&
           uint64_t{d.pitch} >= uint64_t{d.width} * d.bytes_per_pixel;
  }
  // The swizzle masks assign whole address bits to x and y, which only covers a level exactly when
  // its sides are powers of two. Compressed formats are held to the same rule.
  if (!IsPowerOfTwo(d.width) || !IsPowerOfTwo(d.height)) return false;
  if (d.faces == kCubeFaces && d.width != d.height) return false;
  // Keeps the last level no further down than the one where the longer side is one pixel, which
  // also bounds the shifts in LevelSide.
  return d.levels >= 1 && d.levels <= MaxLevelCount(d.width, d.height);
}

// Fills everything that follows from the format, faces, size, pitch, level count and S3TC choice.
int LayOutTexture(const TextureFormat& format, uint32_t faces, uint32_t width, uint32_t height,
                  uint32_t pitch, uint32_t levels, bool s3tc_available, TextureDescription* d) {
  // Clearing first leaves level entries past the last used one at zero.
  std::memset(d, 0, sizeof(*d));
  d->format = format.code;
  d->name = format.name;
  d->kind = format.kind;
  d->linear = format.linear;
  d->compressed = IsCompressed(format.kind);
  d->swizzled = !d->linear && !d->compressed;
  // Compressed data without S3TC support keeps compressed set but clears this flag. The source is
  // then still measured in blocks while the output is measured in RGBA pixels.
  d->upload_compressed = d->compressed && s3tc_available;
  d->bytes_per_pixel = d->compressed ? 0 : format.bits_per_pixel / 8u;
  // A block covers 16 pixels, so its size in bytes is 16 * bits / 8, or bits * 2: 8 for DXT1 at 4
  // bits, 16 for DXT3 and DXT5 at 8 bits.
  d->block_bytes = d->compressed ? format.bits_per_pixel * 2u : 0;
  d->faces = faces;
  d->width = width;
  d->height = height;
  // Dropping the pitch for other layouts means that a description carrying a nonzero one there
  // fails the comparison in ConvertTexture.
  d->pitch = d->linear ? pitch : 0;
  d->levels = levels;
  // Has to come before the level loop, which indexes and shifts by the level count. On failure the
  // description is cleared again, so no half-filled layout is left behind.
  if (!DimensionsSupported(*d)) {
    std::memset(d, 0, sizeof(*d));
    return kTextureUnsupportedDimensions;
  }
  SetGlFormats(d);
  uint64_t source_offset = 0, dest_offset = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    TextureLevel& level = d->level[i];
    level.width = LevelSide(width, i);
    level.height = LevelSide(height, i);
    // Offsets are relative to the start of a face, and levels follow each other without gaps. An 8
    // x 8 DXT1 chain has sizes 32, 8, 8, 8 and offsets 0, 32, 40, 48.
    level.source_offset = source_offset;
    level.source_size = LevelSourceSize(*d, level.width, level.height);
    level.dest_offset = dest_offset;
    level.dest_size = LevelDestSize(*d, level.width, level.height, level.source_size);
    source_offset += level.source_size;
    dest_offset += level.dest_size;
  }
  // Only cube faces are padded, and only in the source. The padding counts for the last face too,
  // so source_total includes it.
  d->source_face_size =
      faces == kCubeFaces ? RoundUp(source_offset, kCubeFaceAlignment) : source_offset;
  d->dest_face_size = dest_offset;
  d->source_total = d->source_face_size * faces;
  d->dest_total = d->dest_face_size * faces;
  return 0;
}

// Compares a.levels entries of both, so the caller must first have found the two level counts
// equal. SameLayout does so by testing this last.
bool SameLevels(const TextureDescription& a, const TextureDescription& b) {
  for (uint32_t i = 0; i < a.levels; ++i) {
    const TextureLevel& x = a.level[i];
    const TextureLevel& y = b.level[i];
    if (x.width != y.width || x.height != y.height || x.source_offset != y.source_offset ||
        x.source_size != y.source_size || x.dest_offset != y.dest_offset ||
        x.dest_size != y.dest_size)
      return false;
  }
  return true;
}

// The converter trusts only descriptions it could have made itself: anything else might point
// it outside the buffers.
bool SameLayout(const TextureDescription& a, const TextureDescription& b) {
  // The name and the GL formats are left out, because the conversion doesn't read them.
  return a.format == b.format && a.kind == b.kind && a.linear == b.linear &&
         a.swizzled == b.swizzled && a.compressed == b.compressed &&
         a.upload_compressed == b.upload_compressed && a.bytes_per_pixel == b.bytes_per_pixel &&
         a.block_bytes == b.block_bytes && a.faces == b.faces && a.width == b.width &&
         a.height == b.height && a.pitch == b.pitch && a.levels == b.levels &&
         a.source_face_size == b.source_face_size && a.dest_face_size == b.dest_face_size &&
         a.source_total == b.source_total && a.dest_total == b.dest_total && SameLevels(a, b);
}

// --- Pixel conversion ---

// Channel fields narrower than eight bits are widened by repeating their bits.
struct ExpandTables {
  // Indexed by field width, then by field value. Row 0 is unused, and seven bits need the most
  // entries, 128.
  uint8_t value[8][128];
};

constexpr ExpandTables MakeExpandTables() {
  ExpandTables t{};
  // Repetition maps zero to 0 and a full field to 255. The five-bit value 10110 becomes 1011010110
  // after two rounds, and dropping the surplus two bits leaves 10110101, so 22 turns into 181.
  for (uint32_t bits = 1; bits < 8; ++bits) {
    for (uint32_t v = 0; v < (1u << bits); ++v) {
      uint32_t repeated = 0, filled = 0;
      while (filled < 8) {
        repeated = (repeated << bits) | v;
        filled += bits;
      }
      t.value[bits][v] = static_cast<uint8_t>(repeated >> (filled - 8));
    }
  }
  return t;
}

constexpr ExpandTables kExpand = MakeExpandTables();

// One channel as a table lookup: every rule becomes the byte at (pixel >> shift) & mask. Fields of
// eight bits or more keep their top eight bits; a constant reads entry 0.
struct ChannelPlan {
  // Entries of value beyond mask are never filled, and the masked index can't reach them.
  uint32_t shift;
  uint32_t mask;
  uint8_t value[256];
};

void PlanChannel(const ChannelRule& rule, ChannelPlan* plan) {
  // A zero mask sends every pixel to entry 0, so constants need no branch per pixel.
  if (rule.bits == 0) {
    plan->shift = 0;
    plan->mask = 0;
    plan->value[0] = rule.constant;
    return;
  }
  const uint32_t kept = rule.bits < 8 ? rule.bits : 8;
  // Skips the low bits of wide fields. A 16-bit field at bit 0 keeps 8 bits, giving shift 8 and
  // mask 255, while a 5-bit field at bit 11 gives shift 11 and mask 31.
  plan->shift = rule.low_bit + (rule.bits - kept);
  plan->mask = (1u << kept) - 1;
  for (uint32_t v = 0; v <= plan->mask; ++v)
    plan->value[v] = kept == 8 ? static_cast<uint8_t>(v) : kExpand.value[kept][v];
}

uint8_t ApplyChannel(const ChannelPlan& plan, uint32_t pixel) {
  return plan.value[(pixel >> plan.shift) & plan.mask];
}

template <uint32_t kBytes>
uint32_t ReadPixel(const uint8_t* p) {
  // Pixels are assembled byte by byte, lowest byte first, so the result depends neither on the
  // host's byte order nor on the alignment of p. Sizes other than 1 and 2 read four bytes.
  if constexpr (kBytes == 1) return p[0];
  if constexpr (kBytes == 2) return p[0] | uint32_t{p[1]} << 8;
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Where x's and y's bits go in a swizzled address of a w x h level: from bit 0 up, one bit of x
// (while x has bits left) then one of y (while y has bits left).
struct SwizzleMasks {
  uint32_t x;
  uint32_t y;
};

SwizzleMasks MakeSwizzleMasks(uint32_t w, uint32_t h) {
  SwizzleMasks m{0, 0};
  uint32_t bit = 1;
  // For 8 x 4 the turns go x, y, x, y, x, giving an x mask of 10101 and a y mask of 01010. Once
  // the shorter side has run out, the longer one takes all the remaining bits. A side of one pixel
  // gets an empty mask.
  for (uint32_t d = 1; d < w || d < h; d <<= 1) {
    if (d < w) {
      m.x |= bit;
      bit <<= 1;
    }
    if (d < h) {
      m.y |= bit;
      bit <<= 1;
    }
  }
  return m;
}

// The deposit of v + 1 into mask, from the deposit of v: the carry runs through the gaps.
uint32_t NextDeposit(uint32_t deposited, uint32_t mask) {
  // With mask 10101 the sequence from 0 is 0, 1, 4, 5, 16, and so on. After the last value, which
  // equals the mask, it wraps to 0; an empty mask stays at 0.
  return (deposited - mask) & mask;
}

// Calls emit(pixel) for every pixel of the level in row order.
template <uint32_t kBytes, typename Emit>
void WalkLevel(const uint8_t* source, const TextureDescription& d, const TextureLevel& level,
               Emit&& emit) {
  const uint32_t w = level.width, h = level.height;
  if (d.linear) {
    for (uint32_t y = 0; y < h; ++y) {
      // Steps by pitch, not by width, so padding at the end of each row is skipped.
      const uint8_t* row = source + size_t{y} * d.pitch;
      for (uint32_t x = 0; x < w; ++x) emit(ReadPixel<kBytes>(row + size_t{x} * kBytes));
    }
    return;
  }
  const SwizzleMasks masks = MakeSwizzleMasks(w, h);
  uint32_t y_bits = 0;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t x_bits = 0;
    for (uint32_t x = 0; x < w; ++x) {
      // The two masks share no bits, so OR joins the coordinates into a pixel index, which is then
      // scaled to bytes.
      emit(ReadPixel<kBytes>(source + size_t{x_bits | y_bits} * kBytes));
      x_bits = NextDeposit(x_bits, masks.x);
    }
    y_bits = NextDeposit(y_bits, masks.y);
  }
}

template <typename Emit>
void WalkLevelAnyWidth(const uint8_t* source, const TextureDescription& d,
                       const TextureLevel& level, Emit&& emit) {
  // Picks the pixel size once per level so that the inner loop is compiled for it. Table formats
  // that reach this point have 1, 2 or 4 bytes per pixel.
  switch (d.bytes_per_pixel) {
    case 1:
      WalkLevel<1>(source, d, level, emit);
      break;
    case 2:
      WalkLevel<2>(source, d, level, emit);
      break;
    default:
      WalkLevel<4>(source, d, level, emit);
      break;
  }
}

void ConvertChannels(const uint8_t* source, const TextureDescription& d, const TextureLevel& level,
                     const TextureFormat& format, uint8_t* out) {
  // The rules are turned into lookup tables once per level. The order is red, green, blue, alpha,
  // matching the format table.
  ChannelPlan r, g, b, a;
  PlanChannel(format.channels[0], &r);
  PlanChannel(format.channels[1], &g);
  PlanChannel(format.channels[2], &b);
  PlanChannel(format.channels[3], &a);
  WalkLevelAnyWidth(source, d, level, [&](uint32_t pixel) {
    out[0] = ApplyChannel(r, pixel);
    out[1] = ApplyChannel(g, pixel);
    out[2] = ApplyChannel(b, pixel);
    out[3] = ApplyChannel(a, pixel);
    // out is captured by reference and moves on with each pixel; this depends on WalkLevel
    // visiting pixels in row order.
    out += 4;
  });
}

void ConvertPalette(const uint8_t* source, const TextureDescription& d, const TextureLevel& level,
                    const uint8_t* palette, size_t palette_size, uint8_t* out) {
  // Trailing bytes that don't fill an entry are ignored. Indices past the end of a short palette
  // become transparent black instead of reading beyond it.
  const size_t entries = palette_size / kPaletteEntryBytes;
  WalkLevel<1>(source, d, level, [&](uint32_t index) {
    if (index < entries) {
      const uint8_t* e = palette + size_t{index} * kPaletteEntryBytes;
      // Entries are stored blue, green, red, alpha, so red and blue change places on the way out.
      out[0] = e[2];
      out[1] = e[1];
      out[2] = e[0];
      out[3] = e[3];
    } else {
      std::memset(out, 0, 4);
    }
    out += 4;
  });
}

void ConvertV8U8(const uint8_t* source, const TextureDescription& d, const TextureLevel& level,
                 uint8_t* out) {
  WalkLevel<2>(source, d, level, [&](uint32_t pixel) {
    // The bytes pass through unchanged, low byte first. GL reads them as signed because of the
    // type chosen in SetGlFormats.
    out[0] = static_cast<uint8_t>(pixel);
    out[1] = static_cast<uint8_t>(pixel >> 8);
    out += 2;
  });
}

// A 5-bit two's complement number to a signed byte, symmetric about zero.
uint8_t SignedFiveBitsToByte(uint32_t field) {
  const int32_t v = (field & 0x10) ? static_cast<int32_t>(field) - 32 : static_cast<int32_t>(field);
  // Scales the magnitude by 127/16 with rounding, and only then restores the sign, so v and -v
  // mirror each other. -16 gives 4080 / 32 = 127, hence -127, while 15 gives 119. -128 never
  // occurs.
  const int32_t magnitude = ((v < 0 ? -v : v) * 254 + 16) / 32;
  return static_cast<uint8_t>(static_cast<int8_t>(v < 0 ? -magnitude : magnitude));
}

void ConvertL6V5U5(const uint8_t* source, const TextureDescription& d, const TextureLevel& level,
                   uint8_t* out) {
  WalkLevel<2>(source, d, level, [&](uint32_t pixel) {
    out[0] = SignedFiveBitsToByte(pixel & 0x1F);
    out[1] = SignedFiveBitsToByte((pixel >> 5) & 0x1F);
    // Scales the six-bit unsigned field to 0..127, the positive half of a signed byte. The top
    // value 63 gives 16065 / 126 = 127.
    out[2] = static_cast<uint8_t>(((pixel >> 10) * 254 + 63) / 126);
    // 127 is 1.0 in a signed normalized format, so alpha is opaque.
    out[3] = 127;
    out += 4;
  });
}

// --- S3TC ---

struct Rgba {
  uint8_t r, g, b, a;
};

Rgba ExpandR5G6B5(uint32_t c) {
  return {kExpand.value[5][(c >> 11) & 0x1F], kExpand.value[6][(c >> 5) & 0x3F],
          kExpand.value[5][c & 0x1F], 255};
}

uint8_t Mix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, uint32_t divisor) {
  // Rounds down. The weights must add up to the divisor to keep the result within a byte: 255 and
  // 0 with weights 2 and 1 over 3 give 170.
  return static_cast<uint8_t>((wa * a + wb * b) / divisor);
}

Rgba MixColours(const Rgba& a, const Rgba& b, uint32_t wa, uint32_t wb, uint32_t divisor) {
  return {Mix(a.r, b.r, wa, wb, divisor), Mix(a.g, b.g, wa, wb, divisor),
          Mix(a.b, b.b, wa, wb, divisor), 255};
}

// The colour half of every S3TC block; DXT1's three-colour mode only when asked.
void DecodeColourBlock(const uint8_t* block, bool three_colour_mode_allowed, Rgba pixels[16]) {
  const uint32_t c0 = ReadPixel<2>(block), c1 = ReadPixel<2>(block + 2);
  const uint32_t indices = ReadPixel<4>(block + 4);
  Rgba colours[4];
  colours[0] = ExpandR5G6B5(c0);
  colours[1] = ExpandR5G6B5(c1);
  // The order of the two raw 16-bit endpoints selects the mode, so it is tested on c0 and c1
  // before expansion. In this mode index 2 is the midpoint and index 3 is transparent black.
  if (three_colour_mode_allowed && c0 <= c1) {
    colours[2] = MixColours(colours[0], colours[1], 1, 1, 2);
    colours[3] = {0, 0, 0, 0};
  } else {
    colours[2] = MixColours(colours[0], colours[1], 2, 1, 3);
    colours[3] = MixColours(colours[0], colours[1], 1, 2, 3);
  }
  // Two bits per pixel, first pixel in the lowest bits. A low index byte of 0xE4 gives the top row
  // colours 0, 1, 2, 3. This writes alpha as well.
  for (uint32_t i = 0; i < 16; ++i) pixels[i] = colours[(indices >> (2 * i)) & 3];
}

void DecodeExplicitAlpha(const uint8_t* block, Rgba pixels[16]) {
  for (uint32_t i = 0; i < 16; ++i) {
    // Each byte holds two pixels, the low nibble first.
    const uint32_t nibble = (block[i / 2] >> (4 * (i & 1))) & 0xF;
    // Multiplying by 17 repeats the nibble: 8 becomes 136 and 15 becomes 255.
    pixels[i].a = static_cast<uint8_t>(nibble * 17);
  }
}

void DecodeInterpolatedAlpha(const uint8_t* block, Rgba pixels[16]) {
  const uint32_t a0 = block[0], a1 = block[1];
  uint8_t alphas[8] = {static_cast<uint8_t>(a0), static_cast<uint8_t>(a1)};
  // With a0 greater, six values are blended between the endpoints: 210 and 0 give 180, 150, 120,
  // 90, 60, 30. Otherwise there are four blends, and the last two entries are fixed at 0 and 255.
  // Equal endpoints take the second path.
  if (a0 > a1) {
    for (uint32_t j = 1; j <= 6; ++j) alphas[j + 1] = Mix(a0, a1, 7 - j, j, 7);
  } else {
    for (uint32_t j = 1; j <= 4; ++j) alphas[j + 1] = Mix(a0, a1, 5 - j, j, 5);
    alphas[6] = 0;
    alphas[7] = 255;
  }
  // Sixteen three-bit indices fill 48 bits, and some straddle two bytes: pixel 5 uses bits 15 to
  // 17. Gathering them in one integer avoids handling that case by case.
  uint64_t indices = 0;
  for (uint32_t i = 0; i < 6; ++i) indices |= uint64_t{block[2 + i]} << (8 * i);
  for (uint32_t i = 0; i < 16; ++i) pixels[i].a = alphas[(indices >> (3 * i)) & 7];
}

void DecodeBlock(TextureKind kind, const uint8_t* block, Rgba pixels[16]) {
  if (kind == TextureKind::kDxt1) {
    DecodeColourBlock(block, true, pixels);
    return;
  }
  // DXT3 and DXT5 blocks hold alpha in the first eight bytes and colour in the last eight. Colour
  // must be decoded first, because it sets alpha to 255 and the alpha step then overwrites it.
  DecodeColourBlock(block + 8, false, pixels);
  if (kind == TextureKind::kDxt3)
    DecodeExplicitAlpha(block, pixels);
  else
    DecodeInterpolatedAlpha(block, pixels);
}

void DecompressLevel(const uint8_t* source, const TextureDescription& d, const TextureLevel& level,
                     uint8_t* out) {
  const uint32_t w = level.width, h = level.height;
  const uint32_t blocks_x = (w + kPixelsPerBlockSide - 1) / kPixelsPerBlockSide;
  const uint32_t blocks_y = (h + kPixelsPerBlockSide - 1) / kPixelsPerBlockSide;
  Rgba pixels[16];
  for (uint32_t by = 0; by < blocks_y; ++by) {
    for (uint32_t bx = 0; bx < blocks_x; ++bx) {
      DecodeBlock(d.kind, source + (size_t{by} * blocks_x + bx) * d.block_bytes, pixels);
      // Blocks at the edges of levels under four pixels keep only what lies inside.
      for (uint32_t py = 0; py < kPixelsPerBlockSide && by * 4 + py < h; ++py) {
        for (uint32_t px = 0; px < kPixelsPerBlockSide && bx * 4 + px < w; ++px) {
          const Rgba& p = pixels[py * 4 + px];
          // Blocks arrive in block order but land in a tightly packed image w pixels wide, so each
          // pixel's place is computed from its own row and column.
          uint8_t* o = out + (size_t{by * 4 + py} * w + bx * 4 + px) * 4;
          o[0] = p.r;
          o[1] = p.g;
          o[2] = p.b;
          o[3] = p.a;
        }
      }
    }
  }
}

void ConvertLevel(const uint8_t* source, const uint8_t* palette, size_t palette_size,
                  const TextureDescription& d, const TextureFormat& format,
                  const TextureLevel& level, uint8_t* out) {
  // Must come before the switch, since kind still names a DXT format here and would lead to
  // decompression.
  if (d.upload_compressed) {
    std::memcpy(out, source, static_cast<size_t>(level.source_size));
    return;
  }
  switch (d.kind) {
    case TextureKind::kDxt1:
    case TextureKind::kDxt3:
    case TextureKind::kDxt5:
      DecompressLevel(source, d, level, out);
      break;
    case TextureKind::kPalette:
      ConvertPalette(source, d, level, palette, palette_size, out);
      break;
    case TextureKind::kV8U8:
      ConvertV8U8(source, d, level, out);
      break;
    case TextureKind::kL6V5U5:
      ConvertL6V5U5(source, d, level, out);
      break;
    case TextureKind::kChannels:
      ConvertChannels(source, d, level, format, out);
      break;
  }
}

}  // namespace

const TextureFormat* FindTextureFormat(uint32_t code) {
  // Codes are matched by search, not used as an index, because the table has gaps in its
  // numbering. The pointer refers to the constant table, so the caller doesn't own it.
  for (const TextureFormat& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

const TextureFormat* TextureFormats(size_t* count) {
  // Callers that don't need the length may pass null.
  if (count != nullptr) *count = kFormatCount;
  return kFormats;
}

int DecodeTexture(uint32_t format_word, uint32_t control1, uint32_t image_rect, bool s3tc_available,
                  TextureDescription* out) {
  if (out == nullptr) return kTextureInvalidArguments;
  // Every failure from here on leaves the description zeroed. Its level count is then 0, which
  // ConvertTexture rejects.
  std::memset(out, 0, sizeof(*out));
  const TextureFormat* format = FindTextureFormat((format_word >> kFormatCodeShift) & 0xFF);
  if (format == nullptr) return kTextureFormatWithoutConversion;
  if (((format_word >> kFormatDimensionsShift) & 0xF) != kTwoDimensional)
    return kTextureUnsupportedDimensions;
  const uint32_t faces = (format_word & kFormatCubeMapBit) ? kCubeFaces : 1;
  if (format->linear) {
    // Linear textures ignore the size and level fields of the format word. Width is the high half
    // of image_rect, height the low half, and pitch the high half of control1. A set cube bit is
    // refused later by DimensionsSupported.
    return LayOutTexture(*format, faces, image_rect >> 16, image_rect & 0xFFFF, control1 >> 16, 1,
                         s3tc_available, out);
  }
  const uint32_t log_width = (format_word >> kFormatLogWidthShift) & 0xF;
  const uint32_t log_height = (format_word >> kFormatLogHeightShift) & 0xF;
  const uint32_t width = 1u << log_width, height = 1u << log_height;
  const uint32_t most = MaxLevelCount(width, height);
  uint32_t levels = (format_word >> kFormatLevelsShift) & 0xF;
  // A count beyond the full chain is cut, not refused: 9 levels asked of a 64 x 16 texture become
  // 7. Zero is taken as one level.
  if (levels > most) levels = most;
  if (levels == 0) levels = 1;
  return LayOutTexture(*format, faces, width, height, 0, levels, s3tc_available, out);
}

int ConvertTexture(const uint8_t* source, size_t source_size, const uint8_t* palette,
                   size_t palette_size, const TextureDescription* description, uint8_t* dest,
                   size_t dest_size) {
  if (source == nullptr || description == nullptr || dest == nullptr || description->levels == 0)
    return kTextureInvalidArguments;
  const TextureDescription& d = *description;
  const TextureFormat* format = FindTextureFormat(d.format);
  if (format == nullptr) return kTextureFormatWithoutConversion;
  TextureDescription expected;
  // Passing upload_compressed as the S3TC choice reproduces the choice made when the texture was
  // decoded. An uncompressed format that has the flag set gets false in the rebuilt layout and so
  // fails the comparison.
  if (LayOutTexture(*format, d.faces, d.width, d.height, d.pitch, d.levels, d.upload_compressed,
                    &expected) != 0 ||
      !SameLayout(d, expected))
    return kTextureInvalidArguments;
  // Comes after the layout check, since the totals mean something only once they are known to fit
  // the levels. Larger buffers are accepted.
  if (source_size < d.source_total || dest_size < d.dest_total) return kTextureDataTooShort;
  // Only the presence of a palette is required; a short one is handled per pixel in
  // ConvertPalette.
  if (d.kind == TextureKind::kPalette && (palette == nullptr || palette_size == 0))
    return kTexturePaletteMissing;
  for (uint32_t face = 0; face < d.faces; ++face) {
    // Source faces are stepped by the padded size and destination faces by the packed one, so the
    // two strides can differ for cube maps.
    const uint8_t* face_source = source + static_cast<size_t>(d.source_face_size * face);
    uint8_t* face_dest = dest + static_cast<size_t>(d.dest_face_size * face);
    for (uint32_t i = 0; i < d.levels; ++i) {
      const TextureLevel& level = d.level[i];
      ConvertLevel(face_source + static_cast<size_t>(level.source_offset), palette, palette_size, d,
                   *format, level, face_dest + static_cast<size_t>(level.dest_offset));
    }
  }
  return 0;
}

const char* TextureErrorText(int code) {
  // Zero and positive codes all count as success, so a result from this module can be passed in
  // without testing it first.
  if (code >= 0) return "ok";
  switch (code) {
    case kTextureInvalidArguments:
      return "invalid arguments";
    case kTextureFormatWithoutConversion:
      return "format without conversion";
    case kTextureUnsupportedDimensions:
      return "unsupported dimensions";
    case kTextureDataTooShort:
      return "data shorter than the texture requires";
    case kTexturePaletteMissing:
      return "P8 without a palette";
    default:
      return "unknown error";
  }
}

uint32_t TexturePaletteEntries(uint32_t palette_word) {
  // Bits 2 and 3 halve the size at each step: 0 gives 256 entries, 1 gives 128, 2 gives 64 and 3
  // gives 32. The result counts entries, whereas ConvertTexture expects the palette size in bytes.
  return 256u >> ((palette_word >> 2) & 3);
}

}  // namespace orv
