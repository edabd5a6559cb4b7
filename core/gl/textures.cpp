/*
 * Walks the four texture stages of a draw, asks LookUpTexture for the texture of each one that
 * samples, binds it and translates the guest's wrap, border and filter words into GL parameters.
 * Those parameters belong to the texture object and not to the unit, so they are written again at
 * every bind. The texture must be bound on the active unit before SetSampling runs, since its GL
 * calls act on that binding. Stages that are off, or get no texture, have their 2D binding cleared
 * and keep a scale of (1, 1).
 */
#include "core/gl/textures.h"

#include "core/gpu/graphics.h"

namespace orv {
namespace {

constexpr uint32_t kMethodTextureAddress = 0x1B08, kMethodTextureFilter = 0x1B14,
                   kMethodTextureBorderColor = 0x1B24;
constexpr uint32_t kMethodStageProgram = 0x1E70;
constexpr uint32_t kModeNone = 0, kModePassThrough = 4, kModeClipPlane = 5;
constexpr uint32_t kWrapMirror = 2, kWrapClamp = 3, kWrapBorder = 4, kWrapClampOgl = 5;
constexpr uint32_t kFilterNearest = 1;
// GL's default for the maximum level, in effect no limit on the mipmap chain.
constexpr GLint kMaxLevel = 1000;

uint32_t StageWord(const MethodShadow& s, uint32_t method, uint32_t stage) {
  return ShadowWord(s, method + stage * kTextureStageStride);
}

bool StageSamples(const MethodShadow& s, uint32_t stage) {
  if ((StageWord(s, kMethodTextureControl0, stage) & kTextureEnableBit) == 0) return false;
  // Each stage has five bits of the program word: stage 2 uses bits 10 to 14.
  const uint32_t mode = (ShadowWord(s, kMethodStageProgram) >> (5 * stage)) & 0x1F;
  return mode != kModeNone && mode != kModePassThrough && mode != kModeClipPlane;
}

GLint Wrap(uint32_t mode) {
  switch (mode) {
    case kWrapMirror:
      return GL_MIRRORED_REPEAT;
    case kWrapClamp:
    case kWrapClampOgl:
      return GL_CLAMP_TO_EDGE;
    case kWrapBorder:
      return GL_CLAMP_TO_BORDER;
    default:
      return GL_REPEAT;
  }
}

GLint Minification(uint32_t filter) {
  switch (filter) {
    case 1:
      return GL_NEAREST;
    case 3:
      return GL_NEAREST_MIPMAP_NEAREST;
    case 4:
      return GL_LINEAR_MIPMAP_NEAREST;
    case 5:
      return GL_NEAREST_MIPMAP_LINEAR;
    case 6:
      return GL_LINEAR_MIPMAP_LINEAR;
    // Filter 2 lands here along with unknown values.
    default:
      return GL_LINEAR;
  }
}

void SetSampling(const MethodShadow& s, uint32_t stage, const StageTexture& t) {
  const uint32_t address = StageWord(s, kMethodTextureAddress, stage);
  const uint32_t wrap_s = address & 0xF, wrap_t = (address >> 8) & 0xF;
  gl.glTexParameteri(t.target, GL_TEXTURE_WRAP_S, Wrap(wrap_s));
  gl.glTexParameteri(t.target, GL_TEXTURE_WRAP_T, Wrap(wrap_t));
  if (wrap_s == kWrapBorder || wrap_t == kWrapBorder) {
    const uint32_t argb = StageWord(s, kMethodTextureBorderColor, stage);
    // The guest word is ARGB and GL wants RGBA: 0x80FF0000 becomes (1, 0, 0, 0.502).
    const float border[4] = {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(argb & 0xFF) / 255.0f,
                             static_cast<float>(argb >> 24) / 255.0f};
    gl.glTexParameterfv(t.target, GL_TEXTURE_BORDER_COLOR, border);
  }
  const uint32_t filter = StageWord(s, kMethodTextureFilter, stage);
  GLint minification = Minification((filter >> 16) & 0xFF);
  // A surface drawn into and read with a filter other than nearest gets fresh mipmaps.
  if (t.surface != nullptr && t.surface->kind == kSurfaceColor && minification != GL_NEAREST) {
    if (t.surface->rendered) {
      // Raised first, because glGenerateMipmap builds no level beyond the maximum.
      gl.glTexParameteri(t.target, GL_TEXTURE_MAX_LEVEL, kMaxLevel);
      gl.glGenerateMipmap(t.target);
      // Cleared so that later binds reuse these mipmaps until the surface is marked as rendered
      // again.
      t.surface->rendered = false;
      g_gl_stats.mipmap_builds.fetch_add(1, std::memory_order_relaxed);
    }
    // A plain linear filter would ignore the mipmaps, so it is raised to trilinear for surfaces.
    if (minification == GL_LINEAR) minification = GL_LINEAR_MIPMAP_LINEAR;
  }
  gl.glTexParameteri(t.target, GL_TEXTURE_MIN_FILTER, minification);
  gl.glTexParameteri(t.target, GL_TEXTURE_MAG_FILTER,
                     ((filter >> 24) & 0xF) == kFilterNearest ? GL_NEAREST : GL_LINEAR);
}

}  // namespace

void BindStageTextures(const MethodShadow& s, float scale[4][2]) {
  for (uint32_t stage = 0; stage < kTextureStages; ++stage) {
    scale[stage][0] = scale[stage][1] = 1.0f;
    gl.glActiveTexture(GL_TEXTURE0 + stage);
    StageTexture t = {0, GL_TEXTURE_2D, {1.0f, 1.0f}, nullptr};
    if (!StageSamples(s, stage) || !LookUpTexture(s, stage, &t)) {
      gl.glBindTexture(GL_TEXTURE_2D, 0);
      continue;
    }
    gl.glBindTexture(t.target, t.texture);
    scale[stage][0] = t.scale[0];
    scale[stage][1] = t.scale[1];
    SetSampling(s, stage, t);
  }
  // Code after this may bind textures without choosing a unit, so unit 0 is made active again.
  gl.glActiveTexture(GL_TEXTURE0);
}

}  // namespace orv
