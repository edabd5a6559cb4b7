/*
 * Draws and clears both start from the register state in GraphicsState(), form a GPU address from
 * a DMA object's base plus an offset, and write pixels through the translated host pointer. A draw
 * adds up the attribute sizes to get the vertex stride, resolves surface and texture once, then
 * decodes three vertices per triangle and hands them to RasteriseTriangle. Memory is translated as
 * one range beforehand, so the pixel loops make no address checks and depend on the earlier pitch,
 * size and clip tests. Counters, the last presentable surface and the one-time flags persist in
 * g_raster, which has no lock of its own.
 */
#include "core/gpu/rasteriser.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/gpu/debug_pictures.h"
#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"

namespace orv {
namespace {

// These slot numbers index vertex_format. Other slots still count towards the vertex stride, but
// their values are ignored.
constexpr uint32_t kPositionAttribute = 0;
constexpr uint32_t kDiffuseAttribute = 3;
constexpr uint32_t kTexcoord0Attribute = 9;
constexpr uint32_t kTypeFloat = 2;
constexpr uint32_t kTypePackedSwapped = 4;  // packed colour with red and blue exchanged
constexpr uint32_t kSurfaceTypeUnusable = 2;
// Bounds the determinant in RasteriseTriangle, which is twice the triangle's area in square
// pixels.
constexpr double kAreaLimit = 1e9;
// 256 entries of 4 bytes: the full reach of an 8-bit index, so FetchTexel needs no range check on
// it.
constexpr uint32_t kPaletteBytes = 1024;
// Pixels per row that RasteriserClear assumes when pitch and clip width are both zero; at 4 bytes
// a pixel this makes rows of 2560 bytes.
constexpr uint32_t kNoClipWidthRow = 640;

// Alpha functions and blend factors as the 3D class numbers them.
constexpr uint32_t kAlphaNever = 0x200, kAlphaLess = 0x201, kAlphaEqual = 0x202,
                   kAlphaLessEqual = 0x203, kAlphaGreater = 0x204, kAlphaNotEqual = 0x205,
                   kAlphaGreaterEqual = 0x206;
constexpr uint32_t kFactorZero = 0, kFactorSourceColor = 0x300, kFactorOneMinusSourceColor = 0x301,
                   kFactorSourceAlpha = 0x302, kFactorOneMinusSourceAlpha = 0x303,
                   kFactorDestinationAlpha = 0x304, kFactorOneMinusDestinationAlpha = 0x305,
                   kFactorDestinationColor = 0x306, kFactorOneMinusDestinationColor = 0x307;

// State that outlives a call. The presentable surface means something only once presentable_seen
// is set; the last two flags limit a picture and a log line to one each until a reset.
struct Rasteriser {
  RasteriserStats stats;
  bool presentable_seen;
  PresentableSurface presentable;
  bool first_color_clear_pictured;
  bool clear_outside_reported;
};
Rasteriser g_raster;

struct Colour {
  float r, g, b, a;
};

// Dividing by 255 makes 0xFF exactly 1.0, so modulating by a white texel leaves a colour
// unchanged.
Colour FromArgb(uint32_t argb) {
  return Colour{static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

uint32_t ToByte(float channel) {
  if (channel >= 1.0f) return 255;
  if (channel > 0.0f) return static_cast<uint32_t>(channel * 255.0f + 0.5f);
  return 0;
}

float WordAsFloat(uint32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// Truncates each channel and drops alpha: 0xFFFF8040 becomes 0xF800 | 0x0400 | 0x0008 = 0xFC08.
uint32_t Rgb565(uint32_t argb) {
  return (((argb >> 16) & 0xF8) << 8) | (((argb >> 8) & 0xFC) << 3) | ((argb & 0xFF) >> 3);
}

// Scales so that a full 5- or 6-bit channel reaches 255, which a plain shift would miss. The
// division truncates: red 16 gives 16 * 255 / 31 = 131.
uint32_t ExpandRgb565(uint32_t pixel) {
  uint32_t r = ((pixel >> 11) & 0x1F) * 255 / 31;
  uint32_t g = ((pixel >> 5) & 0x3F) * 255 / 63;
  uint32_t b = (pixel & 0x1F) * 255 / 31;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Texel coordinate along one side: floor, clamped to the texture (not above 0 gives 0).
uint32_t TexelCoordinate(float t, bool swizzled, uint32_t size) {
  // With size 64, a swizzled coordinate of 0.5 becomes 32, while 1.0 becomes 64 and is clamped to
  // 63 below.
  float scaled = swizzled ? t * static_cast<float>(size) : t;
  // Written as a negation so that NaN also ends here instead of reaching the integer conversion.
  if (!(scaled > 0.0f)) return 0;
  float whole = std::floor(scaled);
  // Clamped while still a float, because converting a value beyond the uint32_t range is
  // undefined.
  if (whole >= static_cast<float>(size - 1)) return size - 1;
  return static_cast<uint32_t>(whole);
}

// Works on one channel at a time; source and destination are that channel's values. For the alpha
// channel the caller passes the alphas there too, so colour factors act as alpha factors. Unlisted
// values count as one.
float Factor(uint32_t factor, float source, float destination, float source_alpha,
             float destination_alpha) {
  switch (factor) {
    case kFactorZero:
      return 0.0f;
    case kFactorSourceColor:
      return source;
    case kFactorOneMinusSourceColor:
      return 1.0f - source;
    case kFactorSourceAlpha:
      return source_alpha;
    case kFactorOneMinusSourceAlpha:
      return 1.0f - source_alpha;
    case kFactorDestinationAlpha:
      return destination_alpha;
    case kFactorOneMinusDestinationAlpha:
      return 1.0f - destination_alpha;
    case kFactorDestinationColor:
      return destination;
    case kFactorOneMinusDestinationColor:
      return 1.0f - destination;
    default:
      return 1.0f;
  }
}

// Both operands are byte values, 0..255. An unlisted function lets the pixel pass.
bool AlphaPasses(uint32_t function, uint32_t alpha, uint32_t reference) {
  switch (function) {
    case kAlphaNever:
      return false;
    case kAlphaLess:
      return alpha < reference;
    case kAlphaEqual:
      return alpha == reference;
    case kAlphaLessEqual:
      return alpha <= reference;
    case kAlphaGreater:
      return alpha > reference;
    case kAlphaNotEqual:
      return alpha != reference;
    case kAlphaGreaterEqual:
      return alpha >= reference;
    default:
      return true;
  }
}

// A 16-bit pixel stores no alpha, so it reads as 1.0 and a one-minus-destination-alpha factor
// becomes 0.
Colour ReadPixel(const uint8_t* at, uint32_t bytes_per_pixel) {
  if (bytes_per_pixel == 4) return FromArgb(Load32(at));
  uint32_t pixel = Load16(at);
  return Colour{static_cast<float>((pixel >> 11) & 0x1F) / 31.0f,
                static_cast<float>((pixel >> 5) & 0x3F) / 63.0f,
                static_cast<float>(pixel & 0x1F) / 31.0f, 1.0f};
}

// Bytes per pixel of a colour format as clears and pictures see it.
uint32_t ClearBytesPerPixel(uint32_t color_format) {
  if ((color_format >= 1 && color_format <= 3) || color_format == 10) return 2;
  if (color_format == 9) return 1;
  return 4;
}

// Without a DMA object the base is 0, and the surface offset alone serves as the GPU address.
uint32_t ColorDmaBase() {
  DmaObject object;
  if (!ContextDmaObject(kMethodContextDmaColor, &object)) return 0;
  return object.base;
}

void RecordPresentable(uint32_t address) {
  const EngineState& st = GraphicsState();
  // A surface of another width leaves the earlier record in place, so drawing to an off-screen
  // target does not displace it.
  if ((st.surface_clip_horizontal >> 16) != kPresentableWidth) return;
  g_raster.presentable_seen = true;
  g_raster.presentable =
      PresentableSurface{address, st.surface_pitch & 0xFFFF, kPresentableWidth,
                         (st.surface_clip_vertical & 0xFFFF) + (st.surface_clip_vertical >> 16),
                         st.surface_format & 0xF};
}

// The colour surface of the engine state, or false when it is not usable.
bool CurrentSurface(RasterSurface* out, uint32_t* gpu_address) {
  // The GPU address is filled in even on failure; the surface itself is written only on success.
  const EngineState& st = GraphicsState();
  uint32_t clip_x = st.surface_clip_horizontal & 0xFFFF, clip_w = st.surface_clip_horizontal >> 16;
  uint32_t clip_y = st.surface_clip_vertical & 0xFFFF, clip_h = st.surface_clip_vertical >> 16;
  uint32_t color_format = st.surface_format & 0xF;
  uint32_t bytes = (color_format >= 1 && color_format <= 3) ? 2 : 4;
  RasterSurface s = {};
  s.bytes_per_pixel = bytes;
  // The surface is taken to run from pixel 0 to the far edge of the clip: x 8 with width 640 gives
  // clip_x0 = 8, clip_x1 = 648 and a width of 648.
  s.width = clip_x + clip_w;
  s.height = clip_y + clip_h;
  s.pitch = st.surface_pitch & 0xFFFF;
  s.clip_x0 = clip_x;
  s.clip_x1 = clip_x + clip_w;
  s.clip_y0 = clip_y;
  s.clip_y1 = clip_y + clip_h;
  *gpu_address = ColorDmaBase() + st.surface_color_offset;
  if (((st.surface_format >> 8) & 0xF) == kSurfaceTypeUnusable) return false;
  if (clip_w == 0 || clip_h == 0 || s.pitch == 0) return false;
  // A row shorter than the width would let pixels at its end spill into the next row.
  if (static_cast<uint64_t>(s.pitch) < static_cast<uint64_t>(s.width) * bytes) return false;
  uint64_t total = static_cast<uint64_t>(s.pitch) * s.height;  // 64-bit: no wrap-around
  // The cap also keeps the total within 32 bits, so the cast below loses nothing.
  if (total > kSurfaceBytesLimit) return false;
  s.memory = TranslateGpuAddress(*gpu_address, static_cast<uint32_t>(total));
  if (s.memory == nullptr) return false;
  *out = s;
  return true;
}

// Counts the 32-bit words an attribute takes in a vertex; size 0 means it is absent. Types 1 and 5
// pack two components to a word, so three components take (3 + 1) / 2 = 2 words.
uint32_t AttributeWords(uint32_t format) {
  uint32_t type = format & 0xF, size = (format >> 4) & 0xF;
  if (size == 0) return 0;
  if (type == 0 || type == 4 || type == 6) return 1;
  if (type == 1 || type == 5) return (size + 1) / 2;
  return size;
}

// A DMA object of a texture or palette: A, or B when the value's bits 0..1 are 2.
uint32_t TextureDmaBase(uint32_t value) {
  DmaObject object;
  uint32_t method = (value & 3) == 2 ? kMethodContextDmaB : kMethodContextDmaA;
  if (!ContextDmaObject(method, &object)) return 0;
  return object.base;
}

}  // namespace

// The index wraps at four, so 5 selects stage 1. The texture is written only when the result is
// true, which can still come with null texels.
bool StageTexture(uint32_t index, RasterTexture* out, uint32_t* gpu_address) {
  const TextureStage& stage = GraphicsState().texture[index & 3];
  if ((stage.control0 & kTextureEnableBit) == 0) return false;
  RasterTexture t = {};
  uint32_t bytes_per_texel = 4;
  // Picks decoding, memory layout and texel size together; the size starts at 4, so the narrower
  // formats override it. An unknown format refuses the stage, and a draw then goes untextured.
  switch ((stage.format >> 8) & 0xFF) {
    case 0x05:
      t.kind = TexelKind::kR5G6B5, t.swizzled = true, bytes_per_texel = 2;
      break;
    case 0x06:
      t.kind = TexelKind::kA8R8G8B8, t.swizzled = true;
      break;
    case 0x07:
      t.kind = TexelKind::kX8R8G8B8, t.swizzled = true;
      break;
    case 0x0B:
      t.kind = TexelKind::kPaletteIndex, t.swizzled = true, bytes_per_texel = 1;
      break;
    case 0x11:
      t.kind = TexelKind::kR5G6B5, t.swizzled = false, bytes_per_texel = 2;
      break;
    case 0x12:
      t.kind = TexelKind::kA8R8G8B8, t.swizzled = false;
      break;
    case 0x19:
      t.kind = TexelKind::kAlpha8, t.swizzled = true, bytes_per_texel = 1;
      break;
    case 0x1E:
      t.kind = TexelKind::kX8R8G8B8, t.swizzled = false;
      break;
    default:
      return false;
  }
  if (t.swizzled) {
    uint32_t log_w = (stage.format >> 20) & 0xF, log_h = (stage.format >> 24) & 0xF;
    // The 4-bit exponents could reach 15. Stopping at 12 holds sides to 4096, the same limit as
    // for linear textures.
    if (log_w > 12 || log_h > 12) return false;
    t.width = 1u << log_w;
    t.height = 1u << log_h;
    t.pitch = t.width * bytes_per_texel;
  } else {
    t.width = stage.image_rect >> 16;
    t.height = stage.image_rect & 0xFFFF;
    t.pitch = stage.control1 >> 16;
    if (t.width == 0 || t.height == 0 || t.width > kTextureSideLimit ||
        t.height > kTextureSideLimit || t.pitch < t.width * bytes_per_texel)
      return false;
  }
  // The last row is counted to its final texel, not to the full pitch, so a texture ending at the
  // edge of memory still translates. A linear 10 by 2 texture with 4-byte texels and pitch 256
  // needs 256 + 40 = 296 bytes.
  uint64_t extent = static_cast<uint64_t>(t.height - 1) * t.pitch + t.width * bytes_per_texel;
  if (static_cast<uint64_t>(t.height) * t.pitch > kSurfaceBytesLimit) return false;
  // Texel reads stay inside memory the translation vouches for; otherwise no texture data.
  *gpu_address = TextureDmaBase(stage.format) + stage.offset;
  t.texels = TranslateGpuAddress(*gpu_address, static_cast<uint32_t>(extent));
  // The low six bits are masked out of the palette address. If the palette does not translate,
  // FetchTexel returns kMissingPaletteTexel instead.
  if (t.kind == TexelKind::kPaletteIndex)
    t.palette = TranslateGpuAddress(TextureDmaBase(stage.palette) + (stage.palette & ~0x3Fu),
                                    kPaletteBytes);
  *out = t;
  return true;
}

namespace {

// Vertex i of the inline words. Decoded per triangle, so that a primitive of millions of
// vertices needs no memory of its own.
RasterVertex ReadVertex(const EngineState& st, const WordList& words, uint32_t vertex_words,
                        uint32_t index) {
  // The index is not checked here: the caller must keep it below words.count / vertex_words. The
  // size_t product avoids 32-bit overflow.
  const uint32_t* w = words.words + static_cast<size_t>(index) * vertex_words;
  // The diffuse register supplies the colour for vertices that carry none.
  Colour diffuse = FromArgb(st.diffuse);
  RasterVertex v = {};
  v.r = diffuse.r, v.g = diffuse.g, v.b = diffuse.b, v.a = diffuse.a;
  for (uint32_t attribute = 0; attribute < kVertexAttributes; ++attribute) {
    uint32_t format = st.vertex_format[attribute];
    uint32_t n = AttributeWords(format);
    if (n == 0) continue;
    uint32_t type = format & 0xF, size = (format >> 4) & 0xF;
    // Reads four words without consulting the format, which holds because RasteriserDraw has
    // already refused anything but four floats.
    if (attribute == kPositionAttribute) {
      v.x = WordAsFloat(w[0]), v.y = WordAsFloat(w[1]);
      v.z = WordAsFloat(w[2]), v.w = WordAsFloat(w[3]);
    } else if (attribute == kDiffuseAttribute) {
      if (type == kTypeFloat && size == 4) {
        v.r = WordAsFloat(w[0]), v.g = WordAsFloat(w[1]);
        v.b = WordAsFloat(w[2]), v.a = WordAsFloat(w[3]);
      } else {
        uint32_t packed = w[0];
        // Exchanges the outer colour bytes to reach the order FromArgb expects: 0xFF112233 becomes
        // 0xFF332211.
        if (type == kTypePackedSwapped)
          packed = (packed & 0xFF00FF00u) | ((packed >> 16) & 0xFF) | ((packed & 0xFF) << 16);
        Colour c = FromArgb(packed);
        v.r = c.r, v.g = c.g, v.b = c.b, v.a = c.a;
      }
    } else if (attribute == kTexcoord0Attribute && type == kTypeFloat) {
      v.u = WordAsFloat(w[0]);
      // A one-component coordinate gets v = 0; a coordinate of a non-float type leaves both u and
      // v at 0.
      v.v = size >= 2 ? WordAsFloat(w[1]) : 0.0f;
    }
    // Steps over ignored attributes as well; otherwise the next one would be decoded from the
    // wrong words.
    w += n;
  }
  return v;
}

}  // namespace

uint32_t SwizzledTexelIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  uint32_t index = 0, out = 0;
  // Interleaves the bits of x and y, x first, and once the shorter side runs out of bits takes the
  // rest from the longer one. For 8 by 2 texels, x = 5 and y = 1 set bits 0, 1 and 3, giving index
  // 11.
  for (uint32_t bit = 1; bit < width || bit < height; bit <<= 1) {
    if (bit < width) index |= (x & bit) ? (1u << out) : 0, ++out;
    if (bit < height) index |= (y & bit) ? (1u << out) : 0, ++out;
  }
  return index;
}

uint32_t FetchTexel(const RasterTexture& t, float u, float v) {
  // White is neutral when multiplied in, so the triangle keeps its vertex colours.
  if (t.texels == nullptr) return 0xFFFFFFFF;
  uint32_t x = TexelCoordinate(u, t.swizzled, t.width);
  uint32_t y = TexelCoordinate(v, t.swizzled, t.height);
  uint32_t bytes = (t.kind == TexelKind::kR5G6B5)                                         ? 2
                   : (t.kind == TexelKind::kPaletteIndex || t.kind == TexelKind::kAlpha8) ? 1
                                                                                          : 4;
  // Both coordinates are already clamped to the texture, which keeps the offset inside the extent
  // StageTexture translated.
  size_t offset = t.swizzled
                      ? static_cast<size_t>(SwizzledTexelIndex(x, y, t.width, t.height)) * bytes
                      : static_cast<size_t>(y) * t.pitch + static_cast<size_t>(x) * bytes;
  const uint8_t* at = t.texels + offset;
  switch (t.kind) {
    case TexelKind::kR5G6B5:
      return ExpandRgb565(Load16(at));
    case TexelKind::kA8R8G8B8:
      return Load32(at);
    case TexelKind::kX8R8G8B8:
      return Load32(at) | 0xFF000000u;
    case TexelKind::kPaletteIndex:
      return t.palette != nullptr ? Load32(t.palette + 4 * static_cast<size_t>(*at))
                                  : kMissingPaletteTexel;
    case TexelKind::kAlpha8:
      // White colour channels make such a texture scale alpha and leave the vertex colour alone.
      return (static_cast<uint32_t>(*at) << 24) | 0xFFFFFFu;
  }
  return 0xFFFFFFFF;
}

int64_t RasteriseTriangle(const RasterSurface& surface, const RasterVertex& v0,
                          const RasterVertex& v1, const RasterVertex& v2,
                          const RasterTexture* texture, const BlendState& blend) {
  const double x0 = v0.x, y0 = v0.y, x1 = v1.x, y1 = v1.y, x2 = v2.x, y2 = v2.y;
  const double d = (y2 - y0) * (x1 - x0) - (y1 - y0) * (x2 - x0);
  // NaN passes the first test but fails the second, as does infinity, so the code below works with
  // finite coordinates.
  if (!(d != 0.0) || !(std::fabs(d) < kAreaLimit)) return -1;  // also refuses NaN
  // Flips the edge functions of one winding so that inside is non-negative for both; triangles are
  // drawn whichever way they face.
  const double s = d > 0.0 ? 1.0 : -1.0;
  double min_x = std::fmin(x0, std::fmin(x1, x2)), max_x = std::fmax(x0, std::fmax(x1, x2));
  double min_y = std::fmin(y0, std::fmin(y1, y2)), max_y = std::fmax(y0, std::fmax(y1, y2));
  // Taking the surface size into account as well keeps writes inside it even if a caller passes a
  // larger clip.
  double right = std::fmin(static_cast<double>(surface.clip_x1), surface.width);
  double bottom = std::fmin(static_cast<double>(surface.clip_y1), surface.height);
  // The box is half-open: a span from 1.2 to 3.4 covers pixels 1, 2 and 3. Clamping happens in
  // double before the integer conversion, so vertices far off screen cannot overflow it.
  double left = std::fmax(std::floor(min_x), static_cast<double>(surface.clip_x0));
  double top = std::fmax(std::floor(min_y), static_cast<double>(surface.clip_y0));
  right = std::fmin(std::ceil(max_x), right);
  bottom = std::fmin(std::ceil(max_y), bottom);
  // Fully clipped is not degenerate: 0 lets RasteriserDraw count the triangle, where -1 would not.
  if (!(left < right) || !(top < bottom)) return 0;
  const int64_t bx0 = static_cast<int64_t>(left), bx1 = static_cast<int64_t>(right);
  const int64_t by0 = static_cast<int64_t>(top), by1 = static_cast<int64_t>(bottom);
  // A zero, negative or NaN w is replaced by 1, which keeps the weights from turning negative.
  const double w0 = v0.w > 0.0f ? v0.w : 1.0, w1 = v1.w > 0.0f ? v1.w : 1.0,
               w2 = v2.w > 0.0f ? v2.w : 1.0;
  const uint32_t bytes = surface.bytes_per_pixel;
  int64_t written = 0;
  for (int64_t py = by0; py < by1; ++py) {
    const double cy = static_cast<double>(py) + 0.5;
    uint8_t* row = surface.memory + static_cast<size_t>(py) * surface.pitch;
    for (int64_t px = bx0; px < bx1; ++px) {
      const double cx = static_cast<double>(px) + 0.5;
      // Each value is twice the area between the pixel centre and the edge opposite its vertex,
      // and the three add up to |d|. For (0,0), (4,0), (0,4) and centre (0.5, 0.5) they are 12, 2
      // and 2, summing to 16. A centre exactly on an edge counts as inside.
      const double e0 = s * ((x2 - x1) * (cy - y1) - (y2 - y1) * (cx - x1));
      const double e1 = s * ((x0 - x2) * (cy - y2) - (y0 - y2) * (cx - x2));
      const double e2 = s * ((x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0));
      if (e0 < 0.0 || e1 < 0.0 || e2 < 0.0) continue;
      // Scaling by the reciprocal w and dividing by the sum makes the interpolation
      // perspective-correct. With equal w, the values 12, 2 and 2 give weights 0.75, 0.125 and
      // 0.125.
      const double weight = e0 * w0 + e1 * w1 + e2 * w2;
      if (weight == 0.0) continue;
      const float b0 = static_cast<float>(e0 * w0 / weight);
      const float b1 = static_cast<float>(e1 * w1 / weight);
      const float b2 = static_cast<float>(e2 * w2 / weight);
      Colour c = {b0 * v0.r + b1 * v1.r + b2 * v2.r, b0 * v0.g + b1 * v1.g + b2 * v2.g,
                  b0 * v0.b + b1 * v1.b + b2 * v2.b, b0 * v0.a + b1 * v1.a + b2 * v2.a};
      if (texture != nullptr) {
        uint32_t texel = FetchTexel(*texture, b0 * v0.u + b1 * v1.u + b2 * v2.u,
                                    b0 * v0.v + b1 * v1.v + b2 * v2.v);
        Colour t = FromArgb(texel);
        c.r *= t.r, c.g *= t.g, c.b *= t.b, c.a *= t.a;
      }
      // Tests the textured alpha before blending; a rejected pixel leaves memory and the returned
      // count untouched.
      if (blend.alpha_test && !AlphaPasses(blend.alpha_func, ToByte(c.a), blend.alpha_ref))
        continue;
      uint8_t* at = row + static_cast<size_t>(px) * bytes;
      // With source alpha and its complement as factors, red 1.0 at alpha 0.25 over red 0 gives
      // 0.25, stored as 64.
      if (blend.blend) {
        Colour dst = ReadPixel(at, bytes);
        const uint32_t sf = blend.source_factor, df = blend.destination_factor;
        Colour out;
        out.r =
            c.r * Factor(sf, c.r, dst.r, c.a, dst.a) + dst.r * Factor(df, c.r, dst.r, c.a, dst.a);
        out.g =
            c.g * Factor(sf, c.g, dst.g, c.a, dst.a) + dst.g * Factor(df, c.g, dst.g, c.a, dst.a);
        out.b =
            c.b * Factor(sf, c.b, dst.b, c.a, dst.a) + dst.b * Factor(df, c.b, dst.b, c.a, dst.a);
        out.a =
            c.a * Factor(sf, c.a, dst.a, c.a, dst.a) + dst.a * Factor(df, c.a, dst.a, c.a, dst.a);
        c = out;
      }
      const uint32_t argb =
          (ToByte(c.a) << 24) | (ToByte(c.r) << 16) | (ToByte(c.g) << 8) | ToByte(c.b);
      if (bytes == 4)
        Store32(at, argb);
      else
        Store16(at, static_cast<uint16_t>(Rgb565(argb)));
      ++written;
    }
  }
  return written;
}

// The guards stop small counts from wrapping around in the unsigned subtractions. A quad strip of
// 5 vertices gives (1 / 2 + 1) * 2 = 2 triangles, ignoring the odd vertex; 6 give 4.
uint32_t TriangleCount(uint32_t primitive, uint32_t count) {
  switch (primitive) {
    case 5:  // triangles
      return count / 3;
    case 6:   // triangle strip
    case 7:   // triangle fan
    case 10:  // polygon
      return count >= 3 ? count - 2 : 0;
    case 8:  // quads
      return count / 4 * 2;
    case 9:  // quad strip: a quad for every j = 0, 2, 4, ... with j + 3 < count
      return count >= 4 ? ((count - 4) / 2 + 1) * 2 : 0;
    default:
      return 0;
  }
}

// Expects a triangle number below TriangleCount. Odd strip triangles keep their plain order, which
// reverses their winding, because RasteriseTriangle accepts both.
void TriangleVertices(uint32_t primitive, uint32_t triangle, uint32_t out[3]) {
  uint32_t t = triangle, j = 2 * (triangle / 2);
  bool second = (triangle & 1) != 0;
  switch (primitive) {
    case 5:
      out[0] = 3 * t, out[1] = 3 * t + 1, out[2] = 3 * t + 2;
      break;
    case 6:
      out[0] = t, out[1] = t + 1, out[2] = t + 2;
      break;
    case 7:
    case 10:
      out[0] = 0, out[1] = t + 1, out[2] = t + 2;
      break;
    case 8:
      // Two triangles share each quad, split along its first-to-third diagonal: triangle 3 has j =
      // 4 and yields 4, 6, 7.
      j = 4 * (triangle / 2);
      out[0] = j, out[1] = second ? j + 2 : j + 1, out[2] = second ? j + 3 : j + 2;
      break;
    case 9:
      // Strip vertices zigzag, so the quad's outline is j, j + 1, j + 3, j + 2; the first quad
      // becomes 0, 1, 3 and 0, 3, 2.
      out[0] = j, out[1] = second ? j + 3 : j + 1, out[2] = second ? j + 2 : j + 3;
      break;
    default:
      out[0] = out[1] = out[2] = 0;
      break;
  }
}

bool LastPresentableSurface(PresentableSurface* out) {
  if (!g_raster.presentable_seen) return false;
  *out = g_raster.presentable;
  return true;
}

void RasteriserDraw() {
  const EngineState& st = GraphicsState();
  const WordList& words = InlineWords();
  if (st.primitive == 0 || words.count == 0) return;
  RasteriserStats& stats = g_raster.stats;
  uint32_t vertex_words = 0;
  for (uint32_t attribute = 0; attribute < kVertexAttributes; ++attribute)
    vertex_words += AttributeWords(st.vertex_format[attribute]);
  uint32_t position = st.vertex_format[kPositionAttribute];
  // Requiring a four-float position also guarantees a stride of at least 4 words, which the
  // division below and ReadVertex rely on.
  if (vertex_words == 0 || (position & 0xF) != kTypeFloat || ((position >> 4) & 0xF) != 4) {
    ++stats.not_drawn_position;
    return;
  }
  RasterSurface surface;
  uint32_t address = 0;
  if (!CurrentSurface(&surface, &address)) {
    ++stats.not_drawn_surface;
    return;
  }
  // Comes before the points and lines exit, so such a draw still marks its surface as presentable.
  RecordPresentable(address);
  if (st.primitive >= 1 && st.primitive <= 4) {
    ++stats.not_drawn_points_lines;
    return;
  }
  BlendState blend = {
      st.blend_enable != 0,      st.blend_source_factor, st.blend_destination_factor,
      st.alpha_test_enable != 0, st.alpha_func,          static_cast<uint8_t>(st.alpha_ref & 0xFF)};
  RasterTexture texture;
  uint32_t texture_address = 0;
  // Samples stage 0 alone; a null pointer makes the triangles use vertex colour only.
  const RasterTexture* sampled = StageTexture(0, &texture, &texture_address) ? &texture : nullptr;
  // Leftover words that do not fill a vertex are dropped: 26 words at a stride of 6 make 4
  // vertices.
  const uint32_t count = words.count / vertex_words;
  const uint32_t triangles = TriangleCount(st.primitive, count);
  for (uint32_t i = 0; i < triangles; ++i) {
    uint32_t t[3];
    TriangleVertices(st.primitive, i, t);
    int64_t pixels = RasteriseTriangle(surface, ReadVertex(st, words, vertex_words, t[0]),
                                       ReadVertex(st, words, vertex_words, t[1]),
                                       ReadVertex(st, words, vertex_words, t[2]), sampled, blend);
    if (pixels < 0) continue;
    ++stats.triangles;
    stats.pixels += static_cast<uint64_t>(pixels);
  }
}

void RasteriserClear(uint32_t value) {
  RasteriserStats& stats = g_raster.stats;
  ++stats.clears;
  if ((value & 0xF0) == 0) return;  // depth and stencil are not modelled
  // Counts requests, including those the checks below turn away.
  ++stats.color_clears;
  const EngineState& st = GraphicsState();
  uint32_t clip_w = st.surface_clip_horizontal >> 16, clip_h = st.surface_clip_vertical >> 16;
  uint32_t x0 = st.clear_rect_horizontal & 0xFFFF, x1 = st.clear_rect_horizontal >> 16;
  uint32_t y0 = st.clear_rect_vertical & 0xFFFF, y1 = st.clear_rect_vertical >> 16;
  // The rectangle's ends are inclusive, so a clip width of 640 gives x1 = 639. A clip size of 0
  // wraps to 0xFFFFFFFF, which the limit check below refuses.
  if (x1 == 0 && y1 == 0) x1 = clip_w - 1, y1 = clip_h - 1;
  if (x1 > kClearCoordinateLimit || y1 > kClearCoordinateLimit || x1 < x0 || y1 < y0) return;
  uint32_t bytes = ClearBytesPerPixel(st.surface_format & 0xF);
  uint32_t row = st.surface_pitch & 0xFFFF;
  if (row == 0) row = bytes * (clip_w != 0 ? clip_w : kNoClipWidthRow);
  if (row < (x1 + 1) * bytes) return;
  uint32_t address = ColorDmaBase() + st.surface_color_offset;
  // Recorded ahead of the translation, so the surface is remembered even when the clear is then
  // skipped.
  RecordPresentable(address);
  // The whole rectangle must lie in memory the translation vouches for.
  uint32_t length = y1 * row + (x1 + 1) * bytes;  // at most 4095 * 65535 + 4096 * 4
  // The range begins at row 0 rather than y0, because the loop indexes base with absolute rows and
  // columns.
  uint8_t* base = TranslateGpuAddress(address, length);
  if (base == nullptr) {
    if (!g_raster.clear_outside_reported)
      LogLine("pgraph: colour clear at 0x%08X (%u bytes) is outside the game's memory: skipped",
              address, length);
    g_raster.clear_outside_reported = true;
    return;
  }
  uint32_t colour = st.color_clear_value;
  for (uint32_t y = y0; y <= y1; ++y) {
    uint8_t* at = base + static_cast<size_t>(y) * row + static_cast<size_t>(x0) * bytes;
    for (uint32_t x = x0; x <= x1; ++x, at += bytes) {
      if (bytes == 4)
        Store32(at, colour);
      else if (bytes == 2)
        Store16(at, static_cast<uint16_t>(Rgb565(colour)));
      else
        *at = static_cast<uint8_t>(colour);
    }
  }
  // Reached only after pixels were written, so a refused clear does not use up the one picture.
  if (!g_raster.first_color_clear_pictured) {
    g_raster.first_color_clear_pictured = true;
    WriteFramePicture("first color clear");
  }
}

RasteriserStats RasteriserStatistics() {
  return g_raster.stats;
}

void ResetRasteriserForTesting() {
  // Value-initialisation zeroes everything, which also forgets the presentable surface and re-arms
  // the one-time picture and log line.
  g_raster = Rasteriser();
}

}  // namespace orv
