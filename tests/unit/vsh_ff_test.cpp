// The fixed-function vertex stage on a real context (Mesa's llvmpipe through EGL; skipped where
// there is none): the state arrives as the method words a game sends, is packed into the stage's
// uniforms, and every vertex's outputs are compared with the scene worked out here. Values are
// compared to within 1e-4 (relative above 1): the stage computes in 32-bit floats like the test,
// in another order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "core/gl/vsh_ff.h"
#include "tests/unit/gl_context.h"
#include "tests/unit/gl_points.h"

namespace orv {
namespace {

using orv_test::PointVertex;
using orv_test::Vec4;

constexpr float kTolerance = 1e-4f;

// NV097 methods as a game sends them.
constexpr uint32_t kLightControl = 0x0294, kColorMaterial = 0x0298, kFogMode = 0x029C,
                   kFogGenMode = 0x02A0, kFogEnable = 0x02A4, kLightingEnable = 0x0314,
                   kSkinMode = 0x0328, kMaterialEmission = 0x03A8, kMaterialAlpha = 0x03B4,
                   kSpecularEnable = 0x03B8, kLightEnableMask = 0x03BC, kTexgenS = 0x03C0,
                   kTextureMatrixEnable = 0x0420, kModelView = 0x0480, kInverseModelView = 0x0580,
                   kComposite = 0x0680, kTextureMatrix = 0x06C0, kTexgenPlane = 0x0840,
                   kFogParams = 0x09C0, kSpecularParamsMethod = 0x09E0,
                   kSceneAmbientMethod = 0x0A10, kEyePosition = 0x0A50;
constexpr uint32_t kLight = 0x1000, kLightStride = 0x80;
constexpr uint32_t kLightAmbient = 0x00, kLightDiffuse = 0x0C, kLightSpecular = 0x18,
                   kLightRange = 0x24, kLightHalfVector = 0x28, kLightDirection = 0x34,
                   kLightFalloff = 0x40, kLightSpotDirection = 0x4C, kLightPosition = 0x5C,
                   kLightAttenuation = 0x68;
constexpr uint32_t kEyeLinear = 0x2400, kObjectLinear = 0x2401, kSphereMap = 0x2402,
                   kNormalMap = 0x8511, kReflectionMap = 0x8512;
constexpr uint32_t kFogLinear = 0x2601, kFogExp = 0x800, kFogExp2 = 0x801, kFogExpAbs = 0x802,
                   kFogExp2Abs = 0x803, kFogLinearAbs = 0x804;
// Light enable mask: two bits per light.
constexpr uint32_t kInfinite = 1, kLocal = 2, kSpot = 3;

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(float k, V3 a) {
  return {k * a.x, k * a.y, k * a.z};
}
V3 operator*(V3 a, V3 b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
float Dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
float Length(V3 a) {
  return std::sqrt(Dot(a, a));
}
V3 Normalize(V3 a) {
  return (1.0f / Length(a)) * a;
}
Vec4 Rgba(V3 c, float a) {
  return {c.x, c.y, c.z, a};
}

// A vertex at pixel i of the placement composite below, with the attributes' current-value
// defaults: colour (1, 1, 1, 1), everything else (0, 0, 0, 1).
PointVertex At(int i, float z = 0.0f) {
  PointVertex v;
  for (Vec4& a : v) a = {0.0f, 0.0f, 0.0f, 1.0f};
  v[0] = {i + 0.5f, 0.5f, z, 1.0f};
  v[3] = {1.0f, 1.0f, 1.0f, 1.0f};
  return v;
}
PointVertex With(PointVertex v, int attribute, Vec4 value) {
  v[attribute] = value;
  return v;
}
PointVertex WithNormal(PointVertex v, V3 n) {
  return With(v, 2, {n.x, n.y, n.z, 1.0f});
}

// Keeps x and y (guest pixels) and w, drops z so that every point stays inside the depth range.
const std::initializer_list<float> kPlacement = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::initializer_list<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class FixedFunctionStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orv_test::GlStarted()) GTEST_SKIP() << orv_test::kNoGlContext;
    ResetShadowDefaults(&shadow_);
    SendFloats(kComposite, kPlacement);
    SendFloats(kModelView, kIdentity);
    SendFloats(kInverseModelView, kIdentity);
  }

  void Send(uint32_t method, uint32_t value) { ObserveMethod(&shadow_, method, value); }
  void SendFloats(uint32_t method, std::initializer_list<float> values) {
    for (float v : values) {
      Send(method, Bits(v));
      method += 4;
    }
  }
  void SendLight(uint32_t light, uint32_t offset, std::initializer_list<float> values) {
    SendFloats(kLight + kLightStride * light + offset, values);
  }

  // Packs the shadow into the stage's uniforms the way a draw uploads them.
  void Upload(GLuint program) {
    // The uniforms that the read output does not depend on are inactive (location -1, ignored).
    const auto location = [program](const char* name) {
      return gl.glGetUniformLocation(program, name);
    };
    float values[256];
    PackComposite(shadow_, values);
    gl.glUniform4fv(location("ffMat"), 4, values);
    PackModelViews(shadow_, values);
    gl.glUniform4fv(location("ffMV"), 16, values);
    PackInverseModelViews(shadow_, values);
    gl.glUniform4fv(location("ffInv"), 16, values);
    PackTextureMatrices(shadow_, values);
    gl.glUniform4fv(location("ffTM"), 16, values);
    PackTexgenPlanes(shadow_, values);
    gl.glUniform4fv(location("ffPlane"), 16, values);
    PackLights(shadow_, values);
    gl.glUniform4fv(location("ffL"), 64, values);
    PackMaterial(shadow_, values);
    gl.glUniform4fv(location("ffM"), 4, values);
    int32_t integers[32];
    PackFixedFunctionIntegers(shadow_, integers);
    gl.glUniform1iv(location("ffI"), 32, integers);
    gl.glUniform3i(location("fogCfg"), static_cast<GLint>(ShadowWord(shadow_, kFogEnable) & 1),
                   static_cast<GLint>(ShadowWord(shadow_, kFogMode)),
                   static_cast<GLint>(ShadowWord(shadow_, kFogGenMode)));
    const uint32_t words[2] = {ShadowWord(shadow_, kFogParams),
                               ShadowWord(shadow_, kFogParams + 4)};
    float params[2];
    std::memcpy(params, words, sizeof params);
    gl.glUniform2fv(location("fogParam"), 1, params);
  }

  std::vector<Vec4> Draw(const char* output, const std::vector<PointVertex>& vertices) {
    std::vector<Vec4> out;
    std::string message;
    EXPECT_TRUE(orv_test::DrawPoints(
        kFixedFunctionVertexStage, output, vertices, [this](GLuint p) { Upload(p); }, &out,
        &message))
        << message;
    out.resize(vertices.size(), Vec4{});
    return out;
  }

  // Draws and compares one output of every vertex.
  void Check(const char* output, const std::vector<PointVertex>& vertices,
             const std::vector<Vec4>& expected) {
    const std::vector<Vec4> got = Draw(output, vertices);
    for (size_t i = 0; i < expected.size(); ++i)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[i][c], expected[i][c],
                    kTolerance * std::fmax(1.0f, std::fabs(expected[i][c])))
            << output << " of vertex " << i << ", component " << c;
  }

  MethodShadow shadow_;
};

TEST_F(FixedFunctionStageTest, UnlitColoursPassClampedAndEveryVertexLandsOnItsPixel) {
  constexpr float kSmallestW = 5.42101e-20f;
  const struct {
    Vec4 position, diffuse, specular;
  } cases[] = {
      {{0.5f, 0.5f, 0.0f, 1.0f}, {0.25f, 0.5f, 0.75f, 1.0f}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {{1.5f, 0.5f, 0.0f, 1.0f}, {1.5f, -0.5f, 0.25f, 2.0f}, {-1.0f, 0.5f, 3.0f, 0.5f}},
      // w = 0 stands for the smallest positive w.
      {{2.5f * kSmallestW, 0.5f * kSmallestW, 0.0f, 0.0f},
       {0.1f, 0.2f, 0.3f, 0.4f},
       {0.4f, 0.3f, 0.2f, 0.1f}},
  };
  std::vector<PointVertex> vertices;
  std::vector<Vec4> front, back_specular;
  for (const auto& c : cases) {
    vertices.push_back(With(With(With(At(0), 0, c.position), 3, c.diffuse), 4, c.specular));
    Vec4 d = c.diffuse, s = c.specular;
    for (int k = 0; k < 4; ++k) {
      d[k] = std::fmin(std::fmax(d[k], 0.0f), 1.0f);
      s[k] = std::fmin(std::fmax(s[k], 0.0f), 1.0f);
    }
    front.push_back(d);
    back_specular.push_back(s);
  }
  // A vertex behind the eye (negative w) keeps its sign and is clipped away.
  vertices.push_back(With(At(0), 0, {-3.5f, -0.5f, 0.0f, -1.0f}));
  const Vec4 nothing = {orv_test::kNoPoint, orv_test::kNoPoint, orv_test::kNoPoint,
                        orv_test::kNoPoint};
  front.push_back(nothing);
  back_specular.push_back(nothing);
  Check("oD0", vertices, front);
  Check("oB1", vertices, back_specular);
}

// A light's three colours.
struct LightColours {
  V3 ambient, diffuse, specular;
};
constexpr V3 kSceneAmbient = {0.05f, 0.1f, 0.15f};
constexpr V3 kSpecularParams = {0.1f, 0.5f, 0.25f};
constexpr float kMaterialAlphaValue = 0.75f;

float SpecularPower(float nl, float nh) {
  const float p0 = kSpecularParams.x, p1 = kSpecularParams.y, p2 = kSpecularParams.z;
  if (nl <= 0.0f || nh <= -p0) return 0.0f;
  return std::fmin(std::fmax((nh + p0) / (p1 * nh + p2), 0.0f), 10000.0f);
}

constexpr LightColours kLight0 = {{0.02f, 0.03f, 0.04f}, {0.2f, 0.3f, 0.4f}, {0.5f, 0.25f, 0.125f}};
constexpr V3 kLight0Direction = {0.0f, 0.0f, 1.0f};  // sent unnormalised
constexpr V3 kLight0Half = {0.0f, 0.6f, 0.8f};

V3 UnitNormal(V3 n) {
  return Length(n) > 0.0f ? Normalize(n) : V3{0.0f, 0.0f, 1.0f};
}
V3 Clamp01(V3 c) {
  return {std::fmin(std::fmax(c.x, 0.0f), 1.0f), std::fmin(std::fmax(c.y, 0.0f), 1.0f),
          std::fmin(std::fmax(c.z, 0.0f), 1.0f)};
}

class LitStageTest : public FixedFunctionStageTest {
 protected:
  void SetUp() override {
    FixedFunctionStageTest::SetUp();
    if (IsSkipped()) return;
    Send(kLightingEnable, 1);
    SendFloats(kSceneAmbientMethod, {kSceneAmbient.x, kSceneAmbient.y, kSceneAmbient.z});
    SendFloats(kMaterialAlpha, {kMaterialAlphaValue});
    // Parameters 3 to 5 are not the stage's and must not matter.
    SendFloats(kSpecularParamsMethod,
               {kSpecularParams.x, kSpecularParams.y, kSpecularParams.z, 9, 9, 9});
    SendFloats(kEyePosition, {0.0f, 0.0f, 20.0f, 2.0f});
    SendColours(0, kLight0);
    SendLight(0, kLightDirection, {0.0f, 0.0f, 2.0f});
    SendLight(0, kLightHalfVector, {kLight0Half.x, kLight0Half.y, kLight0Half.z});
  }
  void SendColours(uint32_t light, const LightColours& c) {
    SendLight(light, kLightAmbient, {c.ambient.x, c.ambient.y, c.ambient.z});
    SendLight(light, kLightDiffuse, {c.diffuse.x, c.diffuse.y, c.diffuse.z});
    SendLight(light, kLightSpecular, {c.specular.x, c.specular.y, c.specular.z});
  }
};

// Light 0 (infinite, no local eye) on a normal: its colour and specular terms.
struct Terms {
  V3 colour, specular;
};
Terms InfiniteLight0(V3 normal) {
  const V3 n = UnitNormal(normal);
  const float nl = std::fmax(Dot(n, kLight0Direction), 0.0f);
  const float nh = std::fmax(Dot(n, kLight0Half), 0.0f);
  return {kLight0.ambient + nl * kLight0.diffuse, SpecularPower(nl, nh) * kLight0.specular};
}

TEST_F(LitStageTest, InfiniteLocalAndSpotLightsWithRangeAttenuationAndFalloff) {
  // Light 1 is local; lights 2 to 7 are spots. Each local light lights only the vertices near it
  // (range 10, the groups lie 100 apart in z); light 0 lights them all.
  Send(kLightEnableMask, kInfinite | kLocal << 2 | kSpot << 4 | kSpot << 6 | kSpot << 8 |
                             kSpot << 10 | kSpot << 12 | kSpot << 14);
  SendFloats(kMaterialEmission, {0.3f, 0.3f, 0.3f});  // scales vertex colours only: unused here
  const LightColours local = {{0.1f, 0.1f, 0.1f}, {0.6f, 0.5f, 0.4f}, {0.3f, 0.3f, 0.3f}};
  const V3 local_position = {-3.0f, 0.5f, 100.0f};
  const V3 local_attenuation = {1.0f, 0.1f, 0.01f};
  SendColours(1, local);
  SendLight(1, kLightPosition, {local_position.x, local_position.y, local_position.z});
  SendLight(1, kLightRange, {10.0f});
  SendLight(1, kLightAttenuation, {local_attenuation.x, local_attenuation.y, local_attenuation.z});

  // Spot j lights vertex j + 6 from 2 units along -x (L = (-1, 0, 0)); the spot value is
  // dot(direction, L) + its w.
  const struct {
    Vec4 direction;
    V3 falloff;
    float factor;
  } spots[] = {
      {{-0.5f, 0.0f, 0.0f, 0.0f}, {0.2f, 1.0f, 0.5f}, 0.7f},   // (0.5 + 0.2) / (0.5 + 0.5)
      {{0.0f, 0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f}, 1.0f},    // denominator 0
      {{0.0f, 0.0f, 0.0f, 0.5f}, {0.0f, -1.0f, 0.25f}, 0.0f},  // negative denominator
      {{0.0f, 0.0f, 0.0f, 0.5f}, {-0.6f, 0.0f, 0.0f}, 0.0f},   // at or below -falloff 0
      {{0.0f, 0.0f, 0.0f, 1.5f}, {0.0f, -1.0f, 0.25f}, 1.0f},  // 1 and above: full
      {{0.0f, 0.0f, 0.0f, -0.25f}, {0.0f, 0.0f, 0.0f}, 0.0f},  // 0 and below: none
  };
  const LightColours spot = {{0.1f, 0.1f, 0.1f}, {0.3f, 0.2f, 0.1f}, {0.3f, 0.3f, 0.3f}};
  for (uint32_t j = 2; j < 8; ++j) {
    const auto& c = spots[j - 2];
    const float x = static_cast<float>(j + 6) + 0.5f;
    SendColours(j, spot);
    SendLight(j, kLightFalloff, {c.falloff.x, c.falloff.y, c.falloff.z});
    SendLight(j, kLightSpotDirection,
              {c.direction[0], c.direction[1], c.direction[2], c.direction[3]});
    SendLight(j, kLightPosition, {x - 2.0f, 0.5f, 100.0f * j});
    SendLight(j, kLightRange, {10.0f});
    SendLight(j, kLightAttenuation, {0.0f, 0.5f, 0.0f});  // 1 at distance 2
  }

  const Vec4 specular_colour = {0.3f, 0.2f, 0.1f, 0.5f};
  std::vector<PointVertex> vertices;
  std::vector<Vec4> colours, speculars;
  const auto add = [&](int i, float z, V3 normal, Terms lit) {
    vertices.push_back(With(WithNormal(At(i, z), normal), 4, specular_colour));
    colours.push_back(Rgba(Clamp01(kSceneAmbient + lit.colour), kMaterialAlphaValue));
    speculars.push_back(Rgba(Clamp01(lit.specular), specular_colour[3]));
  };
  // Light 0 alone: facing it, tilted (unnormalised), edge-on, without a normal, facing away.
  for (V3 n : {V3{0, 0, 1}, V3{0, 3, 4}, V3{0, 1, 0}, V3{0, 0, 0}, V3{0, 0, -1}})
    add(static_cast<int>(vertices.size()), 0.0f, n, InfiniteLight0(n));
  // Light 1 at distances 8.5 and 9.96, then 10.5: out of range.
  const auto local_terms = [&](int i, float z, V3 normal) {
    const V3 d = local_position - V3{i + 0.5f, 0.5f, z};
    const float distance = Length(d);
    Terms t = InfiniteLight0(normal);
    if (distance > 10.0f) return t;
    const float attenuation = 1.0f / (local_attenuation.x + local_attenuation.y * distance +
                                      local_attenuation.z * distance * distance);
    const float nl = std::fmax(Dot(UnitNormal(normal), (1.0f / distance) * d), 0.0f);
    t.colour = t.colour + attenuation * local.ambient + (attenuation * nl) * local.diffuse;
    t.specular = t.specular + (attenuation * SpecularPower(nl, nl)) * local.specular;
    return t;
  };
  add(5, 100.0f, {-1, 0, 0}, local_terms(5, 100.0f, {-1, 0, 0}));
  add(6, 103.0f, {-1, 0, -1}, local_terms(6, 103.0f, {-1, 0, -1}));
  add(7, 100.0f, {-1, 0, 0}, InfiniteLight0({-1, 0, 0}));
  // The spots, each facing its vertex: nl = nh = 1.
  for (uint32_t j = 2; j < 8; ++j) {
    Terms t = InfiniteLight0({-1, 0, 0});
    const float f = spots[j - 2].factor;
    t.colour = t.colour + f * spot.ambient + f * spot.diffuse;
    t.specular = t.specular + (f * SpecularPower(1.0f, 1.0f)) * spot.specular;
    add(static_cast<int>(j + 6), 100.0f * j, {-1, 0, 0}, t);
  }
  Check("oD0", vertices, colours);
  Check("oD1", vertices, speculars);
}

TEST_F(LitStageTest, ColourMaterialSourcesAndSpecularPlacement) {
  Send(kLightEnableMask, kInfinite);
  const V3 emission = {0.5f, 0.25f, 1.0f};
  SendFloats(kMaterialEmission, {emission.x, emission.y, emission.z});
  const Vec4 diffuse = {0.2f, 0.4f, 0.6f, 0.3f}, specular = {0.3f, 0.3f, 0.1f, 0.9f};
  const V3 v3 = {diffuse[0], diffuse[1], diffuse[2]}, v4 = {specular[0], specular[1], specular[2]};
  const V3 one = {1.0f, 1.0f, 1.0f};
  // Colour material word: emission bits 0-1, ambient 2-3, diffuse 4-5, specular 6-7; 1 takes the
  // diffuse colour, 2 the specular colour, 0 the material.
  const struct {
    const char* name;
    uint32_t colour_material, specular_enable, light_control;
    V3 base, ambient_scale, diffuse_scale, specular_scale;
    float alpha;
    bool merged, local_eye;
  } cases[] = {
      {"emission and specular from v4, ambient and diffuse from v3", 0x96, 1, 0, v4 + v3 * emission,
       v3, v3, v4, diffuse[3], true, false},
      {"ambient and diffuse from v4, local eye", 0x28, 1, 0x10000, kSceneAmbient + v4 * emission,
       v4, v4, one, specular[3], true, true},
      {"emission from v3, separate specular", 0x01, 1, 0x1, kSceneAmbient + v3 * emission, one, one,
       one, kMaterialAlphaValue, false, false},
  };
  const V3 eye = {0.0f, 0.0f, 10.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(kColorMaterial, c.colour_material);
    Send(kSpecularEnable, c.specular_enable);
    Send(kLightControl, c.light_control);
    std::vector<PointVertex> vertices;
    std::vector<Vec4> front, second;
    int i = 0;
    for (V3 normal : {V3{0, 0, 1}, V3{0, 3, 4}, V3{1, 0, 1}}) {
      vertices.push_back(With(With(WithNormal(At(i), normal), 3, diffuse), 4, specular));
      const V3 n = UnitNormal(normal);
      const V3 position = {i + 0.5f, 0.5f, 0.0f};
      const float nl = std::fmax(Dot(n, kLight0Direction), 0.0f);
      const V3 half =
          c.local_eye ? Normalize(kLight0Direction + Normalize(eye - position)) : kLight0Half;
      const float nh = std::fmax(Dot(n, half), 0.0f);
      const V3 colour =
          c.base + kLight0.ambient * c.ambient_scale + nl * (kLight0.diffuse * c.diffuse_scale);
      const V3 spec = SpecularPower(nl, nh) * (kLight0.specular * c.specular_scale);
      if (c.merged) {
        front.push_back(Rgba(Clamp01(colour + spec), c.alpha));
        second.push_back(specular);
      } else {
        front.push_back(Rgba(Clamp01(colour), c.alpha));
        second.push_back(Rgba(Clamp01(spec), specular[3]));
      }
      ++i;
    }
    Check("oD0", vertices, front);
    Check("oD1", vertices, second);
  }
}

// Texgen modes and planes are addressed per stage and coordinate.
uint32_t TexgenMethod(uint32_t stage, uint32_t coordinate) {
  return kTexgenS + 0x10 * stage + 4 * coordinate;
}
uint32_t TexgenPlaneMethod(uint32_t stage, uint32_t coordinate) {
  return kTexgenPlane + 0x40 * stage + 0x10 * coordinate;
}

TEST_F(FixedFunctionStageTest, SkinningBlendsModelViewsByTheVertexWeights) {
  // Model-view i moves z by 1, 2, 4, 8; model-view 1 also scales w by 2, which the blend divides
  // out. The inverses differ in how a normal's components feed the result.
  const float shift[4] = {1.0f, 2.0f, 4.0f, 8.0f};
  SendFloats(kModelView, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1});
  SendFloats(kModelView + 0x40, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 4, 0, 0, 0, 2});
  SendFloats(kModelView + 0x80, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 4, 0, 0, 0, 1});
  SendFloats(kModelView + 0xC0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 8, 0, 0, 0, 1});
  // A normal n becomes n.x x row 0 + n.y x row 1 + n.z x row 2 of the inverse.
  SendFloats(kInverseModelView + 0x40, {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  SendFloats(kInverseModelView + 0x80, {1, 0, 0, 0, 0, 1, 3, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  SendFloats(kInverseModelView + 0xC0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1});
  const auto skinned_normal = [](int matrix, V3 n) -> V3 {
    switch (matrix) {
      case 0:
        return n;
      case 1:
        return {n.x, 2 * n.x + n.y, n.z};
      case 2:
        return {n.x, n.y, 3 * n.y + n.z};
      default:
        return {n.x, n.y, -2 * n.z};
    }
  };
  // Stage 0 shows the eye-space position's z (S) and w (Q) and the normal's y and z (T, R).
  Send(TexgenMethod(0, 0), kEyeLinear);
  Send(TexgenMethod(0, 1), kNormalMap);
  Send(TexgenMethod(0, 2), kNormalMap);
  Send(TexgenMethod(0, 3), kEyeLinear);
  SendFloats(TexgenPlaneMethod(0, 0), {0, 0, 1, 0});
  SendFloats(TexgenPlaneMethod(0, 3), {0, 0, 0, 1});

  const struct {
    uint32_t mode;
    Vec4 weights_in;
    float weights[4];
  } cases[] = {
      {1, {0.25f, 9, 9, 9}, {0.25f, 0.75f, 0, 0}},  // two matrices, the last weight implied
      {2, {0.5f, 0.25f, 9, 9}, {0.5f, 0.25f, 0, 0}},
      {5, {0.1f, 0.2f, 0.3f, 9}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {6, {0.1f, 0.2f, 0.3f, 0.6f}, {0.1f, 0.2f, 0.3f, 0.6f}},  // four weights, all given
  };
  const struct {
    float z;
    V3 normal;
  } points[] = {{3.0f, {0.6f, 0.3f, 0.8f}}, {-2.0f, {0.0f, -1.0f, 0.5f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Send(kSkinMode, c.mode);
    std::vector<PointVertex> vertices;
    std::vector<Vec4> expected;
    for (const auto& p : points) {
      vertices.push_back(
          With(WithNormal(At(static_cast<int>(vertices.size()), p.z), p.normal), 1, c.weights_in));
      float z = 0.0f;
      V3 n = {0, 0, 0};
      for (int m = 0; m < 4; ++m) {
        z += c.weights[m] * (p.z + shift[m]);
        n = n + c.weights[m] * skinned_normal(m, p.normal);
      }
      n = Normalize(n);
      expected.push_back({z, n.y, n.z, 1.0f});
    }
    Check("oT0", vertices, expected);
  }
}

TEST_F(FixedFunctionStageTest, TexgenModesAndTextureMatrices) {
  // Eye space: a quarter turn about z and a shift, for positions and normals alike.
  SendFloats(kModelView, {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, -5, 0, 0, 0, 1});
  SendFloats(kInverseModelView, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const auto eye_position = [](Vec4 v) { return V3{1 - v[1], v[0] + 2, v[2] - 5}; };
  const auto eye_normal = [](V3 n) { return Normalize({-n.y, n.x, n.z}); };

  // Stage 0: S eye linear, T object linear, R and Q sphere map; texture matrix on.
  const Vec4 plane_s = {0.5f, 0.25f, 0.0f, 1.0f}, plane_t = {1.0f, 0.0f, 2.0f, 0.5f};
  Send(TexgenMethod(0, 0), kEyeLinear);
  Send(TexgenMethod(0, 1), kObjectLinear);
  Send(TexgenMethod(0, 2), kSphereMap);
  Send(TexgenMethod(0, 3), kSphereMap);
  SendFloats(TexgenPlaneMethod(0, 0), {plane_s[0], plane_s[1], plane_s[2], plane_s[3]});
  SendFloats(TexgenPlaneMethod(0, 1), {plane_t[0], plane_t[1], plane_t[2], plane_t[3]});
  Send(kTextureMatrixEnable, 1);
  SendFloats(kTextureMatrix, {1, 0, 0, 0.5f, 0, 2, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1});
  // Stage 1: reflection, normal, reflection, and Q off; its matrix is set but not enabled.
  Send(TexgenMethod(1, 0), kReflectionMap);
  Send(TexgenMethod(1, 1), kNormalMap);
  Send(TexgenMethod(1, 2), kReflectionMap);
  Send(TexgenMethod(1, 3), 0x2403);  // no texgen mode
  SendFloats(kTextureMatrix + 0x40, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  // Stage 2: sphere map S and T, normal map R, reflection map Q.
  Send(TexgenMethod(2, 0), kSphereMap);
  Send(TexgenMethod(2, 1), kSphereMap);
  Send(TexgenMethod(2, 2), kNormalMap);
  Send(TexgenMethod(2, 3), kReflectionMap);
  // Stage 3: no texgen, its coordinate through its matrix.
  Send(kTextureMatrixEnable + 12, 1);
  SendFloats(kTextureMatrix + 0xC0, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 1});

  const Vec4 input = {7.0f, 7.0f, 7.0f, 0.5f};
  const struct {
    float z;
    V3 normal;
  } points[] = {
      {2.0f, {0.0f, 0.0f, 1.0f}}, {-1.0f, {0.3f, 0.4f, 1.2f}}, {4.0f, {1.0f, -2.0f, 0.5f}}};
  std::vector<PointVertex> vertices;
  std::vector<Vec4> stage0, stage1, stage2, stage3;
  for (const auto& p : points) {
    PointVertex v = WithNormal(At(static_cast<int>(vertices.size()), p.z), p.normal);
    for (int a = 9; a <= 12; ++a) v[a] = input;
    vertices.push_back(v);
    const V3 e = eye_position(v[0]), n = eye_normal(p.normal);
    const V3 u = Normalize(e);
    const V3 r = u - (2 * Dot(n, u)) * n;
    const float m = 2 * std::sqrt(r.x * r.x + r.y * r.y + (r.z + 1) * (r.z + 1));
    const float sphere_s = r.x / m + 0.5f, sphere_t = r.y / m + 0.5f;
    const float s = plane_s[0] * e.x + plane_s[1] * e.y + plane_s[2] * e.z + plane_s[3];
    const float t =
        plane_t[0] * v[0][0] + plane_t[1] * v[0][1] + plane_t[2] * v[0][2] + plane_t[3] * v[0][3];
    stage0.push_back({s + 0.5f, 2 * t, 0.0f, 0.25f * s + 1.0f});  // matrix x (s, t, 0, 1)
    stage1.push_back({r.x, n.y, r.z, input[3]});
    stage2.push_back({sphere_s, sphere_t, n.z, 1.0f});
    stage3.push_back({input[1], input[0], 2 * input[2] + input[3], input[3]});
  }
  Check("oT0", vertices, stage0);
  Check("oT1", vertices, stage1);
  Check("oT2", vertices, stage2);
  Check("oT3", vertices, stage3);
}

TEST_F(FixedFunctionStageTest, FogByModeAndGeneratedDistance) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr uint32_t kSpecularAlpha = 0, kRadial = 1, kPlanar = 2, kAbsPlanar = 3, kFogCoord = 6;
  struct Sample {
    Vec4 position;  // with the placement composite: x is the pixel
    float fog_coord, specular_alpha, fog;
  };
  const struct {
    const char* name;
    uint32_t enable, mode, generation;
    float p0, p1;
    std::vector<Sample> samples;
  } cases[] = {
      {"linear",
       1,
       kFogLinear,
       kFogCoord,
       2.0f,
       -0.01f,
       {{{}, 50, 0, 0.5f}, {{}, 0, 0, 1.0f}, {{}, kInfinity, 0, 1.0f}, {{}, kNan, 0, 1.0f}}},
      {"linear below 0 stays", 1, kFogLinear, kFogCoord, 1.0f, -0.01f, {{{}, 50, 0, -0.5f}}},
      {"linear abs",
       1,
       kFogLinearAbs,
       kFogCoord,
       1.0f,
       -0.01f,
       {{{}, 50, 0, 0.5f}, {{}, 150, 0, 1.5f}}},
      {"exp", 1, kFogExp, kFogCoord, 1.5f, -0.0625f, {{{}, 1, 0, 0.5f}, {{}, 2, 0, 0.25f}}},
      {"exp abs", 1, kFogExpAbs, kFogCoord, 0.5f, -0.0625f, {{{}, 1, 0, 0.5f}, {{}, 3, 0, 0.875f}}},
      {"exp2", 1, kFogExp2, kFogCoord, 1.5f, 0.125f, {{{}, 2, 0, 0.25f}, {{}, 1, 0, 0.70710678f}}},
      {"exp2 abs", 1, kFogExp2Abs, kFogCoord, 0.25f, 0.125f, {{{}, 2, 0, 1.0f}}},
      {"off", 0, kFogLinear, kFogCoord, 2.0f, -0.01f, {{{}, 50, 0, 1.0f}}},
      // With parameters (1, 1) linear fog is the distance itself.
      {"specular alpha", 1, kFogLinear, kSpecularAlpha, 1.0f, 1.0f, {{{}, 50, 0.375f, 0.375f}}},
      {"radial",
       1,
       kFogLinear,
       kRadial,
       1.0f,
       1.0f,
       {{{0.5f, 0.5f, 3.0f, 1.0f}, 50, 0, std::sqrt(9.5f)},
        {{3.0f, 1.0f, -2.0f, 2.0f}, 50, 0, std::sqrt(1.5f * 1.5f + 0.5f * 0.5f + 1.0f)}}},
      {"planar", 1, kFogLinear, kPlanar, 1.0f, 1.0f, {{{0.5f, 0.5f, -3.0f, 1.0f}, 50, 0, 3.0f}}},
      {"abs planar",
       1,
       kFogLinear,
       kAbsPlanar,
       1.0f,
       1.0f,
       {{{0.5f, 0.5f, -3.0f, 1.0f}, 50, 0, 3.0f}, {{1.5f, 0.5f, 4.0f, 1.0f}, 50, 0, 4.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(kFogEnable, c.enable);
    Send(kFogMode, c.mode);
    Send(kFogGenMode, c.generation);
    SendFloats(kFogParams, {c.p0, c.p1});
    std::vector<PointVertex> vertices;
    std::vector<Vec4> expected;
    for (const Sample& sample : c.samples) {
      PointVertex v = At(static_cast<int>(vertices.size()));
      if (sample.position[3] != 0.0f) v[0] = sample.position;
      v[4] = {0.0f, 0.0f, 0.0f, sample.specular_alpha};
      v[5] = {sample.fog_coord, 0.0f, 0.0f, 1.0f};
      vertices.push_back(v);
      expected.push_back({sample.fog, sample.fog, sample.fog, sample.fog});
    }
    Check("oFog", vertices, expected);
  }
}

// Without a context: single method words land in their uniform slots.
TEST(FixedFunctionPackingTest, MethodWordsLandInTheirUniformSlots) {
  enum Uniform { kMat, kMV, kInv, kTM, kPlane, kL, kM };
  const struct {
    uint32_t method;
    Uniform uniform;
    int index;  // vector x 4 + component
  } floats[] = {
      {0x06B4, kMat, 3 * 4 + 1},                  // composite row 3, column 1
      {0x0480 + 0x80 + 0x1C, kMV, 9 * 4 + 3},     // model-view 2, row 1, column 3
      {0x0580 + 0xC0, kInv, 12 * 4},              // inverse 3, row 0
      {0x06C0 + 0x40 + 0x28, kTM, 6 * 4 + 2},     // texture matrix 1, row 2, column 2
      {0x0840 + 0x40 + 0x18, kPlane, 5 * 4 + 2},  // stage 1, plane T, z
      {0x1000 + 0x200 + 0x28, kL, 36 * 4},        // light 4 half vector x
      {0x1000 + 0x300 + 0x38, kL, 51 * 4 + 1},    // light 6 direction y
      {0x1000 + 0x180 + 0x44, kL, 25 * 4 + 3},    // light 3 falloff 1: diffuse w
      {0x1000 + 0x280 + 0x24, kL, 46 * 4 + 3},    // light 5 range: attenuation w
      {0x1000 + 0x100 + 0x58, kL, 23 * 4 + 3},    // light 2 spot direction w
      {0x1000 + 0x380 + 0x64, kL, 61 * 4 + 2},    // light 7 position z
      {0x1000 + 0x380 + 0x70, kL, 62 * 4 + 2},    // light 7 attenuation 2
      {0x0A18, kM, 2},                            // scene ambient blue
      {0x03AC, kM, 5},                            // emission green
      {0x03B4, kM, 7},                            // material alpha
      {0x09E8, kM, 10},                           // specular parameter 2
      {0x0A5C, kM, 15},                           // eye position w
  };
  for (const auto& f : floats) {
    SCOPED_TRACE(f.method);
    MethodShadow s;
    ResetShadowDefaults(&s);
    ObserveMethod(&s, f.method, Bits(2.5f));
    ObserveMethod(&s, 0x09EC, Bits(7.0f));  // specular parameter 3: not packed
    float mat[16], mv[64], inv[64], tm[64], plane[64], lights[256], material[16];
    PackComposite(s, mat);
    PackModelViews(s, mv);
    PackInverseModelViews(s, inv);
    PackTextureMatrices(s, tm);
    PackTexgenPlanes(s, plane);
    PackLights(s, lights);
    PackMaterial(s, material);
    const struct {
      Uniform uniform;
      const float* values;
      int count;
    } all[] = {{kMat, mat, 16},     {kMV, mv, 64},     {kInv, inv, 64},   {kTM, tm, 64},
               {kPlane, plane, 64}, {kL, lights, 256}, {kM, material, 16}};
    for (const auto& u : all)
      for (int i = 0; i < u.count; ++i)
        EXPECT_EQ(u.values[i], u.uniform == f.uniform && i == f.index ? 2.5f : 0.0f)
            << "uniform " << u.uniform << " slot " << i;
  }

  const struct {
    uint32_t method, value;
    int slot, expected;
  } integers[] = {
      {0x0294, 0x10001, 4, 0x10001},  // light control
      {0x042C, 1, 8, 1},              // texture matrix enable, stage 3
      {0x03E8, 0x8512, 19, 5},        // stage 2 R: reflection map
      {0x03FC, 0x2402, 24, 3},        // stage 3 Q: sphere map
      {0x03C4, 0x8511, 10, 4},        // stage 0 T: normal map
      {0x03C0, 0x2403, 9, 0},         // not a texgen mode: off
      {0x02A0, 6, 25, 6},             // fog generation mode
      {0x0328, 3, 26, 3},             // skin mode
      {0x0328, 7, 26, 6},             // beyond four matrices: the four-matrix mode
      {0x0328, 0xFFFFFFFF, 26, 6},
  };
  for (const auto& c : integers) {
    SCOPED_TRACE(c.method);
    MethodShadow s;
    ResetShadowDefaults(&s);
    ObserveMethod(&s, c.method, c.value);
    int32_t out[32];
    PackFixedFunctionIntegers(s, out);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], i == c.slot ? c.expected : 0) << "slot " << i;
  }
}

}  // namespace
}  // namespace orv
