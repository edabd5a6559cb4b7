// NV2A register combiners and texture stages: decoding, checking and translation to GLSL.
#include "core/gl/psh.h"

#include <cstdio>
#include <cstring>

#include "core/gl/glsl_text.h"

namespace orv {
namespace {

// The control word holds the stage count in its low byte and single-bit flags above it; a count
// such as 9 fits the mask, so PshDecode still has to check the range.
constexpr uint32_t kControlStageCount = 0xFF;
constexpr uint32_t kControlMuxMsb = 1u << 8;
constexpr uint32_t kControlOwnFactor0 = 1u << 12;
constexpr uint32_t kControlOwnFactor1 = 1u << 16;

constexpr uint32_t kOutputCdDot = 1u << 12;
constexpr uint32_t kOutputAbDot = 1u << 13;
constexpr uint32_t kOutputMux = 1u << 14;
constexpr uint32_t kOutputCdBlueToAlpha = 1u << 18;
constexpr uint32_t kOutputAbBlueToAlpha = 1u << 19;
// Dot products and blue-to-alpha copies need an RGB value, which the alpha portion lacks, so
// DecodePortion refuses these bits there.
constexpr uint32_t kOutputColorOnlyBits =
    kOutputCdDot | kOutputAbDot | kOutputCdBlueToAlpha | kOutputAbBlueToAlpha;

constexpr uint32_t kFinalClampSum = 1u << 7;
constexpr uint32_t kFinalInvertV1 = 1u << 6;
constexpr uint32_t kFinalInvertR0 = 1u << 5;
// The final combiner accepts mappings 0 and 1 only, the two whose results cannot be negative.
constexpr uint8_t kFinalLastMapping = 1;

// nv_dotmap handles 1 to 3 and returns the texel unchanged for 0. The field is three bits wide, so
// 4 to 7 can arrive and make the stage count as not emulated.
constexpr uint8_t kMaxDotMappingEmulated = 3;
constexpr uint32_t kTextureFlagDepth24Shift = 4;
constexpr uint32_t kTextureFlagCompareShift = 8;
constexpr uint8_t kCompareNever = 0, kCompareAlways = 7;

// Indexed by the 4-bit register number; the strings must match the GLSL variables declared in
// main. Entry 0 is null because the zero register has no variable: reads become a literal and
// writes are dropped. Entries 6 and 7 are refused during decoding.
const char* const kRegisterNames[16] = {nullptr, "c0", "c1", "fog", "v0", "v1", nullptr, nullptr,
                                        "t0",    "t1", "t2", "t3",  "r0", "r1", "v1r0",  "efprod"};

// Printf formats indexed by the 3-bit mapping, each taking the selected value once. For 0.75,
// mapping 2 gives 2 * 0.75 - 1 = 0.5 and mapping 4 gives 0.25. Only 6 and 7 let a negative value
// through to the result; the others clamp it to zero first.
const char* const kMappings[8] = {"max(%s, 0.0)",
                                  "(1.0 - clamp(%s, 0.0, 1.0))",
                                  "(2.0 * max(%s, 0.0) - 1.0)",
                                  "(-2.0 * max(%s, 0.0) + 1.0)",
                                  "(max(%s, 0.0) - 0.5)",
                                  "(-max(%s, 0.0) + 0.5)",
                                  "%s",
                                  "(-%s)"};

// Output scale and bias; 5 and 7 do not exist.
const char* const kOperations[8] = {nullptr,
                                    "        %s = %s - 0.5;\n",
                                    "        %s = %s * 2.0;\n",
                                    "        %s = (%s - 0.5) * 2.0;\n",
                                    "        %s = %s * 4.0;\n",
                                    nullptr,
                                    "        %s = %s * 0.5;\n",
                                    nullptr};
// Its table entry is null like those of 5 and 7, but it is valid and means no scaling, so code
// that looks at the table must test for it separately.
constexpr uint8_t kOperationNone = 0;

// Indexed by texture mode and used only in a GLSL comment; DecodeTextureStages refuses modes above
// kPshModeLast, which keeps the index in range.
const char* const kModeNames[kPshModeLast + 1] = {"NONE",
                                                  "PROJECT2D",
                                                  "PROJECT3D",
                                                  "CUBEMAP",
                                                  "PASSTHRU",
                                                  "CLIPPLANE",
                                                  "BUMPENVMAP",
                                                  "BUMPENVMAP_LUM",
                                                  "BRDF",
                                                  "DOT_ST",
                                                  "DOT_ZW",
                                                  "DOT_RFLCT_DIFF",
                                                  "DOT_RFLCT_SPEC",
                                                  "DOT_STR_3D",
                                                  "DOT_STR_CUBE",
                                                  "DPNDNT_AR",
                                                  "DPNDNT_GB",
                                                  "DOTPRODUCT",
                                                  "DOT_RFLCT_SPEC_CONST"};

// Shadow comparisons 1 to 6 (0 never and 7 always need no test).
const char* const kCompareOperators[8] = {nullptr, "<", "==", "<=", ">", "!=", ">=", nullptr};

// Passed to Append as a format for the stage count, so a literal percent sign here would have to
// be doubled. The version directive must stay ahead of the other GLSL statements.
const char kHeader[] =
    "#version 400\n/* NV2A register combiners: %d stages (orv, psh). */\nin vec4 oD0;\nin vec4 "
    "oD1;\nin vec4 oFog;\nin vec4 oT0;\nin vec4 oT1;\nin vec4 oT2;\nin vec4 oT3;\n";

// psC0 and psC1 are indexed by combiner stage, the arrays of four by texture stage. The samplers
// are declared separately because their types depend on the configuration.
const char kUniforms[] =
    "uniform vec4 psC0[8];\n"
    "uniform vec4 psC1[8];\n"
    "uniform vec4 psFinalC0;\n"
    "uniform vec4 psFinalC1;\n"
    "uniform vec4 fogColor;\n"
    "uniform mat2 bumpMat[4];\n"
    "uniform float bumpScale[4];\n"
    "uniform float bumpOffset[4];\n"
    "uniform int alphaTest;\n"
    "uniform int alphaFunc;\n"
    "uniform float alphaRef;\n"
    "uniform int specMode;\n"
    "uniform vec2 texScale[4];\n"
    "out vec4 fragColor;\n";

// The alpha test compares 8-bit values, as the chip does; alphaFunc is a GL comparison.
const char kAlphaTestFunction[] =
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
    "}\n";

// The dot-product stages read their input texel through one of the chip's number mappings:
// unsigned, -1..1 from 128-biased bytes, expanded, or two's-complement bytes.
const char kDotMapFunction[] =
    "vec3 nv_dotmap(vec3 c, int m) {\n"
    "    vec3 b = floor(c * 255.0 + 0.5);\n"
    "    if (m == 1) return clamp((b - 128.0) / 127.0, -1.0, 1.0);\n"
    "    if (m == 2) return c * 2.0 - 1.0;\n"
    "    if (m == 3) return max(mix(b, b - 256.0, greaterThanEqual(b, vec3(128.0))) / 127.0, "
    "-1.0);\n"
    "    return c;\n"
    "}\n";

// Also a format: its one argument is the starting alpha of r0. With bit 0 of specMode clear, v1
// becomes black with alpha 1; with bits 0 and 1 both set, v1 keeps its colour but its alpha is
// forced to 1.
const char kRegisterSetup[] =
    "    vec4 v0 = clamp(oD0, 0.0, 1.0);\n"
    "    vec4 v1 = (specMode & 1) != 0 ? clamp(oD1, 0.0, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    if ((specMode & 3) == 3) v1.a = 1.0;\n"
    "    vec4 fog = vec4(fogColor.rgb, clamp(oFog.x, 0.0, 1.0));\n"
    "    vec4 r0 = vec4(0.0, 0.0, 0.0, %s);\n"
    "    vec4 r1 = vec4(0.0);\n";

// Carries the closing brace of main, so it has to be the last text appended.
const char kAlphaTestLine[] =
    "    if (alphaTest != 0 && !nv_alpha_pass(fragColor.a)) discard;\n}\n";

// The count must stay below 32, since shifting a 32-bit one by 32 is undefined. Bits(0x3C, 5, 3)
// shifts to 1 and masks with 7, giving 1.
uint32_t Bits(uint32_t word, unsigned low, unsigned count) {
  return (word >> low) & ((1u << count) - 1u);
}

// ---- Decoding ----

PshInput DecodeInput(uint32_t byte) {
  // Low four bits are the register, bit 4 picks alpha, the top three are the mapping. 0x3C decodes
  // to register 12 (r0), alpha set, mapping 1, which reads one minus the clamped r0.a.
  PshInput in;
  in.reg = static_cast<uint8_t>(Bits(byte, 0, 4));
  in.alpha = Bits(byte, 4, 1) != 0;
  in.mapping = static_cast<uint8_t>(Bits(byte, 5, 3));
  return in;
}

// A, B, C, D from the most significant byte down.
void DecodeInputs(uint32_t word, PshInput in[4]) {
  for (int i = 0; i < 4; ++i) in[i] = DecodeInput(Bits(word, 24 - 8 * i, 8));
}

// v1r0 and efprod are declared only in the final combiner's text, so a general stage naming them
// would produce GLSL that does not compile.
bool ValidStageInput(uint8_t reg) {
  return reg != 6 && reg != 7 && reg != kPshRegV1R0 && reg != kPshRegEfProd;
}

// The constants and fog are read-only here. Register zero is a valid destination and means the
// result is thrown away, as AppendWrites skips it.
bool ValidStageOutput(uint8_t reg) {
  return reg == kPshRegZero || reg == kPshRegV0 || reg == kPshRegV1 ||
         (reg >= kPshRegT0 && reg <= kPshRegR1);
}

// Fills the portion before checking it, so on an error the fields are already written and must not
// be used. Returns 0 when the portion is valid.
int DecodePortion(uint32_t input_word, uint32_t output_word, bool alpha, PshPortion* p) {
  DecodeInputs(input_word, p->in);
  p->cd_dest = static_cast<uint8_t>(Bits(output_word, 0, 4));
  p->ab_dest = static_cast<uint8_t>(Bits(output_word, 4, 4));
  p->sum_dest = static_cast<uint8_t>(Bits(output_word, 8, 4));
  p->cd_dot = (output_word & kOutputCdDot) != 0;
  p->ab_dot = (output_word & kOutputAbDot) != 0;
  p->mux = (output_word & kOutputMux) != 0;
  p->operation = static_cast<uint8_t>(Bits(output_word, 15, 3));
  p->cd_blue_to_alpha = (output_word & kOutputCdBlueToAlpha) != 0;
  p->ab_blue_to_alpha = (output_word & kOutputAbBlueToAlpha) != 0;
  for (const PshInput& in : p->in)
    if (!ValidStageInput(in.reg)) return kPshInvalidRegister;
  if (!ValidStageOutput(p->ab_dest) || !ValidStageOutput(p->cd_dest) ||
      !ValidStageOutput(p->sum_dest))
    return kPshInvalidRegister;
  // The operation later serves as an index for a format string, so the null entries 5 and 7 must
  // be stopped here.
  if (kOperations[p->operation] == nullptr && p->operation != kOperationNone)
    return kPshReservedFlag;
  // Without this check the dot flags of an alpha portion would be silently ignored, because
  // AppendPortion honours them for colour only.
  if (alpha && (output_word & kOutputColorOnlyBits) != 0) return kPshReservedFlag;
  return 0;
}

// The first word holds A to D; the second holds E, F and G in its upper three bytes and the flags
// in its lowest. Two zero words mean there is no final combiner, in which case the register and
// mapping checks are skipped and the output is r0.
int DecodeFinal(uint32_t word0, uint32_t word1, PshConfig* c) {
  c->has_final = word0 != 0 || word1 != 0;
  DecodeInputs(word0, c->final_in);
  for (int i = 0; i < 3; ++i) c->final_in[4 + i] = DecodeInput(Bits(word1, 24 - 8 * i, 8));
  c->final_clamp_sum = (word1 & kFinalClampSum) != 0;
  c->final_invert_v1 = (word1 & kFinalInvertV1) != 0;
  c->final_invert_r0 = (word1 & kFinalInvertR0) != 0;
  if (!c->has_final) return 0;
  for (int i = 0; i < 7; ++i) {
    const uint8_t reg = c->final_in[i].reg;
    // efprod is the product of E and F, so neither may read it. They may read v1r0, which is
    // computed before them.
    const bool product_input = i == 4 || i == 5;  // E and F make efprod
    if (reg == 6 || reg == 7 || (product_input && reg == kPshRegEfProd)) return kPshInvalidRegister;
  }
  for (const PshInput& in : c->final_in)
    if (in.mapping > kFinalLastMapping) return kPshFinalMapping;
  return 0;
}

// Only stages 2 and 3 have a choice of source. Stage 1 can only follow stage 0, and stage 0 has no
// predecessor, so both get 0.
uint8_t InputStage(uint32_t other_stage_input, uint32_t stage) {
  switch (stage) {
    case 2:
      return static_cast<uint8_t>(Bits(other_stage_input, 16, 4));
    case 3:
      return static_cast<uint8_t>(Bits(other_stage_input, 20, 4));
    default:
      return 0;
  }
}

// Reads the emulated flag of the preceding stage, so the stages must be decoded in ascending
// order. DOT_ST needs an emulated DOTPRODUCT just before it because its second coordinate line
// uses that stage's dot variable.
bool Emulated(const PshTextureStage* stages, uint32_t s) {
  const PshTextureStage& t = stages[s];
  if (t.mode <= kPshModeBumpEnvMapLum) return true;
  if (t.mode == kPshModeDotProduct) return t.dot_mapping <= kMaxDotMappingEmulated;
  if (t.mode == kPshModeDotSt)
    return t.dot_mapping <= kMaxDotMappingEmulated && s > 0 && stages[s - 1].emulated &&
           stages[s - 1].mode == kPshModeDotProduct;
  return false;
}

// Unpacks one texture stage at a time from the shared words: the modes take five bits each, so
// stage 1 sits in bits 5 to 9. In the flags word, bits 0 to 3 mark shadow stages, 4 to 7 mark
// 24-bit depth and 8 to 10 hold one comparison for the four stages.
int DecodeTextureStages(const uint32_t* w, PshConfig* c) {
  const uint32_t flags = w[kPshWordTextureFlags];
  c->shadow_compare = static_cast<uint8_t>(Bits(flags, kTextureFlagCompareShift, 3));
  for (uint32_t s = 0; s < kPshTextureStages; ++s) {
    PshTextureStage& t = c->textures[s];
    t.mode = static_cast<uint8_t>(Bits(w[kPshWordStageProgram], 5 * s, 5));
    t.input_stage = InputStage(w[kPshWordOtherStageInput], s);
    t.clip_bits = static_cast<uint8_t>(Bits(w[kPshWordClipPlaneMode], 4 * s, 4));
    // Stage 0 has no mapping field, so the fields start at stage 1: stage 2 reads bits 4 to 6.
    t.dot_mapping = s == 0 ? 0 : static_cast<uint8_t>(Bits(w[kPshWordDotMapping], 4 * (s - 1), 3));
    // The shadow flag counts only for projected 2D and 3D lookups and is dropped for other modes.
    t.shadow =
        Bits(flags, s, 1) != 0 && (t.mode == kPshModeProject2D || t.mode == kPshModeProject3D);
    t.depth24 = Bits(flags, s + kTextureFlagDepth24Shift, 1) != 0;
    // Modes past CLIPPLANE read an earlier stage, which stage 0 does not have. An input stage must
    // come before its reader, since GLSL variables are declared in stage order: stage 2 naming
    // stage 2 is refused, even in a mode that ignores the input.
    if (t.mode > kPshModeLast || (s == 0 && t.mode > kPshModeClipPlane) ||
        (s > 0 && t.input_stage >= s))
      return kPshInvalidTextureMode;
    // Must follow the assignments above, as the test reads the mode and dot mapping just stored.
    t.emulated = Emulated(c->textures, s);
  }
  return 0;
}

// ---- Text ----

// The register's value as the portion reads it, before the input mapping.
void SelectedValue(const PshInput& in, bool alpha_portion, char* out, size_t size) {
  // Null for register zero, which is why that case is tested before the name is used. A colour
  // portion spreads alpha over three components; an alpha portion without the alpha bit reads
  // blue.
  const char* name = kRegisterNames[in.reg];
  if (in.reg == kPshRegZero)
    std::snprintf(out, size, "%s", alpha_portion ? "0.0" : "vec3(0.0)");
  else if (alpha_portion)
    std::snprintf(out, size, "%s.%s", name, in.alpha ? "a" : "b");
  else if (in.alpha)
    std::snprintf(out, size, "vec3(%s.a)", name);
  else
    std::snprintf(out, size, "%s.rgb", name);
}

// Completes a declaration the caller has begun, including the semicolon and newline. The longest
// value, vec3(efprod.a), fits well within the 32 bytes.
void AppendMappedInput(TextBuffer* t, const PshInput& in, bool alpha_portion) {
  char value[32];
  SelectedValue(in, alpha_portion, value, sizeof value);
  Append(t, kMappings[in.mapping], value);
  Append(t, ";\n");
}

// A shadow stage is sampled as 2D even in PROJECT3D mode, where the third coordinate is the value
// compared instead of a texture coordinate.
bool NeedsSampler2D(const PshTextureStage& t) {
  if (t.shadow) return true;
  if (!t.emulated) return false;
  return t.mode == kPshModeProject2D || t.mode == kPshModeBumpEnvMap ||
         t.mode == kPshModeBumpEnvMapLum || t.mode == kPshModeDotSt;
}

void AppendSamplers(TextBuffer* t, const PshConfig& c) {
  for (uint32_t s = 0; s < kPshTextureStages; ++s) {
    const PshTextureStage& ts = c.textures[s];
    const char* type = nullptr;
    // Tested first so that a shadow stage in PROJECT3D mode gets sampler2D, not sampler3D. Stages
    // that sample nothing declare no uniform.
    if (NeedsSampler2D(ts))
      type = "sampler2D";
    else if (ts.mode == kPshModeProject3D)
      type = "sampler3D";
    else if (ts.mode == kPshModeCubeMap)
      type = "samplerCube";
    if (type != nullptr) Append(t, "uniform %s tex%d;\n", type, static_cast<int>(s));
  }
}

// Looking for DOTPRODUCT is enough to cover DOT_ST, which also calls nv_dotmap, because an
// emulated DOT_ST has an emulated DOTPRODUCT before it.
bool HasEmulatedDotProduct(const PshConfig& c) {
  for (uint32_t s = 1; s < kPshTextureStages; ++s)
    if (c.textures[s].mode == kPshModeDotProduct && c.textures[s].emulated) return true;
  return false;
}

void AppendShadowStage(TextBuffer* t, const PshConfig& c, int s) {
  const PshTextureStage& ts = c.textures[s];
  // Comparisons 0 and 7 have null operators, so they must return a constant before the table is
  // used.
  if (c.shadow_compare == kCompareNever || c.shadow_compare == kCompareAlways) {
    Append(t, "    vec4 t%d = vec4(%s);\n", s, c.shadow_compare == kCompareNever ? "0.0" : "1.0");
    return;
  }
  // The sampled depth is scaled from 0..1 to the integer range of its format, so a 16-bit texel of
  // 1.0 becomes 65535. A projected coordinate of 70000 is clamped to the same 65535, and "<=" then
  // passes.
  const char* depth_max = ts.depth24 ? "16777215.0" : "65535.0";
  const char* op = kCompareOperators[c.shadow_compare];
  Append(t, "    float d%d = texture(tex%d, oT%d.xy / oT%d.w * texScale[%d]).x * %s;\n", s, s, s, s,
         s, depth_max);
  // The sampled depth is the left operand and the projected third coordinate the right one. In
  // PROJECT2D mode the comparison is against zero.
  if (ts.mode == kPshModeProject3D)
    Append(t, "    vec4 t%d = vec4(d%d %s clamp(oT%d.z / oT%d.w, 0.0, %s) ? 1.0 : 0.0);\n", s, s,
           op, s, s, depth_max);
  else
    Append(t, "    vec4 t%d = vec4(d%d %s 0.0 ? 1.0 : 0.0);\n", s, s, op);
}

// One bit per coordinate chooses which sign is discarded. With clip_bits 1, fragments go where x
// >= 0 or where y, z or w is below 0.
void AppendClipPlaneStage(TextBuffer* t, const PshTextureStage& ts, int s) {
  for (int i = 0; i < 4; ++i)
    Append(t, "    if (oT%d.%c %s 0.0) discard;\n", s, "xyzw"[i],
           (ts.clip_bits & (1u << i)) != 0 ? ">=" : "<");
  Append(t, "    vec4 t%d = vec4(0.0);\n", s);
}

// Declares the dot variable under the stage's own number so that the following stage can name it;
// the texel it reads was declared by an earlier stage.
void AppendDotLine(TextBuffer* t, const PshTextureStage& ts, int s) {
  Append(t, "    float dot%d = dot(oT%d.xyz, nv_dotmap(t%d.rgb, %d));\n", s, s,
         static_cast<int>(ts.input_stage), static_cast<int>(ts.dot_mapping));
}

// Each path declares this stage's t variable exactly once, even for modes that sample nothing,
// because the combiners may read any of the four.
void AppendTextureStage(TextBuffer* t, const PshConfig& c, int s) {
  const PshTextureStage& ts = c.textures[s];
  const int input = ts.input_stage;
  if (ts.shadow) {
    AppendShadowStage(t, c, s);
    return;
  }
  if (!ts.emulated) {
    Append(t, "    vec4 t%d = vec4(0.0); /* mode %s not emulated */\n", s, kModeNames[ts.mode]);
    return;
  }
  switch (ts.mode) {
    case kPshModeProject2D:
      // The scale is applied before textureProj divides by the third component, which holds w; the
      // result equals scaling after the divide.
      Append(t, "    vec4 t%d = textureProj(tex%d, vec3(oT%d.xy * texScale[%d], oT%d.w));\n", s, s,
             s, s, s);
      break;
    case kPshModeProject3D:
      Append(t, "    vec4 t%d = textureProj(tex%d, oT%d);\n", s, s, s);
      break;
    case kPshModeCubeMap:
      Append(t, "    vec4 t%d = texture(tex%d, oT%d.xyz);\n", s, s, s);
      break;
    case kPshModePassThru:
      Append(t, "    vec4 t%d = clamp(oT%d, 0.0, 1.0);\n", s, s);
      break;
    case kPshModeClipPlane:
      AppendClipPlaneStage(t, ts, s);
      break;
    case kPshModeBumpEnvMap:
    case kPshModeBumpEnvMapLum:
      // The offset comes from the red and green of the input stage, turned by bumpMat. The scale
      // covers the coordinate and the offset together, and there is no divide by w.
      Append(t, "    vec4 t%d = texture(tex%d, (oT%d.xy + bumpMat[%d] * t%d.rg) * texScale[%d]);\n",
             s, s, s, s, input, s);
      // The luminance variant also dims the colour by the input's blue, scaled, biased and clamped
      // to 0..1.
      if (ts.mode == kPshModeBumpEnvMapLum)
        Append(t, "    t%d.rgb *= clamp(t%d.b * bumpScale[%d] + bumpOffset[%d], 0.0, 1.0);\n", s,
               input, s, s);
      break;
    case kPshModeDotProduct:
      AppendDotLine(t, ts, s);
      Append(t, "    vec4 t%d = vec4(0.0);\n", s);
      break;
    case kPshModeDotSt:
      AppendDotLine(t, ts, s);
      // The preceding DOTPRODUCT stage supplies the first coordinate and this stage the second.
      Append(t, "    vec4 t%d = texture(tex%d, vec2(dot%d, dot%d) * texScale[%d]);\n", s, s, s - 1,
             s, s);
      break;
    // Of the emulated modes only NONE arrives here; its register reads as zero.
    default:
      Append(t, "    vec4 t%d = vec4(0.0);\n", s);
      break;
  }
}

// One result (ab, cd or sum) of a portion: scaled and biased, then clamped to the chip's range.
void AppendOutputMapping(TextBuffer* t, const PshPortion& p, const char* name, bool alpha) {
  // The format names the variable twice, as target and source. With operation 3, 0.75 becomes
  // (0.75 - 0.5) * 2 = 0.5; with operation 4 it becomes 3 and the clamp below brings it to 1.
  if (p.operation != kOperationNone) Append(t, kOperations[p.operation], name, name);
  Append(t, "        %s = clamp(%s, %s, %s);\n", name, name, alpha ? "-1.0" : "vec3(-1.0)",
         alpha ? "1.0" : "vec3(1.0)");
}

// Writes the inputs, the two products and their sum or selection as local variables without
// touching a register. The _a suffix keeps the alpha names apart from the colour ones in the same
// GLSL block.
void AppendPortion(TextBuffer* t, const PshPortion& p, bool alpha) {
  const char* type = alpha ? "float" : "vec3";
  const char* sfx = alpha ? "_a" : "";
  for (int i = 0; i < 4; ++i) {
    Append(t, "        %s %c%s = ", type, "ABCD"[i], sfx);
    AppendMappedInput(t, p.in[i], alpha);
  }
  if (!alpha && p.ab_dot)
    Append(t, "        vec3 ab = vec3(dot(A, B));\n");
  else
    Append(t, "        %s ab%s = A%s * B%s;\n", type, sfx, sfx, sfx);
  if (!alpha && p.cd_dot)
    Append(t, "        vec3 cd = vec3(dot(C, D));\n");
  else
    Append(t, "        %s cd%s = C%s * D%s;\n", type, sfx, sfx, sfx);
  // Uses ab and cd before they are scaled or clamped. With ab 0.75, cd -0.5 and a scale of 2, the
  // sum is 0.25 and ends as 0.5; mapping the products first would give 1 + -1 = 0.
  if (p.mux)
    Append(t, "        %s sum%s = mux_cd ? cd%s : ab%s;\n", type, sfx, sfx, sfx);
  else
    Append(t, "        %s sum%s = ab%s + cd%s;\n", type, sfx, sfx, sfx);
  const char* names[3][2] = {{"ab", "ab_a"}, {"cd", "cd_a"}, {"sum", "sum_a"}};
  for (const auto& name : names) AppendOutputMapping(t, p, name[alpha ? 1 : 0], alpha);
}

void AppendWrites(TextBuffer* t, const PshPortion& p, bool alpha) {
  const char* component = alpha ? "a" : "rgb";
  const char* sfx = alpha ? "_a" : "";
  // Written in the order ab, cd, sum, so when two results share a destination the later one stays.
  const uint8_t dests[3] = {p.ab_dest, p.cd_dest, p.sum_dest};
  const char* names[3] = {"ab", "cd", "sum"};
  for (int i = 0; i < 3; ++i)
    if (dests[i] != kPshRegZero)
      Append(t, "        %s.%s = %s%s;\n", kRegisterNames[dests[i]], component, names[i], sfx);
}

// Each stage gets its own GLSL block, so the same local names can be declared again by the next.
// Both portions are computed before either writes, which lets the alpha portion see the registers
// as they were at the start of the stage.
void AppendCombinerStage(TextBuffer* t, const PshConfig& c, int n) {
  Append(t, "    /* stage %d */\n    {\n", n);
  // Without its own-factor flag, a constant comes from element 0 for each stage.
  Append(t, "        vec4 c0 = psC0[%d];\n        vec4 c1 = psC1[%d];\n", c.own_factor0 ? n : 0,
         c.own_factor1 ? n : 0);
  const PshPortion& color = c.color[n];
  const PshPortion& alpha = c.alpha[n];
  // Declared once, ahead of the register writes, so both portions select on the same r0.a; left
  // out when neither uses it.
  if (color.mux || alpha.mux) {
    // Either the top or the lowest bit of the 8-bit alpha selects cd. In the second form, 0.5
    // gives 127.5, truncated to 127, which is odd and picks cd.
    if (c.mux_msb)
      Append(t, "        bool mux_cd = r0.a >= 0.5;\n");
    else
      Append(t, "        bool mux_cd = (uint(clamp(r0.a, 0.0, 1.0) * 255.0) & 1u) != 0u;\n");
  }
  AppendPortion(t, color, false);
  AppendPortion(t, alpha, true);
  AppendWrites(t, color, false);
  AppendWrites(t, alpha, true);
  // Comes after the alpha writes so that the blue copy replaces what the alpha portion stored in
  // that register. The value copied has already been scaled and clamped.
  if (color.ab_blue_to_alpha && color.ab_dest != kPshRegZero)
    Append(t, "        %s.a = ab.b;\n", kRegisterNames[color.ab_dest]);
  if (color.cd_blue_to_alpha && color.cd_dest != kPshRegZero)
    Append(t, "        %s.a = cd.b;\n", kRegisterNames[color.cd_dest]);
  Append(t, "    }\n");
}

// Declares its constants and helpers directly in main, which does not clash with the stages
// because their names ended with their blocks.
void AppendFinalCombiner(TextBuffer* t, const PshConfig& c) {
  Append(t, "    /* combiner final: rgb = A*B + (1-A)*C + D, alfa = G */\n");
  Append(t, "    vec4 c0 = psFinalC0;\n    vec4 c1 = psFinalC1;\n");
  Append(t, "    vec3 sum_v1 = %s;\n", c.final_invert_v1 ? "1.0 - v1.rgb" : "v1.rgb");
  Append(t, "    vec3 sum_r0 = %s;\n", c.final_invert_r0 ? "1.0 - r0.rgb" : "r0.rgb");
  // Unclamped, the sum can exceed 1: components of 0.75 and 0.5 give 1.25, or 1 with the clamp
  // flag. Its alpha reads as zero.
  Append(t, "    vec4 v1r0 = vec4(%s, 0.0);\n",
         c.final_clamp_sum ? "clamp(sum_v1 + sum_r0, 0.0, 1.0)" : "sum_v1 + sum_r0");
  // E and F go first because A to D and G may read efprod, which has to be declared before them.
  for (int i = 4; i < 6; ++i) {
    Append(t, "    vec3 f%c = ", "ABCDEFG"[i]);
    AppendMappedInput(t, c.final_in[i], false);
  }
  Append(t, "    vec4 efprod = vec4(fE * fF, 0.0);\n");
  for (int i = 0; i < 4; ++i) {
    Append(t, "    vec3 f%c = ", "ABCDEFG"[i]);
    AppendMappedInput(t, c.final_in[i], false);
  }
  // G is read as an alpha input, so without its alpha bit it takes the register's blue.
  Append(t, "    float fG = ");
  AppendMappedInput(t, c.final_in[6], true);
  // mix(fC, fB, fA) is A*B + (1-A)*C. With A 0.25, B 1, C 0 and D 0.5 the result is 0.75.
  Append(t, "    fragColor = clamp(vec4(fD + mix(fC, fB, fA), fG), 0.0, 1.0);\n");
}

void AppendFragmentStage(TextBuffer* t, const PshConfig& c) {
  Append(t, kHeader, static_cast<int>(c.stage_count));
  AppendSamplers(t, c);
  Append(t, "%s%s", kUniforms, kAlphaTestFunction);
  if (HasEmulatedDotProduct(c)) Append(t, "%s", kDotMapFunction);
  Append(t, "void main() {\n");
  // Ascending order matters: later stages read the t and dot variables of earlier ones, and the
  // register setup after the loop reads t0.
  for (uint32_t s = 0; s < kPshTextureStages; ++s) AppendTextureStage(t, c, static_cast<int>(s));
  // r0 starts with the alpha of texture 0, or 1.0 when that stage is off.
  Append(t, kRegisterSetup, c.textures[0].mode != kPshModeNone ? "t0.a" : "1.0");
  for (uint32_t n = 0; n < c.stage_count; ++n) AppendCombinerStage(t, c, static_cast<int>(n));
  if (c.has_final)
    AppendFinalCombiner(t, c);
  else
    Append(t, "    fragColor = clamp(r0, 0.0, 1.0);\n");
  Append(t, "%s", kAlphaTestLine);
}

}  // namespace

// Returns the stage count on success and a negative code otherwise. After a failure the output may
// be partly filled.
int PshDecode(const CombinerRecord& record, PshConfig* out) {
  if (out == nullptr) return kPshInvalidArguments;
  // Combiner stages beyond the count stay zeroed, so the result does not depend on old contents.
  std::memset(out, 0, sizeof *out);
  const uint32_t* w = record.words;
  const uint32_t control = w[kPshWordControl];
  out->stage_count = control & kControlStageCount;
  out->mux_msb = (control & kControlMuxMsb) != 0;
  out->own_factor0 = (control & kControlOwnFactor0) != 0;
  out->own_factor1 = (control & kControlOwnFactor1) != 0;
  // Must precede the loop, since the count bounds the indexes into the portions and the record's
  // words.
  if (out->stage_count == 0 || out->stage_count > kPshMaxStages) return kPshStageCount;
  for (uint32_t n = 0; n < out->stage_count; ++n) {
    int code = DecodePortion(w[kPshWordColorInputs + n], w[kPshWordColorOutputs + n], false,
                             &out->color[n]);
    if (code == 0)
      code = DecodePortion(w[kPshWordAlphaInputs + n], w[kPshWordAlphaOutputs + n], true,
                           &out->alpha[n]);
    if (code != 0) return code;
  }
  int code = DecodeFinal(w[kPshWordFinal0], w[kPshWordFinal1], out);
  if (code == 0) code = DecodeTextureStages(w, out);
  return code != 0 ? code : static_cast<int>(out->stage_count);
}

int PshGenerate(const CombinerRecord& record, char* text, size_t size) {
  if (text == nullptr || size == 0) return kPshInvalidArguments;
  PshConfig config;
  // Set before decoding so that a rejected record leaves an empty string in the buffer.
  text[0] = '\0';
  const int decoded = PshDecode(record, &config);
  if (decoded < 0) return decoded;
  TextBuffer t{text, size, 0, false};
  AppendFragmentStage(&t, config);
  // A cut-off shader is never handed back: the whole buffer is cleared and an error returned
  // instead of the length.
  if (t.overflowed) {
    std::memset(text, 0, size);
    return kPshTextOverflow;
  }
  return static_cast<int>(t.length);
}

// Returns string literals, so the caller must not free them; codes not listed share the default
// text.
const char* PshErrorText(int code) {
  switch (code) {
    case kPshInvalidArguments:
      return "invalid arguments";
    case kPshStageCount:
      return "number of stages outside [1, 8]";
    case kPshInvalidRegister:
      return "register not valid at that position";
    case kPshReservedFlag:
      return "reserved scale or RGB-only flag in the alpha part";
    case kPshFinalMapping:
      return "mapping not supported in the final combiner";
    case kPshInvalidTextureMode:
      return "invalid texture mode";
    case kPshTextOverflow:
      return "the GLSL does not fit in the buffer";
    default:
      return "unknown error";
  }
}

}  // namespace orv
