#include "core/gl/glstate.h"

#include <cstring>

namespace orv {
namespace {

constexpr uint32_t kKeyMethods[kStateKeyWords - 2] = {
    0x0304, 0x0344, 0x0348, 0x034C, 0x0350, 0x030C, 0x0354, 0x035C, 0x0308, 0x039C,
    0x03A0, 0x032C, 0x0360, 0x0364, 0x0368, 0x036C, 0x0370, 0x0374, 0x0378, 0x0300,
    0x033C, 0x0340, 0x0358, 0x0200, 0x0204, 0x02A4, 0x029C, 0x02A0, 0x02A8, 0x09C0,
    0x09C4, 0x09C8, 0x0338, 0x0384, 0x0388, 0x0394, 0x0398};

float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

float Byte(uint32_t word, int shift) {
  return static_cast<float>((word >> shift) & 0xFF) / 255.0f;
}

bool BlendFactor(uint32_t v) {
  return v == 0 || v == 1 || (v >= 0x0300 && v <= 0x0308) || (v >= 0x8001 && v <= 0x8004);
}

// NV2A comparison values are the GL ones or their low nibble; bit 3 set is no function.
bool Comparison(uint32_t v, uint32_t* gl) {
  if (!(v <= 15 || (v >= 0x200 && v <= 0x20F)) || (v & 8) != 0) return false;
  *gl = 0x200 + (v & 0xF);
  return true;
}

bool StencilOp(uint32_t v) {
  return v == 0 || (v >= 0x1E00 && v <= 0x1E03) || v == 0x150A || v == 0x8507 || v == 0x8508;
}

}  // namespace

const char* StateStatusText(int status) {
  switch (status) {
    case kStateInvalid:
      return "invalid arguments";
    case kStateUnknownBlend:
      return "unknown blend factor or equation";
    case kStateUnknownComparison:
      return "unknown comparison function";
    case kStateUnknownCull:
      return "unknown cull face or winding order";
    case kStateUnknownStencilOp:
      return "unknown stencil operation";
    case kStateUnknownFog:
      return "unknown fog mode";
    case kStateGlError:
      return "OpenGL error while applying";
    default:
      return status >= 0 ? "ok" : "unknown error";
  }
}

StateKey BuildStateKey(const MethodShadow& shadow, bool zeta_bound, uint32_t target_width,
                       uint32_t target_height) {
  StateKey key;
  for (uint32_t i = 0; i < kStateKeyWords - 2; ++i)
    key.words[i] = ShadowWord(shadow, kKeyMethods[i]);
  if (!zeta_bound) {
    key.words[kKeyDepthTest] = 0;
    key.words[kKeyDepthMask] = 0;
    key.words[kKeyStencilTest] = 0;
  }
  key.words[kKeyTargetWidth] = target_width;
  key.words[kKeyTargetHeight] = target_height;
  return key;
}

StateKey DefaultStateKey(uint32_t target_width, uint32_t target_height) {
  StateKey key = {};
  uint32_t* w = key.words;
  w[kKeyBlendSource] = 1;
  w[kKeyBlendDestination] = 0;
  w[kKeyBlendEquation] = 0x8006;
  w[kKeyDepthFunc] = 0x0201;
  w[kKeyDepthMask] = 1;
  w[kKeyCullFace] = 0x0405;
  w[kKeyFrontFace] = 0x0901;
  w[kKeyStencilWriteMask] = 0xFF;
  w[kKeyStencilFuncMask] = 0xFF;
  w[kKeyStencilFunc] = 0x0207;
  w[kKeyStencilFail] = w[kKeyStencilDepthFail] = w[kKeyStencilPass] = 0x1E00;
  w[kKeyAlphaFunc] = 0x0207;
  w[kKeyColorMask] = 0x01010101;
  w[kKeyFogMode] = 0x2601;
  w[kKeyTargetWidth] = target_width;
  w[kKeyTargetHeight] = target_height;
  return key;
}

int TranslateState(const StateKey& key, TranslatedState* out) {
  if (out == nullptr) return kStateInvalid;
  const uint32_t* w = key.words;
  TranslatedState s = {};
  if (!BlendFactor(w[kKeyBlendSource]) || !BlendFactor(w[kKeyBlendDestination]))
    return kStateUnknownBlend;
  s.blend_source = w[kKeyBlendSource];
  s.blend_destination = w[kKeyBlendDestination];
  switch (w[kKeyBlendEquation]) {
    case 0x8006:
    case 0x8007:
    case 0x8008:
    case 0x800A:
    case 0x800B:
      s.blend_equation = w[kKeyBlendEquation];
      break;
    case 0xF005:  // the signed forms: stored, drawn as the unsigned ones
      s.blend_equation = 0x800B;
      s.signed_equation = true;
      break;
    case 0xF006:
      s.blend_equation = 0x8006;
      s.signed_equation = true;
      break;
    default:
      return kStateUnknownBlend;
  }
  const uint32_t bc = w[kKeyBlendColor];
  s.blend_color[0] = Byte(bc, 16);
  s.blend_color[1] = Byte(bc, 8);
  s.blend_color[2] = Byte(bc, 0);
  s.blend_color[3] = Byte(bc, 24);
  if (!Comparison(w[kKeyDepthFunc], &s.depth_func)) return kStateUnknownComparison;
  const uint32_t cull_face = w[kKeyCullFace];
  if (cull_face != 0x0404 && cull_face != 0x0405 && cull_face != 0x0408) return kStateUnknownCull;
  s.cull_face = cull_face;
  // Surfaces are stored upside down relative to GL, which swaps the winding.
  if (w[kKeyFrontFace] == 0x0900)
    s.front_face = 0x0901;
  else if (w[kKeyFrontFace] == 0x0901)
    s.front_face = 0x0900;
  else
    return kStateUnknownCull;
  if (!Comparison(w[kKeyStencilFunc], &s.stencil_func)) return kStateUnknownComparison;
  s.stencil_ref = w[kKeyStencilRef];
  s.stencil_func_mask = w[kKeyStencilFuncMask];
  s.stencil_write_mask = w[kKeyStencilWriteMask];
  if (!StencilOp(w[kKeyStencilFail]) || !StencilOp(w[kKeyStencilDepthFail]) ||
      !StencilOp(w[kKeyStencilPass]))
    return kStateUnknownStencilOp;
  s.stencil_fail = w[kKeyStencilFail];
  s.stencil_depth_fail = w[kKeyStencilDepthFail];
  s.stencil_pass = w[kKeyStencilPass];
  if (!Comparison(w[kKeyAlphaFunc], &s.alpha_func)) return kStateUnknownComparison;
  s.alpha_ref = static_cast<float>(w[kKeyAlphaRef]) / 255.0f;
  const uint32_t mask = w[kKeyColorMask];
  s.color_mask[0] = (mask >> 16) & 1;
  s.color_mask[1] = (mask >> 8) & 1;
  s.color_mask[2] = mask & 1;
  s.color_mask[3] = (mask >> 24) & 1;
  const uint32_t h = w[kKeyClipHorizontal], v = w[kKeyClipVertical];
  const int32_t target_width = static_cast<int32_t>(w[kKeyTargetWidth]);
  const int32_t target_height = static_cast<int32_t>(w[kKeyTargetHeight]);
  if (h < 0x10000 || v < 0x10000) {
    s.scissor[0] = s.scissor[1] = 0;
    s.scissor[2] = target_width;
    s.scissor[3] = target_height;
  } else {
    s.scissor[0] = static_cast<int32_t>(h & 0xFFFF);
    s.scissor[2] = static_cast<int32_t>(h >> 16);
    s.scissor[3] = static_cast<int32_t>(v >> 16);
    s.scissor[1] = target_height - static_cast<int32_t>(v & 0xFFFF) - s.scissor[3];
  }
  const uint32_t fog_mode = w[kKeyFogMode];
  if (!((fog_mode >= 0x0800 && fog_mode <= 0x0804) || fog_mode == 0x2601)) return kStateUnknownFog;
  s.fog_mode = fog_mode;
  const uint32_t fc = w[kKeyFogColor];  // bytes in the opposite order to the blend colour
  s.fog_color[0] = Byte(fc, 0);
  s.fog_color[1] = Byte(fc, 8);
  s.fog_color[2] = Byte(fc, 16);
  s.fog_color[3] = Byte(fc, 24);
  s.fog_params[0] = AsFloat(w[kKeyFogParam0]);
  s.fog_params[1] = AsFloat(w[kKeyFogParam1]);
  s.fog_params[2] = AsFloat(w[kKeyFogParam2]);
  s.offset_factor = AsFloat(w[kKeyPolyOffsetFactor]);
  s.offset_units = AsFloat(w[kKeyPolyOffsetBias]);
  const float clip_min = AsFloat(w[kKeyClipMin]), clip_max = AsFloat(w[kKeyClipMax]);
  if (clip_max > clip_min) s.offset_units = 16777216.0f / (clip_max - clip_min) * s.offset_units;
  s.blend = w[kKeyBlendEnable] != 0;
  s.depth_test = w[kKeyDepthTest] != 0;
  s.depth_mask = w[kKeyDepthMask] != 0;
  s.cull = w[kKeyCullEnable] != 0;
  s.stencil = w[kKeyStencilTest] != 0;
  s.alpha_test = w[kKeyAlphaTest] != 0;
  s.fog = w[kKeyFogEnable] != 0;
  s.polygon_offset = w[kKeyPolyOffsetFill] != 0;
  *out = s;
  return kStateOk;
}

}  // namespace orv
