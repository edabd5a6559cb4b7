// The software rasteriser on plain host buffers: coverage against an exact integer reference,
// colour and perspective-correct interpolation, primitive decomposition, alpha test, blending,
// 16-bit surfaces, and texel fetches from swizzled, linear and palette textures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/gpu/rasteriser.h"
#include "core/kernel/guest_address.h"

namespace orv {
namespace {

// Draws small triangles into host-memory surfaces with RasteriseTriangle and compares the pixels
// read back with values worked out by hand or by a separate integer formula. Buffer owns the
// pixels and the surface that describes them, V turns a packed colour into a vertex, and kOpaque
// writes the source colour unchanged. The decomposition and texel tests mostly call TriangleCount,
// TriangleVertices, SwizzledTexelIndex and FetchTexel directly, without a surface. Each Buffer is
// built afresh for its case, so no pixels carry over from one case to the next.
constexpr uint32_t kW = 48, kH = 40;

// The surface holds a raw pointer into bytes, so do not copy a Buffer or resize bytes: a copy's
// surface would still point at the first one's storage.
struct Buffer {
  std::vector<uint8_t> bytes;
  RasterSurface surface;
  explicit Buffer(uint32_t bytes_per_pixel = 4, uint32_t fill = 0) {
    // The 64 bytes after the last pixel stay zero whatever the fill. At 4 bytes per pixel that is
    // 7680 bytes of pixels and 7744 in total.
    bytes.assign(kW * kH * bytes_per_pixel + 64, 0);
    for (uint32_t i = 0; i + bytes_per_pixel <= kW * kH * bytes_per_pixel; i += bytes_per_pixel)
      std::memcpy(&bytes[i], &fill, bytes_per_pixel);
    surface =
        RasterSurface{bytes.data(), kW * bytes_per_pixel, kW, kH, bytes_per_pixel, 0, kW, 0, kH};
  }
  // A 16-bit pixel comes back as its raw packed value, not expanded to ARGB. Coordinates are not
  // checked: x must be below kW and y below kH.
  uint32_t At(uint32_t x, uint32_t y) const {
    return surface.bytes_per_pixel == 4 ? Load32(&bytes[y * surface.pitch + x * 4])
                                        : Load16(&bytes[y * surface.pitch + x * 2]);
  }
};

// Colour channels are divided by 255, so 0x80 becomes about 0.502, which matters where tests
// expect a byte to survive the round trip through float. Depth is 0 and w is 1 unless given, which
// makes interpolation plain linear.
RasterVertex V(float x, float y, uint32_t argb = 0xFFFFFFFF, float w = 1.0f) {
  return RasterVertex{x,
                      y,
                      0.0f,
                      w,
                      ((argb >> 16) & 0xFF) / 255.0f,
                      ((argb >> 8) & 0xFF) / 255.0f,
                      (argb & 0xFF) / 255.0f,
                      (argb >> 24) / 255.0f,
                      0.0f,
                      0.0f};
}

// The first flag turns blending on and the fourth the alpha test. With both off the other four
// values have no part in the expected results.
const BlendState kOpaque = {false, 0, 0, false, 0, 0};

// Exact coverage for vertices on a 1/8 pixel grid: pixel centres at 8p + 4, edges included.
bool Inside(const long long (&q)[3][2], long long px, long long py) {
  long long cx = 8 * px + 4, cy = 8 * py + 4, e[3];
  for (int i = 0; i < 3; ++i) {
    const long long* a = q[(i + 1) % 3];
    const long long* b = q[(i + 2) % 3];
    // The sign tells on which side of edge a-b the centre lies. For (0,0), (80,0), (0,80) and
    // pixel (9,0) the centre is (76,4): e[0] = -80*4 - 80*(76-80) = 0, exactly on the slanted
    // edge, while e[1] = 6080 and e[2] = 320, so the pixel counts as inside.
    e[i] = (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]);
  }
  // Reversing the winding flips all three signs, so either sign is accepted as long as the three
  // agree; zero agrees with both.
  return (e[0] >= 0 && e[1] >= 0 && e[2] >= 0) || (e[0] <= 0 && e[1] <= 0 && e[2] <= 0);
}

TEST(RasteriserTest, CoverageMatchesTheExactCentreRuleInBothWindingsAndUnderClipping) {
  struct Case {
    long long q[3][2];  // eighths of a pixel
    uint32_t clip_x0, clip_x1, clip_y0, clip_y1;
  };
  const Case cases[] = {
      {{{8, 8}, {300, 20}, {100, 290}}, 0, kW, 0, kH},       // clockwise on screen
      {{{8, 8}, {100, 290}, {300, 20}}, 0, kW, 0, kH},       // counter-clockwise
      {{{-100, -50}, {500, 100}, {60, 400}}, 5, 40, 3, 30},  // spills over the clip rectangle
      {{{33, 33}, {37, 33}, {33, 37}}, 0, kW, 0, kH},        // smaller than a pixel, misses centres
      {{{0, 0}, {80, 0}, {0, 80}}, 0, kW, 0, kH},            // edges through pixel centres
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q[1][0]);
    Buffer b;
    b.surface.clip_x0 = c.clip_x0, b.surface.clip_x1 = c.clip_x1;
    b.surface.clip_y0 = c.clip_y0, b.surface.clip_y1 = c.clip_y1;
    // Eighths are exact in float, so the rasteriser receives the very points that Inside tests and
    // no mismatch can come from the conversion.
    int64_t written =
        RasteriseTriangle(b.surface, V(c.q[0][0] / 8.0f, c.q[0][1] / 8.0f, 0xFF00FF00),
                          V(c.q[1][0] / 8.0f, c.q[1][1] / 8.0f, 0xFF00FF00),
                          V(c.q[2][0] / 8.0f, c.q[2][1] / 8.0f, 0xFF00FF00), nullptr, kOpaque);
    int64_t expected = 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        bool in =
            x >= c.clip_x0 && x < c.clip_x1 && y >= c.clip_y0 && y < c.clip_y1 && Inside(c.q, x, y);
        expected += in;
        // Pixels outside the triangle or the clip rectangle are checked too, so a stray write
        // fails as surely as a missing one.
        ASSERT_EQ(b.At(x, y), in ? 0xFF00FF00u : 0u) << x << "," << y;
      }
    // A valid triangle that misses all centres must return 0, unlike the -1 of a degenerate one.
    EXPECT_EQ(written, expected);
  }
}

TEST(RasteriserTest, DegenerateTrianglesDrawAndCountNothing) {
  Buffer b;
  EXPECT_EQ(RasteriseTriangle(b.surface, V(1, 1), V(10, 10), V(20, 20), nullptr, kOpaque), -1);
  // This triangle has area and would cover the surface; it is its coordinates of a million pixels
  // that must be refused.
  EXPECT_EQ(RasteriseTriangle(b.surface, V(0, 0), V(1e6f, 0), V(0, 1e6f), nullptr, kOpaque), -1);
  EXPECT_EQ(RasteriseTriangle(b.surface, V(0, 0), V(NAN, 0), V(0, 5), nullptr, kOpaque), -1);
  // The scan includes the spare bytes after the last pixel, so a write just past the surface shows
  // up as well.
  for (uint8_t byte : b.bytes) ASSERT_EQ(byte, 0);
}

TEST(RasteriserTest, ColoursInterpolateWithPerspectiveCorrectWeights) {
  // A right triangle with pure red, green and blue corners: at a pixel centre (cx, cy) the plain
  // weights are (1 - cx/40 - cy/40, cx/40, cy/40); with w the weights scale by w and renormalise.
  for (float w1 : {1.0f, 4.0f}) {
    SCOPED_TRACE(w1);
    Buffer b;
    RasteriseTriangle(b.surface, V(0, 0, 0xFFFF0000), V(40, 0, 0xFF00FF00, w1),
                      V(0, 40, 0xFF0000FF), nullptr, kOpaque);
    // x + y < 39 keeps the centre's coordinates summing to at most 39, strictly inside the slanted
    // edge at 40, so each sampled pixel is covered.
    for (uint32_t y = 0; y < 40; y += 7)
      for (uint32_t x = 0; x + y < 39; x += 5) {
        double cx = x + 0.5, cy = y + 0.5;
        // At pixel (10,7) with w1 = 4: l0 = 0.55, l1 = 0.2625 * 4 = 1.05, l2 = 0.1875 and the sum
        // is 1.7875, so green is about 150, where w1 = 1 would give about 67.
        double l0 = 1 - cx / 40 - cy / 40, l1 = cx / 40 * w1, l2 = cy / 40, sum = l0 + l1 + l2;
        uint32_t p = b.At(x, y);
        EXPECT_NEAR((p >> 16) & 0xFF, 255 * l0 / sum, 1.0) << x << "," << y;
        EXPECT_NEAR((p >> 8) & 0xFF, 255 * l1 / sum, 1.0) << x << "," << y;
        EXPECT_NEAR(p & 0xFF, 255 * l2 / sum, 1.0) << x << "," << y;
        EXPECT_EQ(p >> 24, 0xFFu);
      }
  }
}

TEST(RasteriserTest, PrimitivesBreakIntoTheirTriangles) {
  struct Case {
    uint32_t primitive, count;
    std::vector<uint32_t> expected;
  };
  // Leftover vertices are dropped: 7 vertices of primitive 5 give two triangles, and the fifth
  // vertex of primitive 9 completes no pair. Primitive 6 keeps its vertices in rising order rather
  // than swapping two in each second triangle. Codes 2 and 11 yield no triangles.
  const Case cases[] = {
      {5, 7, {0, 1, 2, 3, 4, 5}},
      {6, 5, {0, 1, 2, 1, 2, 3, 2, 3, 4}},
      {7, 4, {0, 1, 2, 0, 2, 3}},
      {10, 3, {0, 1, 2}},
      {8, 7, {0, 1, 2, 0, 2, 3}},  // the incomplete second quad is ignored
      {9, 6, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
      {6, 2, {}},
      {9, 5, {0, 1, 3, 0, 3, 2}},
      {5, 2, {}},
      {2, 6, {}},
      {11, 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primitive);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < TriangleCount(c.primitive, c.count); ++i) {
      uint32_t t[3];
      TriangleVertices(c.primitive, i, t);
      out.insert(out.end(), t, t + 3);
    }
    EXPECT_EQ(out, c.expected);
  }
}

TEST(RasteriserTest, AlphaTestComparesTheRoundedAlphaWithTheReference) {
  struct Case {
    uint32_t function, alpha;
    bool kept;
  };
  // Alphas sit at or beside the reference 0x80 to pin down the boundary: 0x204 drops 0x80 itself
  // while 0x206 keeps it. The row for 0x202 passes only if 128/255 rounds back to exactly 0x80.
  const Case cases[] = {
      {0x204, 0x81, true},  {0x204, 0x80, false}, {0x200, 0xFF, false},
      {0x201, 0x7F, true},  {0x202, 0x80, true},  {0x203, 0x81, false},
      {0x205, 0x80, false}, {0x206, 0x80, true},  {0x207, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function * 1000 + c.alpha);
    Buffer b;
    BlendState test = {false, 0, 0, true, c.function, 0x80};
    // The non-zero RGB lets a kept pixel with alpha 0 (0x00123456) be told from an untouched one.
    uint32_t colour = (c.alpha << 24) | 0x123456;
    RasteriseTriangle(b.surface, V(0, 0, colour), V(8, 0, colour), V(0, 8, colour), nullptr, test);
    EXPECT_EQ(b.At(1, 1), c.kept ? colour : 0u);
  }
}

TEST(RasteriserTest, BlendingMixesSourceAndDestinationByTheFactors) {
  struct Case {
    uint32_t source_factor, destination_factor;
    uint32_t expected;
  };
  // Source 0x80 alpha red over opaque blue (0xFF0000FF).
  const Case cases[] = {
      {0x302, 0x303, 0xC0800080 /* alpha 0.5*0.5+1*0.5 */},
      {0x0, 0x1, 0xFF0000FF},    // ONE for the destination (any other value): unchanged
      {0x1, 0x0, 0x80FF0000},    // source only
      {0x306, 0x0, 0x80000000},  // source times destination colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_factor);
    Buffer b(4, 0xFF0000FF);
    BlendState blend = {true, c.source_factor, c.destination_factor, false, 0, 0};
    RasteriseTriangle(b.surface, V(0, 0, 0x80FF0000), V(8, 0, 0x80FF0000), V(0, 8, 0x80FF0000),
                      nullptr, blend);
    uint32_t p = b.At(1, 1);
    // Channels are compared one by one with a tolerance of 1, because 0x80 is not exactly half of
    // 255. In the first row alpha is 128*128/255 + 127 = 191.25, which is 0xBF against the
    // expected 0xC0.
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR((p >> shift) & 0xFF, (c.expected >> shift) & 0xFF, 1) << std::hex << p;
  }
}

TEST(RasteriserTest, SixteenBitSurfacesWriteAndReadR5G6B5) {
  Buffer b(2, 0x001F);  // blue
  // Both factors are 1, so the result depends on the destination being read back from its 16-bit
  // form: 0xF800 plus 0x001F.
  BlendState add = {true, 0x1, 0x1, false, 0, 0};
  RasteriseTriangle(b.surface, V(0, 0, 0xFFFF0000), V(8, 0, 0xFFFF0000), V(0, 8, 0xFFFF0000),
                    nullptr, add);
  EXPECT_EQ(b.At(1, 1), 0xF81Fu);  // red added to blue
  EXPECT_EQ(b.At(20, 20), 0x001Fu);
}

TEST(RasteriserTest, TexelsComeFromSwizzledLinearAndPaletteLayouts) {
  struct Index {
    uint32_t x, y, width, height, expected;
  };
  // Bits of x and y alternate from x's lowest bit upwards; when the smaller side runs out of bits,
  // the rest of the larger side's follow on top. For (0,3) in 2x8, x takes bit 0 and y's two set
  // bits land on bits 1 and 2, giving 6.
  const Index indices[] = {
      {1, 0, 4, 4, 1}, {0, 1, 4, 4, 2}, {3, 3, 4, 4, 15}, {2, 0, 4, 4, 4},
      {2, 0, 4, 2, 4}, {0, 1, 4, 2, 2}, {3, 1, 4, 2, 7},  {0, 3, 2, 8, 6},
  };
  for (const Index& i : indices)
    EXPECT_EQ(SwizzledTexelIndex(i.x, i.y, i.width, i.height), i.expected)
        << i.x << "," << i.y << " in " << i.width << "x" << i.height;

  uint32_t argb[16];
  // Each texel has its own value, so a fetch from the wrong index cannot pass by chance.
  for (uint32_t i = 0; i < 16; ++i) argb[i] = 0x01000000u * (i + 1) | i;
  RasterTexture swizzled = {
      reinterpret_cast<uint8_t*>(argb), nullptr, TexelKind::kA8R8G8B8, true, 4, 4, 16};
  // Swizzled textures take coordinates from 0 to 1: 0.3 * 4 = 1.2 gives column 1 and 0.6 * 4 = 2.4
  // gives row 2.
  EXPECT_EQ(FetchTexel(swizzled, 0.3f, 0.6f), argb[SwizzledTexelIndex(1, 2, 4, 4)]);
  // Out-of-range coordinates clamp to the edge rather than wrap, here to column 0 and row 3.
  EXPECT_EQ(FetchTexel(swizzled, -5.0f, 9.0f), argb[SwizzledTexelIndex(0, 3, 4, 4)]);
  EXPECT_EQ(FetchTexel(swizzled, NAN, 0.0f), argb[0]);

  uint16_t rgb565[6] = {0, 0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410};
  RasterTexture linear = {
      reinterpret_cast<uint8_t*>(rgb565), nullptr, TexelKind::kR5G6B5, false, 3, 2, 6};
  // Linear textures take coordinates in texels, not 0 to 1: (1.7, 0.2) is column 1 of row 0.
  EXPECT_EQ(FetchTexel(linear, 1.7f, 0.2f), 0xFFFF0000u);
  EXPECT_EQ(FetchTexel(linear, 0.0f, 1.0f), 0xFF0000FFu);
  // The texel is 0x8410: red and blue are 16*255/31 = 131.6, cut to 0x83, and green is 32*255/63 =
  // 129.5, cut to 0x81.
  EXPECT_EQ(FetchTexel(linear, 2.5f, 1.9f), 0xFF838183u);  // truncated expansion

  uint8_t indices8[4] = {0, 1, 2, 3};
  uint32_t palette[256] = {0xFF000000, 0x80FFFFFF, 0x11223344, 0x55667788};
  RasterTexture paletted = {
      indices8, reinterpret_cast<uint8_t*>(palette), TexelKind::kPaletteIndex, true, 2, 2, 2};
  EXPECT_EQ(FetchTexel(paletted, 0.75f, 0.75f), 0x55667788u);
  paletted.palette = nullptr;
  EXPECT_EQ(FetchTexel(paletted, 0.75f, 0.75f), kMissingPaletteTexel);
  RasterTexture alpha = {indices8, nullptr, TexelKind::kAlpha8, true, 2, 2, 2};
  EXPECT_EQ(FetchTexel(alpha, 0.75f, 0.0f), 0x01FFFFFFu);
  alpha.texels = nullptr;
  // Opaque white leaves the vertex colour unchanged when the two are multiplied.
  EXPECT_EQ(FetchTexel(alpha, 0.75f, 0.0f), 0xFFFFFFFFu);

  // A textured triangle multiplies the colour by the texel.
  Buffer b;
  uint32_t texel = 0x80FF8000;
  RasterTexture one = {
      reinterpret_cast<uint8_t*>(&texel), nullptr, TexelKind::kA8R8G8B8, true, 1, 1, 4};
  RasteriseTriangle(b.surface, V(0, 0, 0xFF808080), V(8, 0, 0xFF808080), V(0, 8, 0xFF808080), &one,
                    kOpaque);
  // Green is 0x80 * 0x80 / 255 = 64.25, stored as 0x40. Alpha comes from the texel and is stored
  // without blending.
  EXPECT_EQ(b.At(1, 1), 0x80804000u);
}

}  // namespace
}  // namespace orv
