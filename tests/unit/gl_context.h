// Tests on a real context (Mesa's llvmpipe through EGL here, skipped where there is none): the
// renderer's context and objects are made once a test program, at scale 1, on its first call (a
// suite that needs guest memory watched sets the arena up before).
#pragma once

#include "core/gl/renderer_state.h"

namespace orv_test {

constexpr const char* kNoGlContext = "no OpenGL 4.x context here";

inline bool GlStarted() {
  static const bool started = [] {
    orv::g_gl.config.scale = 1.0f;
    orv::ResetShadowDefaults(&orv::g_gl.shadow);
    return orv::StartRendererHere(nullptr) == 0;
  }();
  return started;
}

}  // namespace orv_test
