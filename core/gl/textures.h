// The four texture stages of a draw: which GL texture each samples and with what wrapping and
// filtering.
#pragma once

#include <cstdint>

#include "core/gl/gl_api.h"
#include "core/gl/renderer_state.h"
#include "core/gl/shadow.h"

namespace orv {

// What the texture cache answers for a stage.
struct StageTexture {
  GLuint texture;
  GLenum target;           // GL_TEXTURE_2D, or GL_TEXTURE_CUBE_MAP for six faces
  float scale[2];          // texel coordinates of linear textures to 0..1
  SurfaceRecord* surface;  // the rendered surface it is, or null
};

// The texture cache's answer for an enabled stage; false leaves the stage without a texture.
bool LookUpTexture(const MethodShadow& s, uint32_t stage, StageTexture* out);

// Binds the stages on texture units 0..3 (unit 0 active afterwards) and gives each stage's
// texture scale ((1, 1) unless its texture sets one).
void BindStageTextures(const MethodShadow& s, float scale[4][2]);

}  // namespace orv
