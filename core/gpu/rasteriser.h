// The software rasteriser: pre-transformed (XYZRHW) primitives and clears drawn straight into the
// guest's colour surface, without OpenGL. Gouraud colour with perspective-correct weights, one
// nearest-sampled texture stage, alpha test and blending with the basic factors. It is the
// reference picture of the renderers, so every step is plain per-pixel code.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kPresentableWidth = 720;
constexpr uint64_t kSurfaceBytesLimit = 0x4000000;
constexpr uint32_t kTextureSideLimit = 4096;
constexpr uint32_t kClearCoordinateLimit = 4095;
constexpr uint32_t kMissingPaletteTexel = 0xFFFF00FF;

// The last colour surface 720 pixels wide that a draw or a clear used (GPU address).
struct PresentableSurface {
  uint32_t address, pitch, width, height, format;
};
bool LastPresentableSurface(PresentableSurface* out);

// A colour surface as host memory: pixels at memory (pitch bytes a row), the drawable rectangle
// [clip_x0, clip_x1) x [clip_y0, clip_y1) and the surface's own size.
struct RasterSurface {
  uint8_t* memory;
  uint32_t pitch, width, height, bytes_per_pixel;  // 2 (R5G6B5) or 4 (A8R8G8B8)
  uint32_t clip_x0, clip_x1, clip_y0, clip_y1;
};

struct RasterVertex {
  float x, y, z, w;  // screen position; w is the reciprocal homogeneous w
  float r, g, b, a;  // 0..1
  float u, v;
};

enum class TexelKind : uint8_t { kR5G6B5, kA8R8G8B8, kX8R8G8B8, kPaletteIndex, kAlpha8 };

// A texture ready to sample; null texels give white.
struct RasterTexture {
  const uint8_t* texels;
  const uint8_t* palette;  // 256 A8R8G8B8 entries for kPaletteIndex, or null
  TexelKind kind;
  bool swizzled;  // swizzled textures take coordinates 0..1, linear ones texel coordinates
  uint32_t width, height, pitch;
};

struct BlendState {
  bool blend;
  uint32_t source_factor, destination_factor;
  bool alpha_test;
  uint32_t alpha_func;
  uint8_t alpha_ref;
};

// The texture of a stage (0..3) when its CONTROL0 enables it and its format and size are usable;
// texels and palette are null when their memory does not translate.
bool StageTexture(uint32_t stage, RasterTexture* out, uint32_t* gpu_address);
// The texel at (u, v) as A8R8G8B8.
uint32_t FetchTexel(const RasterTexture& texture, float u, float v);
// The offset of texel (x, y) in a swizzled texture of width by height texels (powers of two).
uint32_t SwizzledTexelIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Draws one triangle; returns the pixels written, or -1 when the triangle is degenerate (zero or
// absurd area) and counts as nothing.
int64_t RasteriseTriangle(const RasterSurface& surface, const RasterVertex& v0,
                          const RasterVertex& v1, const RasterVertex& v2,
                          const RasterTexture* texture, const BlendState& blend);
// The triangles of a primitive type (SET_BEGIN_END value) over count vertices: how many (points,
// lines and unknown types have none; incomplete groups are left out), and the vertex indices of
// one of them.
uint32_t TriangleCount(uint32_t primitive, uint32_t count);
void TriangleVertices(uint32_t primitive, uint32_t triangle, uint32_t out[3]);

// The engine's calls (software mode, under the pusher lock): the open primitive, and
// CLEAR_SURFACE with its value.
void RasteriserDraw();
void RasteriserClear(uint32_t value);

struct RasteriserStats {
  uint32_t triangles;
  uint64_t pixels;
  uint32_t not_drawn_position, not_drawn_surface, not_drawn_points_lines;
  uint32_t clears, color_clears;
};
RasteriserStats RasteriserStatistics();
void ResetRasteriserForTesting();

}  // namespace orv
