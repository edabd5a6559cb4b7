// Combiner decoding and the GLSL text it becomes (no GL needed): the whole text of the smallest
// useful setup, the lines each feature adds, every rejection with the check that catches it
// first, and the buffer limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/gl/psh.h"
#include "tests/unit/psh_encoder.h"

namespace orv {
namespace {

using namespace orv_test::psh;

// Stage 0 multiplies the texture by one (B is register 0 inverted) into r0; stage 0 projects.
Record TextureTimesOne() {
  // The remaining words keep the state a new Record has, and the expected text further down shows
  // what that means: the alpha inputs come out as 0.0 and no alpha result is written.
  Record rec;
  // A is the texture and B is register zero with the inverting mapping, 1 - 0 = 1, so AB equals
  // t0.rgb and goes to r0. The CD and sum destinations are kZero, so neither is stored. Modes(1)
  // makes stage 0 a projected 2D lookup. Because the alpha portion writes nothing, r0.a keeps its
  // starting value t0.a.
  rec.Control(1)
      .Color(0, Inputs(In(kT0), In(kZero, kUnsignedInvert), 0, 0), Outputs(kR0, kZero, kZero))
      .Textures(Modes(1));
  return rec;
}

// Runs PshGenerate into a full-sized buffer and returns the text as a string, so tests can search
// or compare it. The raw result goes to `code` when given: the text length on success, a negative
// kPsh code on rejection.
std::string Generate(const Record& rec, int* code = nullptr) {
  // This is the size the last buffer test also uses for its eight-stage record, so the feature
  // cases here are not limited by space.
  std::vector<char> text(kPshTextBytes);
  const int length = PshGenerate(rec.r, text.data(), text.size());
  if (code != nullptr) *code = length;
  // The sign has to be tested before the cast below: a negative length turned into size_t would
  // become an enormous count. The returned string holds the code but no GLSL, so a failed
  // generation shows up as a mismatch that names its own cause.
  if (length < 0) return "failed: " + std::to_string(length);
  // The length is passed explicitly, so the string holds just the characters PshGenerate counted,
  // without the terminator.
  return std::string(text.data(), static_cast<size_t>(length));
}

// Compares the complete text, so it also pins what the substring tests below cannot: the order of
// declarations, the spacing, and that nothing extra is written. A deliberate change to the common
// parts of the shader has to be repeated here.
TEST(PshTextTest, TextureTimesOneIsTheWholeStageAsExpected) {
  // In nv_alpha_pass both values are rounded to 8 bits before comparing: alpha 0.5 gives int(127.5
  // + 0.5) = 128. Subtracting 0x200 turns the OpenGL comparison enums into 0 to 7, so GL_GREATER,
  // 0x204, reaches case 4, ia > ir. Only tex0 is declared, because the other three stages sample
  // nothing and get vec4(0.0).
  const std::string expected =
      "#version 400\n"
      "/* NV2A register combiners: 1 stages (orv, psh). */\n"
      "in vec4 oD0;\nin vec4 oD1;\nin vec4 oFog;\nin vec4 oT0;\nin vec4 oT1;\nin vec4 oT2;\n"
      "in vec4 oT3;\n"
      "uniform sampler2D tex0;\n"
      "uniform vec4 psC0[8];\nuniform vec4 psC1[8];\nuniform vec4 psFinalC0;\n"
      "uniform vec4 psFinalC1;\nuniform vec4 fogColor;\nuniform mat2 bumpMat[4];\n"
      "uniform float bumpScale[4];\nuniform float bumpOffset[4];\nuniform int alphaTest;\n"
      "uniform int alphaFunc;\nuniform float alphaRef;\nuniform int specMode;\n"
      "uniform vec2 texScale[4];\nout vec4 fragColor;\n"
      "bool nv_alpha_pass(float alpha) {\n"
      "    int ia = int(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);\n"
      "    int ir = int(clamp(alphaRef, 0.0, 1.0) * 255.0 + 0.5);\n"
      "    switch (alphaFunc - 0x200) {\n"
      "    case 0: return false;\n"
      "    case 1: return ia < ir;\n"
      "    case 2: return ia == ir;\n"
      "    case 3: return ia <= ir;\n"
      "    case 4: return ia > ir;\n"
      "    case 5: return ia != ir;\n"
      "    case 6: return ia >= ir;\n"
      "    default: return true;\n"
      "    }\n"
      "}\n"
      "void main() {\n"
      "    vec4 t0 = textureProj(tex0, vec3(oT0.xy * texScale[0], oT0.w));\n"
      "    vec4 t1 = vec4(0.0);\n"
      "    vec4 t2 = vec4(0.0);\n"
      "    vec4 t3 = vec4(0.0);\n"
      "    vec4 v0 = clamp(oD0, 0.0, 1.0);\n"
      "    vec4 v1 = (specMode & 1) != 0 ? clamp(oD1, 0.0, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);\n"
      "    if ((specMode & 3) == 3) v1.a = 1.0;\n"
      "    vec4 fog = vec4(fogColor.rgb, clamp(oFog.x, 0.0, 1.0));\n"
      "    vec4 r0 = vec4(0.0, 0.0, 0.0, t0.a);\n"
      "    vec4 r1 = vec4(0.0);\n"
      "    /* stage 0 */\n"
      "    {\n"
      "        vec4 c0 = psC0[0];\n"
      "        vec4 c1 = psC1[0];\n"
      "        vec3 A = max(t0.rgb, 0.0);\n"
      "        vec3 B = (1.0 - clamp(vec3(0.0), 0.0, 1.0));\n"
      "        vec3 C = max(vec3(0.0), 0.0);\n"
      "        vec3 D = max(vec3(0.0), 0.0);\n"
      "        vec3 ab = A * B;\n"
      "        vec3 cd = C * D;\n"
      "        vec3 sum = ab + cd;\n"
      "        ab = clamp(ab, vec3(-1.0), vec3(1.0));\n"
      "        cd = clamp(cd, vec3(-1.0), vec3(1.0));\n"
      "        sum = clamp(sum, vec3(-1.0), vec3(1.0));\n"
      "        float A_a = max(0.0, 0.0);\n"
      "        float B_a = max(0.0, 0.0);\n"
      "        float C_a = max(0.0, 0.0);\n"
      "        float D_a = max(0.0, 0.0);\n"
      "        float ab_a = A_a * B_a;\n"
      "        float cd_a = C_a * D_a;\n"
      "        float sum_a = ab_a + cd_a;\n"
      "        ab_a = clamp(ab_a, -1.0, 1.0);\n"
      "        cd_a = clamp(cd_a, -1.0, 1.0);\n"
      "        sum_a = clamp(sum_a, -1.0, 1.0);\n"
      "        r0.rgb = ab;\n"
      "    }\n"
      "    fragColor = clamp(r0, 0.0, 1.0);\n"
      "    if (alphaTest != 0 && !nv_alpha_pass(fragColor.a)) discard;\n"
      "}\n";
  // No separate check of the return code is needed, since a rejected record yields the "failed:"
  // string and cannot equal the expected shader.
  EXPECT_EQ(Generate(TextureTimesOne()), expected);
}

// Each case changes one area of a valid record and checks only the fragments that area controls,
// so an unrelated change to the shader text leaves most cases alone.
TEST(PshTextTest, EachFeatureWritesItsLines) {
  // Cases start from Record(base), a copy, so no setting leaks from one to the next. A later
  // Color, Control or Textures call on the copy replaces what the base had set.
  const Record base = TextureTimesOne();
  // Several words pack one field per stage. Dot mapping 0x23 gives stage 1 mapping 3 and stage 2
  // mapping 2. Clip mode 0x5 is binary 0101, so x and z discard at >= 0 while y and w discard
  // below 0. In the texture flags, 0x3 marks stages 0 and 1 as shadow stages, 0x10 selects the
  // 24-bit scale 16777215 for stage 0, and 3 << 8 picks less-or-equal.
  const struct {
    // Printed with each failed expectation; the loop reports no index, so this text is what
    // identifies the case. Keep it distinct.
    const char* what;
    // The two mux cases differ in how r0.a selects. With r0.a = 0.25 the low-bit form computes
    // uint(63.75) = 63, which is odd, and picks CD; the kMuxMsb form tests 0.25 >= 0.5 and picks
    // AB.
    Record rec;
    // A fragment spanning several lines also fixes their order and adjacency, while separate
    // fragments may appear anywhere. Short absent entries such as "tex0" or "d0" are broad on
    // purpose: they rule out both a declaration and a use. Every case needs at least one present
    // fragment, because the "failed:" string would satisfy a list of absent ones alone.
    std::vector<const char*> present, absent;
  } cases[] = {
      {"every input mapping, colour and alpha selects",
       Record(base)
           .Color(0,
                  Inputs(In(kC0, kExpandNormal), InA(kC1, kExpandNegate), In(kFog, kHalfBiasNormal),
                         InA(kV0, kHalfBiasNegate)),
                  Outputs(kR0, kZero, kZero))
           .Alpha(0,
                  Inputs(In(kV1, kSignedIdentity), InA(kR1, kSignedNegate), In(kT1),
                         InA(kZero, kUnsignedInvert)),
                  Outputs(kZero, kZero, kR1)),
       {"        vec3 A = (2.0 * max(c0.rgb, 0.0) - 1.0);\n",
        "        vec3 B = (-2.0 * max(vec3(c1.a), 0.0) + 1.0);\n",
        "        vec3 C = (max(fog.rgb, 0.0) - 0.5);\n",
        "        vec3 D = (-max(vec3(v0.a), 0.0) + 0.5);\n", "        float A_a = v1.b;\n",
        "        float B_a = (-r1.a);\n", "        float C_a = max(t1.b, 0.0);\n",
        "        float D_a = (1.0 - clamp(0.0, 0.0, 1.0));\n", "        r1.a = sum_a;\n"},
       {}},
      {"dot products, mux on the low bit, an output operation, blue to alpha",
       Record(base).Color(0, Inputs(In(kV0), In(kV1), In(kT0), In(kC0)),
                          Outputs(kR0, kR1, kZero, kOpBiasScale2,
                                  kAbDot | kCdDot | kMux | kAbBlueToAlpha | kCdBlueToAlpha)),
       {"        bool mux_cd = (uint(clamp(r0.a, 0.0, 1.0) * 255.0) & 1u) != 0u;\n",
        "        vec3 ab = vec3(dot(A, B));\n", "        vec3 cd = vec3(dot(C, D));\n",
        "        vec3 sum = mux_cd ? cd : ab;\n", "        ab = (ab - 0.5) * 2.0;\n",
        "        sum = (sum - 0.5) * 2.0;\n        sum = clamp(sum, vec3(-1.0), vec3(1.0));\n",
        "        r0.rgb = ab;\n        r1.rgb = cd;\n        r0.a = ab.b;\n        r1.a = cd.b;\n"},
       {"sum_a = mux_cd"}},
      {"mux on r0.a from the alpha portion, the other operations",
       Record(base)
           .Control(3 | kMuxMsb)
           .Color(1, Inputs(In(kR0), 0, 0, 0), Outputs(kZero, kZero, kR0, kOpScale4))
           .Color(2, Inputs(In(kR0), 0, 0, 0), Outputs(kZero, kZero, kR0, kOpScaleHalf))
           .Alpha(2, Inputs(InA(kR0), 0, 0, 0), Outputs(kR0, kZero, kV1, kOpBiasHalf, kMux)),
       {"        bool mux_cd = r0.a >= 0.5;\n", "        float sum_a = mux_cd ? cd_a : ab_a;\n",
        "        sum = sum * 4.0;\n", "        sum = sum * 0.5;\n", "        ab_a = ab_a - 0.5;\n",
        "        v1.a = sum_a;\n", "    /* stage 2 */\n"},
       {"    /* stage 3 */\n"}},
      {"shared and own factors",
       Record(base).Control(2 | kOwnFactor1),
       {"    /* stage 1 */\n    {\n        vec4 c0 = psC0[0];\n        vec4 c1 = psC1[1];\n"},
       {}},
      {"final combiner with every sum flag",
       Record(base).Final(Inputs(In(kFog, kUnsignedIdentity, true), In(kR0), In(kFog), In(kV1R0)),
                          Final1(In(kFog), InA(kT0, kUnsignedInvert), InA(kEfProd),
                                 kClampSum | kInvertV1 | kInvertR0)),
       {"    /* combiner final: rgb = A*B + (1-A)*C + D, alfa = G */\n"
        "    vec4 c0 = psFinalC0;\n    vec4 c1 = psFinalC1;\n"
        "    vec3 sum_v1 = 1.0 - v1.rgb;\n    vec3 sum_r0 = 1.0 - r0.rgb;\n"
        "    vec4 v1r0 = vec4(clamp(sum_v1 + sum_r0, 0.0, 1.0), 0.0);\n"
        "    vec3 fE = max(fog.rgb, 0.0);\n"
        "    vec3 fF = (1.0 - clamp(vec3(t0.a), 0.0, 1.0));\n"
        "    vec4 efprod = vec4(fE * fF, 0.0);\n"
        "    vec3 fA = max(vec3(fog.a), 0.0);\n    vec3 fB = max(r0.rgb, 0.0);\n"
        "    vec3 fC = max(fog.rgb, 0.0);\n    vec3 fD = max(v1r0.rgb, 0.0);\n"
        "    float fG = max(efprod.a, 0.0);\n"
        "    fragColor = clamp(vec4(fD + mix(fC, fB, fA), fG), 0.0, 1.0);\n"},
       {"fragColor = clamp(r0, 0.0, 1.0)"}},
      {"final combiner without sum flags",
       Record(base).Final(0, Final1(0, 0, InA(kR0))),
       {"    vec3 sum_v1 = v1.rgb;\n    vec3 sum_r0 = r0.rgb;\n"
        "    vec4 v1r0 = vec4(sum_v1 + sum_r0, 0.0);\n",
        "    float fG = max(r0.a, 0.0);\n"},
       {}},
      {"3D, cube map, pass-through; r0.a from t0",
       Record(base).Textures(Modes(4, 2, 3, 0)),
       {"uniform sampler3D tex1;\nuniform samplerCube tex2;\nuniform vec4 psC0[8];\n",
        "    vec4 t0 = clamp(oT0, 0.0, 1.0);\n", "    vec4 t1 = textureProj(tex1, oT1);\n",
        "    vec4 t2 = texture(tex2, oT2.xyz);\n", "    vec4 t3 = vec4(0.0);\n",
        "    vec4 r0 = vec4(0.0, 0.0, 0.0, t0.a);\n"},
       {"tex0", "tex3"}},
      {"no stage 0 texture: r0.a starts at one",
       Record(base).Textures(Modes(0, 1)),
       {"uniform sampler2D tex1;\n", "    vec4 r0 = vec4(0.0, 0.0, 0.0, 1.0);\n"},
       {"tex0"}},
      {"clip plane with mixed comparisons",
       Record(base).Textures(Modes(5)).Word(kPshWordClipPlaneMode, 0x5),
       {"    if (oT0.x >= 0.0) discard;\n    if (oT0.y < 0.0) discard;\n"
        "    if (oT0.z >= 0.0) discard;\n    if (oT0.w < 0.0) discard;\n    vec4 t0 = "
        "vec4(0.0);\n"},
       {"sampler"}},
      {"bump mapping from stage 0, luminance from stage 1",
       Record(base).Textures(Modes(1, 6, 7)).Word(kPshWordOtherStageInput, 1u << 16),
       {"uniform sampler2D tex0;\nuniform sampler2D tex1;\nuniform sampler2D tex2;\n",
        "    vec4 t1 = texture(tex1, (oT1.xy + bumpMat[1] * t0.rg) * texScale[1]);\n",
        "    vec4 t2 = texture(tex2, (oT2.xy + bumpMat[2] * t1.rg) * texScale[2]);\n"
        "    t2.rgb *= clamp(t1.b * bumpScale[2] + bumpOffset[2], 0.0, 1.0);\n"},
       {}},
      {"dot product then dot ST, mapping 3 and 2",
       Record(base).Textures(Modes(1, 17, 9)).Word(kPshWordDotMapping, 0x23),
       {"vec3 nv_dotmap(vec3 c, int m) {\n",
        "    float dot1 = dot(oT1.xyz, nv_dotmap(t0.rgb, 3));\n    vec4 t1 = vec4(0.0);\n",
        "    float dot2 = dot(oT2.xyz, nv_dotmap(t0.rgb, 2));\n"
        "    vec4 t2 = texture(tex2, vec2(dot1, dot2) * texScale[2]);\n",
        "uniform sampler2D tex2;\n"},
       {"tex1;"}},
      {"dot mappings above 3 and BRDF are not emulated",
       Record(base).Textures(Modes(1, 17, 9, 8)).Word(kPshWordDotMapping, 0x04),
       {"    vec4 t1 = vec4(0.0); /* mode DOTPRODUCT not emulated */\n",
        "    vec4 t2 = vec4(0.0); /* mode DOT_ST not emulated */\n",
        "    vec4 t3 = vec4(0.0); /* mode BRDF not emulated */\n"},
       {"nv_dotmap", "tex1", "tex2", "tex3"}},
      {"dot ST after a stage that is not a dot product",
       Record(base).Textures(Modes(1, 1, 9)),
       {"    vec4 t2 = vec4(0.0); /* mode DOT_ST not emulated */\n"},
       {"tex2"}},
      {"shadow stages: 24-bit less-or-equal in 3D, 16-bit in 2D",
       Record(base).Textures(Modes(2, 1)).Word(kPshWordTextureFlags, 0x3 | 0x10 | (3u << 8)),
       {"uniform sampler2D tex0;\nuniform sampler2D tex1;\n",
        "    float d0 = texture(tex0, oT0.xy / oT0.w * texScale[0]).x * 16777215.0;\n"
        "    vec4 t0 = vec4(d0 <= clamp(oT0.z / oT0.w, 0.0, 16777215.0) ? 1.0 : 0.0);\n",
        "    float d1 = texture(tex1, oT1.xy / oT1.w * texScale[1]).x * 65535.0;\n"
        "    vec4 t1 = vec4(d1 <= 0.0 ? 1.0 : 0.0);\n"},
       {"sampler3D"}},
      {"shadow comparison always",
       Record(base).Textures(Modes(1, 2)).Word(kPshWordTextureFlags, 0x3 | (7u << 8)),
       {"    vec4 t0 = vec4(1.0);\n    vec4 t1 = vec4(1.0);\n"},
       {"d0", "d1"}},
      {"shadow comparison never",
       Record(base).Textures(Modes(2)).Word(kPshWordTextureFlags, 0x1),
       {"uniform sampler2D tex0;\n", "    vec4 t0 = vec4(0.0);\n"},
       {"d0"}},
      {"a depth texture in a non-projecting mode is no shadow stage",
       Record(base).Textures(Modes(3)).Word(kPshWordTextureFlags, 0x1 | (1u << 8)),
       {"    vec4 t0 = texture(tex0, oT0.xyz);\n"},
       {"d0"}},
  };
  for (const auto& c : cases) {
    // Generated once per case, without asking for the code: a rejection appears in the printed
    // text of the missing-line message.
    const std::string text = Generate(c.rec);
    // EXPECT rather than ASSERT lets the loop go on, so one run lists every missing fragment of
    // every case.
    for (const char* line : c.present)
      EXPECT_NE(text.find(line), std::string::npos) << c.what << ": missing\n"
                                                    << line << "\nin\n"
                                                    << text;
    // The mux case uses this to show that colour and alpha are independent: kMux on the colour
    // outputs alone must not make sum_a depend on mux_cd.
    for (const char* line : c.absent)
      EXPECT_EQ(text.find(line), std::string::npos) << c.what << ": unexpected " << line;
  }
}

// The order of checks is part of the contract. It runs from the stage count through each combiner
// stage, colour before alpha and registers before flags, then the final combiner and last the
// texture stages. Records with two faults pin that order: a bad operation in colour plus register
// 6 in alpha must report kPshReservedFlag.
TEST(PshDecodeTest, RejectsWithTheFirstFailingCheck) {
  // Valid on its own and decoding to 1, so a rejection in the table comes from what the case adds.
  const Record base = TextureTimesOne();
  // The registers are all valid and only the operation, 5, is not. That lets the ordering cases
  // combine it with a second fault and tell from the code which one was met first.
  const uint32_t bad_color_output = Outputs(kR0, kZero, kZero, 5);
  // Limits worth knowing: stages at or past the count are ignored, so 0x06060606 in stage 1 passes
  // when the count is 1. A texture stage may read only an earlier one: stage 3 may read 2, but
  // stage 2 may not read itself. The field for stage 3 is checked even when that stage has no
  // texture mode, as the last case shows. In the final combiner, a bad register in G wins over a
  // bad mapping in A.
  const struct {
    const char* what;
    Record rec;
    // A positive value is the stage count of an accepted record; a negative one is the kPsh code
    // of the first failing check.
    int expected;
  } cases[] = {
      {"one stage", base, 1},
      {"eight stages", Record(base).Control(8), 8},
      {"no stage", Record(base).Control(0), kPshStageCount},
      {"nine stages", Record(base).Control(9), kPshStageCount},
      {"stage count before a bad register", Record(base).Control(0).Color(0, 6, 0), kPshStageCount},
      {"stages past the count are not read", Record(base).Color(1, 0x06060606, 0xFFFFFFFF), 1},
      {"input register 6", Record(base).Color(0, Inputs(In(6), 0, 0, 0), 0), kPshInvalidRegister},
      {"input register 7 in D", Record(base).Color(0, In(7), 0), kPshInvalidRegister},
      {"v1r0 in a stage", Record(base).Alpha(0, Inputs(0, In(kV1R0), 0, 0), 0),
       kPshInvalidRegister},
      {"efprod in a stage", Record(base).Color(0, In(kEfProd), 0), kPshInvalidRegister},
      {"fog as a destination", Record(base).Color(0, 0, Outputs(kZero, kFog, kZero)),
       kPshInvalidRegister},
      {"c1 as the sum destination", Record(base).Alpha(0, 0, Outputs(kZero, kZero, kC1)),
       kPshInvalidRegister},
      {"operation 5", Record(base).Color(0, 0, bad_color_output), kPshReservedFlag},
      {"operation 7 in alpha", Record(base).Alpha(0, 0, Outputs(0, 0, 0, 7)), kPshReservedFlag},
      {"register before operation", Record(base).Color(0, In(6), bad_color_output),
       kPshInvalidRegister},
      {"colour before alpha", Record(base).Color(0, 0, bad_color_output).Alpha(0, In(6), 0),
       kPshReservedFlag},
      {"AB dot in alpha", Record(base).Alpha(0, 0, kAbDot), kPshReservedFlag},
      {"CD dot in alpha", Record(base).Alpha(0, 0, kCdDot), kPshReservedFlag},
      {"blue to alpha in alpha", Record(base).Alpha(0, 0, kAbBlueToAlpha), kPshReservedFlag},
      {"CD blue to alpha in alpha", Record(base).Alpha(0, 0, kCdBlueToAlpha), kPshReservedFlag},
      {"mux in alpha is allowed", Record(base).Alpha(0, 0, kMux), 1},
      {"final register 7", Record(base).Final(Inputs(0, 0, In(7), 0), 0), kPshInvalidRegister},
      {"final efprod in E", Record(base).Final(0, Final1(In(kEfProd), 0, 0)), kPshInvalidRegister},
      {"final efprod in F", Record(base).Final(0, Final1(0, In(kEfProd), 0)), kPshInvalidRegister},
      {"final efprod and v1r0 elsewhere",
       Record(base).Final(Inputs(In(kEfProd), In(kV1R0), 0, 0), Final1(In(kV1R0), 0, In(kEfProd))),
       1},
      {"final mapping 2", Record(base).Final(Inputs(0, In(kR0, kExpandNormal), 0, 0), 0),
       kPshFinalMapping},
      {"final mapping 7 in G", Record(base).Final(0, Final1(0, 0, In(kR0, kSignedNegate))),
       kPshFinalMapping},
      {"final register before mapping",
       Record(base).Final(Inputs(In(kR0, kExpandNormal), 0, 0, 0), Final1(0, 0, In(6))),
       kPshInvalidRegister},
      {"combiner stages before the final combiner",
       Record(base).Color(0, 0, bad_color_output).Final(In(7), 0), kPshReservedFlag},
      {"final combiner before the texture stages",
       Record(base).Final(In(kR0, kExpandNormal), 0).Textures(Modes(6)), kPshFinalMapping},
      {"bump mapping in stage 0", Record(base).Textures(Modes(6)), kPshInvalidTextureMode},
      {"clip plane in stage 0", Record(base).Textures(Modes(5)), 1},
      {"mode 19", Record(base).Textures(Modes(1, 19)), kPshInvalidTextureMode},
      {"mode 18 in stage 3", Record(base).Textures(Modes(1, 0, 0, 18)), 1},
      {"stage 2 reading stage 2",
       Record(base).Textures(Modes(1, 0, 6)).Word(kPshWordOtherStageInput, 2u << 16),
       kPshInvalidTextureMode},
      {"stage 3 reading stage 2",
       Record(base).Textures(Modes(1, 0, 1, 6)).Word(kPshWordOtherStageInput, 2u << 20), 1},
      {"stage 3 reading stage 5", Record(base).Word(kPshWordOtherStageInput, 5u << 20),
       kPshInvalidTextureMode},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so no case sees fields that an earlier one filled in. The test
    // looks only at the return value.
    PshConfig config;
    EXPECT_EQ(PshDecode(c.rec.r, &config), c.expected) << c.what;
    // A rejected record never becomes text.
    int code = 0;
    // The text itself is dropped; only the code matters here.
    Generate(c.rec, &code);
    // The two functions agree only on failure. On success PshDecode returns the stage count and
    // PshGenerate the text length, so comparing `code` with `expected` makes sense for negative
    // values alone.
    if (c.expected < 0) {
      EXPECT_EQ(code, c.expected) << c.what;
    }
  }
}

// Covers the limits of the output buffer: arguments refused outright, a buffer far too small, the
// exact fit, and a large record against the full buffer size.
TEST(PshGenerateTest, ArgumentsAndTheBufferLimit) {
  const Record rec = TextureTimesOne();
  // Too small even for the opening: the version line takes 13 characters and the comment after it
  // 52, which makes 65.
  char small[64];
  // The size is nonzero here and the pointer is valid in the next call, so each call has a single
  // reason to be refused.
  EXPECT_EQ(PshGenerate(rec.r, nullptr, 100), kPshInvalidArguments);
  EXPECT_EQ(PshGenerate(rec.r, small, 0), kPshInvalidArguments);
  // Filled with a nonzero byte first, so that zeros found afterwards must have been written by the
  // call.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(PshGenerate(rec.r, small, sizeof small), kPshTextOverflow);
  // Every byte has to be zero, not just the first. A caller that ignores the overflow code then
  // finds an empty string instead of a truncated shader.
  for (char ch : small) EXPECT_EQ(ch, '\0');
  // Exactly the text plus its terminator fits; one byte less does not.
  int length = 0;
  // Measures the text with ample room, so the exact-fit sizes below follow the generator and need
  // no update when its output changes.
  Generate(rec, &length);
  // ASSERT, because the lines below size a vector from this value, and a negative code cast to
  // size_t would ask for a gigantic allocation.
  ASSERT_GT(length, 0);
  // The returned length leaves out the terminator, hence the extra byte.
  std::vector<char> text(static_cast<size_t>(length) + 1);
  EXPECT_EQ(PshGenerate(rec.r, text.data(), text.size()), length);
  // One byte less still has room for every character but not for the terminator, and that already
  // counts as overflow.
  EXPECT_EQ(PshGenerate(rec.r, text.data(), text.size() - 1), kPshTextOverflow);
  // Eight stages with every feature still fit the program cache's buffer.
  Record big = Record(rec).Control(8).Final(Inputs(In(kR0), In(kR1), In(kFog), In(kV1R0)),
                                            Final1(In(kR0), In(kR1), InA(kR0)));
  // Each stage writes both r0 and r1 and sets kMux in colour and in alpha, so all eight blocks
  // carry the selection code on top of the usual lines. The final combiner set above adds its own
  // block.
  for (uint32_t n = 0; n < 8; ++n)
    big.Color(n, Inputs(In(kV0), In(kV1), In(kT0), In(kC0)), Outputs(kR0, kR1, kZero, 0, kMux))
        .Alpha(n, Inputs(InA(kV0), In(kV1), In(kT0), In(kC0)), Outputs(kR0, kR1, kZero, 0, kMux));
  std::vector<char> full(kPshTextBytes);
  // Only success is required, not a particular length. If the generator starts writing longer
  // stages, this check shows whether kPshTextBytes has to grow with it.
  EXPECT_GT(PshGenerate(big.r, full.data(), full.size()), 0);
}

// A new kPsh code needs a row here as well as its text in PshErrorText.
TEST(PshErrorTextTest, EveryCodeHasItsText) {
  // The last two rows cover values that are not error codes: -8 and 0 both fall back to "unknown
  // error", so a caller gets a printable string for them too.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {kPshInvalidArguments, "invalid arguments"},
      {kPshStageCount, "number of stages outside [1, 8]"},
      {kPshInvalidRegister, "register not valid at that position"},
      {kPshReservedFlag, "reserved scale or RGB-only flag in the alpha part"},
      {kPshFinalMapping, "mapping not supported in the final combiner"},
      {kPshInvalidTextureMode, "invalid texture mode"},
      {kPshTextOverflow, "the GLSL does not fit in the buffer"},
      {-8, "unknown error"},
      {0, "unknown error"},
  };
  // STREQ compares the characters; EXPECT_EQ on two const char* values would compare addresses.
  // The code is appended so that a failure names its row.
  for (const auto& c : cases) EXPECT_STREQ(PshErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace orv
