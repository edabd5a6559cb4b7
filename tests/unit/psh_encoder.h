// Builds combiner input records for the combiner tests from readable parts: input bytes, input and
// output words of the stages, the final combiner's words and the texture-stage words.
#pragma once

#include <cstdint>

#include "core/gl/psh.h"

namespace orv_test {
namespace psh {

// Packs combiner settings into the 32-bit words of an orv::CombinerRecord. The enums give field
// values, In and InA turn them into input bytes, and Inputs, Outputs, Final1 and Modes join the
// fields into words, which Record stores under the kPshWord indices. Fields are joined with plain
// shifts and ORs and are not masked, so a value too wide for its field spills into the next one.
enum Reg : uint32_t {
  kZero = 0,
  kC0 = 1,
  kC1 = 2,
  kFog = 3,
  kV0 = 4,
  kV1 = 5,
  kT0 = 8,
  kT1 = 9,
  kT2 = 10,
  kT3 = 11,
  kR0 = 12,
  kR1 = 13,
  kV1R0 = 14,
  kEfProd = 15,
};

// The order matters: the value is shifted into the top three bits of an input byte.
enum Mapping : uint32_t {
  kUnsignedIdentity,
  kUnsignedInvert,
  kExpandNormal,
  kExpandNegate,
  kHalfBiasNormal,
  kHalfBiasNegate,
  kSignedIdentity,
  kSignedNegate,
};

enum Operation : uint32_t {
  kOpNone = 0,
  kOpBiasHalf = 1,
  kOpScale2 = 2,
  kOpBiasScale2 = 3,
  kOpScale4 = 4,
  kOpScaleHalf = 6,
};

// These bits lie in the gaps Outputs leaves: 12 to 14 between the sum register and the operation,
// 18 and 19 above it.
constexpr uint32_t kCdDot = 1u << 12, kAbDot = 1u << 13, kMux = 1u << 14;
constexpr uint32_t kCdBlueToAlpha = 1u << 18, kAbBlueToAlpha = 1u << 19;
constexpr uint32_t kClampSum = 0x80, kInvertV1 = 0x40, kInvertR0 = 0x20;
constexpr uint32_t kMuxMsb = 1u << 8, kOwnFactor0 = 1u << 12, kOwnFactor1 = 1u << 16;

// One input byte: register, alpha select, mapping.
constexpr uint32_t In(uint32_t reg, uint32_t mapping = kUnsignedIdentity, bool alpha = false) {
  // In(kT0, kExpandNormal, true) is 8 | 0x10 | 0x40 = 0x58.
  return reg | (alpha ? 0x10u : 0u) | (mapping << 5);
}
constexpr uint32_t InA(uint32_t reg, uint32_t mapping = kUnsignedIdentity) {
  return In(reg, mapping, true);
}
// A in the most significant byte.
constexpr uint32_t Inputs(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}
constexpr uint32_t Outputs(uint32_t ab, uint32_t cd, uint32_t sum, uint32_t op = kOpNone,
                           uint32_t flags = 0) {
  // The CD register takes the lowest four bits, below AB: Outputs(kR0, kR1, kZero, kOpScale2) is
  // 0x100CD.
  return cd | (ab << 4) | (sum << 8) | (op << 15) | flags;
}
// E, F, G and the sum flags.
constexpr uint32_t Final1(uint32_t e, uint32_t f, uint32_t g, uint32_t flags = 0) {
  return (e << 24) | (f << 16) | (g << 8) | flags;
}
constexpr uint32_t Modes(uint32_t m0, uint32_t m1 = 0, uint32_t m2 = 0, uint32_t m3 = 0) {
  return m0 | (m1 << 5) | (m2 << 10) | (m3 << 15);
}

struct Record {
  // Zeroed at the start, so words a test doesn't set stay 0.
  orv::CombinerRecord r{};

  Record& Control(uint32_t word) {
    r.words[orv::kPshWordControl] = word;
    return *this;
  }
  Record& Color(uint32_t stage, uint32_t inputs, uint32_t outputs) {
    r.words[orv::kPshWordColorInputs + stage] = inputs;
    r.words[orv::kPshWordColorOutputs + stage] = outputs;
    return *this;
  }
  Record& Alpha(uint32_t stage, uint32_t inputs, uint32_t outputs) {
    r.words[orv::kPshWordAlphaInputs + stage] = inputs;
    r.words[orv::kPshWordAlphaOutputs + stage] = outputs;
    return *this;
  }
  Record& Final(uint32_t word0, uint32_t word1) {
    r.words[orv::kPshWordFinal0] = word0;
    r.words[orv::kPshWordFinal1] = word1;
    return *this;
  }
  Record& Textures(uint32_t stage_program) {
    r.words[orv::kPshWordStageProgram] = stage_program;
    return *this;
  }
  // Writes by raw index and replaces whatever a named setter stored there.
  Record& Word(uint32_t index, uint32_t value) {
    r.words[index] = value;
    return *this;
  }
};

}  // namespace psh
}  // namespace orv_test
