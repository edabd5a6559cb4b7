// Translated combiner setups run on a real context (Mesa's llvmpipe through EGL; skipped where
// there is none) and compared with a small model of the chip's pixel pipeline written here: the
// input mappings, dot products, both muxes, the output operations, blue to alpha, the final
// combiner with its sum flags, the specular modes, fog, the alpha test, and texture stages that
// read textures made here (projection, cube map, pass-through, clip plane, bump mapping, dot
// products with a dependent read, shadow comparison).
//
// Every point is one pixel of a float target; its colour is compared within kTolerance per
// channel (texels are exact multiples of 1/255, so only float rounding differs).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/gl/backend.h"
#include "core/gl/psh.h"
#include "core/gl/renderer_state.h"
#include "tests/unit/gl_context.h"
#include "tests/unit/gl_points.h"
#include "tests/unit/psh_encoder.h"

namespace orv {
namespace {

using namespace orv_test::psh;
using Vec4 = std::array<float, 4>;

// Checks translated combiner shaders against a CPU model, both driven from the same Setup.
// RecordOf packs a Setup into a record, DrawCase has it translated, built and drawn with one pixel
// per point, and ModelPoint computes the same points in plain C++. PshGlTest::Check then compares
// the two results channel by channel. The model follows the pipeline's order: texture stages fill
// the t registers, the combiner stages work on the register array, and the final combiner and
// alpha test come last. A GL context must exist before anything is drawn, so the fixture skips the
// tests without one.
constexpr float kTolerance = 2e-3f;
// Model colours are clamped to 0..1, so this value can't be mistaken for one. ModelPoint returns
// it for discarded points, which lets the ordinary channel comparison check discards as well.
constexpr float kDiscarded = -12345.0f;  // the clear value: no fragment reached the pixel
constexpr int kStages = 4;
constexpr int kNever = GL_NEVER;

// ---- What one point sees ----

struct Uniforms {
  Vec4 c0[8]{}, c1[8]{};
  Vec4 final0{}, final1{};
  Vec4 fog_color{};
  int alpha_test = 0, alpha_func = GL_ALWAYS;
  float alpha_ref = 0.0f;
  // Bit 0 lets d1 through as v1; without it v1 is (0, 0, 0, 1). Bits 0 and 1 together keep d1's
  // colour but force its alpha to 1.
  int spec_mode = 1;
  float tex_scale[kStages][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  // For the matrix m the offset added to u is m[0] * x + m[2] * y, and to v it is m[1] * x + m[3]
  // * y.
  float bump[kStages][4] = {};  // column-major 2x2
  float bump_scale[kStages] = {}, bump_offset[kStages] = {};
};

struct Point {
  // The model reads just the first component of fog, as the fog factor; the fog colour comes from
  // the uniforms.
  Vec4 d0{}, d1{}, fog{}, t[kStages]{};
  Uniforms u;
};

// ---- Textures the test makes, and nearest sampling of them ----

struct Texture {
  GLenum target = 0;  // 0: none
  int width = 0, height = 0;
  std::vector<Vec4> texels;  // 2D: rows from t = 0; cube: one texel per face +x -x +y -y +z -z
  // Uploads the texels as 32-bit floats. A depth of 0.25 would not survive 8 bits: it would become
  // 64/255, about 0.251, and the equality comparisons would fail.
  bool float_texels = false;
};

Vec4 Byte4(int r, int g, int b, int a) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// A texel index along one axis with repeat; the coordinate must not sit on a texel edge.
int TexelIndex(float coordinate, int size, bool* ambiguous) {
  // With size 4, a coordinate of 0.4 gives x = 1.6 and texel 1. A coordinate of 0.25 gives exactly
  // 1.0, on the edge between texels 0 and 1, and is flagged.
  const float x = coordinate * static_cast<float>(size);
  const float f = x - std::floor(x);
  if (f < 0.01f || f > 0.99f) *ambiguous = true;
  const int i = static_cast<int>(std::floor(x)) % size;
  // The remainder of a negative number is negative or zero in C++: -0.1 with size 4 floors to -1,
  // and adding the size gives texel 3, as repeat wrapping does.
  return i < 0 ? i + size : i;
}

// Either axis can raise the flag and neither clears it, so the caller must set it to false before
// each point.
Vec4 Sample2D(const Texture& tex, float s, float t, bool* ambiguous) {
  return tex.texels[TexelIndex(t, tex.height, ambiguous) * tex.width +
                    TexelIndex(s, tex.width, ambiguous)];
}

// The component of largest magnitude picks the face and its sign picks the side: (1, 1, 4) reads
// entry 4, +z. Ties go to x, then y. Where the direction meets the face doesn't matter, as each
// face is a single texel.
Vec4 SampleCube(const Texture& tex, float x, float y, float z) {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  if (ax >= ay && ax >= az) return tex.texels[x > 0 ? 0 : 1];
  if (ay >= az) return tex.texels[y > 0 ? 2 : 3];
  return tex.texels[z > 0 ? 4 : 5];
}

// ---- The chip's pixel pipeline ----

struct Setup {
  // The low byte is the number of combiner stages to run; the mux and own-factor flags are ORed in
  // above it.
  uint32_t control = 1;
  uint32_t color_in[8] = {}, color_out[8] = {}, alpha_in[8] = {}, alpha_out[8] = {};
  // When both words are 0 the final combiner is skipped and r0 is the output.
  uint32_t final0 = 0, final1 = 0;
  uint32_t modes[kStages] = {};
  // Which stage's result a bump or dot product stage reads. RecordOf encodes the entries for
  // stages 2 and 3 alone, so the entry for stage 1 must stay 0 or the model and the shader would
  // read different stages.
  uint32_t input_stage[kStages] = {};
  // One bit per coordinate, s in bit 0. A set bit discards the point when the coordinate is zero
  // or more, a clear bit when it is below zero.
  uint32_t clip_bits[kStages] = {};
  // Entry 0 is not encoded in the record, so setting it has no effect on the shader.
  uint32_t dot_mapping[kStages] = {};
  bool shadow[kStages] = {}, depth24[kStages] = {};
  // One comparison code shared by all shadow stages, from 0 (never passes) to 7 (always passes).
  uint32_t shadow_compare = 0;
};

float Clamp01(float x) {
  return std::min(std::max(x, 0.0f), 1.0f);
}

// Six of the mappings cut off negative input and the two signed ones keep it. For x = -0.5,
// identity gives 0, invert 1, expand normal -1, half bias negate 0.5 and signed negate 0.5. Just
// the invert mapping also limits x at 1. The mapping field has three bits, so the default case is
// kSignedNegate.
float MapInput(float x, uint32_t mapping) {
  switch (mapping) {
    case kUnsignedIdentity:
      return std::max(x, 0.0f);
    case kUnsignedInvert:
      return 1.0f - Clamp01(x);
    case kExpandNormal:
      return 2.0f * std::max(x, 0.0f) - 1.0f;
    case kExpandNegate:
      return 1.0f - 2.0f * std::max(x, 0.0f);
    case kHalfBiasNormal:
      return std::max(x, 0.0f) - 0.5f;
    case kHalfBiasNegate:
      return 0.5f - std::max(x, 0.0f);
    case kSignedIdentity:
      return x;
    default:
      return -x;
  }
}

// The result is not limited here; RunPortion clamps it to -1..1 afterwards. Codes without a case
// of their own leave the value unchanged.
float Operate(float x, uint32_t op) {
  switch (op) {
    case kOpBiasHalf:
      return x - 0.5f;
    case kOpScale2:
      return x * 2.0f;
    case kOpBiasScale2:
      return (x - 0.5f) * 2.0f;
    case kOpScale4:
      return x * 4.0f;
    case kOpScaleHalf:
      return x * 0.5f;
    default:
      return x;
  }
}

// Mappings 1 and 3 work on the texel's byte, recovered by rounding. Mapping 1 puts zero at byte
// 128 and reaches 1 at 255. Mapping 3 reads the byte as two's complement, so 255 becomes -1/127.
// In both, the one value that would fall below -1 is clamped: byte 0 in mapping 1 and byte 128 in
// mapping 3.
float DotMap(float c, uint32_t m) {
  const float b = std::floor(c * 255.0f + 0.5f);
  switch (m) {
    case 1:
      return std::min(std::max((b - 128.0f) / 127.0f, -1.0f), 1.0f);
    case 2:
      return c * 2.0f - 1.0f;
    case 3:
      return std::max((b >= 128.0f ? b - 256.0f : b) / 127.0f, -1.0f);
    default:
      return c;
  }
}

// The three values (rgb) or one value (alpha) an input byte reads.
Vec4 ReadInput(const Vec4* regs, uint32_t byte, bool alpha_portion) {
  const uint32_t reg = byte & 0xF;
  const bool alpha_select = (byte & 0x10) != 0;
  const uint32_t mapping = byte >> 5;
  Vec4 v{};
  // Register 0 is not read from the array: it supplies 0, which still goes through the mapping.
  // In(kZero, kUnsignedInvert) is therefore the constant 1, which the cases use to pass a value
  // through a product unchanged.
  if (reg != 0) {
    const Vec4& r = regs[reg];
    // An alpha portion input without the alpha select reads the register's blue, not its alpha.
    // The single value goes into element 0.
    if (alpha_portion)
      v[0] = alpha_select ? r[3] : r[2];
    else
      v = alpha_select ? Vec4{r[3], r[3], r[3], 0} : Vec4{r[0], r[1], r[2], 0};
  }
  for (float& x : v) x = MapInput(x, mapping);
  return v;
}

uint32_t Byte(uint32_t word, int i) {  // A is i = 0, the most significant byte
  return (word >> (24 - 8 * i)) & 0xFF;
}

// The low-bit test truncates instead of rounding: an r0.a of 1.5/255 becomes 1, an odd number, and
// selects CD, while 64.5/255 becomes 64 and selects AB.
bool MuxChoosesCd(const Setup& s, float r0a) {
  if (s.control & kMuxMsb) return r0a >= 0.5f;
  return (static_cast<uint32_t>(Clamp01(r0a) * 255.0f) & 1u) != 0;
}

// Computes the three results without touching the registers, so that the colour and alpha portions
// of a stage can both read the values from before the stage.
void RunPortion(const Setup& s, Vec4* regs, uint32_t in, uint32_t out, bool alpha_portion,
                Vec4 results[3]) {
  const int n = alpha_portion ? 1 : 3;
  Vec4 x[4];
  for (int i = 0; i < 4; ++i) x[i] = ReadInput(regs, Byte(in, i), alpha_portion);
  Vec4 ab{}, cd{}, sum{};
  // Dot products exist in the colour portion alone; the same bits in an alpha output word are
  // ignored.
  const bool ab_dot = !alpha_portion && (out & kAbDot), cd_dot = !alpha_portion && (out & kCdDot);
  float dot_ab = 0, dot_cd = 0;
  for (int c = 0; c < 3; ++c) {
    dot_ab += x[0][c] * x[1][c];
    dot_cd += x[2][c] * x[3][c];
  }
  const bool choose_cd = MuxChoosesCd(s, regs[kR0][3]);
  for (int c = 0; c < n; ++c) {
    ab[c] = ab_dot ? dot_ab : x[0][c] * x[1][c];
    cd[c] = cd_dot ? dot_cd : x[2][c] * x[3][c];
    // With the mux the third result is one of the two products, taken whole, instead of their sum.
    // A product that is a dot takes part as the dot.
    sum[c] = (out & kMux) ? (choose_cd ? cd[c] : ab[c]) : ab[c] + cd[c];
  }
  // The operation and the clamp come after the sum is formed from the raw products. With AB and CD
  // both 0.8 and kOpScaleHalf the sum is 1.6 * 0.5 = 0.8; clamping the sum first would give 0.5.
  const uint32_t op = (out >> 15) & 7;
  Vec4* values[3] = {&ab, &cd, &sum};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < n; ++c)
      (*values[k])[c] = std::min(std::max(Operate((*values[k])[c], op), -1.0f), 1.0f);
  results[0] = ab;
  results[1] = cd;
  results[2] = sum;
}

void WritePortion(Vec4* regs, uint32_t out, bool alpha_portion, const Vec4 results[3]) {
  const uint32_t dest[3] = {(out >> 4) & 0xF, out & 0xF, (out >> 8) & 0xF};  // ab, cd, sum
  for (int k = 0; k < 3; ++k) {
    // Register 0 as a destination drops the result. If two results name the same register the
    // later one wins, in the order AB, CD, sum.
    if (dest[k] == 0) continue;
    if (alpha_portion)
      regs[dest[k]][3] = results[k][0];
    else
      for (int c = 0; c < 3; ++c) regs[dest[k]][c] = results[k][c];
  }
}

void RunStage(const Setup& s, const Uniforms& u, Vec4* regs, int n) {
  // Without its own-factor flag every stage reads slot 0. With kOwnFactor0, stage 2 reads c0[2].
  regs[kC0] = u.c0[(s.control & kOwnFactor0) ? n : 0];
  regs[kC1] = u.c1[(s.control & kOwnFactor1) ? n : 0];
  Vec4 color[3], alpha[3];
  // Both portions are evaluated before either is written. If the colour results were stored first,
  // the alpha portion would read this stage's new colours instead of the old ones.
  RunPortion(s, regs, s.color_in[n], s.color_out[n], false, color);
  RunPortion(s, regs, s.alpha_in[n], s.alpha_out[n], true, alpha);
  WritePortion(regs, s.color_out[n], false, color);
  WritePortion(regs, s.alpha_out[n], true, alpha);
  const uint32_t out = s.color_out[n];
  // Runs after the alpha portion's writes and so replaces them. The blue copied is the finished
  // one, after the operation and the clamp. A product whose destination is register 0 was dropped,
  // so there is no register to copy into.
  if ((out & kAbBlueToAlpha) && ((out >> 4) & 0xF) != 0) regs[(out >> 4) & 0xF][3] = color[0][2];
  if ((out & kCdBlueToAlpha) && (out & 0xF) != 0) regs[out & 0xF][3] = color[1][2];
}

Vec4 RunFinal(const Setup& s, const Uniforms& u, Vec4* regs) {
  // The final combiner has its own pair of factors, which take over the c0 and c1 registers left
  // by the last stage.
  regs[kC0] = u.final0;
  regs[kC1] = u.final1;
  Vec4 v1r0{};
  // Order matters here: E and F may read the v1 + r0 sum, and A to D may read the E * F product,
  // so the sum comes first, then the product, then the blend. The inversions are not clamped: an
  // r0 of -0.5 becomes 1.5.
  for (int c = 0; c < 3; ++c) {
    const float v1 = (s.final1 & kInvertV1) ? 1.0f - regs[kV1][c] : regs[kV1][c];
    const float r0 = (s.final1 & kInvertR0) ? 1.0f - regs[kR0][c] : regs[kR0][c];
    v1r0[c] = (s.final1 & kClampSum) ? Clamp01(v1 + r0) : v1 + r0;
  }
  regs[kV1R0] = v1r0;
  const Vec4 e = ReadInput(regs, Byte(s.final1, 0), false);
  const Vec4 f = ReadInput(regs, Byte(s.final1, 1), false);
  // The product has no alpha, so an input that selects its alpha reads 0 before the mapping.
  regs[kEfProd] = {e[0] * f[0], e[1] * f[1], e[2] * f[2], 0.0f};
  Vec4 x[4];
  for (int i = 0; i < 4; ++i) x[i] = ReadInput(regs, Byte(s.final0, i), false);
  Vec4 out{};
  // A blends between B and C, then D is added. With A = 0.25, B = 0.8, C = 0.4 and D = 0 the
  // result is 0.2 + 0.3 = 0.5.
  for (int c = 0; c < 3; ++c)
    out[c] = Clamp01(x[0][c] * x[1][c] + (1.0f - x[0][c]) * x[2][c] + x[3][c]);
  // G is read like an alpha portion input, so without the alpha select it takes blue.
  out[3] = Clamp01(ReadInput(regs, Byte(s.final1, 2), true)[0]);
  return out;
}

bool AlphaPasses(const Uniforms& u, float alpha) {
  // Both sides are rounded to bytes before the comparison: an alpha of 100.4/255 and a reference
  // of 100.2/255 both become 100 and count as equal.
  const int a = static_cast<int>(Clamp01(alpha) * 255.0f + 0.5f);
  const int r = static_cast<int>(Clamp01(u.alpha_ref) * 255.0f + 0.5f);
  switch (u.alpha_func) {
    case GL_NEVER:
      return false;
    case GL_LESS:
      return a < r;
    case GL_EQUAL:
      return a == r;
    case GL_LEQUAL:
      return a <= r;
    case GL_GREATER:
      return a > r;
    case GL_NOTEQUAL:
      return a != r;
    case GL_GEQUAL:
      return a >= r;
    default:
      return true;
  }
}

// Here a is the depth from the texture and b the point's own depth. Code 0 reaches the default and
// gives false, 7 gives true.
bool Compare(uint32_t function, float a, float b) {
  switch (function) {
    case 1:
      return a < b;
    case 2:
      return a == b;
    case 3:
      return a <= b;
    case 4:
      return a > b;
    case 5:
      return a != b;
    case 6:
      return a >= b;
    default:
      return function == 7;
  }
}

// The texture stages; false when the point is discarded by a clip plane.
bool RunTextureStages(const Setup& s, const Point& p, const Texture* textures, Vec4* t,
                      bool* ambiguous) {
  // Kept across stages because a dot ST stage takes its first coordinate from the dot product of
  // the stage before it.
  float dots[kStages] = {};
  for (int st = 0; st < kStages; ++st) {
    const Vec4& q = p.t[st];
    const Texture& tex = textures[st];
    const float* scale = p.u.tex_scale[st];
    // Refers to the live results array, so the input stage must come earlier in the loop. A stage
    // naming itself would see the zeros written on the next line.
    const Vec4& in = t[s.input_stage[st]];
    // Stages that are off, clip planes and plain dot products produce no colour and leave these
    // zeros in their t register.
    t[st] = {};
    // A shadow stage bypasses the mode switch; its mode matters just for the choice of the depth
    // to compare with.
    if (s.shadow[st]) {
      const float depth_max = s.depth24[st] ? 16777215.0f : 65535.0f;
      // These two codes have a fixed answer, so no texel is read and the point can't become
      // ambiguous.
      if (s.shadow_compare == 0 || s.shadow_compare == 7) {
        t[st] = s.shadow_compare == 7 ? Vec4{1, 1, 1, 1} : Vec4{};
        continue;
      }
      // The texel is scaled to the range of the depth format, since the point's r is given in
      // those units: 0.5 in a 24-bit format is 8388607.5.
      const float d =
          Sample2D(tex, q[0] / q[3] * scale[0], q[1] / q[3] * scale[1], ambiguous)[0] * depth_max;
      // Mode 2 compares with the projected r, limited to the format's range. Any other mode
      // compares with 0.
      const float r = s.modes[st] == 2 ? std::min(std::max(q[2] / q[3], 0.0f), depth_max) : 0.0f;
      const float v = Compare(s.shadow_compare, d, r) ? 1.0f : 0.0f;
      t[st] = {v, v, v, v};
      continue;
    }
    switch (s.modes[st]) {
      case 1:
        t[st] = Sample2D(tex, q[0] * scale[0] / q[3], q[1] * scale[1] / q[3], ambiguous);
        break;
      case 3:
        t[st] = SampleCube(tex, q[0], q[1], q[2]);
        break;
      case 4:
        for (int c = 0; c < 4; ++c) t[st][c] = Clamp01(q[c]);
        break;
      case 5:
        // The two tests treat zero differently: a coordinate of exactly 0 is discarded when its
        // bit is set and kept when it is clear.
        for (int c = 0; c < 4; ++c) {
          const bool discard_when_positive = (s.clip_bits[st] >> c) & 1;
          if (discard_when_positive ? q[c] >= 0.0f : q[c] < 0.0f) return false;
        }
        break;
      case 6:
      case 7: {
        const float* m = p.u.bump[st];
        // The coordinates are not divided by q here, unlike in the projected mode; the scale is
        // applied after the offset has been added.
        const float u = (q[0] + m[0] * in[0] + m[2] * in[1]) * scale[0];
        const float v = (q[1] + m[1] * in[0] + m[3] * in[1]) * scale[1];
        t[st] = Sample2D(tex, u, v, ambiguous);
        if (s.modes[st] == 7) {
          // The luminance comes from the input texel's blue. It darkens the colour and leaves
          // alpha as sampled.
          const float l = Clamp01(in[2] * p.u.bump_scale[st] + p.u.bump_offset[st]);
          for (int c = 0; c < 3; ++c) t[st][c] *= l;
        }
        break;
      }
      case 9:
      case 17:
        for (int c = 0; c < 3; ++c) dots[st] += q[c] * DotMap(in[c], s.dot_mapping[st]);
        // The previous stage's dot is s and this stage's is t, so this mode needs a dot product
        // stage right before it and can't be used in stage 0, where the index would be -1.
        if (s.modes[st] == 9)
          t[st] = Sample2D(tex, dots[st - 1] * scale[0], dots[st] * scale[1], ambiguous);
        break;
      default:
        break;
    }
  }
  return true;
}

// The colour the chip writes for the point, or all kDiscarded.
Vec4 ModelPoint(const Setup& s, const Point& p, const Texture* textures, bool* ambiguous) {
  const Vec4 discarded = {kDiscarded, kDiscarded, kDiscarded, kDiscarded};
  Vec4 regs[16] = {};
  // t0 to t3 are neighbours in the register array (8 to 11), so the texture stages write their
  // results straight into the registers.
  if (!RunTextureStages(s, p, textures, &regs[kT0], ambiguous)) return discarded;
  for (int c = 0; c < 4; ++c) regs[kV0][c] = Clamp01(p.d0[c]);
  regs[kV1] = (p.u.spec_mode & 1)
                  ? Vec4{Clamp01(p.d1[0]), Clamp01(p.d1[1]), Clamp01(p.d1[2]), Clamp01(p.d1[3])}
                  : Vec4{0, 0, 0, 1};
  if ((p.u.spec_mode & 3) == 3) regs[kV1][3] = 1.0f;
  // The fog register combines two sources: its colour is a uniform and its alpha the point's
  // clamped fog factor.
  regs[kFog] = {p.u.fog_color[0], p.u.fog_color[1], p.u.fog_color[2], Clamp01(p.fog[0])};
  // r0 starts with black and the alpha of t0, or 1 when texture stage 0 is off. Cases that write
  // just r0's colour therefore show t0's alpha.
  regs[kR0] = {0, 0, 0, s.modes[0] != 0 ? regs[kT0][3] : 1.0f};
  const uint32_t stages = s.control & 0xFF;
  for (uint32_t n = 0; n < stages; ++n) RunStage(s, p.u, regs, static_cast<int>(n));
  Vec4 out{};
  if (s.final0 != 0 || s.final1 != 0) {
    out = RunFinal(s, p.u, regs);
  } else {
    for (int c = 0; c < 4; ++c) out[c] = Clamp01(regs[kR0][c]);
  }
  // Tests the output alpha, after the final combiner when there is one.
  if (p.u.alpha_test != 0 && !AlphaPasses(p.u, out[3])) return discarded;
  return out;
}

CombinerRecord RecordOf(const Setup& s) {
  Record rec;
  rec.Control(s.control);
  // Writes the words of all eight stages; the count in the control word decides how many take
  // part.
  for (int n = 0; n < 8; ++n) {
    rec.Color(n, s.color_in[n], s.color_out[n]);
    rec.Alpha(n, s.alpha_in[n], s.alpha_out[n]);
  }
  rec.Final(s.final0, s.final1);
  rec.Textures(Modes(s.modes[0], s.modes[1], s.modes[2], s.modes[3]));
  // Four bits per stage from bit 16 on.
  rec.Word(kPshWordOtherStageInput, (s.input_stage[2] << 16) | (s.input_stage[3] << 20));
  rec.Word(kPshWordClipPlaneMode,
           s.clip_bits[0] | (s.clip_bits[1] << 4) | (s.clip_bits[2] << 8) | (s.clip_bits[3] << 12));
  // Starts at stage 1, while the clip word above starts at stage 0: dot_mapping[2] = 3 gives 0x30.
  rec.Word(kPshWordDotMapping,
           s.dot_mapping[1] | (s.dot_mapping[2] << 4) | (s.dot_mapping[3] << 8));
  // Shadow flags take bits 0 to 3, the 24-bit flags bits 4 to 7 and the comparison the bits from 8
  // up. Shadow on stages 0 and 1, 24 bits on stage 0 and comparison 3 give 0x313.
  uint32_t flags = s.shadow_compare << 8;
  for (int st = 0; st < kStages; ++st) {
    if (s.shadow[st]) flags |= 1u << st;
    if (s.depth24[st]) flags |= 1u << (st + 4);
  }
  rec.Word(kPshWordTextureFlags, flags);
  return rec.r;
}

// ---- Drawing ----

// Passes the point's values through as the varyings the fragment stage reads; point i lands on
// pixel i.
constexpr char kVertexStage[] =
    "#version 400\n"
    "layout(location = 0) in vec4 aD0;\nlayout(location = 1) in vec4 aD1;\n"
    "layout(location = 2) in vec4 aFog;\nlayout(location = 3) in vec4 aT0;\n"
    "layout(location = 4) in vec4 aT1;\nlayout(location = 5) in vec4 aT2;\n"
    "layout(location = 6) in vec4 aT3;\nlayout(location = 7) in vec4 aPixel;\n"
    "uniform float pixels;\n"
    "out vec4 oD0;\nout vec4 oD1;\nout vec4 oFog;\nout vec4 oT0;\nout vec4 oT1;\nout vec4 oT2;\n"
    "out vec4 oT3;\n"
    "void main() {\n"
    "    oD0 = aD0; oD1 = aD1; oFog = aFog; oT0 = aT0; oT1 = aT1; oT2 = aT2; oT3 = aT3;\n"
    "    gl_Position = vec4((aPixel.x + 0.5) * 2.0 / pixels - 1.0, 0.0, 0.0, 1.0);\n"
    "}\n";

// Creates the texture on the active unit and leaves it bound there; DrawCase relies on that when
// it draws.
GLuint MakeTexture(const Texture& t) {
  GLuint name = 0;
  gl.glGenTextures(1, &name);
  gl.glBindTexture(t.target, name);
  std::vector<uint8_t> bytes;
  // Rounding gives back the exact byte for colours made by Byte4, so the model and the GPU sample
  // the same values.
  for (const Vec4& v : t.texels)
    for (float c : v) bytes.push_back(static_cast<uint8_t>(std::lround(c * 255.0f)));
  if (t.target == GL_TEXTURE_CUBE_MAP) {
    // GL numbers the faces +x, -x, +y, -y, +z, -z, the same order as the texels and SampleCube's
    // indices.
    for (int face = 0; face < 6; ++face)
      gl.glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, &bytes[face * 4]);
  } else if (t.float_texels) {
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, t.width, t.height, 0, GL_RGBA, GL_FLOAT,
                    t.texels.data());
  } else {
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    bytes.data());
  }
  // Nearest filtering matches the model's sampling. The default minifying filter uses mipmaps, and
  // with just level 0 uploaded the texture would be incomplete.
  gl.glTexParameteri(t.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glTexParameteri(t.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.glTexParameteri(t.target, GL_TEXTURE_MAX_LEVEL, 0);
  // Repeat is what TexelIndex models for 2D textures.
  const GLint wrap = t.target == GL_TEXTURE_CUBE_MAP ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  gl.glTexParameteri(t.target, GL_TEXTURE_WRAP_S, wrap);
  gl.glTexParameteri(t.target, GL_TEXTURE_WRAP_T, wrap);
  return name;
}

// The program must be current, because glUniform calls act on the current program. A shader
// declares or keeps just the uniforms it needs; the others have location -1 and are skipped.
void SetUniforms(GLuint program, const Uniforms& u) {
  auto at = [&](const char* name) { return gl.glGetUniformLocation(program, name); };
  auto set4 = [&](const char* name, const Vec4* v, int n) {
    if (at(name) >= 0) gl.glUniform4fv(at(name), n, v[0].data());
  };
  auto set1i = [&](const char* name, int v) {
    if (at(name) >= 0) gl.glUniform1i(at(name), v);
  };
  set4("psC0", u.c0, 8);
  set4("psC1", u.c1, 8);
  set4("psFinalC0", &u.final0, 1);
  set4("psFinalC1", &u.final1, 1);
  set4("fogColor", &u.fog_color, 1);
  set1i("alphaTest", u.alpha_test);
  set1i("alphaFunc", u.alpha_func);
  set1i("specMode", u.spec_mode);
  if (at("alphaRef") >= 0) gl.glUniform1fv(at("alphaRef"), 1, &u.alpha_ref);
  if (at("texScale") >= 0) gl.glUniform2fv(at("texScale"), kStages, &u.tex_scale[0][0]);
  // No transpose: the values are stored by columns, the way RunTextureStages indexes them.
  if (at("bumpMat") >= 0) gl.glUniformMatrix2fv(at("bumpMat"), kStages, GL_FALSE, &u.bump[0][0]);
  if (at("bumpScale") >= 0) gl.glUniform1fv(at("bumpScale"), kStages, u.bump_scale);
  if (at("bumpOffset") >= 0) gl.glUniform1fv(at("bumpOffset"), kStages, u.bump_offset);
}

// Draws every point with the combiner stage of the record; false with a message on failure.
bool DrawCase(const CombinerRecord& record, const Texture* textures,
              const std::vector<Point>& points, std::vector<Vec4>* out, std::string* message) {
  // One buffer shared by all calls, so two calls must not overlap.
  static char fragment[kPshTextBytes];
  // A negative result is an error code and not a length. This return and the one after the build
  // come before any texture is made, so there is nothing to release.
  const int length = PshGenerate(record, fragment, sizeof fragment);
  if (length < 0) {
    *message = std::string("not translated: ") + PshErrorText(length);
    return false;
  }
  char build_message[1024] = "";
  GLuint program = 0;
  if (BuildProgram(kVertexStage, fragment, build_message, sizeof build_message, &program) !=
      kBackendOk) {
    *message = std::string(build_message) + "\n" + fragment;
    return false;
  }
  const GLsizei count = static_cast<GLsizei>(points.size());
  GLuint names[kStages] = {};
  for (int st = 0; st < kStages; ++st) {
    if (textures[st].target == 0) continue;
    // Each stage's texture is made on the unit of the same number and stays there for the draws.
    gl.glActiveTexture(GL_TEXTURE0 + st);
    names[st] = MakeTexture(textures[st]);
  }
  gl.glActiveTexture(GL_TEXTURE0);
  const orv_test::PointTarget target = orv_test::BindPointTarget(count, kDiscarded);
  // Puts stage 0's texture on unit 0 again, whatever binding the target's setup left there.
  if (names[0] != 0) gl.glBindTexture(textures[0].target, names[0]);

  gl.glUseProgram(program);
  const GLint pixels = gl.glGetUniformLocation(program, "pixels");
  const float pixel_count = static_cast<float>(count);
  gl.glUniform1fv(pixels, 1, &pixel_count);
  for (int st = 0; st < kStages; ++st) {
    char name[8];
    // Sampler tex0 reads unit 0, tex1 unit 1 and so on, matching the units used above.
    std::snprintf(name, sizeof name, "tex%d", st);
    const GLint l = gl.glGetUniformLocation(program, name);
    if (l >= 0) gl.glUniform1i(l, st);
  }
  gl.glBindVertexArray(g_gl.objects.vertex_array);
  // With its array disabled an attribute takes the constant set by glVertexAttrib4f, which is how
  // each point gets its values without a vertex buffer.
  for (GLuint a = 0; a < 16; ++a) gl.glDisableVertexAttribArray(a);
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    // Uniforms differ from point to point, so each point needs a draw call of its own.
    SetUniforms(program, p.u);
    const Vec4* attributes[7] = {&p.d0, &p.d1, &p.fog, &p.t[0], &p.t[1], &p.t[2], &p.t[3]};
    for (GLuint a = 0; a < 7; ++a) {
      const Vec4& v = *attributes[a];
      gl.glVertexAttrib4f(a, v[0], v[1], v[2], v[3]);
    }
    // The point's index becomes its pixel. Of 4 pixels, point 1 lands at 1.5 * 2 / 4 - 1 = -0.25,
    // the centre of pixel 1.
    gl.glVertexAttrib4f(7, static_cast<float>(i), 0.0f, 0.0f, 1.0f);
    gl.glDrawArrays(GL_POINTS, 0, 1);
  }
  // The pixels are read back before the textures and the program are deleted.
  const GLenum error = orv_test::ReadAndReleasePointTarget(target, points.size(), out);
  for (int st = 0; st < kStages; ++st) {
    if (names[st] == 0) continue;
    gl.glActiveTexture(GL_TEXTURE0 + st);
    gl.glBindTexture(textures[st].target, 0);
    gl.glDeleteTextures(1, &names[st]);
  }
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glDeleteProgram(program);
  return orv_test::NoGlError(error, message);
}

// ---- Cases ----

struct Case {
  const char* what;
  Setup setup;
  std::vector<Point> points;
  // Entries left at target 0 get no texture, so the stages that sample must have theirs filled in.
  Texture textures[kStages];
};

// Points with varied colours, fog factors and texture coordinates (pass-through stages turn the
// coordinates into inputs), and factors that differ per stage.
std::vector<Point> VariedPoints() {
  std::vector<Point> points;
  for (int i = 0; i < 8; ++i) {
    Point p;
    // A repeatable spread over 0..1 in steps of 0.01; k picks the slot. Point 1 with k = 4 gives
    // 129 % 101 = 28, so 0.28.
    auto value = [&](int k) { return static_cast<float>((i * 37 + k * 23) % 101) / 100.0f; };
    for (int c = 0; c < 4; ++c) {
      p.d0[c] = value(c);
      p.d1[c] = value(c + 4);
      // Stretched to -0.1..1.1 so that the clamping of the fog factor is exercised: point 3 gets
      // 1.016 and point 6 gets -0.076.
      p.fog[c] = value(8) * 1.2f - 0.1f;
      for (int st = 0; st < kStages; ++st) p.t[st][c] = value(12 + 4 * st + c);
    }
    for (int n = 0; n < 8; ++n)
      for (int c = 0; c < 4; ++c) {
        // Each stage has different factors, so reading the wrong slot shows up as a wrong colour.
        p.u.c0[n][c] = static_cast<float>((n * 31 + c * 17 + i * 5) % 256) / 255.0f;
        p.u.c1[n][c] = static_cast<float>((n * 13 + c * 29 + i * 11) % 256) / 255.0f;
      }
    p.u.final0 = Byte4(200, 40, 90, 128);
    p.u.final1 = Byte4(10, 250, 128, 64);
    p.u.fog_color = Byte4(30, 60, 220, 255);
    // Goes through all four combinations of the two specular bits.
    p.u.spec_mode = i % 4;
    points.push_back(p);
  }
  return points;
}

Setup PassThrough() {
  Setup s;
  // Mode 4 copies the clamped coordinates into the t registers, which lets a case feed chosen
  // values to the combiners without textures.
  for (uint32_t& m : s.modes) m = 4;
  return s;
}

Texture Checker4x4() {
  Texture t;
  t.target = GL_TEXTURE_2D;
  t.width = t.height = 4;
  // Red rises by 16 per texel, so two texels differ by at least 16/255, far above the tolerance,
  // and a read of the wrong texel is noticed.
  for (int i = 0; i < 16; ++i)
    t.texels.push_back(Byte4(i * 16, 255 - i * 13, (i * 97) % 256, 100 + i * 9));
  return t;
}

std::vector<Case> CombinerCases() {
  std::vector<Case> cases;
  const std::vector<Point> varied = VariedPoints();
  {
    // Stage 0 makes signed values in r0 and r1, stage 1 maps them every way.
    Case c{"input mappings 0-3 of signed values", PassThrough(), varied, {}};
    c.setup.control = 2;
    // Multiplying by the inverted zero, which is 1, keeps the mapped values as they are: r0
    // becomes 2 * t0 - 1 and r1 becomes 0.5 - t1, both able to go negative.
    c.setup.color_in[0] = Inputs(In(kT0, kExpandNormal), In(kZero, kUnsignedInvert),
                                 In(kT1, kHalfBiasNegate), In(kZero, kUnsignedInvert));
    c.setup.color_out[0] = Outputs(kR0, kR1, kZero);
    c.setup.alpha_in[0] = Inputs(In(kT2, kExpandNegate), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.alpha_out[0] = Outputs(kR0, kZero, kZero);
    c.setup.color_in[1] =
        Inputs(In(kR0), In(kR1, kUnsignedInvert), In(kR0, kExpandNormal), In(kR1, kExpandNegate));
    c.setup.color_out[1] = Outputs(kZero, kZero, kR0, kOpBiasHalf);
    c.setup.alpha_in[1] = Inputs(InA(kR0, kExpandNegate), In(kZero, kUnsignedInvert),
                                 InA(kR0, kUnsignedInvert), InA(kR0, kUnsignedIdentity));
    c.setup.alpha_out[1] = Outputs(kZero, kZero, kR0, kOpBiasHalf);
    cases.push_back(c);
    // push_back copied the case, so the changes from here on build the next one on the same stage
    // 0.
    c.what = "input mappings 4-7 of signed values";
    c.setup.color_in[1] = Inputs(In(kR0, kHalfBiasNormal), In(kR1, kHalfBiasNegate),
                                 In(kR0, kSignedIdentity), In(kR1, kSignedNegate));
    c.setup.color_out[1] = Outputs(kZero, kZero, kR0, kOpBiasHalf);
    // D has no alpha select, so this alpha input reads r0's blue.
    c.setup.alpha_in[1] = Inputs(InA(kR0, kSignedNegate), In(kZero, kUnsignedInvert),
                                 InA(kR0, kHalfBiasNegate), In(kR0, kSignedIdentity));
    cases.push_back(c);
  }
  {
    Case c{"every register, alpha selects, shared and own factors", PassThrough(), varied, {}};
    // c0 changes with the stage while c1 stays on slot 0; the second variant swaps the two roles.
    c.setup.control = 3 | kOwnFactor0;
    c.setup.color_in[0] = Inputs(In(kC0), In(kC1), In(kFog), InA(kV0));
    c.setup.color_out[0] = Outputs(kR1, kV1, kR0);
    c.setup.alpha_in[0] = Inputs(In(kV1), InA(kFog), InA(kT3), In(kC1));
    c.setup.alpha_out[0] = Outputs(kT1, kR1, kR0);
    // Reads v1, which stage 0 has just overwritten, so results written to a colour register are
    // covered as well as its loaded value.
    c.setup.color_in[1] = Inputs(In(kV1), In(kT2), InA(kC0), In(kT3));
    c.setup.color_out[1] = Outputs(kT0, kZero, kV0);
    c.setup.alpha_in[1] = Inputs(InA(kT1), InA(kV1), In(kT0), InA(kC1));
    c.setup.alpha_out[1] = Outputs(kZero, kT2, kV0);
    c.setup.color_in[2] = Inputs(In(kV0), In(kR1), In(kT0), InA(kV0));
    c.setup.color_out[2] = Outputs(kZero, kZero, kR0, kOpScaleHalf);
    c.setup.alpha_in[2] = Inputs(InA(kT2), InA(kR1), InA(kC0), InA(kV0));
    c.setup.alpha_out[2] = Outputs(kZero, kZero, kR0);
    cases.push_back(c);
    c.what = "every register, alpha selects, own factor 1";
    c.setup.control = 3 | kOwnFactor1;
    cases.push_back(c);
  }
  {
    Case c{"dot products, operations, blue to alpha", PassThrough(), varied, {}};
    c.setup.control = 3;
    c.setup.color_in[0] =
        Inputs(In(kT0, kExpandNormal), In(kT1, kExpandNormal), In(kV0), In(kC0, kHalfBiasNormal));
    // AB is a dot product that is doubled, clamped and written to all of r0, its blue also
    // becoming r0.a. The alpha words of this stage stay 0 and write nothing.
    c.setup.color_out[0] =
        Outputs(kR0, kR1, kZero, kOpScale2, kAbDot | kAbBlueToAlpha | kCdBlueToAlpha);
    c.setup.color_in[1] = Inputs(In(kR1, kSignedIdentity), In(kT2), In(kV1), In(kT3));
    // The sum mixes an ordinary AB product with a CD dot product, so each channel adds the same
    // dot to a different value.
    c.setup.color_out[1] = Outputs(kZero, kT1, kR1, kOpBiasScale2, kCdDot);
    c.setup.alpha_in[1] = Inputs(InA(kR0), InA(kT2), InA(kR1, kSignedNegate), In(kT1));
    c.setup.alpha_out[1] = Outputs(kZero, kZero, kR0, kOpScale4);
    c.setup.color_in[2] = Inputs(In(kR1, kSignedIdentity), In(kZero, kUnsignedInvert), In(kT1),
                                 InA(kR0, kSignedIdentity));
    c.setup.color_out[2] = Outputs(kZero, kZero, kR0, kOpScaleHalf);
    cases.push_back(c);
  }
  {
    // Blue to alpha comes after the alpha portion's writes; stage 1 moves r1.a into r0.rgb.
    Case c{"blue to alpha from both products", PassThrough(), VariedPoints(), {}};
    c.setup.control = 2;
    c.setup.color_in[0] = Inputs(In(kT0), In(kV0), In(kT1), In(kV1));
    c.setup.color_out[0] = Outputs(kR1, kR0, kZero, kOpNone, kAbBlueToAlpha | kCdBlueToAlpha);
    c.setup.alpha_in[0] = Inputs(InA(kT2), In(kZero, kUnsignedInvert), 0, 0);
    // Aims at the same registers as the colour products. If these writes came last, r1.a would be
    // 0 and r0.a would be t2.a, both different from the copied blues.
    c.setup.alpha_out[0] = Outputs(kR0, kR1, kZero);
    c.setup.color_in[1] = Inputs(InA(kR1), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.color_out[1] = Outputs(kR0, kZero, kZero);
    cases.push_back(c);
  }
  for (uint32_t msb : {0u, kMuxMsb}) {
    // r0.a takes (k + 0.5) / 255 so that the low bit and the 0.5 threshold are far from ties.
    Case c{msb ? "mux on r0.a >= 0.5" : "mux on the low bit of r0.a", PassThrough(), {}, {}};
    c.setup.alpha_in[0] = Inputs(InA(kT0), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.alpha_out[0] = Outputs(kR0, kZero, kZero);
    // AB is v0 and CD is v1, so the drawn colour tells which side the mux took.
    c.setup.color_in[1] =
        Inputs(In(kV0), In(kZero, kUnsignedInvert), In(kV1), In(kZero, kUnsignedInvert));
    c.setup.color_out[1] = Outputs(kZero, kZero, kR0, kOpNone, kMux);
    c.setup.alpha_in[1] =
        Inputs(InA(kV0), In(kZero, kUnsignedInvert), InA(kV1), In(kZero, kUnsignedInvert));
    c.setup.alpha_out[1] = Outputs(kZero, kZero, kR1, kOpNone, kMux);
    c.setup.color_in[2] = Inputs(In(kR0), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.color_out[2] = Outputs(kR0, kZero, kZero);
    // The alpha mux wrote its choice to r1.a; this stage moves it to r0.a, where it is drawn.
    c.setup.alpha_in[2] = Inputs(InA(kR1), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.alpha_out[2] = Outputs(kR0, kZero, kZero);
    c.setup.control = 3 | msb;
    // Mixes odd and even values on both sides of the middle. 200 selects v1 by the threshold but
    // v0 by the low bit; 1 does the reverse.
    for (int k : {0, 1, 64, 127, 128, 129, 200, 254}) {
      Point p = varied[static_cast<size_t>(k) % varied.size()];
      // Keeps d1 in v1. Other modes would replace its colour or its alpha and hide what the mux
      // picked.
      p.u.spec_mode = 1;
      p.t[0][3] = (static_cast<float>(k) + 0.5f) / 255.0f;
      c.points.push_back(p);
    }
    cases.push_back(c);
  }
  {
    Case c{"final combiner: fog blend", PassThrough(), varied, {}};
    c.setup.color_in[0] = Inputs(In(kT0), In(kV0), 0, 0);
    c.setup.color_out[0] = Outputs(kR0, kZero, kZero);
    c.setup.alpha_in[0] = Inputs(InA(kV0), InA(kT1), 0, 0);
    c.setup.alpha_out[0] = Outputs(kR0, kZero, kZero);
    // The usual fog formula: the fog factor blends from the fog colour (C) to r0 (B), with nothing
    // added.
    c.setup.final0 = Inputs(InA(kFog), In(kR0), In(kFog), In(kZero));
    c.setup.final1 = Final1(0, 0, InA(kR0));
    cases.push_back(c);
    c.what = "final combiner: v1r0 with its flags, efprod, factors";
    c.setup.final0 = Inputs(In(kEfProd), In(kC0), In(kV1R0, kUnsignedInvert), InA(kC1));
    // G has no alpha select, so the output alpha is v1's blue.
    c.setup.final1 = Final1(In(kV1R0), InA(kT2, kUnsignedInvert), In(kV1), kClampSum | kInvertR0);
    cases.push_back(c);
    c.what = "final combiner: unclamped sum with inverted v1";
    // Without kClampSum the sum can exceed 1, and the identity mapping passes that on, since it
    // limits values at the bottom alone.
    c.setup.final0 = Inputs(In(kT3), In(kV1R0), In(kEfProd, kUnsignedInvert), 0);
    // The product's alpha is 0, so the inverted G makes the output alpha 1.
    c.setup.final1 = Final1(InA(kFog), In(kV1R0), InA(kEfProd, kUnsignedInvert), kInvertV1);
    cases.push_back(c);
  }
  {
    Case c{"alpha test, every function", PassThrough(), {}, {}};
    c.setup.color_in[0] = Inputs(In(kT0), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.color_out[0] = Outputs(kR0, kZero, kZero);
    c.setup.alpha_in[0] = Inputs(InA(kT1), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.alpha_out[0] = Outputs(kR0, kZero, kZero);
    // Against the reference of 100.2/255, which rounds to 100, the first three round to equal, the
    // fourth is greater and the last, clamped to 0, is less.
    const float alphas[] = {99.6f / 255.0f, 100.0f / 255.0f, 100.4f / 255.0f, 101.0f / 255.0f,
                            -0.5f};
    // GL's comparison constants are consecutive, so this covers all eight functions, 40 points
    // with the five alphas.
    for (int f = GL_NEVER; f <= GL_ALWAYS; ++f)
      for (float a : alphas) {
        Point p = varied[0];
        p.t[1][3] = a;
        p.u.alpha_test = 1;
        p.u.alpha_func = f;
        p.u.alpha_ref = 100.2f / 255.0f;
        c.points.push_back(p);
      }
    Point off = varied[1];
    off.u.alpha_func = kNever;  // the test is off: the function does not matter
    c.points.push_back(off);
    cases.push_back(c);
  }
  return cases;
}

std::vector<Case> TextureCases() {
  std::vector<Case> cases;
  const Point base = VariedPoints()[3];
  auto put_t0_in_r0 = [](Setup* s) {
    // Sets the colour alone; the alpha of t0 is already in r0 when the stages begin, as texture
    // stage 0 is on.
    s->color_in[0] = Inputs(In(kT0), In(kZero, kUnsignedInvert), 0, 0);
    s->color_out[0] = Outputs(kR0, kZero, kZero);
  };
  {
    Case c{"projected 2D texture with scales", {}, {}, {Checker4x4()}};
    c.setup.modes[0] = 1;
    put_t0_in_r0(&c.setup);
    for (int i = 0; i < 16; ++i) {
      Point p = base;
      // Multiplying s and t by w makes the division by q restore them, so a missing projection
      // would read other texels.
      const float w = 1.0f + static_cast<float>(i % 3);
      p.t[0] = {(static_cast<float>(i % 4) + 0.5f) / 4.0f * w,
                (static_cast<float>(i / 4) + 0.3f) / 4.0f * w, 0.0f, w};
      // Points 4, 9 and 14 halve s. For point 9 that moves the read from column 1 to column 0.
      if (i % 5 == 4) p.u.tex_scale[0][0] = 0.5f;
      c.points.push_back(p);
    }
    cases.push_back(c);
  }
  {
    Case c{"cube map faces", {}, {}, {}};
    c.setup.modes[0] = 3;
    put_t0_in_r0(&c.setup);
    c.textures[0].target = GL_TEXTURE_CUBE_MAP;
    for (int face = 0; face < 6; ++face)
      c.textures[0].texels.push_back(Byte4(40 * face, 250 - 30 * face, 17 * face, 60 + face));
    // One direction per face, in the order of the texels.
    const Vec4 directions[] = {{2, 0.5f, -0.3f, 1}, {-3, 1, 1, 1}, {0.2f, 5, -1, 1},
                               {0.1f, -2, 0.4f, 1}, {1, 1, 4, 1},  {-0.5f, 0.7f, -1.5f, 1}};
    for (const Vec4& d : directions) {
      Point p = base;
      p.t[0] = d;
      c.points.push_back(p);
    }
    cases.push_back(c);
  }
  {
    Case c{"clip plane stage", {}, {}, {}};
    c.setup.modes[0] = 5;
    // Bits 1 and 2 make t and r discard at zero or above. Of the 32 points below just 9 and 25
    // survive, those with s and q not negative and t and r negative; the others must keep the
    // clear value.
    c.setup.clip_bits[0] = 0x6;
    c.setup.color_in[0] = Inputs(In(kV0), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.color_out[0] = Outputs(kR0, kZero, kZero);
    // Every sign pattern, then zero in place of the positive values.
    for (int i = 0; i < 32; ++i) {
      Point p = base;
      const float positive = i < 16 ? 0.25f : 0.0f;
      for (int k = 0; k < 4; ++k) p.t[0][k] = ((i >> k) & 1) ? positive : -0.25f;
      c.points.push_back(p);
    }
    cases.push_back(c);
  }
  {
    // Stage 0's texels are the offsets; stage 1 and 2 read a second texture through them.
    Case c{"bump mapping and its luminance", {}, {}, {}};
    c.textures[0] = Checker4x4();
    c.textures[1] = Checker4x4();
    c.textures[2] = Checker4x4();
    // Reversed so that stages 1 and 2 hold different textures, and sampling the wrong one gives a
    // different result.
    std::reverse(c.textures[1].texels.begin(), c.textures[1].texels.end());
    c.setup.modes[0] = 1;
    c.setup.modes[1] = 6;
    c.setup.modes[2] = 7;
    c.setup.input_stage[2] = 0;
    c.setup.color_in[0] =
        Inputs(In(kT1), In(kZero, kUnsignedInvert), In(kT2), In(kC0, kUnsignedIdentity));
    c.setup.color_out[0] = Outputs(kR0, kR1, kZero);
    c.setup.alpha_in[0] = Inputs(InA(kT1), InA(kT2), 0, 0);
    c.setup.alpha_out[0] = Outputs(kR0, kZero, kZero);
    // The drawn colour is r1, stage 2's texel times c0. Stage 1's texel shows through the alpha,
    // which is t1.a * t2.a.
    c.setup.final0 = Inputs(In(kZero), In(kZero), In(kZero), In(kR1));
    c.setup.final1 = Final1(0, 0, InA(kR0));
    c.setup.control = 1;
    for (int i = 0; i < 12; ++i) {
      Point p = base;
      p.t[0] = {(static_cast<float>(i % 4) + 0.5f) / 4.0f,
                (static_cast<float>(i / 4) + 0.5f) / 4.0f, 0, 1};
      p.t[1] = {0.1f + 0.05f * static_cast<float>(i % 3), 0.2f, 0, 1};
      p.t[2] = {0.6f, 0.3f + 0.04f * static_cast<float>(i % 5), 0, 1};
      const float m1[4] = {0.11f, -0.05f, 0.07f, 0.13f}, m2[4] = {-0.09f, 0.06f, 0.12f, 0.03f};
      for (int k = 0; k < 4; ++k) {
        p.u.bump[1][k] = m1[k];
        p.u.bump[2][k] = m2[k];
      }
      p.u.bump_scale[2] = 0.8f + 0.1f * static_cast<float>(i % 4);
      // The offsets are negative, so a dark texel drives the luminance below 0: at point 0 blue is
      // 0 and the offset -0.2, and the clamp makes it 0.
      p.u.bump_offset[2] = -0.2f + 0.07f * static_cast<float>(i % 3);
      c.points.push_back(p);
    }
    cases.push_back(c);
  }
  for (uint32_t mapping : {0u, 1u, 2u, 3u}) {
    Case c{"dot product then dot ST", {}, {}, {}};
    c.textures[0] = Checker4x4();
    c.textures[2] = Checker4x4();
    c.setup.modes[0] = 1;
    c.setup.modes[1] = 17;
    c.setup.modes[2] = 9;
    c.setup.dot_mapping[1] = mapping;
    // Pairs mapping 0 with 3 and 1 with 2, so the two stages differ in every case and a swap of
    // their fields is noticed.
    c.setup.dot_mapping[2] = 3 - mapping;
    // A plain dot product stage leaves t1 at zero, so the added t1 * t1 changes the colour if the
    // shader puts anything there.
    c.setup.color_in[0] = Inputs(In(kT2), In(kZero, kUnsignedInvert), In(kT1), In(kT1));
    c.setup.color_out[0] = Outputs(kZero, kZero, kR0);
    c.setup.alpha_in[0] = Inputs(InA(kT2), In(kZero, kUnsignedInvert), 0, 0);
    c.setup.alpha_out[0] = Outputs(kR0, kZero, kZero);
    for (int i = 0; i < 16; ++i) {
      Point p = base;
      p.t[0] = {(static_cast<float>(i % 4) + 0.5f) / 4.0f,
                (static_cast<float>(i / 4) + 0.5f) / 4.0f, 0, 1};
      p.t[1] = {0.31f, -0.17f + 0.02f * static_cast<float>(i % 3), 0.23f, 1};
      p.t[2] = {0.13f, 0.41f, -0.29f + 0.03f * static_cast<float>(i % 4), 1};
      c.points.push_back(p);
    }
    cases.push_back(c);
  }
  for (uint32_t compare = 0; compare < 8; ++compare) {
    Case c{"shadow stages", {}, {}, {}};
    Texture depth;
    depth.target = GL_TEXTURE_2D;
    depth.width = depth.height = 2;
    depth.float_texels = true;
    // With the two reference depths below, these texels give less, equal and greater for stage 0.
    // The 0.0 gives equality for stage 1, which compares with 0.
    depth.texels = {{0.25f, 0, 0, 1}, {0.5f, 0, 0, 1}, {0.0f, 0, 0, 1}, {0.75f, 0, 0, 1}};
    c.textures[0] = depth;
    c.textures[1] = depth;
    c.setup.modes[0] = 2;
    c.setup.modes[1] = 1;
    c.setup.shadow[0] = c.setup.shadow[1] = true;
    c.setup.depth24[0] = true;
    c.setup.shadow_compare = compare;
    c.setup.color_in[0] = Inputs(In(kT0), In(kZero, kUnsignedInvert), In(kT1), In(kC0));
    c.setup.color_out[0] = Outputs(kZero, kZero, kR0);
    for (int i = 0; i < 8; ++i) {
      Point p = base;
      // When stage 0 fails and stage 1 passes, the pixel shows exactly these values.
      p.u.c0[0] = {0.5f, 0.25f, 0.125f, 1};
      const float w = i % 2 ? 2.0f : 1.0f;
      const float s = (static_cast<float>(i % 2) + 0.5f) / 2.0f,
                  t = (static_cast<float>((i / 2) % 2) + 0.5f) / 2.0f;
      // Equal to the 0.5 texel for the first four points and to the 0.25 texel for the rest, at 24
      // bits. Both fit a float exactly, and the factor w divides out again, so the equality
      // comparisons are dependable.
      const float r = (i < 4 ? 0.5f * 16777215.0f : 4194303.75f) * w;
      p.t[0] = {s * w, t * w, r, w};
      p.t[1] = {s * w, t * w, 0, w};
      c.points.push_back(p);
    }
    cases.push_back(c);
  }
  return cases;
}

class PshGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!orv_test::GlStarted()) GTEST_SKIP() << orv_test::kNoGlContext;
  }
  static void Check(const Case& c) {
    const CombinerRecord record = RecordOf(c.setup);
    std::vector<Vec4> out;
    std::string message;
    // A failed assertion leaves Check alone, so the caller's loop goes on to the next case.
    ASSERT_TRUE(DrawCase(record, c.textures, c.points, &out, &message)) << c.what << "\n"
                                                                        << message;
    // A point that samples within a hair of a texel edge could land on either texel: it is not
    // compared, and most points of a case must be comparable.
    size_t compared = 0;
    for (size_t i = 0; i < c.points.size(); ++i) {
      // Fresh for each point, since sampling can raise the flag but not lower it.
      bool ambiguous = false;
      const Vec4 expected = ModelPoint(c.setup, c.points[i], c.textures, &ambiguous);
      if (ambiguous) continue;
      ++compared;
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[i][k], expected[k], kTolerance)
            << c.what << ": point " << i << " channel " << k;
    }
    // At least three quarters must be compared, 12 of 16 points for example; otherwise a case
    // could pass by having its points skipped.
    EXPECT_GE(compared * 4, c.points.size() * 3) << c.what;
  }
};

TEST_F(PshGlTest, CombinersMatchTheModel) {
  for (const Case& c : CombinerCases()) Check(c);
}

TEST_F(PshGlTest, TextureStagesMatchTheModel) {
  for (const Case& c : TextureCases()) Check(c);
}

}  // namespace
}  // namespace orv
