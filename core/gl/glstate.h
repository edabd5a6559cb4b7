// glstate: the fixed-function part of the NV097 state (blending, depth, stencil, culling, colour
// mask, scissor, polygon offset, and the alpha-test and fog values the shaders use) as OpenGL
// state. Translation is plain data in, plain data out; applying it makes the GL calls.
#pragma once

#include <cstdint>

#include "core/gl/shadow.h"

namespace orv {

constexpr int kStateOk = 0;
constexpr int kStateInvalid = -1;
constexpr int kStateUnknownBlend = -2;
constexpr int kStateUnknownComparison = -3;
constexpr int kStateUnknownCull = -4;
constexpr int kStateUnknownStencilOp = -5;
constexpr int kStateUnknownFog = -6;
constexpr int kStateGlError = -7;
const char* StateStatusText(int status);

constexpr uint32_t kStateKeyWords = 39;
// Word positions in the key that the error line and the defaults name.
enum StateKeyWord : uint32_t {
  kKeyBlendEnable,
  kKeyBlendSource,
  kKeyBlendDestination,
  kKeyBlendColor,
  kKeyBlendEquation,
  kKeyDepthTest,
  kKeyDepthFunc,
  kKeyDepthMask,
  kKeyCullEnable,
  kKeyCullFace,
  kKeyFrontFace,
  kKeyStencilTest,
  kKeyStencilWriteMask,
  kKeyStencilFunc,
  kKeyStencilRef,
  kKeyStencilFuncMask,
  kKeyStencilFail,
  kKeyStencilDepthFail,
  kKeyStencilPass,
  kKeyAlphaTest,
  kKeyAlphaFunc,
  kKeyAlphaRef,
  kKeyColorMask,
  kKeyClipHorizontal,
  kKeyClipVertical,
  kKeyFogEnable,
  kKeyFogMode,
  kKeyFogGenMode,
  kKeyFogColor,
  kKeyFogParam0,
  kKeyFogParam1,
  kKeyFogParam2,
  kKeyPolyOffsetFill,
  kKeyPolyOffsetFactor,
  kKeyPolyOffsetBias,
  kKeyClipMin,
  kKeyClipMax,
  kKeyTargetWidth,
  kKeyTargetHeight
};

struct StateKey {
  uint32_t words[kStateKeyWords];
};

struct TranslatedState {
  bool blend;
  uint32_t blend_source, blend_destination, blend_equation;
  bool signed_equation;
  float blend_color[4];
  bool depth_test;
  uint32_t depth_func;
  bool depth_mask;
  bool cull;
  uint32_t cull_face, front_face;
  bool stencil;
  uint32_t stencil_func, stencil_ref, stencil_func_mask, stencil_write_mask;
  uint32_t stencil_fail, stencil_depth_fail, stencil_pass;
  bool color_mask[4];
  int32_t scissor[4];  // x, y, width, height in guest pixels, GL orientation
  bool alpha_test;
  uint32_t alpha_func;
  float alpha_ref;
  bool fog;
  uint32_t fog_mode;
  float fog_color[4];
  float fog_params[3];
  bool polygon_offset;
  float offset_factor, offset_units;
};

// The key from the shadow and the current target (depth and stencil forced off without zeta).
StateKey BuildStateKey(const MethodShadow& shadow, bool zeta_bound, uint32_t target_width,
                       uint32_t target_height);
// The key of the defaults, for a state that cannot be translated.
StateKey DefaultStateKey(uint32_t target_width, uint32_t target_height);
// Checks in a fixed order; the first failure wins and *out is then incomplete.
int TranslateState(const StateKey& key, TranslatedState* out);

}  // namespace orv
