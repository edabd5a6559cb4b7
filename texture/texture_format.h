// The NV2A texture formats: the format table, the level layout decoded from a texture's format,
// control and rectangle words, and the conversion of guest bytes into what OpenGL takes. Shared by
// the core's renderer and the launcher's game art, so it depends on neither OpenGL nor the OS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// OpenGL enumerant values, kept as plain numbers so that no GL header is needed here.
constexpr uint32_t kGlByte = 0x1400;
constexpr uint32_t kGlUnsignedByte = 0x1401;
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlRg = 0x8227;
constexpr uint32_t kGlRgba8 = 0x8058;
constexpr uint32_t kGlRg8Snorm = 0x8F95;
constexpr uint32_t kGlRgba8Snorm = 0x8F97;
constexpr uint32_t kGlCompressedRgbaS3tcDxt1 = 0x83F1;
constexpr uint32_t kGlCompressedRgbaS3tcDxt3 = 0x83F2;
constexpr uint32_t kGlCompressedRgbaS3tcDxt5 = 0x83F3;

constexpr int kTextureInvalidArguments = -1;
constexpr int kTextureFormatWithoutConversion = -2;
constexpr int kTextureUnsupportedDimensions = -3;
constexpr int kTextureDataTooShort = -4;
constexpr int kTexturePaletteMissing = -5;

constexpr uint32_t kTextureMaxSide = 4096;
constexpr uint32_t kTextureMaxLevels = 13;  // 4096 down to 1
constexpr uint32_t kCubeFaces = 6;
constexpr uint32_t kCubeFaceAlignment = 128;  // each cube face starts on this boundary in memory
constexpr uint32_t kPaletteEntryBytes = 4;    // B, G, R, A

enum class TextureKind : uint8_t { kChannels, kPalette, kDxt1, kDxt3, kDxt5, kV8U8, kL6V5U5 };

// One output channel: a bit field of the pixel, or a constant when bits is 0.
struct ChannelRule {
  uint8_t low_bit;
  uint8_t bits;
  uint8_t constant;
};

struct TextureFormat {
  uint8_t code;
  const char* name;
  uint8_t bits_per_pixel;
  bool linear;
  TextureKind kind;
  ChannelRule channels[4];  // R, G, B, A (kind channels only)
};

// The table entry for a format code, or null when the code has no conversion.
const TextureFormat* FindTextureFormat(uint32_t code);
// The whole table, in code order.
const TextureFormat* TextureFormats(size_t* count);

struct TextureLevel {
  uint32_t width;
  uint32_t height;
  uint64_t source_offset;  // within a face
  uint64_t source_size;
  uint64_t dest_offset;  // within a face
  uint64_t dest_size;
};

struct TextureDescription {
  uint32_t format;  // the code, format word bits 8-15
  const char* name;
  TextureKind kind;
  bool linear;
  bool swizzled;
  bool compressed;
  bool upload_compressed;    // compressed blocks go to OpenGL as they are
  uint32_t bytes_per_pixel;  // 0 for compressed formats
  uint32_t block_bytes;      // 4x4 block size of compressed formats, else 0
  uint32_t faces;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;  // linear only
  uint32_t levels;
  uint32_t gl_internal_format;
  uint32_t gl_format;  // 0 for compressed uploads
  uint32_t gl_type;    // 0 for compressed uploads
  TextureLevel level[kTextureMaxLevels];
  uint64_t source_face_size;
  uint64_t dest_face_size;
  uint64_t source_total;
  uint64_t dest_total;
};

// SET_TEXTURE_FORMAT, SET_TEXTURE_CONTROL1 and SET_TEXTURE_IMAGE_RECT words to a level layout.
// Returns 0, or kTextureFormatWithoutConversion / kTextureUnsupportedDimensions with out cleared
// (kTextureInvalidArguments without out). Every size is within 32 bits for any word.
int DecodeTexture(uint32_t format_word, uint32_t control1, uint32_t image_rect, bool s3tc_available,
                  TextureDescription* out);

// Writes every face, and within each face every level, at the description's destination offsets.
// The description must be one that DecodeTexture made; any other is refused as invalid.
int ConvertTexture(const uint8_t* source, size_t source_size, const uint8_t* palette,
                   size_t palette_size, const TextureDescription* description, uint8_t* dest,
                   size_t dest_size);

const char* TextureErrorText(int code);

// Entries of the palette that a SET_TEXTURE_PALETTE word describes: 256, 128, 64 or 32.
uint32_t TexturePaletteEntries(uint32_t palette_word);

}  // namespace orv
