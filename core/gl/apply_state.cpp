// Applying the translated fixed-function state before a draw, only when its key changed.
#include "core/gl/apply_state.h"

#include <cstring>

#include "core/gl/backend.h"
#include "core/gl/perf.h"
#include "core/gl/renderer_state.h"
#include "core/gl/scale.h"

namespace orv {
namespace {

// The key last asked for and the state last sent to GL. After a fallback they do not correspond:
// key is still the untranslatable one, while state holds the defaults.
struct StateCache {
  StateKey key;
  TranslatedState state;
};
StateCache g_cache;

void Toggle(GLenum capability, bool on) {
  if (on)
    gl.glEnable(capability);
  else
    gl.glDisable(capability);
}

// Values are set even for a disabled capability, so what GL holds afterwards depends on s alone
// and not on earlier draws. The depth, stencil and colour masks also limit glClear, so code that
// changes them elsewhere must clear state_valid, or the next draw with an equal key keeps the
// changed masks.
void ApplyTranslated(const TranslatedState& s) {
  Toggle(GL_BLEND, s.blend);
  gl.glBlendFunc(s.blend_source, s.blend_destination);
  gl.glBlendEquation(s.blend_equation);
  gl.glBlendColor(s.blend_color[0], s.blend_color[1], s.blend_color[2], s.blend_color[3]);
  Toggle(GL_DEPTH_TEST, s.depth_test);
  gl.glDepthFunc(s.depth_func);
  gl.glDepthMask(s.depth_mask ? GL_TRUE : GL_FALSE);
  Toggle(GL_CULL_FACE, s.cull);
  gl.glCullFace(s.cull_face);
  gl.glFrontFace(s.front_face);
  Toggle(GL_STENCIL_TEST, s.stencil);
  gl.glStencilFunc(s.stencil_func, static_cast<GLint>(s.stencil_ref), s.stencil_func_mask);
  gl.glStencilMask(s.stencil_write_mask);
  gl.glStencilOp(s.stencil_fail, s.stencil_depth_fail, s.stencil_pass);
  Toggle(GL_POLYGON_OFFSET_FILL, s.polygon_offset);
  if (s.polygon_offset)
    gl.glPolygonOffset(s.offset_factor, s.offset_units);
  else
    gl.glPolygonOffset(0.0f, 0.0f);
  gl.glColorMask(s.color_mask[0], s.color_mask[1], s.color_mask[2], s.color_mask[3]);
}

// The GL scissor in guest orientation (surfaces are stored top row first), at the scale.
void ApplyScissor(const StateKey& key) {
  // Each word packs the start in its low 16 bits and the extent in its high 16: 0x02800010 starts
  // at 16, is 640 long and ends at 656. A zero extent on either axis selects the whole target.
  const uint32_t h = key.words[kKeyClipHorizontal], v = key.words[kKeyClipVertical];
  const float scale = g_gl.config.scale;
  gl.glEnable(GL_SCISSOR_TEST);
  if (h < 0x10000 || v < 0x10000) {
    gl.glScissor(0, 0, ScaledPixels(static_cast<float>(key.words[kKeyTargetWidth]), scale),
                 ScaledPixels(static_cast<float>(key.words[kKeyTargetHeight]), scale));
    return;
  }
  const uint32_t x0 = h & 0xFFFF, y0 = v & 0xFFFF;
  const int x = ScaledPixels(static_cast<float>(x0), scale);
  const int y = ScaledPixels(static_cast<float>(y0), scale);
  // Each edge is scaled before subtracting, so rectangles that share an edge in guest pixels still
  // share it once scaled to whole pixels.
  gl.glScissor(x, y, ScaledPixels(static_cast<float>(x0 + (h >> 16)), scale) - x,
               ScaledPixels(static_cast<float>(y0 + (v >> 16)), scale) - y);
}

}  // namespace

const TranslatedState& CurrentTranslatedState() {
  return g_cache.state;
}

void ApplyState() {
  const TargetState& t = g_gl.target;
  const StateKey key = BuildStateKey(g_gl.shadow, t.zeta_bound, t.width, t.height);
  if (g_gl.state_valid && std::memcmp(&key, &g_cache.key, sizeof key) == 0) return;
  TranslatedState state;
  StateKey applied = key;
  int status = TranslateState(key, &state);
  if (status != kStateOk) {
    g_gl_stats.state_errors.fetch_add(1, std::memory_order_relaxed);
    ReportRendererError("NV097 state not translatable (%s): blend %X/%X eq %X depth %X",
                        StateStatusText(status), key.words[kKeyBlendSource],
                        key.words[kKeyBlendDestination], key.words[kKeyBlendEquation],
                        key.words[kKeyDepthFunc]);
    // The fallback key gets the real target size because ApplyScissor reads its rectangle from
    // this key.
    applied = DefaultStateKey(t.width, t.height);
    TranslateState(applied, &state);
  }
  ApplyTranslated(state);
  CountPerFrame(kCountStateChanges);
  if (DrainGlErrors() != 0) {
    g_gl_stats.state_errors.fetch_add(1, std::memory_order_relaxed);
    ReportRendererError("NV097 state: %s", StateStatusText(kStateGlError));
  }
  ApplyScissor(applied);
  // Storing the requested key rather than the applied one means an untranslatable state is
  // reported once, not again on each draw that repeats it.
  g_cache.key = key;
  g_cache.state = state;
  g_gl.state_valid = true;
}

}  // namespace orv
