#include "core/gl/programs.h"

#include <cstdio>
#include <cstring>

#include "core/gl/apply_state.h"
#include "core/gl/backend.h"
#include "core/gl/block_hash.h"
#include "core/gl/perf.h"
#include "core/gl/psh.h"
#include "core/gl/vsh_ff.h"
#include "core/gl/renderer_state.h"
#include "core/gl/vsh.h"

namespace orv {
namespace {

constexpr uint32_t kMethodTransformExecutionMode = 0x1E94;
constexpr uint32_t kMethodTransformProgramStart = 0x1EA0;
constexpr uint32_t kTransformModeProgram = 2;
constexpr uint64_t kVertexKeySeed = 22099;
constexpr uint64_t kCombinerKeySeed = 20563;
constexpr uint32_t kMethodCombinerFactor0 = 0x0A60, kMethodCombinerFactor1 = 0x0A80;
constexpr uint32_t kMethodBumpMatrix = 0x1B28, kMethodBumpScale = 0x1B38,
                   kMethodBumpOffset = 0x1B3C;
constexpr uint32_t kMethodSpecularFog0 = 0x1E20, kMethodSpecularFog1 = 0x1E24;
constexpr uint32_t kMethodFogColor = 0x02A8, kMethodFogEnable = 0x02A4, kMethodFogMode = 0x029C,
                   kMethodFogGenMode = 0x02A0, kMethodFogParams = 0x09C0;
constexpr uint32_t kMethodClipMin = 0x0394, kMethodClipMax = 0x0398;
constexpr uint32_t kMethodSpecularEnable = 0x03B8, kMethodLightControl = 0x0294;
constexpr size_t kStageTextBytes = 64 * 1024;

constexpr const char* kUniformNames[kUniformSlots] = {
    "c",          "surfaceSize", "clipRange", "ffMat",    "ffMV",     "ffInv",
    "ffTM",       "ffPlane",     "ffL",       "ffM",      "ffI",      "psC0",
    "psC1",       "psFinalC0",   "psFinalC1", "fogColor", "bumpMat",  "bumpScale",
    "bumpOffset", "alphaTest",   "alphaFunc", "alphaRef", "specMode", "texScale",
    "fogCfg",     "fogParam",    "tex0",      "tex1",     "tex2",     "tex3"};

// Used when the combiner state cannot be translated: the diffuse colour as it comes.
constexpr char kFallbackFragmentStage[] =
    "#version 400\nin vec4 oD0;\nout vec4 fragColor;\nvoid main() { fragColor = oD0; }\n";

// The two lines the cache adds before a translated program's last brace: guest row 0 lands in
// texture row 0, and the fog output becomes the fog factor.
constexpr char kProgramEpilogue[] =
    "    gl_Position.y = -gl_Position.y;\n    oFog = vec4(orvFog(oFog.x));\n";

struct MethodRange {
  uint32_t first, last;
};

// The method ranges each uniform group's values come from (second range empty when unused).
constexpr MethodRange kGroupRanges[kUniformGroups][2] = {
    {{0x0680, 0x06BF}, {0, 0}},            // ffMat
    {{0x0480, 0x057F}, {0, 0}},            // ffMV
    {{0x0580, 0x067F}, {0, 0}},            // ffInv
    {{0x06C0, 0x07BF}, {0, 0}},            // ffTM
    {{0x0840, 0x093F}, {0, 0}},            // ffPlane
    {{0x1000, 0x13FF}, {0, 0}},            // ffL
    {{0x03A8, 0x03B7}, {0x09C0, 0x0A5F}},  // ffM
    {{0x0280, 0x043F}, {0, 0}},            // ffI
    {{0x0A60, 0x0A9F}, {0, 0}},            // psC0, psC1
    {{0x1B00, 0x1BFF}, {0, 0}},            // bump uniforms
};

constexpr uint32_t kGroupStateValues = 10;
// The vec4 slots one upload of each group (and of the state values) writes, for the perf counters;
// integers and scalars count as whole vec4s.
constexpr uint32_t kGroupVec4[kUniformGroups + 1] = {4, 16, 16, 16, 16, 64, 4, 8, 16, 6, 10};

struct ProgramCache {
  ProgramEntry entries[kProgramCacheEntries];
  uint32_t used;
  uint32_t last;  // index of the last entry used; valid when used > 0
  ProgramEntry* current;
};
ProgramCache g_cache;
char g_vertex_text[kStageTextBytes];
char g_fragment_text[kPshTextBytes];

uint32_t Word(const MethodShadow& s, uint32_t method) {
  return ShadowWord(s, method);
}

float FloatWord(const MethodShadow& s, uint32_t method) {
  const uint32_t bits = Word(s, method);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A8R8G8B8 as (R, G, B, A) / 255.
void UnpackColor(uint32_t argb, float out[4]) {
  out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

bool StageEnabled(const MethodShadow& s, uint32_t stage) {
  return (Word(s, kMethodTextureControl0 + stage * kTextureStageStride) & kTextureEnableBit) != 0;
}

// False when the program start slot lies past the program memory.
bool VertexKey(const MethodShadow& s, uint64_t* key, uint32_t* start) {
  if ((Word(s, kMethodTransformExecutionMode) & 3) != kTransformModeProgram) {
    g_gl_stats.fixed_transform_draws.fetch_add(1, std::memory_order_relaxed);
    *key = 0;
    return true;
  }
  *start = Word(s, kMethodTransformProgramStart);
  if (*start >= kVshSlots) return false;
  uint32_t end = *start;
  while (end < kVshSlots - 1 && (s.program[end * 4 + 3] & 1) == 0) ++end;
  *key = BlockHash(&s.program[*start * 4], (end - *start + 1) * 16, kVertexKeySeed) | 1;
  return true;
}

void DeleteEntryProgram(ProgramEntry* e) {
  if (g_cache.current == e) g_cache.current = nullptr;
  if (e->program != 0) gl.glDeleteProgram(e->program);
  e->program = 0;
}

ProgramEntry* TakeEntry() {
  ProgramEntry* e;
  if (g_cache.used == kProgramCacheEntries) {
    g_cache.last = g_gl.frame_index % kProgramCacheEntries;
    e = &g_cache.entries[g_cache.last];
    DeleteEntryProgram(e);
  } else {
    g_cache.last = g_cache.used++;
    e = &g_cache.entries[g_cache.last];
    g_gl_stats.programs.store(g_cache.used, std::memory_order_relaxed);
  }
  *e = ProgramEntry();
  return e;
}

// Inserts text at position `at` of the NUL-terminated buffer; false when it would not fit.
bool InsertText(char* buffer, size_t size, size_t at, const char* text) {
  const size_t length = std::strlen(buffer), extra = std::strlen(text);
  if (length + extra + 1 > size || at > length) return false;
  std::memmove(buffer + at + extra, buffer + at, length - at + 1);
  std::memcpy(buffer + at, text, extra);
  return true;
}

// The translated program made a whole stage: the fog block after the first line and the epilogue
// before the last closing brace.
bool CompleteTranslatedStage(char* text, size_t size) {
  const char* first_line_end = std::strchr(text, '\n');
  const char* last_brace = std::strrchr(text, '}');
  if (first_line_end == nullptr || last_brace == nullptr) return false;
  const size_t brace = static_cast<size_t>(last_brace - text);
  if (!InsertText(text, size, brace, kProgramEpilogue)) return false;
  char fog_block[2048];
  std::snprintf(fog_block, sizeof fog_block, "%s\n", kFogFunctionText);
  return InsertText(text, size, static_cast<size_t>(first_line_end - text) + 1, fog_block);
}

// The vertex stage of the entry's state; null after reporting why there is none.
const char* VertexSource(const MethodShadow& s, uint64_t vertex_key, uint32_t start) {
  if (vertex_key == 0) return kFixedFunctionVertexStage;
  static VshProgram program;
  int status = VshDecode(&s.program[start * 4], kVshSlots - start, &program);
  if (status >= 0) status = VshGenerate(program, g_vertex_text, sizeof g_vertex_text);
  if (status >= 0 && !CompleteTranslatedStage(g_vertex_text, sizeof g_vertex_text))
    status = kVshTextOverflow;
  if (status >= 0) return g_vertex_text;
  ReportRendererError("vertex program in slot %u not translatable (%s)", start,
                      VshErrorText(status));
  return nullptr;
}

// The combiner stage of the state, or the fallback stage when it cannot be translated.
const char* FragmentSource(const MethodShadow& s) {
  const CombinerRecord record = BuildCombinerRecord(s);
  if (PshGenerate(record, g_fragment_text, sizeof g_fragment_text) < 0)
    return kFallbackFragmentStage;
  return g_fragment_text;
}

GLint Location(GLuint program, const char* name) {
  return gl.glGetUniformLocation(program, name);
}

// How many elements of "c" sit at consecutive locations from its own: found by bisection over
// the element names, and trusted only when the last and the middle element agree.
uint32_t ConstantArrayLength(GLuint program, GLint base) {
  if (base < 0) return 0;
  char name[16];
  auto element = [&](uint32_t i) {
    std::snprintf(name, sizeof name, "c[%u]", i);
    return Location(program, name);
  };
  uint32_t low = 0, high = kVshConstants;
  while (low < high) {
    const uint32_t mid = (low + high + 1) / 2;
    if (element(mid - 1) >= 0) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  const uint32_t n = low;
  if (n == 0) return 0;
  if (element(n - 1) != base + static_cast<GLint>(n - 1)) return 0;
  if (element(n / 2) != base + static_cast<GLint>(n / 2)) return 0;
  return n;
}

uint32_t GroupMask(const GLint* l) {
  const UniformSlot group_uniform[8] = {kUniformFfMat,   kUniformFfMV, kUniformFfInv, kUniformFfTM,
                                        kUniformFfPlane, kUniformFfL,  kUniformFfM,   kUniformFfI};
  uint32_t mask = 0;
  for (uint32_t g = 0; g < 8; ++g)
    if (l[group_uniform[g]] >= 0) mask |= 1u << g;
  if (l[kUniformPsC0] >= 0 || l[kUniformPsC1] >= 0) mask |= 1u << 8;
  if (l[kUniformBumpMat] >= 0 || l[kUniformBumpScale] >= 0 || l[kUniformBumpOffset] >= 0)
    mask |= 1u << 9;
  return mask;
}

void UseEntry(ProgramEntry* e) {
  gl.glUseProgram(e->program);
  g_cache.current = e;
}

void LocateUniforms(ProgramEntry* e) {
  for (uint32_t i = 0; i < kUniformSlots; ++i)
    e->locations[i] = Location(e->program, kUniformNames[i]);
  e->group_mask = GroupMask(e->locations);
  e->constant_count = ConstantArrayLength(e->program, e->locations[kUniformC]);
  UseEntry(e);
  for (uint32_t stage = 0; stage < kTextureStages; ++stage)
    if (e->locations[kUniformTex0 + stage] >= 0)
      gl.glUniform1i(e->locations[kUniformTex0 + stage], static_cast<GLint>(stage));
}

void BuildEntry(ProgramEntry* e, const MethodShadow& s, uint32_t start) {
  const char* vertex = VertexSource(s, e->vertex_key, start);
  if (vertex == nullptr) {
    g_gl_stats.program_errors.fetch_add(1, std::memory_order_relaxed);
    e->failed = true;
    return;
  }
  const char* fragment = FragmentSource(s);
  char message[1024] = "";
  if (BuildProgram(vertex, fragment, message, sizeof message, &e->program) != kBackendOk) {
    g_gl_stats.program_errors.fetch_add(1, std::memory_order_relaxed);
    e->failed = true;
    e->program = 0;
    ReportRendererError("shader rejected by the driver: %.200s", message);
    return;
  }
  LocateUniforms(e);
}

uint64_t GroupStamp(const MethodShadow& s, uint32_t group) {
  uint64_t stamp = 0;
  for (const MethodRange& r : kGroupRanges[group]) {
    if (r.last == 0) continue;
    for (uint32_t block = r.first / 64; block <= r.last / 64; ++block)
      if (s.method_stamps[block] > stamp) stamp = s.method_stamps[block];
  }
  return stamp;
}

void UploadConstants(ProgramEntry* e, const MethodShadow& s) {
  const GLint base = e->locations[kUniformC];
  const float* constants = reinterpret_cast<const float*>(s.constants);
  auto changed = [&](uint32_t i) { return s.constant_stamps[i] >= e->constant_stamp; };
  const uint32_t n = e->constant_count;
  if (n == 0) {
    for (uint32_t i = 0; i < kVshConstants; ++i) {
      if (changed(i)) {
        gl.glUniform4fv(base, kVshConstants, constants);
        CountPerFrame(kCountUniformUpdates);
        CountPerFrame(kCountUniformVec4, kVshConstants);
        break;
      }
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      if (!changed(i)) continue;
      uint32_t j = i;
      for (uint32_t k = i + 1; k < n && k <= j + 4; ++k)
        if (changed(k)) j = k;
      gl.glUniform4fv(base + static_cast<GLint>(i), static_cast<GLsizei>(j - i + 1),
                      constants + i * 4);
      CountPerFrame(kCountUniformUpdates);
      CountPerFrame(kCountUniformVec4, j - i + 1);
      i = j;
    }
  }
  e->constant_stamp = s.change_counter + 1;
}

struct StateValues {
  uint32_t target_width, target_height, clip_min, clip_max, specular_fog0, specular_fog1, fog_color;
  uint32_t alpha_test, alpha_func;
  float alpha_ref;
  uint32_t fog_enable, fog_mode, fog_gen_mode, fog_param0, fog_param1;
  float texture_scale[kTextureStages][2];
  uint32_t specular_enable, light_control;
};

StateValues GatherStateValues(const MethodShadow& s, const DrawValues& v) {
  const TranslatedState& t = CurrentTranslatedState();
  StateValues sv;
  std::memset(&sv, 0, sizeof sv);
  sv.target_width = v.target_width;
  sv.target_height = v.target_height;
  sv.clip_min = Word(s, kMethodClipMin);
  sv.clip_max = Word(s, kMethodClipMax);
  sv.specular_fog0 = Word(s, kMethodSpecularFog0);
  sv.specular_fog1 = Word(s, kMethodSpecularFog1);
  sv.fog_color = Word(s, kMethodFogColor);
  sv.alpha_test = t.alpha_test ? 1 : 0;
  sv.alpha_func = t.alpha_func;
  sv.alpha_ref = t.alpha_ref;
  sv.fog_enable = Word(s, kMethodFogEnable);
  sv.fog_mode = Word(s, kMethodFogMode);
  sv.fog_gen_mode = Word(s, kMethodFogGenMode);
  sv.fog_param0 = Word(s, kMethodFogParams);
  sv.fog_param1 = Word(s, kMethodFogParams + 4);
  std::memcpy(sv.texture_scale, v.texture_scale, sizeof sv.texture_scale);
  sv.specular_enable = Word(s, kMethodSpecularEnable);
  sv.light_control = Word(s, kMethodLightControl);
  return sv;
}

float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void UploadStateValues(const ProgramEntry* e, const StateValues& sv) {
  const GLint* l = e->locations;
  const float surface[2] = {static_cast<float>(sv.target_width),
                            static_cast<float>(sv.target_height)};
  const float clip[2] = {AsFloat(sv.clip_min), AsFloat(sv.clip_max)};
  float final0[4], final1[4], fog_color[4];
  UnpackColor(sv.specular_fog0, final0);
  UnpackColor(sv.specular_fog1, final1);
  // The fog colour word is R in its low byte.
  for (uint32_t i = 0; i < 4; ++i)
    fog_color[i] = static_cast<float>((sv.fog_color >> (8 * i)) & 0xFF) / 255.0f;
  const GLint spec_mode = static_cast<GLint>((sv.specular_enable & 1) +
                                             2 * ((sv.light_control & (1u << 17)) == 0 ? 1 : 0));
  const float fog_param[2] = {AsFloat(sv.fog_param0), AsFloat(sv.fog_param1)};
  if (l[kUniformSurfaceSize] >= 0) gl.glUniform2fv(l[kUniformSurfaceSize], 1, surface);
  if (l[kUniformClipRange] >= 0) gl.glUniform2fv(l[kUniformClipRange], 1, clip);
  if (l[kUniformPsFinalC0] >= 0) gl.glUniform4fv(l[kUniformPsFinalC0], 1, final0);
  if (l[kUniformPsFinalC1] >= 0) gl.glUniform4fv(l[kUniformPsFinalC1], 1, final1);
  if (l[kUniformFogColor] >= 0) gl.glUniform4fv(l[kUniformFogColor], 1, fog_color);
  if (l[kUniformAlphaTest] >= 0)
    gl.glUniform1i(l[kUniformAlphaTest], static_cast<GLint>(sv.alpha_test));
  if (l[kUniformSpecMode] >= 0) gl.glUniform1i(l[kUniformSpecMode], spec_mode);
  if (l[kUniformAlphaFunc] >= 0)
    gl.glUniform1i(l[kUniformAlphaFunc], static_cast<GLint>(sv.alpha_func));
  if (l[kUniformAlphaRef] >= 0) gl.glUniform1fv(l[kUniformAlphaRef], 1, &sv.alpha_ref);
  if (l[kUniformTexScale] >= 0)
    gl.glUniform2fv(l[kUniformTexScale], kTextureStages, &sv.texture_scale[0][0]);
  if (l[kUniformFogCfg] >= 0)
    gl.glUniform3i(l[kUniformFogCfg], static_cast<GLint>(sv.fog_enable & 1),
                   static_cast<GLint>(sv.fog_mode), static_cast<GLint>(sv.fog_gen_mode));
  if (l[kUniformFogParam] >= 0) gl.glUniform2fv(l[kUniformFogParam], 1, fog_param);
}

void UploadCombinerFactors(const ProgramEntry* e, const MethodShadow& s) {
  float factors[2][8][4];
  for (uint32_t i = 0; i < 8; ++i) {
    UnpackColor(Word(s, kMethodCombinerFactor0 + 4 * i), factors[0][i]);
    UnpackColor(Word(s, kMethodCombinerFactor1 + 4 * i), factors[1][i]);
  }
  if (e->locations[kUniformPsC0] >= 0)
    gl.glUniform4fv(e->locations[kUniformPsC0], 8, &factors[0][0][0]);
  if (e->locations[kUniformPsC1] >= 0)
    gl.glUniform4fv(e->locations[kUniformPsC1], 8, &factors[1][0][0]);
}

void UploadBumpValues(const ProgramEntry* e, const MethodShadow& s) {
  float matrices[kTextureStages][4], scales[kTextureStages], offsets[kTextureStages];
  for (uint32_t stage = 0; stage < kTextureStages; ++stage) {
    const uint32_t base = stage * kTextureStageStride;
    for (uint32_t i = 0; i < 4; ++i)
      matrices[stage][i] = FloatWord(s, kMethodBumpMatrix + base + 4 * i);
    scales[stage] = FloatWord(s, kMethodBumpScale + base);
    offsets[stage] = FloatWord(s, kMethodBumpOffset + base);
  }
  const GLint* l = e->locations;
  if (l[kUniformBumpMat] >= 0)
    gl.glUniformMatrix2fv(l[kUniformBumpMat], kTextureStages, GL_FALSE, &matrices[0][0]);
  if (l[kUniformBumpScale] >= 0) gl.glUniform1fv(l[kUniformBumpScale], kTextureStages, scales);
  if (l[kUniformBumpOffset] >= 0) gl.glUniform1fv(l[kUniformBumpOffset], kTextureStages, offsets);
}

void UploadFixedFunctionGroup(const ProgramEntry* e, const MethodShadow& s, uint32_t group) {
  static float values[256];
  static int32_t integers[32];
  const GLint* l = e->locations;
  switch (group) {
    case 0:
      PackComposite(s, values);
      gl.glUniform4fv(l[kUniformFfMat], 4, values);
      break;
    case 1:
      PackModelViews(s, values);
      gl.glUniform4fv(l[kUniformFfMV], 16, values);
      break;
    case 2:
      PackInverseModelViews(s, values);
      gl.glUniform4fv(l[kUniformFfInv], 16, values);
      break;
    case 3:
      PackTextureMatrices(s, values);
      gl.glUniform4fv(l[kUniformFfTM], 16, values);
      break;
    case 4:
      PackTexgenPlanes(s, values);
      gl.glUniform4fv(l[kUniformFfPlane], 16, values);
      break;
    case 5:
      PackLights(s, values);
      gl.glUniform4fv(l[kUniformFfL], 64, values);
      break;
    case 6:
      PackMaterial(s, values);
      gl.glUniform4fv(l[kUniformFfM], 4, values);
      break;
    case 7:
      PackFixedFunctionIntegers(s, integers);
      gl.glUniform1iv(l[kUniformFfI], 32, integers);
      break;
    default:
      break;
  }
}

}  // namespace

CombinerRecord BuildCombinerRecord(const MethodShadow& s) {
  CombinerRecord r;
  uint32_t n = 0;
  r.words[n++] = Word(s, 0x1E60);                                           // combiner control
  for (uint32_t i = 0; i < 8; ++i) r.words[n++] = Word(s, 0x0AC0 + 4 * i);  // colour inputs
  for (uint32_t i = 0; i < 8; ++i) r.words[n++] = Word(s, 0x1E40 + 4 * i);  // colour outputs
  for (uint32_t i = 0; i < 8; ++i) r.words[n++] = Word(s, 0x0260 + 4 * i);  // alpha inputs
  for (uint32_t i = 0; i < 8; ++i) r.words[n++] = Word(s, 0x0AA0 + 4 * i);  // alpha outputs
  r.words[n++] = Word(s, 0x0288);                                           // final combiner 0
  r.words[n++] = Word(s, 0x028C);                                           // final combiner 1
  uint32_t stage_program = Word(s, 0x1E70);
  uint32_t flags = 0;
  for (uint32_t stage = 0; stage < kTextureStages; ++stage) {
    if (!StageEnabled(s, stage)) {
      stage_program &= ~(0x1Fu << (5 * stage));
      continue;
    }
    const uint32_t format =
        (Word(s, kMethodTextureFormat + stage * kTextureStageStride) >> 8) & 0xFF;
    if (format >= 0x2A && format <= 0x31) {
      flags |= 1u << stage;
      if (format == 0x2A || format == 0x2B || format == 0x2E || format == 0x2F)
        flags |= 1u << (stage + 4);
    }
  }
  flags |= (Word(s, 0x1E6C) & 7) << 8;  // shadow depth function
  r.words[n++] = stage_program;
  r.words[n++] = Word(s, 0x1E78);  // other-stage input
  r.words[n++] = Word(s, 0x17F8);  // clip-plane mode
  r.words[n++] = Word(s, 0x1E74);  // dot RGB mapping
  r.words[n++] = flags;
  return r;
}

ProgramEntry* FindProgram(const MethodShadow& s) {
  uint64_t vertex_key = 0;
  uint32_t start = 0;
  if (!VertexKey(s, &vertex_key, &start)) return nullptr;
  const CombinerRecord record = BuildCombinerRecord(s);
  const uint64_t combiner_key = BlockHash(record.words, sizeof record.words, kCombinerKeySeed);
  auto matches = [&](const ProgramEntry& e) {
    return e.vertex_key == vertex_key && e.combiner_key == combiner_key;
  };
  if (g_cache.used > 0 && matches(g_cache.entries[g_cache.last])) {
    ProgramEntry* e = &g_cache.entries[g_cache.last];
    return e->failed ? nullptr : e;
  }
  for (uint32_t i = 0; i < g_cache.used; ++i) {
    if (!matches(g_cache.entries[i])) continue;
    g_cache.last = i;
    return g_cache.entries[i].failed ? nullptr : &g_cache.entries[i];
  }
  ProgramEntry* e = TakeEntry();
  e->vertex_key = vertex_key;
  e->combiner_key = combiner_key;
  BuildEntry(e, s, start);
  return e->failed ? nullptr : e;
}

void UploadUniforms(ProgramEntry* e, const MethodShadow& s, const DrawValues& values) {
  if (g_cache.current != e) UseEntry(e);
  if (e->locations[kUniformC] >= 0) UploadConstants(e, s);
  uint32_t dirty = 0;
  for (uint32_t group = 0; group < kUniformGroups; ++group) {
    if ((e->group_mask & (1u << group)) == 0) continue;
    const uint64_t stamp = GroupStamp(s, group) + 1;
    if (stamp == e->group_stamps[group]) continue;
    e->group_stamps[group] = stamp;
    dirty |= 1u << group;
  }
  const StateValues state_values = GatherStateValues(s, values);
  const uint64_t state_hash = BlockHash(&state_values, sizeof state_values, 0) | 1;
  if (state_hash != e->state_hash) {
    e->state_hash = state_hash;
    dirty |= 1u << kGroupStateValues;
  }
  if (dirty == 0) return;
  for (uint32_t group = 0; group <= kGroupStateValues; ++group) {
    if ((dirty & (1u << group)) == 0) continue;
    CountPerFrame(kCountUniformUpdates);
    CountPerFrame(kCountUniformVec4, kGroupVec4[group]);
  }
  if (dirty & (1u << kGroupStateValues)) UploadStateValues(e, state_values);
  for (uint32_t group = 0; group < 8; ++group)
    if (dirty & (1u << group)) UploadFixedFunctionGroup(e, s, group);
  if (dirty & (1u << 8)) UploadCombinerFactors(e, s);
  if (dirty & (1u << 9)) UploadBumpValues(e, s);
}

void ForgetCurrentProgram() {
  g_cache.current = nullptr;
}

}  // namespace orv
