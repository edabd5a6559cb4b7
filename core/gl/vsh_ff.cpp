/*
 * Holds the GLSL vertex stage for fixed-function drawing and turns shadowed NV097 method words
 * into the arrays behind its uniforms. The shader text is constant; guest state reaches it through
 * the Pack functions, which read the shadow, write only to the caller's array and can run in any
 * order. Inside the stage, main blends the model-view matrices, derives the position, lights the
 * vertex in eye space, builds texture coordinates and ends with fog. The two halves agree only by
 * array position, so moving a vector or an integer slot means changing both the packing and the
 * GLSL.
 */
#include "core/gl/vsh_ff.h"

#include <cstring>

namespace orv {
namespace {

// NV097 methods of the fixed-function pipeline.
constexpr uint32_t kMethodLightControl = 0x0294;
// Four two-bit source selectors, from bit 0 up: emission, ambient, diffuse, specular. The stage
// takes v3 for 1, v4 for 2 and a fallback otherwise; 0x10 therefore takes only the diffuse colour
// from v3.
constexpr uint32_t kMethodColorMaterial = 0x0298;
// The stage measures fog distance as v4.a for 0, length of the eye position for 1, v5.x for 6, and
// absolute eye z for other values.
constexpr uint32_t kMethodFogGenMode = 0x02A0;
constexpr uint32_t kMethodLightingEnable = 0x0314;
// The stage uses (mode + 3) / 2 matrices. Odd modes derive the last weight as one minus the
// others: mode 3 blends three matrices with v1.x, v1.y and 1 - x - y.
constexpr uint32_t kMethodSkinMode = 0x0328;
constexpr uint32_t kMethodMaterialEmission = 0x03A8;  // 3 floats
constexpr uint32_t kMethodMaterialAlpha = 0x03B4;
constexpr uint32_t kMethodSpecularEnable = 0x03B8;
// Two bits per light: 0 is off, 1 infinite, 2 local, 3 local with a spot cone. A value of 0x0D
// makes light 0 infinite and light 1 a spot.
constexpr uint32_t kMethodLightEnableMask = 0x03BC;
constexpr uint32_t kMethodTexgenS = 0x03C0;  // T, R and Q follow one word apart
// Four coordinates of one word each, so stage 1 starts at 0x03D0 and the Q of stage 3 is at
// 0x03FC.
constexpr uint32_t kTexgenStageStride = 0x10;
constexpr uint32_t kMethodTextureMatrixEnable = 0x0420;  // one word per stage
// The 64 floats take 0x100 bytes and end exactly where the inverse matrices begin, at 0x0580.
constexpr uint32_t kMethodModelViewMatrices = 0x0480;    // 4 matrices of 16 floats
constexpr uint32_t kMethodInverseModelViewMatrices = 0x0580;
// With skin mode 0 the stage applies this matrix to the untransformed v0; with skinning it applies
// it to the blended eye-space position.
constexpr uint32_t kMethodCompositeMatrix = 0x0680;
constexpr uint32_t kMethodTextureMatrices = 0x06C0;
constexpr uint32_t kMethodTexgenPlanes = 0x0840;  // per stage S, T, R, Q: 4 vectors of 4 floats
// Three coefficients of a rational curve that replaces a power function: the stage computes (nh +
// x) / (y * nh + z), clamped to 0 to 10000.
constexpr uint32_t kMethodSpecularParams = 0x09E0;
constexpr uint32_t kMethodSceneAmbientColor = 0x0A10;
constexpr uint32_t kMethodEyePosition = 0x0A50;

// One light's methods, kLightStride apart.
constexpr uint32_t kMethodLights = 0x1000;
// Light 7 therefore starts at 0x1380.
constexpr uint32_t kLightStride = 0x80;
// Tied to the stage's loop over eight lights and to ffL[64], which is eight lights of eight
// vectors.
constexpr uint32_t kLights = 8;
constexpr uint32_t kLightAmbient = 0x00;
constexpr uint32_t kLightDiffuse = 0x0C;
constexpr uint32_t kLightSpecular = 0x18;
// A range above zero makes the stage skip the light for vertices farther away; zero or less means
// no cutoff.
constexpr uint32_t kLightLocalRange = 0x24;
constexpr uint32_t kLightInfiniteHalfVector = 0x28;
constexpr uint32_t kLightInfiniteDirection = 0x34;
// Three floats used like the specular coefficients, but for the cone: (s + x) / (y * s + z),
// clamped to 0 to 1.
constexpr uint32_t kLightSpotFalloff = 0x40;
// Four floats: the direction, then an offset that the stage adds to the dot product of direction
// and light vector before the falloff.
constexpr uint32_t kLightSpotDirection = 0x4C;
constexpr uint32_t kLightLocalPosition = 0x5C;
constexpr uint32_t kLightLocalAttenuation = 0x68;
// The stage finds a light's first vector as 8 * i, so this count must stay the same in both
// places.
constexpr uint32_t kVectorsPerLight = 8;

// Texgen modes as the texgen methods take them (GL enumerants), and as the stage numbers them.
constexpr struct {
  uint32_t method_value;
  // Compared against literals in the stage's main; 0 is left for values not in the table.
  int32_t stage_mode;
} kTexgenModes[] = {
    {0x2400, 1},  // eye linear
    {0x2401, 2},  // object linear
    {0x2402, 3},  // sphere map
    {0x8511, 4},  // normal map
    {0x8512, 5},  // reflection map
};

// The slots of the integer uniform.
constexpr uint32_t kSlotLightingEnable = 0;
// The stage indexes ffI with literal numbers, so renumbering a slot here needs the same change in
// the GLSL.
constexpr uint32_t kSlotLightEnableMask = 1;
constexpr uint32_t kSlotColorMaterial = 2;
constexpr uint32_t kSlotSpecularEnable = 3;
constexpr uint32_t kSlotLightControl = 4;
constexpr uint32_t kSlotTextureMatrixEnable = 5;  // stages 0 to 3
// Runs from slot 9 to 24; stage 2's T coordinate, for example, is 9 + 4 * 2 + 1 = 18.
constexpr uint32_t kSlotTexgen = 9;               // + 4 x stage + coordinate
constexpr uint32_t kSlotFogGenMode = 25;
constexpr uint32_t kSlotSkinMode = 26;
// Matches the size of ffI and of the caller's array. Slots 27 to 31 have no state and stay zero.
constexpr uint32_t kIntegerSlots = 32;
constexpr uint32_t kTextureStages = 4;

// Mode 6 blends all four model-view matrices; a larger mode would reach for a fifth.
constexpr uint32_t kLargestSkinMode = 6;

// Reinterprets the stored word as a float without converting its value: 0x3F800000 gives 1.0.
// Copying the bytes avoids the undefined behaviour of reading through a cast pointer.
float MethodFloat(const MethodShadow& s, uint32_t method) {
  const uint32_t bits = ShadowWord(s, method);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Methods are byte addresses, so consecutive floats lie 4 apart; out must have room for count
// floats.
void CopyFloats(const MethodShadow& s, uint32_t method, uint32_t count, float* out) {
  for (uint32_t i = 0; i < count; ++i) out[i] = MethodFloat(s, method + 4 * i);
}

// Three floats of a method into a vector's xyz, with w given.
void PackVector3(const MethodShadow& s, uint32_t method, float w, float out[4]) {
  CopyFloats(s, method, 3, out);
  out[3] = w;
}

// Translates through the table because the shader compares small numbers, not GL enumerants:
// 0x8511 becomes 4.
int32_t StageTexgenMode(uint32_t method_value) {
  for (const auto& mode : kTexgenModes)
    if (mode.method_value == method_value) return mode.stage_mode;
  // A value outside the table turns generation off, and the stage keeps the vertex's own
  // coordinate.
  return 0;
}

}  // namespace

// A macro rather than a variable, so that the literal can be joined to the neighbouring literals
// of the stage as well as exported alone. Disabled fog gives 1, and an infinite or NaN distance
// counts as 0. The bias in fogParam.x includes the constant subtracted at the end: with x = 2 and
// y = -0.01, the last branch gives 2 - 0.5 - 1 = 0.5 at distance 50. The result is not clamped
// here.
#define ORV_FOG_FUNCTION                                                        \
  "uniform ivec3 fogCfg;\n"                                                     \
  "uniform vec2 fogParam;\n"                                                    \
  "float orvFog(float d) {\n"                                                   \
  "  if (fogCfg.x == 0) return 1.0;\n"                                          \
  "  if (isinf(d) || isnan(d)) d = 0.0;\n"                                      \
  "  int mode = fogCfg.y;\n"                                                    \
  "  float f;\n"                                                                \
  "  if (mode == 0x800 || mode == 0x802)\n"                                     \
  "    f = fogParam.x + exp2(d * fogParam.y * 16.0) - 1.5;\n"                   \
  "  else if (mode == 0x801 || mode == 0x803)\n"                                \
  "    f = fogParam.x + exp2(-d * d * fogParam.y * fogParam.y * 32.0) - 1.5;\n" \
  "  else\n"                                                                    \
  "    f = fogParam.x + d * fogParam.y - 1.0;\n"                                \
  "  if (mode == 0x802 || mode == 0x803 || mode == 0x804) f = abs(f);\n"        \
  "  return f;\n"                                                               \
  "}\n"

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this translation unit.
const char kFogFunctionText[] = ORV_FOG_FUNCTION;

// The composite matrix yields pixels, which main maps to clip space: x = 320 on a surface 640 wide
// becomes 320 * 2 / 640 - 1 = 0. It then multiplies by w again, because GL divides by w after the
// stage. Without lighting, v3 and v4 pass through as the colours. Generated texture coordinates
// are computed before the texture matrix, so the matrix acts on them too. Back colours are copies
// of the front ones. The uniforms surfaceSize, clipRange, fogCfg and fogParam are not filled by
// the Pack functions below.
const char kFixedFunctionVertexStage[] =
    "#version 400\n"
    "layout(location = 0) in vec4 v0;\n"
    "layout(location = 1) in vec4 v1;\n"
    "layout(location = 2) in vec4 v2;\n"
    "layout(location = 3) in vec4 v3;\n"
    "layout(location = 4) in vec4 v4;\n"
    "layout(location = 5) in vec4 v5;\n"
    "layout(location = 9) in vec4 v9;\n"
    "layout(location = 10) in vec4 v10;\n"
    "layout(location = 11) in vec4 v11;\n"
    "layout(location = 12) in vec4 v12;\n"
    "uniform vec4 ffMat[4];\n"
    "uniform vec4 ffMV[16];\n"
    "uniform vec4 ffInv[16];\n"
    "uniform vec4 ffTM[16];\n"
    "uniform vec4 ffPlane[16];\n"
    "uniform vec4 ffL[64];\n"
    "uniform vec4 ffM[4];\n"
    "uniform int ffI[32];\n"
    "uniform vec2 surfaceSize;\n"
    "uniform vec2 clipRange;\n"
    "out vec4 oD0;\n"
    "out vec4 oD1;\n"
    "out vec4 oB0;\n"
    "out vec4 oB1;\n"
    "out vec4 oFog;\n"
    "out vec4 oPts;\n"
    "out vec4 oT0;\n"
    "out vec4 oT1;\n"
    "out vec4 oT2;\n"
    "out vec4 oT3;\n" ORV_FOG_FUNCTION
    // Matrices are rows; a position is multiplied by row dot products, a normal by the rows of
    // the inverse weighted by its components.
    "vec4 ffModelView(int m, vec4 v) {\n"
    "  return vec4(dot(ffMV[4 * m], v), dot(ffMV[4 * m + 1], v), dot(ffMV[4 * m + 2], v),\n"
    "              dot(ffMV[4 * m + 3], v));\n"
    "}\n"
    "vec3 ffNormal(int m, vec3 n) {\n"
    "  return (n.x * ffInv[4 * m] + n.y * ffInv[4 * m + 1] + n.z * ffInv[4 * m + 2]).xyz;\n"
    "}\n"
    "vec4 ffComposite(vec4 v) {\n"
    "  return vec4(dot(ffMat[0], v), dot(ffMat[1], v), dot(ffMat[2], v), dot(ffMat[3], v));\n"
    "}\n"
    "vec4 ffTexture(int e, vec4 t) {\n"
    "  return vec4(dot(ffTM[4 * e], t), dot(ffTM[4 * e + 1], t), dot(ffTM[4 * e + 2], t),\n"
    "              dot(ffTM[4 * e + 3], t));\n"
    "}\n"
    "bool ffFromVertex(int sel) { return sel == 1 || sel == 2; }\n"
    "vec3 ffSource(int sel, vec3 fallback) {\n"
    "  return sel == 1 ? v3.rgb : (sel == 2 ? v4.rgb : fallback);\n"
    "}\n"
    "float ffSpotFactor(float s, vec3 f) {\n"
    "  if (s <= 0.0) return 0.0;\n"
    "  if (s >= 1.0) return 1.0;\n"
    "  if (s <= -f.x) return 0.0;\n"
    "  float den = f.y * s + f.z;\n"
    "  if (den == 0.0) return 1.0;\n"
    "  return den > 0.0 ? clamp((s + f.x) / den, 0.0, 1.0) : 0.0;\n"
    "}\n"
    "float ffSpecularPower(float nl, float nh) {\n"
    "  vec3 P = ffM[2].xyz;\n"
    "  if (!(nl > 0.0 && nh > -P.x)) return 0.0;\n"
    "  float den = P.y * nh + P.z;\n"
    "  if (den == 0.0) return 10000.0;\n"
    "  return den > 0.0 ? clamp((nh + P.x) / den, 0.0, 10000.0) : 0.0;\n"
    "}\n"
    "void main() {\n"
    // Skinning: blend up to four model-view matrices.
    "  int skin = clamp(ffI[26], 0, 6);\n"
    "  int nm = skin == 0 ? 0 : (skin + 3) / 2;\n"
    "  int nw = (skin & 1) != 0 ? nm - 1 : nm;\n"
    "  vec4 pe = ffModelView(0, v0);\n"
    "  vec3 ne = ffNormal(0, v2.xyz);\n"
    "  vec4 p = ffComposite(v0);\n"
    "  if (nm > 0) {\n"
    "    pe = vec4(0.0);\n"
    "    ne = vec3(0.0);\n"
    "    float sum = 0.0;\n"
    "    for (int i = 0; i < nm; ++i) {\n"
    "      float weight = i < nw ? v1[i] : 1.0 - sum;\n"
    "      sum += weight;\n"
    "      vec4 q = ffModelView(i, v0);\n"
    "      pe.xyz += weight * q.xyz / (q.w == 0.0 ? 1.0 : q.w);\n"
    "      ne += weight * ffNormal(i, v2.xyz);\n"
    "    }\n"
    "    pe.w = 1.0;\n"
    "    p = ffComposite(pe);\n"
    "  }\n"
    // Screen position: the composite gives guest pixels; w keeps its sign and stays finite.
    "  float w = p.w < 0.0 ? clamp(p.w, -1.84467e19, -5.42101e-20)\n"
    "                      : clamp(p.w, 5.42101e-20, 1.84467e19);\n"
    "  vec3 s = p.xyz / w;\n"
    "  float x = s.x * (2.0 / surfaceSize.x) - 1.0;\n"
    "  float y = s.y * (2.0 / surfaceSize.y) - 1.0;\n"
    "  float z = clipRange.y > clipRange.x\n"
    "                ? (s.z - clipRange.x) * (2.0 / (clipRange.y - clipRange.x)) - 1.0\n"
    "                : s.z;\n"
    "  gl_Position = vec4(x * w, y * w, z * w, w);\n"
    "  vec3 eyeP = pe.xyz / (pe.w == 0.0 ? 1.0 : pe.w);\n"
    "  float normalLength = length(ne);\n"
    "  ne = normalLength > 0.0 ? ne / normalLength : vec3(0.0, 0.0, 1.0);\n"
    // Colours.
    "  oD0 = v3;\n"
    "  oD1 = v4;\n"
    "  if (ffI[0] != 0) {\n"
    "    int emissionSource = ffI[2] & 3;\n"
    "    int ambientSource = (ffI[2] >> 2) & 3;\n"
    "    int diffuseSource = (ffI[2] >> 4) & 3;\n"
    "    int specularSource = (ffI[2] >> 6) & 3;\n"
    "    vec3 emission = ffM[1].rgb;\n"
    "    vec3 col;\n"
    "    if (!ffFromVertex(emissionSource) || !ffFromVertex(ambientSource)) {\n"
    "      col = ffM[0].rgb;\n"
    "      if (ffFromVertex(emissionSource))\n"
    "        col += ffSource(emissionSource, vec3(0.0)) * emission;\n"
    "      else if (ffFromVertex(ambientSource))\n"
    "        col += ffSource(ambientSource, vec3(0.0)) * emission;\n"
    "    } else {\n"
    "      col = ffSource(emissionSource, vec3(0.0)) +\n"
    "            ffSource(ambientSource, vec3(0.0)) * emission;\n"
    "    }\n"
    "    float alpha = diffuseSource == 1 ? v3.a : (diffuseSource == 2 ? v4.a : ffM[1].w);\n"
    "    vec3 eyePosition = ffM[3].xyz / (ffM[3].w == 0.0 ? 1.0 : ffM[3].w);\n"
    "    vec3 vpEye = normalize(eyePosition - eyeP);\n"
    "    bool localEye = (ffI[4] & 0x10000) != 0;\n"
    "    vec3 specularSum = vec3(0.0);\n"
    "    for (int i = 0; i < 8; ++i) {\n"
    "      int mode = (ffI[1] >> (2 * i)) & 3;\n"
    "      if (mode == 0) continue;\n"
    "      int b = 8 * i;\n"
    "      vec3 L;\n"
    "      float nh;\n"
    "      float attenuation = 1.0;\n"
    "      if (mode == 1) {\n"
    "        L = normalize(ffL[b + 3].xyz);\n"
    "        nh = localEye ? dot(ne, normalize(L + vpEye)) : dot(ne, ffL[b + 4].xyz);\n"
    "      } else {\n"
    "        vec3 d = ffL[b + 5].xyz - eyeP;\n"
    "        float dist = length(d);\n"
    "        if (ffL[b + 6].w > 0.0 && dist > ffL[b + 6].w) continue;\n"
    "        L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);\n"
    "        vec3 k = ffL[b + 6].xyz;\n"
    "        attenuation = 1.0 / (k.x + k.y * dist + k.z * dist * dist);\n"
    "        nh = dot(ne, normalize(L + (localEye ? vpEye : vec3(0.0))));\n"
    "        if (mode == 3) {\n"
    "          float spot = dot(ffL[b + 7].xyz, L) + ffL[b + 7].w;\n"
    "          attenuation *= ffSpotFactor(spot, vec3(ffL[b].w, ffL[b + 1].w, ffL[b + 2].w));\n"
    "        }\n"
    "      }\n"
    "      float nl = max(dot(ne, L), 0.0);\n"
    "      nh = max(nh, 0.0);\n"
    "      float pf = ffSpecularPower(nl, nh);\n"
    "      col += ffL[b].rgb * attenuation * ffSource(ambientSource, vec3(1.0));\n"
    "      col += ffL[b + 1].rgb * attenuation * nl * ffSource(diffuseSource, vec3(1.0));\n"
    "      specularSum += ffL[b + 2].rgb * attenuation * pf * ffSource(specularSource, "
    "vec3(1.0));\n"
    "    }\n"
    "    oD0 = vec4(col, alpha);\n"
    "    oD1 = vec4(specularSum, v4.a);\n"
    "    if ((ffI[3] & 1) != 0 && (ffI[4] & 1) == 0) {\n"
    "      oD0.rgb += oD1.rgb;\n"
    "      oD1 = v4;\n"
    "    }\n"
    "  }\n"
    // Texture coordinates: generated components, then the texture matrix.
    "  vec3 r = reflect(normalize(eyeP), ne);\n"
    "  float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));\n"
    "  vec4 sphere = vec4(r.x / m + 0.5, r.y / m + 0.5, 0.0, 1.0);\n"
    "  vec4 stageInput[4] = vec4[4](v9, v10, v11, v12);\n"
    "  vec4 stageOutput[4];\n"
    "  for (int e = 0; e < 4; ++e) {\n"
    "    vec4 t = stageInput[e];\n"
    "    for (int c = 0; c < 4; ++c) {\n"
    "      int mode = ffI[9 + 4 * e + c];\n"
    "      if (mode == 1) t[c] = dot(ffPlane[4 * e + c], pe);\n"
    "      else if (mode == 2) t[c] = dot(ffPlane[4 * e + c], v0);\n"
    "      else if (mode == 3) t[c] = sphere[c];\n"
    "      else if (mode == 4) t[c] = vec4(ne, 1.0)[c];\n"
    "      else if (mode == 5) t[c] = vec4(r, 1.0)[c];\n"
    "    }\n"
    "    stageOutput[e] = ffI[5 + e] != 0 ? ffTexture(e, t) : t;\n"
    "  }\n"
    "  oT0 = stageOutput[0];\n"
    "  oT1 = stageOutput[1];\n"
    "  oT2 = stageOutput[2];\n"
    "  oT3 = stageOutput[3];\n"
    // Fog distance by the generation mode.
    "  int fogGen = ffI[25];\n"
    "  float fogDistance = fogGen == 0 ? v4.a\n"
    "                    : (fogGen == 6 ? v5.x : (fogGen == 1 ? length(eyeP) : abs(eyeP.z)));\n"
    "  oD0 = clamp(oD0, 0.0, 1.0);\n"
    "  oD1 = clamp(oD1, 0.0, 1.0);\n"
    "  oB0 = oD0;\n"
    "  oB1 = oD1;\n"
    "  oFog = vec4(orvFog(fogDistance));\n"
    "  oPts = vec4(1.0);\n"
    "}\n";

#undef ORV_FOG_FUNCTION

// Copied in method order, each group of four floats being one row that the stage dots with the
// position.
void PackComposite(const MethodShadow& s, float out[16]) {
  CopyFloats(s, kMethodCompositeMatrix, 16, out);
}

void PackModelViews(const MethodShadow& s, float out[64]) {
  CopyFloats(s, kMethodModelViewMatrices, 64, out);
}

// The stage weights the rows by the normal's components, which multiplies by the transposed
// inverse and keeps normals perpendicular under uneven scaling. It reads only the first three rows
// of each matrix.
void PackInverseModelViews(const MethodShadow& s, float out[64]) {
  CopyFloats(s, kMethodInverseModelViewMatrices, 64, out);
}

// All four matrices are copied whether enabled or not; the stage checks the enable slot of each
// one.
void PackTextureMatrices(const MethodShadow& s, float out[64]) {
  CopyFloats(s, kMethodTextureMatrices, 64, out);
}

// Plane 4 * stage + coordinate matches the method order, so stage 2's R is vector 10, from 0x08E0.
// Eye linear mode dots it with the eye position, object linear with v0.
void PackTexgenPlanes(const MethodShadow& s, float out[64]) {
  CopyFloats(s, kMethodTexgenPlanes, 64, out);
}

// Each light as eight vectors; the spot falloff rides in the w of the three colours, the range
// in the w of the attenuation.
void PackLights(const MethodShadow& s, float out[256]) {
  // Disabled lights are packed too, and the stage skips them by their two mask bits.
  for (uint32_t light = 0; light < kLights; ++light) {
    const uint32_t base = kMethodLights + kLightStride * light;
    // Eight vectors of four floats make 32 floats per light, so light 2 starts at float 64, which
    // is ffL[16].
    float* v = out + 4 * kVectorsPerLight * light;
    PackVector3(s, base + kLightAmbient, MethodFloat(s, base + kLightSpotFalloff), v);
    PackVector3(s, base + kLightDiffuse, MethodFloat(s, base + kLightSpotFalloff + 4), v + 4);
    PackVector3(s, base + kLightSpecular, MethodFloat(s, base + kLightSpotFalloff + 8), v + 8);
    // The direction goes before the half vector, the reverse of their method order, because the
    // stage reads them as vectors 3 and 4.
    PackVector3(s, base + kLightInfiniteDirection, 0.0f, v + 12);
    // Used only for infinite lights while the local-eye bit is clear; otherwise the stage computes
    // the half vector per vertex.
    PackVector3(s, base + kLightInfiniteHalfVector, 0.0f, v + 16);
    PackVector3(s, base + kLightLocalPosition, 0.0f, v + 20);
    // The attenuation divides by x + y * d + z * d * d, so coefficients 1, 0, 0 leave a light
    // undimmed at every distance.
    PackVector3(s, base + kLightLocalAttenuation, MethodFloat(s, base + kLightLocalRange), v + 24);
    // Takes four floats, unlike the vectors above, since the method's own fourth word belongs in
    // w.
    CopyFloats(s, base + kLightSpotDirection, 4, v + 28);
  }
}

void PackMaterial(const MethodShadow& s, float out[16]) {
  PackVector3(s, kMethodSceneAmbientColor, 0.0f, out);
  // The alpha in w becomes the lit vertex's alpha unless the diffuse selector picks v3 or v4.
  PackVector3(s, kMethodMaterialEmission, MethodFloat(s, kMethodMaterialAlpha), out + 4);
  PackVector3(s, kMethodSpecularParams, 0.0f, out + 8);
  // The stage divides xyz by w and treats a zero w as 1, so w must be carried along.
  CopyFloats(s, kMethodEyePosition, 4, out + 12);
}

void PackFixedFunctionIntegers(const MethodShadow& s, int32_t out[32]) {
  // Clears the whole array first, so the slots without state do not upload leftover values.
  for (uint32_t i = 0; i < kIntegerSlots; ++i) out[i] = 0;
  // Keeps the word's bits as they are, since the stage tests several of these slots as bit fields.
  const auto word = [&s](uint32_t method) { return static_cast<int32_t>(ShadowWord(s, method)); };
  out[kSlotLightingEnable] = word(kMethodLightingEnable);
  out[kSlotLightEnableMask] = word(kMethodLightEnableMask);
  out[kSlotColorMaterial] = word(kMethodColorMaterial);
  out[kSlotSpecularEnable] = word(kMethodSpecularEnable);
  // Bit 16 selects a local eye for the half vector. Bit 0 keeps specular apart; when it is clear
  // and bit 0 of the specular enable is set, lighting adds specular into the main colour and
  // passes v4 as the second.
  out[kSlotLightControl] = word(kMethodLightControl);
  for (uint32_t stage = 0; stage < kTextureStages; ++stage) {
    out[kSlotTextureMatrixEnable + stage] = word(kMethodTextureMatrixEnable + 4 * stage);
    // Each coordinate has its own mode, so one stage can mix generated and supplied components.
    for (uint32_t c = 0; c < 4; ++c)
      out[kSlotTexgen + 4 * stage + c] =
          StageTexgenMode(ShadowWord(s, kMethodTexgenS + kTexgenStageStride * stage + 4 * c));
  }
  out[kSlotFogGenMode] = word(kMethodFogGenMode);
  // Limited while still unsigned: 0xFFFFFFFF becomes 6 here, whereas cast first it would be -1,
  // which the stage's own clamp would turn into 0, meaning no skinning.
  const uint32_t skin = ShadowWord(s, kMethodSkinMode);
  out[kSlotSkinMode] = static_cast<int32_t>(skin > kLargestSkinMode ? kLargestSkinMode : skin);
}

}  // namespace orv
