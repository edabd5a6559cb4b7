// NV2A vertex programs: decoding and checking the 128-bit instructions of the transform program,
// and writing an equivalent GLSL 4.00 vertex stage that keeps each instruction's pairing of the
// vector (MAC) and scalar (ILU) units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr uint32_t kVshSlots = 136;
constexpr uint32_t kVshConstants = 192;
constexpr size_t kVshTextBytes = 64 * 1024;

// Temporaries R0..R11 are registers; R12 is the position output.
constexpr uint32_t kVshTemporaries = 12;
constexpr uint32_t kVshPositionTemporary = 12;
constexpr uint32_t kVshOutputRegisters = 13;

constexpr int kVshInvalidArguments = -1;
constexpr int kVshUnknownMacOperation = -2;
constexpr int kVshOperandWithoutSource = -3;
constexpr int kVshRegisterOutOfRange = -4;
constexpr int kVshInvalidOutput = -5;
constexpr int kVshNoFinal = -6;
constexpr int kVshTextOverflow = -7;

enum VshMac : uint8_t {
  kVshMacNop,
  kVshMacMov,
  kVshMacMul,
  kVshMacAdd,
  kVshMacMad,
  kVshMacDp3,
  kVshMacDph,
  kVshMacDp4,
  kVshMacDst,
  kVshMacMin,
  kVshMacMax,
  kVshMacSlt,
  kVshMacSge,
  kVshMacArl,
};

enum VshIlu : uint8_t {
  kVshIluNop,
  kVshIluMov,
  kVshIluRcp,
  kVshIluRcc,
  kVshIluRsq,
  kVshIluExp,
  kVshIluLog,
  kVshIluLit
};

enum VshSource : uint8_t {
  kVshSourceNone,
  kVshSourceTemporary,
  kVshSourceInput,
  kVshSourceConstant
};

struct VshOperand {
  uint8_t source;     // VshSource
  uint8_t temporary;  // R index when the source is a temporary
  bool negate;
  uint8_t swizzle[4];  // component read for x, y, z, w: 0 x .. 3 w
};

struct VshInstruction {
  uint8_t mac;  // VshMac
  uint8_t ilu;  // VshIlu
  uint8_t constant_index;
  uint8_t input_index;
  VshOperand a, b, cc;
  uint8_t mac_mask;  // bit 3 x, bit 2 y, bit 1 z, bit 0 w
  uint8_t temporary_destination;
  uint8_t ilu_mask;
  uint8_t output_mask;
  bool output_is_register;  // else a constant
  uint8_t output_index;
  bool output_from_ilu;
  bool relative;  // constant operands indexed by A0 + index
  bool final;
};

struct VshProgram {
  uint32_t count;  // instructions up to and including FINAL
  VshInstruction instructions[kVshSlots];
  uint32_t inputs_read;      // bit n: input v<n> is read
  uint32_t outputs_written;  // bit n: output register n (bit 0 also for R12)
  bool writes_constants, uses_a0;
};

// words: 4 words per slot from the start slot; slots available 1..136. Count or a negative code.
int VshDecode(const uint32_t* words, uint32_t slots, VshProgram* out);
// Writes the GLSL 4.00 stage into text (size bytes, NUL-terminated). Length or a negative code.
int VshGenerate(const VshProgram& program, char* text, size_t size);
const char* VshErrorText(int code);

}  // namespace orv
