// The OpenGL renderer's plain-data pieces: the method shadow, glstate's translation, the render
// scale and the letterbox of the present.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/gl/glstate.h"
#include "core/gl/present.h"
#include "core/gl/scale.h"
#include "core/gl/shadow.h"

namespace orv {
namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

struct Shadow {
  std::unique_ptr<MethodShadow> s{new MethodShadow};
  Shadow() { ResetShadowDefaults(s.get()); }
};

TEST(MethodShadowTest, StampsChangesAndFeedsProgramConstantsAndAttributes) {
  Shadow shadow;
  MethodShadow& s = *shadow.s;
  const uint64_t before = s.change_counter;
  ObserveMethod(&s, 0x0344, 1);  // the default again: no change
  EXPECT_EQ(s.change_counter, before);
  ObserveMethod(&s, 0x0344, 0x0302);
  EXPECT_EQ(s.method_stamps[0x0344 / 64], s.change_counter);
  // The viewport scale lands in constant 58, the offset in 59.
  ObserveMethod(&s, 0x0AF4, Bits(2.0f));
  ObserveMethod(&s, 0x0A20, Bits(3.0f));
  EXPECT_EQ(s.constants[233], Bits(2.0f));
  EXPECT_EQ(s.constants[236], Bits(3.0f));
  EXPECT_EQ(s.constant_stamps[59], s.change_counter);
  // Program words load from the pointer and stop at the end of the program.
  ObserveMethod(&s, 0x1E9C, 135);
  for (uint32_t i = 0; i < 6; ++i) ObserveMethod(&s, 0x0B00 + 4 * (i % 32), 0x100 + i);
  EXPECT_EQ(s.program[540], 0x100u);
  EXPECT_EQ(s.program[543], 0x103u);
  EXPECT_EQ(s.program_load, kTransformProgramWords);
  ObserveMethod(&s, 0x1E9C, 136);
  EXPECT_EQ(s.program_load, kTransformProgramWords);
  ObserveMethod(&s, 0x1EA4, 191);
  for (uint32_t i = 0; i < 6; ++i) ObserveMethod(&s, 0x0B80, i + 1);
  EXPECT_EQ(s.constants[767], 4u);
  EXPECT_EQ(s.constant_load, kTransformConstantWords);
  // Attribute forms.
  ObserveMethod(&s, 0x1944, 0x80FF4000);  // four bytes, attribute 1
  EXPECT_FLOAT_EQ(s.attributes[1][0], 1.0f);
  EXPECT_FLOAT_EQ(s.attributes[1][1], 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(s.attributes[1][2], 0.0f);
  EXPECT_FLOAT_EQ(s.attributes[1][3], 128.0f / 255.0f);
  ObserveMethod(&s, 0x1908, 0xFFFE0003);  // two shorts, attribute 2
  EXPECT_FLOAT_EQ(s.attributes[2][0], 3.0f);
  EXPECT_FLOAT_EQ(s.attributes[2][1], -2.0f);
  ObserveMethod(&s, 0x1A38, Bits(0.5f));  // four floats: attribute 3, component 2
  EXPECT_FLOAT_EQ(s.attributes[3][2], 0.5f);
  EXPECT_FLOAT_EQ(s.attributes[3][0], 1.0f);  // the diffuse default is white
}

TranslatedState Translate(const StateKey& key, int* status) {
  TranslatedState out = {};
  *status = TranslateState(key, &out);
  return out;
}

TEST(GlStateTest, TranslatesTheDefaultsAndGuestConventions) {
  Shadow shadow;
  MethodShadow& s = *shadow.s;
  ObserveMethod(&s, 0x030C, 1);                  // depth test
  ObserveMethod(&s, 0x03A0, 0x0900);             // clockwise front faces
  ObserveMethod(&s, 0x0350, 0xF006);             // signed add
  ObserveMethod(&s, 0x034C, 0x80102030);         // blend colour A8R8G8B8
  ObserveMethod(&s, 0x02A8, 0x80102030);         // fog colour, bytes the other way round
  ObserveMethod(&s, 0x0354, 0x3);                // LEQUAL by its low nibble
  ObserveMethod(&s, 0x0200, (100u << 16) | 10);  // clip x 10, width 100
  ObserveMethod(&s, 0x0204, (50u << 16) | 20);   // clip y 20, height 50
  ObserveMethod(&s, 0x0388, Bits(2.0f));         // bias
  ObserveMethod(&s, 0x0398, Bits(16777216.0f));  // clip max; min stays 0
  int status = 0;
  TranslatedState t = Translate(BuildStateKey(s, true, 640, 480), &status);
  ASSERT_EQ(status, kStateOk);
  EXPECT_TRUE(t.depth_test);
  EXPECT_EQ(t.depth_func, 0x0203u);
  EXPECT_EQ(t.front_face, 0x0901u);  // swapped: surfaces are stored upside down
  EXPECT_EQ(t.blend_equation, 0x8006u);
  EXPECT_TRUE(t.signed_equation);
  EXPECT_FLOAT_EQ(t.blend_color[0], 0x10 / 255.0f);
  EXPECT_FLOAT_EQ(t.blend_color[3], 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(t.fog_color[0], 0x30 / 255.0f);
  EXPECT_FLOAT_EQ(t.fog_color[2], 0x10 / 255.0f);
  EXPECT_EQ(t.scissor[0], 10);
  EXPECT_EQ(t.scissor[1], 480 - 20 - 50);
  EXPECT_EQ(t.scissor[2], 100);
  EXPECT_EQ(t.scissor[3], 50);
  EXPECT_FLOAT_EQ(t.offset_units, 2.0f);
  EXPECT_TRUE(t.color_mask[0] && t.color_mask[1] && t.color_mask[2] && t.color_mask[3]);
  // Without a zeta surface depth and stencil are off whatever the guest asked.
  t = Translate(BuildStateKey(s, false, 640, 480), &status);
  EXPECT_FALSE(t.depth_test);
  EXPECT_FALSE(t.depth_mask);
  // The defaults translate, with the whole target as scissor.
  t = Translate(DefaultStateKey(320, 240), &status);
  ASSERT_EQ(status, kStateOk);
  EXPECT_EQ(t.depth_func, 0x0201u);
  EXPECT_FALSE(t.blend);
  EXPECT_EQ(t.scissor[2], 320);
  EXPECT_EQ(t.scissor[3], 240);
}

TEST(GlStateTest, TheFirstUntranslatableWordDecidesTheFailure) {
  const struct {
    uint32_t word, value;
    int status;
    const char* text;
  } cases[] = {
      {kKeyBlendSource, 0x0309, kStateUnknownBlend, "unknown blend factor or equation"},
      {kKeyBlendEquation, 0x8009, kStateUnknownBlend, "unknown blend factor or equation"},
      {kKeyDepthFunc, 0x0208, kStateUnknownComparison, "unknown comparison function"},
      {kKeyAlphaFunc, 0x0208, kStateUnknownComparison, "unknown comparison function"},
      {kKeyStencilFunc, 0x0210, kStateUnknownComparison, "unknown comparison function"},
      {kKeyCullFace, 0x0406, kStateUnknownCull, "unknown cull face or winding order"},
      {kKeyFrontFace, 0x0902, kStateUnknownCull, "unknown cull face or winding order"},
      {kKeyStencilPass, 0x1E04, kStateUnknownStencilOp, "unknown stencil operation"},
      {kKeyFogMode, 0x0805, kStateUnknownFog, "unknown fog mode"},
  };
  for (const auto& c : cases) {
    StateKey key = DefaultStateKey(640, 480);
    key.words[c.word] = c.value;
    int status = 0;
    Translate(key, &status);
    EXPECT_EQ(status, c.status) << "word " << c.word << " = " << c.value;
    EXPECT_STREQ(StateStatusText(status), c.text);
  }
  // Both wrong: the blend check comes first.
  StateKey key = DefaultStateKey(640, 480);
  key.words[kKeyFogMode] = 7;
  key.words[kKeyBlendDestination] = 2;
  int status = 0;
  Translate(key, &status);
  EXPECT_EQ(status, kStateUnknownBlend);
  EXPECT_STREQ(StateStatusText(-9), "unknown error");
}

TEST(RenderScaleTest, OptionAutoAndDriverLimits) {
  const struct {
    double option;
    bool automatic, widescreen;
    int monitor_width, monitor_height;
    float scale;
  } cases[] = {
      {1.0, false, false, 0, 0, 1.0f},       {0.5, false, false, 0, 0, 1.0f},
      {7.0, false, false, 0, 0, 1.0f},       {2.5, false, false, 0, 0, 2.5f},
      {1.0, true, false, 1920, 1080, 2.25f}, {1.0, true, true, 1920, 1080, 1920.0f / 720.0f},
      {3.0, true, false, 0, 0, 3.0f},  // the monitor cannot be read: the option stays
  };
  for (const auto& c : cases)
    EXPECT_NEAR(
        ChooseRenderScale(c.option, c.automatic, c.widescreen, c.monitor_width, c.monitor_height),
        c.scale, 1e-5)
        << c.option << " " << c.automatic << " " << c.monitor_width;
  EXPECT_EQ(ScaledPixels(720.0f, 2.25f), 1620);
  EXPECT_EQ(ScaledPixels(480.0f, 2.25f), 1080);
  EXPECT_FLOAT_EQ(LimitScaleToDriver(4.0f, 16384, 16384), 4.0f);
  EXPECT_FLOAT_EQ(LimitScaleToDriver(4.0f, 8192, 16384), 2.0f);
  EXPECT_FLOAT_EQ(LimitScaleToDriver(3.0f, 2048, 2048), 1.0f);
}

TEST(LetterboxTest, KeepsTheAspectCentred) {
  const struct {
    int width, height;
    bool widescreen;
    Letterbox box;
  } cases[] = {
      {1000, 500, false, {166, 0, 667, 500}},
      {720, 480, false, {40, 0, 640, 480}},  // 4:3 of 480 rows is 640 wide
      {640, 480, false, {0, 0, 640, 480}},
      {640, 1000, false, {0, 260, 640, 480}},
      {1920, 1080, true, {0, 0, 1920, 1080}},
      {0, 0, false, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Letterbox b = ComputeLetterbox(c.width, c.height, c.widescreen);
    EXPECT_EQ(b.x, c.box.x) << c.width << "x" << c.height;
    EXPECT_EQ(b.top, c.box.top) << c.width << "x" << c.height;
    EXPECT_EQ(b.width, c.box.width) << c.width << "x" << c.height;
    EXPECT_EQ(b.height, c.box.height) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace orv
