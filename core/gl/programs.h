// The program cache of the draw: one linked GL program per vertex-program (or fixed-function) and
// combiner state, with the locations of every uniform the stages may declare, and the upload of
// only the uniforms whose sources changed since the program's last draw.
#pragma once

#include <cstdint>

#include "core/gpu/graphics.h"
#include "core/gl/gl_api.h"
#include "core/gl/shadow.h"

namespace orv {

constexpr uint32_t kProgramCacheEntries = 256;
constexpr uint32_t kCombinerRecordWords = 40;  // 160 bytes
constexpr uint32_t kUniformGroups = 10;

enum UniformSlot : uint32_t {
  kUniformC,
  kUniformSurfaceSize,
  kUniformClipRange,
  kUniformFfMat,
  kUniformFfMV,
  kUniformFfInv,
  kUniformFfTM,
  kUniformFfPlane,
  kUniformFfL,
  kUniformFfM,
  kUniformFfI,
  kUniformPsC0,
  kUniformPsC1,
  kUniformPsFinalC0,
  kUniformPsFinalC1,
  kUniformFogColor,
  kUniformBumpMat,
  kUniformBumpScale,
  kUniformBumpOffset,
  kUniformAlphaTest,
  kUniformAlphaFunc,
  kUniformAlphaRef,
  kUniformSpecMode,
  kUniformTexScale,
  kUniformFogCfg,
  kUniformFogParam,
  kUniformTex0,
  kUniformSlots = kUniformTex0 + kTextureStages
};

struct ProgramEntry {
  uint64_t vertex_key, combiner_key;
  GLuint program;
  bool failed;
  GLint locations[kUniformSlots];
  uint32_t constant_count;  // elements of "c" addressable by offset from its location
  uint32_t group_mask;
  uint64_t group_stamps[kUniformGroups];
  uint64_t state_hash;
  uint64_t constant_stamp;
};

// The combiner input record: the words of the pixel stages' configuration, in a fixed order.
struct CombinerRecord {
  uint32_t words[kCombinerRecordWords];
};
CombinerRecord BuildCombinerRecord(const MethodShadow& s);

// What the per-draw uniforms take from outside the shadow.
struct DrawValues {
  uint32_t target_width, target_height;
  float texture_scale[kTextureStages][2];
};

// The program for the current state, found or built; null when there is none (a start slot past
// the program memory, or an entry whose translation or build failed).
ProgramEntry* FindProgram(const MethodShadow& s);
// Makes the entry's program current and uploads what changed since its last draw.
void UploadUniforms(ProgramEntry* entry, const MethodShadow& s, const DrawValues& values);
// After another user of glUseProgram (the present): the next draw binds its program again.
void ForgetCurrentProgram();

}  // namespace orv
