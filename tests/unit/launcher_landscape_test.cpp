// The ink landscape: its random table, determinism, what its regions look like at several canvas
// sizes, the inner-page glow, the animation's reach, and the row split across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/art/landscape.h"
#include "launcher/ui/launcher_main.h"
#include "tests/unit/scratch.h"

namespace {

float Luma(uint32_t p) {
  return 0.299f * ((p >> 16) & 0xFF) + 0.587f * ((p >> 8) & 0xFF) + 0.114f * (p & 0xFF);
}

struct Picture {
  int width, height;
  std::vector<uint32_t> pixels;
  // The pixel under a logical point of the 1240 x 700 layout.
  uint32_t At(float x, float y) const {
    int col = std::min(width - 1, static_cast<int>(x * width / 1240));
    int row = std::min(height - 1, static_cast<int>(y * height / 700));
    return pixels[static_cast<size_t>(row) * width + col];
  }
  // Mean luma of a logical rectangle.
  float MeanLuma(float x0, float y0, float x1, float y1) const {
    double sum = 0;
    int n = 0;
    for (int row = static_cast<int>(y0 * height / 700); row < static_cast<int>(y1 * height / 700);
         ++row)
      for (int col = static_cast<int>(x0 * width / 1240); col < static_cast<int>(x1 * width / 1240);
           ++col, ++n)
        sum += Luma(pixels[static_cast<size_t>(row) * width + col]);
    return static_cast<float>(sum / n);
  }
  float LumaSpread(float x0, float y0, float x1, float y1) const {
    float mean = MeanLuma(x0, y0, x1, y1);
    double sum = 0;
    int n = 0;
    for (int row = static_cast<int>(y0 * height / 700); row < static_cast<int>(y1 * height / 700);
         ++row)
      for (int col = static_cast<int>(x0 * width / 1240); col < static_cast<int>(x1 * width / 1240);
           ++col, ++n) {
        float d = Luma(pixels[static_cast<size_t>(row) * width + col]) - mean;
        sum += d * d;
      }
    return static_cast<float>(std::sqrt(sum / n));
  }
};

Picture Landscape(int width, int height) {
  Picture p{width, height, {}};
  orv::RenderLandscape(width, height, &p.pixels);
  const char* keep = std::getenv("ORV_TEST_PICTURES");
  if (keep) {
    std::string path = std::string(keep) + "/landscape-" + std::to_string(width) + "x" +
                       std::to_string(height) + ".bmp";
    orv::WriteBmp(path.c_str(), p.pixels.data(), width, height);
  }
  return p;
}

// Mulberry32 as it is usually written, with 64-bit products cut to 32 bits.
std::vector<double> Mulberry32(uint32_t seed, int n) {
  std::vector<double> out;
  uint64_t a = seed;
  for (int i = 0; i < n; ++i) {
    a = (a + 0x6D2B79F5ull) & 0xFFFFFFFFull;
    uint64_t t = ((a ^ (a >> 15)) * (a | 1)) & 0xFFFFFFFFull;
    t ^= (t + (((t ^ (t >> 7)) * (t | 61)) & 0xFFFFFFFFull)) & 0xFFFFFFFFull;
    out.push_back(static_cast<double>((t ^ (t >> 14)) & 0xFFFFFFFFull) / 4294967296.0);
  }
  return out;
}

TEST(Landscape, RandomTableIsMulberry32OfTheSeed) {
  for (uint32_t seed : {7u, 8u, 0u, 0xFFFFFFFFu}) {
    orv::NoiseTable t;
    orv::FillRandomTable(seed, &t);
    std::vector<double> want = Mulberry32(seed, orv::kRandomTableSize);
    for (int i = 0; i < orv::kRandomTableSize; ++i) {
      ASSERT_NEAR(t.value[i], want[i], 1e-6) << seed << " " << i;
      ASSERT_TRUE(t.value[i] >= 0 && t.value[i] < 1);
    }
  }
  orv::NoiseTable a, b;
  orv::FillRandomTable(7, &a);
  orv::FillRandomTable(8, &b);
  int same = 0;
  for (int i = 0; i < orv::kRandomTableSize; ++i) same += a.value[i] == b.value[i];
  EXPECT_LT(same, 4);
}

TEST(Landscape, NoiseIsSmoothAndInRange) {
  orv::NoiseTable t;
  orv::FillRandomTable(7, &t);
  for (float x = -3; x < 40; x += 0.37f) {
    float y = x * 0.61f + 2;
    for (float v : {orv::ValueNoise(t, x, y), orv::Fbm(t, x, y, 4), orv::RidgedNoise(t, x, 11)})
      EXPECT_TRUE(v >= 0 && v <= 1) << x;
    // Value noise is continuous: a small step moves it a little.
    EXPECT_LT(std::fabs(orv::ValueNoise(t, x, y) - orv::ValueNoise(t, x + 0.001f, y)), 0.01f);
  }
  // At lattice points it takes the lattice values: one of the table's.
  float v = orv::ValueNoise(t, 5, 9);
  EXPECT_NE(std::find(std::begin(t.value), std::end(t.value), v), std::end(t.value));
}

TEST(Landscape, SameSizeTwiceIsIdentical) {
  Picture a = Landscape(310, 175), b = Landscape(310, 175);
  EXPECT_EQ(a.pixels, b.pixels);
}

// The regions of the picture, at the canvas sizes of 72 DPI (the working buffer is the canvas),
// and 120 DPI (drawn at 1240 x 700 and upsampled).
TEST(Landscape, RegionsAtSeveralSizes) {
  Picture small = Landscape(930, 525), large = Landscape(1550, 875);
  for (const Picture* p : {&small, &large}) {
    SCOPED_TRACE(p->width);
    ASSERT_EQ(p->pixels.size(), static_cast<size_t>(p->width) * p->height);
    // The sky's top edge is the paper (19, 17, 15), dimmed by the vignette, never lit; toward
    // the horizon the sky lightens.
    for (float x = 300; x < 1200; x += 50) {
      uint32_t c = p->At(x, 3);
      int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      EXPECT_TRUE(r <= 19 + 3 && r >= 10 && r >= g && g >= b) << x << std::hex << " " << c;
    }
    EXPECT_GT(p->MeanLuma(600, 240, 800, 260), p->MeanLuma(600, 0, 800, 20) + 5);
    // The sun at (942, 175) is the brightest spot of the sky, its disc lit well above it.
    float sun = Luma(p->At(942, 175));
    EXPECT_GT(sun, 55);
    for (float x = 330; x < 1240; x += 40)
      for (float y = 10; y < 140; y += 30) EXPECT_LT(Luma(p->At(x, y)), sun - 15) << x << "," << y;
    // Mountains: in the lower right the nearest ink is darker than the sky above them, and they
    // are textured, not flat.
    EXPECT_LT(p->MeanLuma(700, 600, 1180, 640), p->MeanLuma(700, 330, 1180, 345) + 1);
    float darkest = 255;
    for (float x = 700; x < 1180; x += 3) darkest = std::min(darkest, Luma(p->At(x, 620)));
    EXPECT_LT(darkest, 16);
    EXPECT_GT(p->LumaSpread(700, 380, 1180, 660), 3);
    // The text column is darkened toward the paper: far less contrast on the left.
    EXPECT_LT(p->LumaSpread(10, 380, 180, 660) * 3, p->LumaSpread(800, 380, 970, 660));
  }
  // Both sizes show the same landscape: block by block their means agree.
  for (float y = 0; y < 700; y += 50)
    for (float x = 0; x < 1240; x += 62)
      EXPECT_NEAR(small.MeanLuma(x, y, x + 62, y + 50), large.MeanLuma(x, y, x + 62, y + 50), 2.5)
          << x << "," << y;
}

TEST(Landscape, GlowIsBrightestAtItsCentreAndPaperOutside) {
  std::vector<uint32_t> glow(1240 * 700);
  orv::RenderGlow(1240, 700, glow.data());
  // At (760, 300) the glow is whole: (19 + 5.6, 17 + 4.8, 15 + 4) rounded.
  EXPECT_EQ(glow[300 * 1240 + 760], 0x191613u);
  EXPECT_EQ(glow[0], 0x13110Fu);  // beyond the ellipse's reach
  EXPECT_EQ(glow[699 * 1240 + 1239], 0x13110Fu);
  // It falls off from the centre outward.
  for (int x = 770; x < 1240; x += 10)
    EXPECT_LE(Luma(glow[300 * 1240 + x]), Luma(glow[300 * 1240 + x - 10]));
}

TEST(Landscape, ComposeAnimatesOnlyMistAndSun) {
  orv::BackgroundCaches caches;
  orv::Canvas canvas;  // a small one: the animation is the same at any size
  canvas.width = 310;
  canvas.height = 175;
  canvas.pixels.assign(310 * 175, 0);
  auto compose = [&](bool inner, float t) {
    orv::ComposeBackground(&caches, &canvas, inner, orv::Slideshow{}, t);
    return canvas.pixels;
  };
  std::vector<uint32_t> play0 = compose(false, 0), play2 = compose(false, 2);
  EXPECT_EQ(compose(false, 2), play2);  // the same state paints the same pixels
  int w = canvas.width, h = canvas.height;
  int mist_changes = 0, sun_changes = 0;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      size_t i = static_cast<size_t>(row) * w + col;
      if (play0[i] == play2[i]) continue;
      float x = (col + 0.5f) * 1240 / w, y = (row + 0.5f) * 700 / h;
      bool in_mist = y >= 406 && y <= 602;
      bool in_sun = std::hypot(x - 942.4f, y - 175) < 238.7f;
      ASSERT_TRUE(in_mist || in_sun) << x << "," << y;
      mist_changes += in_mist && !in_sun;
      sun_changes += in_sun && !in_mist;
    }
  EXPECT_GT(mist_changes, 200);
  EXPECT_GT(sun_changes, 200);
  // At t = 2 the sun is at its brightest: lighter than with no pulse.
  size_t sun = static_cast<size_t>(175 * h / 700) * w + static_cast<size_t>(942 * w / 1240);
  EXPECT_GT(Luma(play2[sun]), Luma(play0[sun]));
  // Inner pages never move.
  EXPECT_EQ(compose(true, 0), compose(true, 5.5f));
}

TEST(Landscape, RowsSplitIntoRangesForUpToEightThreads) {
  struct Case {
    int rows, processors, threads;
  } cases[] = {{700, 2, 2}, {700, 16, 8}, {700, 0, 1}, {15, 2, 1},
               {16, 2, 2},  {63, 8, 1},   {64, 8, 8}};
  for (const Case& c : cases)
    EXPECT_EQ(orv::RenderThreadCount(c.rows, c.processors), c.threads)
        << c.rows << " " << c.processors;
  // Every row is done once, whatever the machine.
  for (int rows : {1, 7, 100, 1050}) {
    std::vector<std::atomic<int>> done(static_cast<size_t>(rows));
    orv::RenderParallel(
        rows,
        [](void* context, int first, int end) {
          auto* d = static_cast<std::vector<std::atomic<int>>*>(context);
          for (int r = first; r < end; ++r) (*d)[static_cast<size_t>(r)]++;
        },
        &done);
    for (int r = 0; r < rows; ++r) ASSERT_EQ(done[static_cast<size_t>(r)].load(), 1) << rows;
  }
}

}  // namespace
