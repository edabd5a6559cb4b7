// The renderer's copy of the NV097 method state: every method's last value, the transform program
// and constants as they are loaded, the current attribute values, and change stamps per block of
// methods and per constant so that later stages upload only what changed.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kShadowMethods = 2048;
constexpr uint32_t kTransformProgramWords = 544;   // 136 instructions of four words
constexpr uint32_t kTransformConstantWords = 768;  // 192 vectors of four floats
constexpr uint32_t kShadowAttributes = 16;
constexpr uint32_t kMethodBlocks = 128;  // 64 bytes of methods each

struct MethodShadow {
  uint32_t methods[kShadowMethods];
  uint32_t program[kTransformProgramWords];
  uint32_t program_load;
  uint32_t constants[kTransformConstantWords];  // float bits
  uint32_t constant_load;
  float attributes[kShadowAttributes][4];
  uint64_t change_counter;
  uint64_t method_stamps[kMethodBlocks];
  uint64_t constant_stamps[kTransformConstantWords / 4];
};

inline uint32_t ShadowWord(const MethodShadow& s, uint32_t method) {
  return s.methods[(method >> 2) & (kShadowMethods - 1)];
}

// Zeroes the shadow and writes the defaults of the fixed-function state.
void ResetShadowDefaults(MethodShadow* s);
// Every NV097 method word, before the engine's own handling.
void ObserveMethod(MethodShadow* s, uint32_t method, uint32_t value);
// The last word of a bulk run: stored and stamped without the side effects of the observer.
void ShadowBulkLastWord(MethodShadow* s, uint32_t method, uint32_t value);

}  // namespace orv
