// Canvas primitives on small canvases against values computed here, and text metrics with the
// embedded faces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "launcher/draw/canvas.h"
#include "launcher/draw/fonts.h"
#include "launcher/draw/theme.h"
#include "launcher/draw/widgets.h"

namespace {

using orv::Canvas;

// A canvas of w x h device pixels at the DPI, cleared to a colour.
Canvas Small(int w, int h, int dpi, uint32_t colour) {
  Canvas c;
  c.dpi = dpi;
  c.width = w;
  c.height = h;
  c.pixels.assign(static_cast<size_t>(w) * h, colour);
  orv::ClearClip(&c);
  return c;
}

// Pixels are stored row by row. There is no bounds check, so callers keep x and y inside the
// canvas.
uint32_t At(const Canvas& c, int x, int y) {
  return c.pixels[static_cast<size_t>(y) * c.width + x];
}

// Colours are 0xRRGGBB: shift 0 is blue, 8 green and 16 red.
int Channel(uint32_t c, int shift) {
  return (c >> shift) & 0xFF;
}

// Mixes each channel separately, with 127 added before the division by 255 so that it rounds to
// nearest. White at 128 over black gives (32640 + 127) / 255 = 128.
uint32_t ExpectedBlend(uint32_t old, uint32_t c, int a) {
  uint32_t out = 0;
  for (int shift : {0, 8, 16})
    out |=
        static_cast<uint32_t>((a * Channel(c, shift) + (255 - a) * Channel(old, shift) + 127) / 255)
        << shift;
  return out;
}

// -4.5 becomes -5 and 4.5 becomes 5, the same rule that MulDiv is held to below.
int RoundHalfAway(double v) {
  return static_cast<int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

TEST(Canvas, SizeFollowsTheDpi) {
  struct Case {
    int dpi, width, height;
  } cases[] = {{72, 930, 525}, {96, 1240, 700}, {144, 1860, 1050}, {40, 930, 525}};
  // The layout is 1240 x 700 at 96 DPI and scales in proportion, so 144 gives 1860 x 1050. A DPI
  // of 40 gives the same size as 72, which is the floor.
  for (const Case& c : cases) {
    Canvas canvas;
    orv::ResetCanvas(&canvas, c.dpi);
    EXPECT_EQ(canvas.width, c.width) << c.dpi;
    EXPECT_EQ(canvas.height, c.height) << c.dpi;
  }
  EXPECT_EQ(orv::MulDiv(-3, 144, 96), -5);  // rounds half away from zero, as the system does
  // A zero divisor yields -1 instead of a division fault, as with the Windows function of that
  // name.
  EXPECT_EQ(orv::MulDiv(5, 1, 0), -1);
}

TEST(Canvas, FillScalesEdgesSoNeighboursStayAdjacentAndClips) {
  for (int dpi : {96, 120, 144}) {
    Canvas c = Small(20, 20, dpi, 0);
    orv::FillRect(&c, 1, 1, 3, 2, 0x112233);
    orv::FillRect(&c, 4, 1, 2, 2, 0x445566);
    // Edges are scaled, not widths. At 120 DPI the edges 1, 4 and 6 become 1.25, 5 and 7.5,
    // rounded to 1, 5 and 8, so the second rectangle starts exactly where the first ends.
    int l = RoundHalfAway(1 * dpi / 96.0), m = RoundHalfAway(4 * dpi / 96.0);
    int r = RoundHalfAway(6 * dpi / 96.0), t = RoundHalfAway(1 * dpi / 96.0),
        b = RoundHalfAway(3 * dpi / 96.0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        uint32_t want = (y >= t && y < b) ? (x >= l && x < m   ? 0x112233u
                                             : x >= m && x < r ? 0x445566u
                                                               : 0u)
                                          : 0u;
        ASSERT_EQ(At(c, x, y), want) << "dpi " << dpi << " at " << x << "," << y;
      }
  }
  // At 72 DPI a one-unit rule still covers one row of pixels.
  Canvas rule = Small(20, 20, 72, 0);
  orv::FillRect(&rule, 0, 2, 20, 1, 0xFFFFFF);  // edges 1.5 and 2.25 both round to 2
  int rows = 0;
  for (int y = 0; y < 20; ++y) rows += At(rule, 3, y) != 0;
  EXPECT_EQ(rows, 1);

  Canvas c = Small(4, 4, 96, 0);
  orv::FillRect(&c, -10, -10, 12, 12, 0xFFFFFF);  // clipped, no write outside the buffer
  orv::FillRect(&c, 2, 2, 0, 5, 0xABCDEF);        // empty: nothing
  // The rectangle runs from -10 to 2 with the far edge excluded, so pixel 1 is the last one
  // covered and pixel 2 stays clear.
  EXPECT_EQ(At(c, 1, 1), 0xFFFFFFu);
  EXPECT_EQ(At(c, 2, 2), 0u);
}

TEST(Canvas, BlendingFollowsTheRoundedFormula) {
  struct Case {
    uint32_t old, colour;
    int opacity;
  } cases[] = {{0x000000, 0xFFFFFF, 128},
               {0x102030, 0xD23F2F, 26},
               {0xEFE7D6, 0x0B0A09, 200},
               {0x123456, 0x654321, 1},
               {0x123456, 0x654321, 254}};
  for (const Case& k : cases)
    EXPECT_EQ(orv::BlendPixel(k.old, k.colour, k.opacity),
              ExpectedBlend(k.old, k.colour, k.opacity));
  // Opacity is limited at both ends: 255 or more replaces the pixel, 0 or less leaves it as it
  // was.
  EXPECT_EQ(orv::BlendPixel(0x123456, 0xABCDEF, 255), 0xABCDEFu);
  EXPECT_EQ(orv::BlendPixel(0x123456, 0xABCDEF, 300), 0xABCDEFu);
  EXPECT_EQ(orv::BlendPixel(0x123456, 0xABCDEF, 0), 0x123456u);
  EXPECT_EQ(orv::BlendPixel(0x123456, 0xABCDEF, -4), 0x123456u);

  Canvas c = Small(6, 6, 96, 0x202020);
  orv::FrameRect(&c, 1, 1, 4, 4, 0xFFFFFF, 100);
  // Each channel becomes (100 x 255 + 155 x 32 + 127) / 255 = 119. A corner drawn by two sides
  // would be blended again and reach 172.
  uint32_t edge = ExpectedBlend(0x202020, 0xFFFFFF, 100);
  EXPECT_EQ(At(c, 1, 1), edge);  // corners blended once, not twice
  EXPECT_EQ(At(c, 4, 4), edge);
  EXPECT_EQ(At(c, 1, 3), edge);
  EXPECT_EQ(At(c, 2, 2), 0x202020u);
  EXPECT_EQ(At(c, 0, 0), 0x202020u);
}

// Coverage of a rounded rectangle at a pixel centre, computed independently in double precision.
double RoundCoverage(double px, double py, double x, double y, double w, double h, double r,
                     double t) {
  // The radius cannot exceed half the shorter side: for 14 x 10 with radius 20 it becomes 5.
  r = std::min({r, w / 2, h / 2});
  // Offsets from the rectangle shrunk by r on each side. They are positive only beyond its
  // straight part, where the corner arcs begin.
  double qx = std::fabs(px - (x + w / 2)) - (w / 2 - r),
         qy = std::fabs(py - (y + h / 2)) - (h / 2 - r);
  // Signed distance to the outline, negative inside. The hypotenuse handles the corners, and the
  // second term handles points inside the shrunk rectangle.
  double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
  // An edge passing through the pixel centre gives half coverage. The result may be negative,
  // which the caller treats as no coverage.
  double coverage = std::min(1.0, 0.5 - d);
  // With a stroke width, coverage also falls off towards the inside: for 1.5 it is one half at a
  // distance of -1.5 and zero at -2, which leaves the middle empty.
  if (t > 0) coverage = std::min(coverage, d + 0.5 + t);
  return coverage;
}

TEST(Canvas, RoundedRectanglesMatchTheirDistanceField) {
  struct Case {
    double x, y, w, h, r, t;
  } cases[] = {{2, 2, 16, 10, 4, 0}, {1, 1, 18, 12, 6, 1.5}, {3, 4, 14, 10, 20, 0}};
  for (const Case& k : cases) {
    Canvas c = Small(20, 16, 96, 0);
    orv::RoundRect(&c, k.x, k.y, k.w, k.h, k.r, 0xFFFFFF, 0xFFFFFF, k.t, 255);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        double cov = RoundCoverage(x + 0.5, y + 0.5, k.x, k.y, k.w, k.h, k.r, k.t);
        int want = cov <= 0 ? 0 : static_cast<int>(255 * cov + 0.5);
        // One level of difference is allowed for rounding in the drawing code's own arithmetic.
        EXPECT_NEAR(Channel(At(c, x, y), 0), want, 1) << x << "," << y << " r=" << k.r;
      }
  }
  // A radius larger than half the height makes a pill: the same picture as radius 5.
  Canvas pill = Small(20, 16, 96, 0), five = Small(20, 16, 96, 0);
  orv::RoundRect(&pill, 3, 3, 14, 10, 20, 0xD23F2F, 0xD23F2F, 0, 255);
  orv::RoundRect(&five, 3, 3, 14, 10, 5, 0xD23F2F, 0xD23F2F, 0, 255);
  EXPECT_EQ(pill.pixels, five.pixels);
}

TEST(Canvas, GradientRowsMixTopTowardBottom) {
  Canvas c = Small(4, 8, 96, 0);
  orv::RoundRect(&c, 0, 0, 4, 8, 0, 0x000000, 0xFF8000, 0, 255);
  for (int y = 0; y < 8; ++y) {
    // The mix is in 256ths, taken at the top of the row. Row 3 has t = 96, giving red 95 and green
    // 48. Row 7 has t = 224, so the last row does not quite reach the bottom colour.
    int t = y * 256 / 8;
    uint32_t want = static_cast<uint32_t>((0xFF * t / 256) << 16 | (0x80 * t / 256) << 8);
    EXPECT_EQ(At(c, 1, y), want) << y;
  }
}

TEST(Canvas, LinesAreCapsulesWithRoundEnds) {
  Canvas c = Small(16, 12, 96, 0);
  orv::Line(&c, 3, 6, 12, 6, 2, 0xFFFFFF);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // Position of the nearest point along the 9-unit segment. Clamping it to the ends is what
      // makes the caps round.
      double t = std::clamp((px - 3) / 9, 0.0, 1.0);
      double dist = std::hypot(px - (3 + 9 * t), py - 6);
      // The stroke is 2 wide, so its edge lies 1 from the centre line, and coverage falls from one
      // to zero across the pixel around that edge.
      double cov = std::clamp(0.5 - (dist - 1), 0.0, 1.0);
      EXPECT_NEAR(Channel(At(c, x, y), 8), static_cast<int>(255 * cov + 0.5), 1) << x << "," << y;
    }
  EXPECT_EQ(At(c, 7, 5), 0xFFFFFFu);  // inside the stroke
  EXPECT_EQ(At(c, 7, 3), 0u);         // well outside
  Canvas dot = Small(8, 8, 96, 0);
  orv::Line(&dot, 4, 4, 4, 4, 4, 0xFFFFFF);  // zero length: a round dot
  // This pixel's centre is about 0.7 from the dot's centre, inside the radius of 2, while the
  // corner pixel's is nearly 5 away.
  EXPECT_EQ(At(dot, 3, 3), 0xFFFFFFu);
  EXPECT_EQ(At(dot, 0, 0), 0u);
}

TEST(Canvas, MaskIsScaledBilinearly) {
  const uint8_t mask[4] = {0, 255, 255, 0};
  Canvas c = Small(4, 4, 96, 0);
  orv::DrawMask(&c, mask, 2, 2, 0, 0, 4, 4, 0xFFFFFF, 255);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Maps the pixel centre into mask coordinates: x = 1 gives 1.5 x 2 / 4 - 0.5 = 0.25.
      // Clamping repeats the border texels instead of reaching beyond the mask.
      double sx = std::clamp((x + 0.5) * 2 / 4 - 0.5, 0.0, 1.0),
             sy = std::clamp((y + 0.5) * 2 / 4 - 0.5, 0.0, 1.0);
      double v = (1 - sy) * ((1 - sx) * 0 + sx * 255) + sy * ((1 - sx) * 255 + sx * 0);
      EXPECT_NEAR(Channel(At(c, x, y), 16), static_cast<int>(v + 0.5), 1) << x << "," << y;
    }
}

TEST(Widgets, HitTestPrefersTheLastRegionAndStopsAt200) {
  std::vector<orv::HitRegion> hits;
  // Registering regions needs just the list here, so no surface is given.
  orv::Painter p{nullptr, &hits, 0, 0};
  orv::AddHit(&p, 0, 0, 100, 100, 1);
  orv::AddHit(&p, 10, 10, 20, 20, 2);
  EXPECT_EQ(orv::HitTest(hits, 15, 15), 2);
  EXPECT_EQ(orv::HitTest(hits, 50, 50), 1);
  // A result of 0 means that no region was hit.
  EXPECT_EQ(orv::HitTest(hits, 100, 50), 0);  // right edge is outside
  for (int i = 0; i < 300; ++i) orv::AddHit(&p, 200, 200, 5, 5, 7);
  EXPECT_EQ(hits.size(), orv::kMaxHitRegions);
}

class Text : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orv::RegisterEmbeddedFaces();
    orv::SetSurfaceDpi(&surface_, 96);
  }
  // Shared by the tests of this suite, including its pixels and clip, so a test that inspects
  // pixels clears them before drawing.
  static orv::Surface surface_;
};
orv::Surface Text::surface_;

TEST_F(Text, SlotsReceiveTheEmbeddedFaces) {
  struct Case {
    int slot;
    const char* face;
  } cases[] = {{1, "Josefin Sans Light"},
               {3, "Josefin Sans SemiBold"},
               {6, "Josefin Sans Thin"},
               {12, "Shippori Mincho B1 SemiBold"}};
  for (const Case& c : cases) EXPECT_EQ(surface_.fonts.face[c.slot], c.face) << c.slot;
  EXPECT_TRUE(surface_.fonts.kanji);
}

TEST_F(Text, WidthsAddUpWithSpacing) {
  orv::Surface* s = &surface_;
  EXPECT_EQ(orv::TextWidth(s, 2, ""), 0);
  int a = orv::TextWidth(s, 5, "KIRREL"), one = orv::TextWidth(s, 5, "K");
  EXPECT_GT(a, one);
  EXPECT_GT(orv::LineHeight(s, 10), orv::LineHeight(s, 2));
  // Spacing adds (em x s + 0.5) per gap: slot 4 is 11 px at 96 DPI, so 0.5 adds 6 per gap.
  int plain = orv::SpacedWidth(s, 4, "ABCD", 0);
  EXPECT_EQ(orv::SpacedWidth(s, 4, "ABCD", 0.5f), plain + 3 * 6);
  float spacing = 0.52f;
  // When the text already fits, the spacing is left as it was. Otherwise it is lowered, and false
  // means the text is still too wide at the minimum of 0.08.
  EXPECT_TRUE(orv::FitSpacing(s, 9, "PLAY", 200, &spacing));
  EXPECT_FLOAT_EQ(spacing, 0.52f);
  // The function writes to this variable, so the starting value is set again before the second
  // call.
  spacing = 0.52f;
  EXPECT_FALSE(orv::FitSpacing(s, 9, "A LABEL FAR TOO LONG FOR ITS BUTTON", 60, &spacing));
  EXPECT_NEAR(spacing, 0.08f, 1e-6);
}

TEST_F(Text, CapsHandleSpanishLetters) {
  // The accented letters take two bytes each in UTF-8, so changing case byte by byte as ASCII
  // would miss them. The ellipsis has no capital and passes through unchanged.
  EXPECT_EQ(orv::Caps("gráficos año"), "GRÁFICOS AÑO");
  EXPECT_EQ(orv::Caps("Cambiar…"), "CAMBIAR…");
}

TEST_F(Text, TextStaysInItsBoxAndTheClip) {
  orv::Surface* s = &surface_;
  std::fill(s->canvas.pixels.begin(), s->canvas.pixels.end(), 0);
  orv::TextBox(s, 5, "Hello", 100, 100, 200, 30, 0xFFFFFF, orv::kTextSingleLine);
  int inside = 0, outside = 0;
  for (int y = 0; y < s->canvas.height; ++y)
    for (int x = 0; x < s->canvas.width; ++x) {
      if (!At(s->canvas, x, y)) continue;
      (x >= 100 && x < 300 && y >= 100 && y < 130 ? inside : outside)++;
    }
  // Guards against a box that passes merely because nothing was drawn.
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
  std::fill(s->canvas.pixels.begin(), s->canvas.pixels.end(), 0);
  // The text starts at x = 100, so a clip ending at 110 cuts through it instead of missing it.
  orv::SetClip(&s->canvas, 0, 0, 110, 700);
  orv::TextBox(s, 5, "Hello", 100, 100, 200, 30, 0xFFFFFF, orv::kTextSingleLine);
  // The clip would otherwise stay on the shared surface and limit what later tests draw.
  orv::ClearClip(&s->canvas);
  for (int y = 0; y < s->canvas.height; ++y)
    for (int x = 110; x < s->canvas.width; ++x) ASSERT_EQ(At(s->canvas, x, y), 0u);
}

TEST_F(Text, SealDrawsItsGlyphAndItsSquare) {
  orv::Surface* s = &surface_;
  std::fill(s->canvas.pixels.begin(), s->canvas.pixels.end(), 0);
  orv::DrawSeal(s, 10, 10, 100, 0xFFFFFF, orv::kAccent);
  EXPECT_EQ(s->fonts.seal_face, "Yuji Boku");
  // The corner square takes 14 percent of the seal's side, here 14 pixels. It spans 96 to 109 on
  // both axes, and the two checks below read its opposite corners.
  int m = 100 * 14 / 100;
  EXPECT_EQ(At(s->canvas, 10 + 100 - 1, 10 + 100 - 1), orv::kAccent);
  EXPECT_EQ(At(s->canvas, 10 + 100 - m, 10 + 100 - m), orv::kAccent);
  int ink = 0;
  for (int y = 10; y < 110; ++y)
    for (int x = 10; x < 110 - m; ++x) ink += At(s->canvas, x, y) != 0;
  EXPECT_GT(ink, 500);
}

}  // namespace
