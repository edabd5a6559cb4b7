// NV2A pixel stages: decoding and checking the register-combiner and texture-stage configuration
// (the combiner input record the program cache builds), and writing an equivalent GLSL 4.00
// fragment stage, with the alpha test done from uniforms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gl/programs.h"

namespace orv {

constexpr size_t kPshTextBytes = 64 * 1024;
constexpr uint32_t kPshMaxStages = 8;
constexpr uint32_t kPshTextureStages = 4;

constexpr int kPshInvalidArguments = -1;
constexpr int kPshStageCount = -2;
constexpr int kPshInvalidRegister = -3;
constexpr int kPshReservedFlag = -4;
constexpr int kPshFinalMapping = -5;
constexpr int kPshInvalidTextureMode = -6;
constexpr int kPshTextOverflow = -7;

// Word positions in the combiner input record.
enum PshRecordWord : uint32_t {
  kPshWordControl = 0,
  kPshWordColorInputs = 1,
  kPshWordColorOutputs = 9,
  kPshWordAlphaInputs = 17,
  kPshWordAlphaOutputs = 25,
  kPshWordFinal0 = 33,
  kPshWordFinal1 = 34,
  kPshWordStageProgram = 35,
  kPshWordOtherStageInput = 36,
  kPshWordClipPlaneMode = 37,
  kPshWordDotMapping = 38,
  kPshWordTextureFlags = 39,
};

enum PshRegister : uint8_t {
  kPshRegZero = 0,
  kPshRegC0 = 1,
  kPshRegC1 = 2,
  kPshRegFog = 3,
  kPshRegV0 = 4,
  kPshRegV1 = 5,
  kPshRegT0 = 8,
  kPshRegR0 = 12,
  kPshRegR1 = 13,
  kPshRegV1R0 = 14,
  kPshRegEfProd = 15,
};

enum PshTextureMode : uint8_t {
  kPshModeNone,
  kPshModeProject2D,
  kPshModeProject3D,
  kPshModeCubeMap,
  kPshModePassThru,
  kPshModeClipPlane,
  kPshModeBumpEnvMap,
  kPshModeBumpEnvMapLum,
  kPshModeBrdf,
  kPshModeDotSt,
  kPshModeDotZw,
  kPshModeDotReflectDiffuse,
  kPshModeDotReflectSpecular,
  kPshModeDotStr3D,
  kPshModeDotStrCube,
  kPshModeDependentAr,
  kPshModeDependentGb,
  kPshModeDotProduct,
  kPshModeDotReflectSpecularConst,
  kPshModeLast = kPshModeDotReflectSpecularConst
};

struct PshInput {
  uint8_t reg;  // PshRegister
  bool alpha;   // reads the register's alpha
  uint8_t mapping;
};

// One portion (colour or alpha) of a combiner stage.
struct PshPortion {
  PshInput in[4];  // A, B, C, D
  uint8_t ab_dest, cd_dest, sum_dest;
  bool ab_dot, cd_dot, mux, ab_blue_to_alpha, cd_blue_to_alpha;
  uint8_t operation;
};

struct PshTextureStage {
  uint8_t mode;  // PshTextureMode
  uint8_t input_stage;
  uint8_t clip_bits;  // bit 0 x .. bit 3 w: discard when >= 0 (else when < 0)
  uint8_t dot_mapping;
  bool shadow, depth24;
  bool emulated;
};

struct PshConfig {
  uint32_t stage_count;
  bool mux_msb;  // the mux reads r0.a >= 0.5 (else the low bit of r0.a as a byte)
  bool own_factor0, own_factor1;
  PshPortion color[kPshMaxStages], alpha[kPshMaxStages];
  bool has_final;
  PshInput final_in[7];  // A, B, C, D, E, F, G
  bool final_clamp_sum, final_invert_v1, final_invert_r0;
  PshTextureStage textures[kPshTextureStages];
  uint8_t shadow_compare;
};

// Decodes and checks the record. The stage count or a negative code.
int PshDecode(const CombinerRecord& record, PshConfig* out);
// Writes the GLSL 4.00 fragment stage for a combiner input record into text (size bytes,
// NUL-terminated). Length or a negative code.
int PshGenerate(const CombinerRecord& record, char* text, size_t size);
const char* PshErrorText(int code);

}  // namespace orv
