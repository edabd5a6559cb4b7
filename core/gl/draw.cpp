#include "core/gl/draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/gl/apply_state.h"
#include "core/gl/perf.h"
#include "core/gl/programs.h"
#include "core/gl/renderer_state.h"
#include "core/gl/textures.h"
#include "core/gl/trace.h"
#include "core/gl/vertex_stream.h"

namespace orv {
namespace {

constexpr uint32_t kMethodColorMask = 0x0358;
constexpr uint32_t kMethodDepthTestEnable = 0x030C, kMethodStencilTestEnable = 0x032C;
constexpr uint32_t kMethodVertexFormat = 0x1760;
constexpr uint32_t kPrimitiveQuads = 8;
constexpr uint32_t kIndexSpanLimit = 0x400000;

// SET_BEGIN_END values 1..10 as GL primitives (quads arrive here already split into triangles).
constexpr GLenum kGlPrimitive[11] = {0,
                                     GL_POINTS,
                                     GL_LINES,
                                     GL_LINE_LOOP,
                                     GL_LINE_STRIP,
                                     GL_TRIANGLES,
                                     GL_TRIANGLE_STRIP,
                                     GL_TRIANGLE_FAN,
                                     GL_TRIANGLES,
                                     GL_TRIANGLE_STRIP,
                                     GL_TRIANGLE_FAN};

// A list of 32-bit words grown on demand and kept for the run.
struct Scratch {
  uint32_t* words = nullptr;
  size_t capacity = 0;
  bool Reserve(size_t count) {
    if (count <= capacity) return true;
    const size_t grown = std::max(count, capacity + capacity / 2);
    void* p = std::realloc(words, grown * sizeof(uint32_t));
    if (p == nullptr) return false;
    words = static_cast<uint32_t*>(p);
    capacity = grown;
    return true;
  }
};
Scratch g_indices, g_compaction;

// The indices of one draw as the GL draw takes them, and what the vertex gather reads.
struct PreparedIndices {
  uint32_t count;
  uint32_t first;              // the smallest original index (0 for inline words)
  uint32_t gather;             // vertices to gather
  uint32_t range;              // largest - smallest + 1
  const uint32_t* compaction;  // sorted unique indices (minus first), or null
};

// 32-bit words one vertex takes in an inline array, over the attributes whose format is on.
uint32_t InlineWordsPerVertex(const MethodShadow& s) {
  uint32_t words = 0;
  for (uint32_t a = 0; a < kShadowAttributes; ++a) {
    const uint32_t format = ShadowWord(s, kMethodVertexFormat + 4 * a);
    words += InlineWordsOfFormat(format);
  }
  return words;
}

bool IndexInlineVertices(const MethodShadow& s, const DrawRecord& r, PreparedIndices* out) {
  const uint32_t per_vertex = InlineWordsPerVertex(s);
  if (per_vertex == 0) return false;
  const uint32_t count = r.inline_count / per_vertex;
  if (count == 0 || !g_indices.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) g_indices.words[i] = i;
  *out = PreparedIndices{count, 0, count, count, nullptr};
  return true;
}

// Every index replaced by its position in the sorted list of the distinct indices, so that only
// the vertices used are gathered.
bool Compact(PreparedIndices* p) {
  if (!g_compaction.Reserve(p->count)) return false;
  uint32_t* unique = g_compaction.words;
  std::memcpy(unique, g_indices.words, p->count * sizeof(uint32_t));
  std::sort(unique, unique + p->count);
  const uint32_t distinct = static_cast<uint32_t>(std::unique(unique, unique + p->count) - unique);
  for (uint32_t i = 0; i < p->count; ++i)
    g_indices.words[i] = static_cast<uint32_t>(
        std::lower_bound(unique, unique + distinct, g_indices.words[i]) - unique);
  p->gather = distinct;
  p->compaction = unique;
  return true;
}

bool IndexList(const DrawRecord& r, PreparedIndices* out) {
  const uint32_t count = r.index_count;
  if (count == 0 || !g_indices.Reserve(count)) return false;
  std::memcpy(g_indices.words, r.indices, count * sizeof(uint32_t));
  const auto bounds = std::minmax_element(g_indices.words, g_indices.words + count);
  const uint32_t low = *bounds.first, high = *bounds.second;
  if (high - low >= kIndexSpanLimit) return false;
  for (uint32_t i = 0; i < count; ++i) g_indices.words[i] -= low;
  const uint32_t range = high - low + 1;
  *out = PreparedIndices{count, low, range, range, nullptr};
  if (range > 2 * static_cast<uint64_t>(count) + 64) return Compact(out);
  return true;
}

// Quads become two triangles each (a, b, c, a, c, d); an incomplete last quad is dropped.
bool SplitQuads(PreparedIndices* p) {
  const uint32_t quads = p->count / 4;
  if (quads == 0 || !g_indices.Reserve(static_cast<size_t>(quads) * 6)) return false;
  uint32_t* w = g_indices.words;
  // From the back, so that no quad is overwritten before it is read.
  for (uint32_t q = quads; q-- > 0;) {
    const uint32_t a = w[4 * q], b = w[4 * q + 1], c = w[4 * q + 2], d = w[4 * q + 3];
    uint32_t* t = w + 6 * q;
    t[0] = a, t[1] = b, t[2] = c, t[3] = a, t[4] = c, t[5] = d;
  }
  p->count = quads * 6;
  return true;
}

bool PrepareIndices(const MethodShadow& s, const DrawRecord& r, PreparedIndices* p) {
  const bool ok = r.inline_count != 0 ? IndexInlineVertices(s, r, p) : IndexList(r, p);
  if (!ok) return false;
  return r.primitive != kPrimitiveQuads || SplitQuads(p);
}

void IssueDraw(uint32_t primitive, const PreparedIndices& p) {
  const GlObjects& o = g_gl.objects;
  const uint32_t bytes = p.count * 4;
  uint32_t offset = 0;
  if (RingAllocate(bytes, &offset)) {
    std::memcpy(RingMemory() + offset, g_indices.words, bytes);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.ring);
  } else {
    offset = 0;
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.index_buffer);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, bytes, g_indices.words, GL_STREAM_DRAW);
  }
  gl.glDrawElements(kGlPrimitive[primitive], static_cast<GLsizei>(p.count), GL_UNSIGNED_INT,
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
  CreatePendingFences();
  MarkRendered();
  gl.glBindVertexArray(0);
}

// Every step of the draw; false when it stopped before the draw call.
bool DrawSteps(const DrawRecord& r) {
  const MethodShadow& s = g_gl.shadow;
  StepClock clock;
  if (r.primitive < 1 || r.primitive > 10) return false;
  const bool color_wanted = ShadowWord(s, kMethodColorMask) != 0;
  const bool zeta_wanted = (ShadowWord(s, kMethodDepthTestEnable) & 1) != 0 ||
                           (ShadowWord(s, kMethodStencilTestEnable) & 1) != 0;
  const bool targets = BindTargets(color_wanted, zeta_wanted);
  clock.Step(kSlotTarget);
  if (!targets) return false;
  PreparedIndices indices;
  const bool indexed = PrepareIndices(s, r, &indices);
  clock.Step(kSlotIndices);
  if (!indexed) return false;
  ProgramEntry* program = FindProgram(s);
  clock.Step(kSlotProgram);
  if (program == nullptr) return false;
  ApplyState();
  clock.Step(kSlotState);
  DrawValues values;
  values.target_width = g_gl.target.width;
  values.target_height = g_gl.target.height;
  BindStageTextures(s, values.texture_scale);
  clock.Step(kSlotTextures);
  UploadUniforms(program, s, values);
  clock.Step(kSlotUniforms);
  const bool streamed =
      StreamVertices(s, r, indices.first, indices.gather, indices.compaction, indices.range);
  clock.Split(kSlotVertices, kSlotGather, TakeGatherTicks());
  if (!streamed) return false;
  IssueDraw(r.primitive, indices);
  clock.Step(kSlotDraw);
  CountPerFrame(kCountDraws);
  TraceDraw(s, r, indices.count, indices.range);
  return true;
}

}  // namespace

void DrawPrimitive(const DrawRecord& record) {
  g_gl_stats.draws.fetch_add(1, std::memory_order_relaxed);
  if (!DrawSteps(record)) g_gl_stats.not_drawn.fetch_add(1, std::memory_order_relaxed);
  ++g_gl.draw_index;
}

}  // namespace orv
