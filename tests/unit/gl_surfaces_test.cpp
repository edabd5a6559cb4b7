// The surface cache on a real context (Mesa's llvmpipe through EGL; skipped where there is none):
// overlapping surfaces evict each other, the least recently used record makes room, a new shape
// at the same address keeps the record, sizes are bounded, and lengths never wrap.
#include <gtest/gtest.h>

#include "core/gl/renderer_state.h"
#include "tests/unit/gl_context.h"

namespace orv {
namespace {

constexpr uint32_t kA = 0x00200000;
constexpr uint32_t kFormatA8R8G8B8 = 8, kFormatR5G6B5 = 3, kFormatZ24S8 = 2;

class SurfaceCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orv_test::GlStarted()) GTEST_SKIP() << orv_test::kNoGlContext;
    for (SurfaceRecord& r : g_gl.surfaces) {
      if (r.used && r.texture != 0) gl.glDeleteTextures(1, &r.texture);
      r = SurfaceRecord();
    }
  }
};

TEST_F(SurfaceCacheTest, OverlappingSurfacesEvictEachOther) {
  SurfaceRecord* color = GetSurface(kSurfaceColor, kA, 2880, 720, 480, kFormatA8R8G8B8, false);
  ASSERT_NE(color, nullptr);
  EXPECT_NE(color->texture, 0u);
  EXPECT_EQ(color->length, 2880u * 480);
  // A zeta surface inside the colour one's memory takes its place.
  ASSERT_NE(GetSurface(kSurfaceZeta, kA + 0x1000, 2880, 720, 480, kFormatZ24S8, false), nullptr);
  EXPECT_EQ(FindSurface(kSurfaceColor, kA), nullptr);
  // Right after the colour surface's last byte nothing overlaps.
  ASSERT_NE(
      GetSurface(kSurfaceColor, kA + 0x1000 + 2880 * 480, 2880, 720, 480, kFormatA8R8G8B8, false),
      nullptr);
  EXPECT_NE(FindSurface(kSurfaceZeta, kA + 0x1000), nullptr);
}

TEST_F(SurfaceCacheTest, ANewShapeKeepsTheRecordAndSizesAreBounded) {
  SurfaceRecord* first = GetSurface(kSurfaceColor, kA, 2560, 640, 480, kFormatA8R8G8B8, false);
  ASSERT_NE(first, nullptr);
  SurfaceRecord* second = GetSurface(kSurfaceColor, kA, 2880, 720, 480, kFormatA8R8G8B8, false);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->width, 720u);
  EXPECT_EQ(GetSurface(kSurfaceColor, kA, 16388, 4097, 16, kFormatA8R8G8B8, false), nullptr);
  EXPECT_EQ(GetSurface(kSurfaceColor, kA, 64, 16, 0, kFormatA8R8G8B8, false), nullptr);
  EXPECT_NE(GetSurface(kSurfaceColor, kA, 16384, 4096, 4, kFormatA8R8G8B8, false), nullptr);
}

TEST_F(SurfaceCacheTest, TheLeastRecentlyUsedRecordMakesRoom) {
  for (uint32_t i = 0; i < kSurfaceRecords; ++i)
    ASSERT_NE(GetSurface(kSurfaceColor, kA + i * 0x1000, 64, 16, 16, kFormatA8R8G8B8, false),
              nullptr);
  ASSERT_NE(FindSurface(kSurfaceColor, kA), nullptr);  // the first is used again
  ASSERT_NE(GetSurface(kSurfaceColor, kA + 0x100000, 64, 16, 16, kFormatA8R8G8B8, false), nullptr);
  EXPECT_NE(FindSurface(kSurfaceColor, kA), nullptr);
  EXPECT_EQ(FindSurface(kSurfaceColor, kA + 0x1000), nullptr);  // the oldest untouched one
  EXPECT_NE(FindSurface(kSurfaceColor, kA + 0x2000), nullptr);
}

TEST(SurfaceLengthTest, CountsBytesAtTheFormatsOwnDepthWithoutWrapping) {
  const struct {
    uint32_t pitch, width, height, bytes_per_pixel, length;
  } cases[] = {
      {2880, 720, 480, 4, 2880 * 480},
      {1440, 720, 480, 2, 1440 * 480},         // a 16-bit surface's own pitch
      {0, 720, 480, 4, 2880 * 480},            // no pitch: the row's bytes
      {1440, 720, 480, 4, 2880 * 480},         // a pitch below the row
      {0x10000, 16, 0x10000, 4, 0xFFFFFFFFu},  // 4 GiB: capped, not wrapped to 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(SurfaceLength(c.pitch, c.width, c.height, c.bytes_per_pixel), c.length)
        << c.pitch << " " << c.width << " " << c.height;
  EXPECT_EQ(SurfaceBytesPerPixel(kSurfaceColor, kFormatR5G6B5), 2u);
  EXPECT_EQ(SurfaceBytesPerPixel(kSurfaceZeta, 1), 2u);
  EXPECT_EQ(SurfaceBytesPerPixel(kSurfaceZeta, kFormatZ24S8), 4u);
}

}  // namespace
}  // namespace orv
