/*
 * Logs the state of each draw in one chosen frame and writes the colour target to a PNG at regular
 * draw intervals. The settings come from the ORV_GL_TRACE environment variable, read at the first
 * draw and kept from then on. TraceDraw compares the frame first, so other frames cost little; in
 * the chosen one it logs the registers, adds vertex details for small draws and then decides
 * whether to dump. State is read from the method shadow and g_gl.
 */
#include "core/gl/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gl/renderer_state.h"
#include "core/gl/scale.h"
#include "core/runtime/log.h"

namespace orv {
namespace {

// Marks tracing as off; it is also what a malformed setting yields.
constexpr uint32_t kNoTrace = 0xFFFFFFFFu;
constexpr uint32_t kDefaultStep = 25;
constexpr uint32_t kSmallDraw = 4;  // vertices: the formats and inline words are logged
constexpr uint32_t kInlineWordsShown = 16;
constexpr size_t kInlineTextLimit = 200;

bool g_read = false;
TraceSettings g_trace;

uint32_t Word(const MethodShadow& s, uint32_t method) {
  return ShadowWord(s, method);
}

// One stage's texture: "(off)" when its CONTROL0 does not enable it, its offset and format.
void StageText(const MethodShadow& s, uint32_t stage, char* out, size_t size) {
  // The registers of a stage lie a fixed stride apart, so one offset serves all three.
  const uint32_t base = stage * kTextureStageStride;
  const bool on = (Word(s, kMethodTextureControl0 + base) & kTextureEnableBit) != 0;
  std::snprintf(out, size, "%s0x%08X fmt %08X", on ? "" : "(off)",
                Word(s, kMethodTextureOffset + base), Word(s, kMethodTextureFormat + base));
}

// Words masked with 1 print as on or off; the others are logged raw.
void LogState(const MethodShadow& s, const DrawRecord& r, uint32_t d, uint32_t indices,
              uint32_t vertices) {
  const TargetState& t = g_gl.target;
  char tex0[48], tex1[48];
  StageText(s, 0, tex0, sizeof tex0);
  StageText(s, 1, tex1, sizeof tex1);
  LogLine(
      "%strace f%u d%u: prim %u, %u indices, %u vertices, target 0x%08X %ux%u zeta 0x%08X; "
      "mode %X prog %u; blend %u %X/%X eq %X; alpha %u %X ref %X; z %u %X mask %u; "
      "stencil %u; colors %08X; fog %u %X gen %X; tex0 %s; tex1 %s; comb %08X/%08X",
      kDetailPrefix, g_gl.frame_index, d, r.primitive, indices, vertices, t.color_address, t.width,
      t.height, t.zeta_address, Word(s, 0x1E94), Word(s, 0x1EA0), Word(s, 0x0304) & 1,
      Word(s, 0x0344), Word(s, 0x0348), Word(s, 0x0350), Word(s, 0x0300) & 1, Word(s, 0x033C),
      Word(s, 0x0340), Word(s, 0x030C) & 1, Word(s, 0x0354), Word(s, 0x035C) & 1,
      Word(s, 0x032C) & 1, Word(s, 0x0358), Word(s, 0x02A4) & 1, Word(s, 0x029C), Word(s, 0x02A0),
      tex0, tex1, Word(s, 0x0288), Word(s, 0x1E60));
}

void LogVertices(const MethodShadow& s, const DrawRecord& r, uint32_t d) {
  char words[kInlineTextLimit + 1] = "";
  size_t length = 0;
  for (uint32_t i = 0; i < r.inline_count && i < kInlineWordsShown; ++i) {
    // Each word takes a space and eight digits, so sixteen need 144 characters and fit; the test
    // guards the buffer should the constants change.
    if (length + 9 > kInlineTextLimit) break;
    length += static_cast<size_t>(
        std::snprintf(words + length, sizeof words - length, " %08X", r.inline_words[i]));
  }
  const float* diffuse = s.attributes[3];
  LogLine(
      "%strace f%u d%u: formats %08X %08X %08X %08X; constant diffuse %.2f %.2f %.2f %.2f; "
      "inline:%s",
      kDetailPrefix, g_gl.frame_index, d, Word(s, kMethodVertexDataArrayFormat),
      Word(s, kMethodVertexDataArrayFormat + 4), Word(s, kMethodVertexDataArrayFormat + 12),
      Word(s, kMethodVertexDataArrayFormat + 36), diffuse[0], diffuse[1], diffuse[2], diffuse[3],
      words);
}

void DumpTarget(uint32_t d) {
  const TargetState& t = g_gl.target;
  // A draw without a colour target has nothing to dump and is skipped silently.
  if (!t.color_bound || t.color == nullptr) return;
  char path[300];
  std::snprintf(path, sizeof path, "%s-d%04u.png", g_trace.prefix, d);
  const float scale = g_gl.config.scale;
  if (WriteTexturePng(t.color->texture, ScaledPixels(static_cast<float>(t.color->width), scale),
                      ScaledPixels(static_cast<float>(t.color->height), scale), path) != 0)
    LogLine("%strace: could not write %s", kDetailPrefix, path);
  // Leaves the main framebuffer bound for the draws that follow.
  gl.glBindFramebuffer(GL_FRAMEBUFFER, g_gl.objects.main_fb);
}

}  // namespace

// Expects frame:step:first draw:prefix. "120:50:0:out" traces frame 120 and dumps draws 0, 50, 100
// and so on, the second to out-d0050.png. Nothing is stored in the result until all parts have
// passed, so a bad value leaves tracing off.
TraceSettings ParseTraceSettings(const char* value) {
  TraceSettings t{kNoTrace, kDefaultStep, 0, ""};
  if (value == nullptr) return t;
  uint32_t fields[3];
  const char* at = value;
  for (uint32_t& field : fields) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(at, &end, 10);
    // Rejects a field without digits or without its colon; the prefix after the third colon may
    // hold colons itself.
    if (end == at || *end != ':') return t;
    field = static_cast<uint32_t>(n);
    at = end + 1;
  }
  // An empty prefix is refused, as is one that would not fit with its terminating zero.
  if (*at == 0 || std::strlen(at) >= sizeof t.prefix) return t;
  t.frame = fields[0];
  // A step of 0 becomes 1, because TraceDraw divides by it.
  t.step = fields[1] != 0 ? fields[1] : 1;
  t.first_draw = fields[2];
  std::snprintf(t.prefix, sizeof t.prefix, "%s", at);
  return t;
}

void TraceDraw(const MethodShadow& s, const DrawRecord& record, uint32_t index_count,
               uint32_t vertex_count) {
  if (!g_read) {
    g_trace = ParseTraceSettings(std::getenv("ORV_GL_TRACE"));
    g_read = true;
  }
  if (g_trace.frame == kNoTrace || g_gl.frame_index != g_trace.frame) return;
  const uint32_t d = g_gl.draw_index;
  LogState(s, record, d, index_count, vertex_count);
  if (vertex_count <= kSmallDraw) LogVertices(s, record, d);
  // The first comparison protects the unsigned subtraction: draw 3 with a first draw of 10 would
  // wrap to a huge number. With first draw 10 and step 25, draws 10, 35 and 60 are dumped.
  if (d >= g_trace.first_draw && (d - g_trace.first_draw) % g_trace.step == 0) DumpTarget(d);
}

}  // namespace orv
