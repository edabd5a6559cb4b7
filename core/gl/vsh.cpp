// NV2A vertex program decoding, checking and translation to GLSL.
#include "core/gl/vsh.h"

#include <cstdio>
#include <cstring>

#include "core/gl/glsl_text.h"

namespace orv {
namespace {

// The fields below are spread over the last three of these words; the first is not read.
constexpr uint32_t kWordsPerInstruction = 4;
// The MAC field has 4 bits and can hold 14 and 15, which name no operation and lie past the ends
// of the tables below. The ILU field has 3 bits, and all eight of its values are defined.
constexpr uint32_t kMacLastValid = kVshMacArl;
constexpr uint32_t kConstantLast = kVshConstants - 1;
constexpr uint8_t kMaskAll = 0xF;

// Output registers 1 and 2 do not exist on the chip.
const char* const kOutputNames[kVshOutputRegisters] = {"oPos", nullptr, nullptr, "oD0", "oD1",
                                                       "oFog", "oPts",  "oB0",   "oB1", "oT0",
                                                       "oT1",  "oT2",   "oT3"};
// The varyings every translated stage declares, in declaration order.
const char* const kVaryingNames[] = {"oD0", "oD1", "oFog", "oPts", "oB0",
                                     "oB1", "oT0", "oT1",  "oT2",  "oT3"};
// Indexed by the decoded operation number, as are the expression tables, so the entries must keep
// this order.
const char* const kMacNames[] = {"NOP", "MOV", "MUL", "ADD", "MAD", "DP3", "DPH",
                                 "DP4", "DST", "MIN", "MAX", "SLT", "SGE", "ARL"};
const char* const kIluNames[] = {"NOP", "MOV", "RCP", "RCC", "RSQ", "EXP", "LOG", "LIT"};
// The MAC's result for each operation that produces one (NOP and ARL do not).
const char* const kMacExpressions[] = {nullptr,
                                       "a",
                                       "a * b",
                                       "a + cc",
                                       "a * b + cc",
                                       "vec4(dot(a.xyz, b.xyz))",
                                       "vec4(dot(a.xyz, b.xyz) + b.w)",
                                       "vec4(dot(a, b))",
                                       "vec4(1.0, a.y * b.y, a.z, b.w)",
                                       "min(a, b)",
                                       "max(a, b)",
                                       "vec4(lessThan(a, b))",
                                       "vec4(greaterThanEqual(a, b))",
                                       nullptr};
// The scalar unit reads only cc. Scalar results are spread over all four components so that any
// write mask can pick from them.
const char* const kIluExpressions[] = {nullptr,
                                       "cc",
                                       "vec4(1.0 / cc.x)",
                                       "nv_rcc(cc.x)",
                                       "vec4(inversesqrt(abs(cc.x)))",
                                       "nv_exp(cc.x)",
                                       "nv_log(cc.x)",
                                       "nv_lit(cc)"};

// The scalar unit's functions whose results are not one GLSL built-in.
const char kIluFunctions[] =
    "/* Scalar unit: clamped reciprocal, partial-precision exponent and logarithm, lighting. */\n"
    "vec4 nv_rcc(float x) {\n"
    "    float r = 1.0 / x;\n"
    "    float m = clamp(abs(r), 5.42101e-20, 1.84467e19);\n"
    "    return vec4(r < 0.0 ? -m : m);\n"
    "}\n"
    "vec4 nv_exp(float x) {\n"
    "    float f = floor(x);\n"
    "    return vec4(exp2(f), x - f, exp2(x), 1.0);\n"
    "}\n"
    "vec4 nv_log(float x) {\n"
    "    float a = abs(x);\n"
    "    if (a == 0.0) return vec4(-3.402823e38, 1.0, -3.402823e38, 1.0);\n"
    "    float e = floor(log2(a));\n"
    "    return vec4(e, a / exp2(e), log2(a), 1.0);\n"
    "}\n"
    "vec4 nv_lit(vec4 s) {\n"
    "    float p = clamp(s.w, -127.9961, 127.9961);\n"
    "    float specular = (s.x > 0.0 && s.y > 0.0) ? pow(s.y, p) : 0.0;\n"
    "    return vec4(1.0, max(s.x, 0.0), specular, 1.0);\n"
    "}\n";

// oPos is in guest screen space (pixels, depth-buffer units, divided by w); GL wants clip space
// with w restored, and w kept away from zero and infinity as the chip does.
const char kPositionEpilogue[] =
    "    /* Guest screen space to clip space. */\n"
    "    float posX = oPos.x * (2.0 / surfaceSize.x) - 1.0;\n"
    "    float posY = 1.0 - oPos.y * (2.0 / surfaceSize.y);\n"
    "    float posZ = oPos.z;\n"
    "    if (clipRange.y != clipRange.x)\n"
    "        posZ = (oPos.z - clipRange.x) * (2.0 / (clipRange.y - clipRange.x)) - 1.0;\n"
    "    float posW = oPos.w < 0.0 ? clamp(oPos.w, -1.84467e19, -5.42101e-20)\n"
    "                              : clamp(oPos.w, 5.42101e-20, 1.84467e19);\n"
    "    gl_Position = vec4(posX * posW, posY * posW, posZ * posW, posW);\n";

// count must be below 32, or the shift that builds the mask is undefined.
uint32_t Bits(uint32_t word, unsigned low, unsigned count) {
  return (word >> low) & ((1u << count) - 1u);
}

// The first component sits in the top two bits: 0x1B is 00 01 10 11 and reads as x, y, z, w, while
// 0x00 repeats x four times.
void DecodeSwizzle(uint32_t field, uint8_t swizzle[4]) {
  for (int i = 0; i < 4; ++i) swizzle[i] = static_cast<uint8_t>(Bits(field, 6 - 2 * i, 2));
}

// Stores the fields unchecked. An operand the operation does not use may hold anything, and
// CheckOperands skips it.
VshOperand DecodeOperand(uint32_t source, uint32_t temporary, uint32_t negate, uint32_t swizzle) {
  VshOperand o{};
  o.source = static_cast<uint8_t>(source);
  o.temporary = static_cast<uint8_t>(temporary);
  o.negate = negate != 0;
  DecodeSwizzle(swizzle, o.swizzle);
  return o;
}

// w must point at four words. There is one constant index, one input index and one relative flag
// per instruction, so its operands share them; only the temporary register is chosen per operand.
VshInstruction DecodeInstruction(const uint32_t* w) {
  VshInstruction in{};
  in.ilu = static_cast<uint8_t>(Bits(w[1], 25, 3));
  in.mac = static_cast<uint8_t>(Bits(w[1], 21, 4));
  in.constant_index = static_cast<uint8_t>(Bits(w[1], 13, 8));
  in.input_index = static_cast<uint8_t>(Bits(w[1], 9, 4));
  in.a = DecodeOperand(Bits(w[2], 26, 2), Bits(w[2], 28, 4), Bits(w[1], 8, 1), Bits(w[1], 0, 8));
  in.b = DecodeOperand(Bits(w[2], 11, 2), Bits(w[2], 13, 4), Bits(w[2], 25, 1), Bits(w[2], 17, 8));
  // This register number straddles two words, with its upper two bits at the bottom of the third
  // word and its lower two at the top of the fourth: 2 and 1 give 2 * 4 + 1 = 9.
  const uint32_t cc_temporary = Bits(w[2], 0, 2) * 4 + Bits(w[3], 30, 2);
  in.cc = DecodeOperand(Bits(w[3], 28, 2), cc_temporary, Bits(w[2], 10, 1), Bits(w[2], 2, 8));
  in.mac_mask = static_cast<uint8_t>(Bits(w[3], 24, 4));
  in.temporary_destination = static_cast<uint8_t>(Bits(w[3], 20, 4));
  in.ilu_mask = static_cast<uint8_t>(Bits(w[3], 16, 4));
  in.output_mask = static_cast<uint8_t>(Bits(w[3], 12, 4));
  in.output_is_register = Bits(w[3], 11, 1) != 0;
  in.output_index = static_cast<uint8_t>(Bits(w[3], 3, 8));
  in.output_from_ilu = Bits(w[3], 2, 1) != 0;
  in.relative = Bits(w[3], 1, 1) != 0;
  in.final = Bits(w[3], 0, 1) != 0;
  return in;
}

bool MacUsesA(uint8_t mac) {
  return mac != kVshMacNop;
}
bool MacUsesB(uint8_t mac) {
  // ADD is missing from the users of b because it adds a and cc.
  return mac != kVshMacNop && mac != kVshMacMov && mac != kVshMacArl && mac != kVshMacAdd;
}
bool MacUsesCc(uint8_t mac) {
  return mac == kVshMacAdd || mac == kVshMacMad;
}
// Both units read the same cc operand, so it is needed if either one uses it.
bool UsesCc(const VshInstruction& in) {
  return MacUsesCc(in.mac) || in.ilu != kVshIluNop;
}

// The paired ILU cannot share the MAC's destination: it writes R1 whenever the MAC works.
uint8_t IluDestination(const VshInstruction& in) {
  // The test is on the operation, not on the mask: a MAC that writes no temporary still sends the
  // ILU result to R1.
  return in.mac == kVshMacNop ? in.temporary_destination : 1;
}

// Returns 0 or an error code, and records on the way which inputs and whether A0 the program
// needs. Those flags decide what the generator declares.
int CheckOperand(const VshInstruction& in, const VshOperand& o, VshProgram* program) {
  switch (o.source) {
    case kVshSourceNone:
      return kVshOperandWithoutSource;
    case kVshSourceTemporary:
      // The number just past the ordinary temporaries is allowed too: it reads back the position
      // output.
      return o.temporary <= kVshPositionTemporary ? 0 : kVshRegisterOutOfRange;
    case kVshSourceInput:
      program->inputs_read |= 1u << in.input_index;
      return 0;
    default:
      // Only the fixed part of a relative index can be checked here, as A0 is known at run time;
      // the generated GLSL clamps the sum.
      if (in.constant_index > kConstantLast) return kVshRegisterOutOfRange;
      if (in.relative) program->uses_a0 = true;
      return 0;
  }
}

// Only operands that the two operations read are checked, so leftover bits in an idle field do not
// reject a program.
int CheckOperands(const VshInstruction& in, VshProgram* program) {
  const bool used[3] = {MacUsesA(in.mac), MacUsesB(in.mac), UsesCc(in)};
  const VshOperand* operands[3] = {&in.a, &in.b, &in.cc};
  for (int i = 0; i < 3; ++i) {
    if (!used[i]) continue;
    const int code = CheckOperand(in, *operands[i], program);
    if (code != 0) return code;
  }
  return 0;
}

bool IsOutputRegister(uint8_t index) {
  return index < kVshOutputRegisters && kOutputNames[index] != nullptr;
}

// An empty mask means no output write, and the remaining output fields are then ignored. Otherwise
// the unit that feeds the output must be working, because the generated block declares mac or ilu
// only for a working unit.
int CheckOutput(const VshInstruction& in, VshProgram* program) {
  if (in.output_mask == 0) return 0;
  const bool source_idle = in.output_from_ilu ? in.ilu == kVshIluNop : in.mac == kVshMacNop;
  if (source_idle) return kVshInvalidOutput;
  if (in.output_is_register) {
    if (!IsOutputRegister(in.output_index)) return kVshInvalidOutput;
    program->outputs_written |= 1u << in.output_index;
    return 0;
  }
  if (in.output_index > kConstantLast) return kVshRegisterOutOfRange;
  // One write to a constant anywhere switches the whole program to a local, writable copy of the
  // constants.
  program->writes_constants = true;
  return 0;
}

// Checks run from the operation to the operands to the destinations, and the first failure decides
// the code. The program's flags are added to along the way, so they are complete only when every
// instruction has passed.
int CheckInstruction(const VshInstruction& in, VshProgram* program) {
  if (in.mac > kMacLastValid) return kVshUnknownMacOperation;
  int code = CheckOperands(in, program);
  if (code != 0) return code;
  // ARL yields an address and no vector, so neither a temporary nor an output may take a MAC
  // result from it. The output may still come from the ILU.
  if (in.mac == kVshMacArl) {
    program->uses_a0 = true;
    if (in.mac_mask != 0 || (in.output_mask != 0 && !in.output_from_ilu)) return kVshInvalidOutput;
  }
  // A unit that does nothing has no result, so a write mask on it is rejected.
  if ((in.mac == kVshMacNop && in.mac_mask != 0) || (in.ilu == kVshIluNop && in.ilu_mask != 0))
    return kVshInvalidOutput;
  if (in.mac_mask != 0 && in.temporary_destination > kVshPositionTemporary)
    return kVshRegisterOutOfRange;
  if (in.ilu_mask != 0 && IluDestination(in) > kVshPositionTemporary) return kVshRegisterOutOfRange;
  code = CheckOutput(in, program);
  if (code != 0) return code;
  // Writing the position through its temporary number counts as writing output 0, just like a
  // direct write to oPos.
  if ((in.mac_mask != 0 && in.temporary_destination == kVshPositionTemporary) ||
      (in.ilu_mask != 0 && IluDestination(in) == kVshPositionTemporary))
    program->outputs_written |= 1u;
  return 0;
}

void SwizzleText(const uint8_t swizzle[4], char out[5]) {
  for (int i = 0; i < 4; ++i) out[i] = "xyzw"[swizzle[i] & 3];
  out[4] = '\0';
}

// The highest of the four bits is x, so 0xA (1010) becomes "xz". out needs five bytes for the full
// mask and the terminator.
void MaskText(uint8_t mask, char out[5]) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (mask & (8 >> i)) out[n++] = "xyzw"[i];
  out[n] = '\0';
}

void AppendOperand(TextBuffer* t, const VshProgram& p, const VshInstruction& in,
                   const VshOperand& o) {
  const char* sign = o.negate ? "-" : "";
  char swizzle[5];
  SwizzleText(o.swizzle, swizzle);
  switch (o.source) {
    case kVshSourceTemporary:
      if (o.temporary == kVshPositionTemporary)
        Append(t, "%soPos.%s", sign, swizzle);
      else
        Append(t, "%sR[%u].%s", sign, static_cast<unsigned>(o.temporary), swizzle);
      break;
    case kVshSourceInput:
      Append(t, "%sv%u.%s", sign, static_cast<unsigned>(in.input_index), swizzle);
      break;
    default: {
      // The choice depends on the whole program, so reads before the first constant write also go
      // to C, which main fills from c at its start.
      const char* array = p.writes_constants ? "C" : "c";
      if (in.relative)
        Append(t, "%s%s[clamp(A0 + %u, 0, %d)].%s", sign, array,
               static_cast<unsigned>(in.constant_index), static_cast<int>(kConstantLast), swizzle);
      else
        Append(t, "%s%s[%u].%s", sign, array, static_cast<unsigned>(in.constant_index), swizzle);
      break;
    }
  }
}

void AppendOperandLine(TextBuffer* t, const VshProgram& p, const VshInstruction& in,
                       const char* name, const VshOperand& o) {
  Append(t, "        vec4 %s = ", name);
  AppendOperand(t, p, in, o);
  Append(t, ";\n");
}

// The same components are named on both sides: mask 0xA on R[3] gives "R[3].xz = mac.xz;". A full
// mask needs no suffix and an empty one writes nothing.
void AppendWrite(TextBuffer* t, const char* target, const char* value, uint8_t mask) {
  if (mask == 0) return;
  if (mask == kMaskAll) {
    Append(t, "        %s = %s;\n", target, value);
    return;
  }
  char components[5];
  MaskText(mask, components);
  Append(t, "        %s.%s = %s.%s;\n", target, components, value, components);
}

void TemporaryName(uint8_t index, char out[16]) {
  if (index == kVshPositionTemporary)
    std::snprintf(out, 16, "oPos");
  else
    std::snprintf(out, 16, "R[%u]", static_cast<unsigned>(index));
}

// The writes follow the evaluation of both units, so neither sees the other's result from the same
// instruction. Where MAC and ILU both write R1, the ILU text comes second and its components win.
void AppendWrites(TextBuffer* t, const VshInstruction& in) {
  char target[16];
  TemporaryName(in.temporary_destination, target);
  AppendWrite(t, target, "mac", in.mac_mask);
  TemporaryName(IluDestination(in), target);
  AppendWrite(t, target, "ilu", in.ilu_mask);
  if (in.output_is_register)
    std::snprintf(target, sizeof target, "%s", kOutputNames[in.output_index]);
  else
    std::snprintf(target, sizeof target, "C[%u]", static_cast<unsigned>(in.output_index));
  AppendWrite(t, target, in.output_from_ilu ? "ilu" : "mac", in.output_mask);
}

// Each instruction gets its own GLSL block, so the local names a, b, cc, mac and ilu can be
// reused. Operands are copied first, which lets an instruction read a register that it also
// overwrites.
void AppendInstruction(TextBuffer* t, const VshProgram& p, uint32_t n) {
  const VshInstruction& in = p.instructions[n];
  Append(t, "    /* %d: %s + %s */\n    {\n", static_cast<int>(n), kMacNames[in.mac],
         kIluNames[in.ilu]);
  if (MacUsesA(in.mac)) AppendOperandLine(t, p, in, "a", in.a);
  if (MacUsesB(in.mac)) AppendOperandLine(t, p, in, "b", in.b);
  if (UsesCc(in)) AppendOperandLine(t, p, in, "cc", in.cc);
  // A0 changes only after the operands were loaded, so a relative operand of the same instruction
  // still uses the old address.
  if (in.mac == kVshMacArl)
    Append(t, "        A0 = int(floor(a.x));\n");
  else if (in.mac != kVshMacNop)
    Append(t, "        vec4 mac = %s;\n", kMacExpressions[in.mac]);
  if (in.ilu != kVshIluNop) Append(t, "        vec4 ilu = %s;\n", kIluExpressions[in.ilu]);
  AppendWrites(t, in);
  Append(t, "    }\n");
}

// Only the inputs that are read get a declaration, at the location equal to their attribute
// number. The varyings are declared whether or not the program writes them, which keeps the
// stage's interface the same for every program.
void AppendDeclarations(TextBuffer* t, const VshProgram& p) {
  Append(t, "#version 400\n/* NV2A vertex program: %d instructions (orv, vsh). */\n",
         static_cast<int>(p.count));
  for (int i = 0; i < 16; ++i)
    if (p.inputs_read & (1u << i)) Append(t, "layout(location = %d) in vec4 v%d;\n", i, i);
  Append(t, "uniform vec4 c[%d];\nuniform vec2 surfaceSize;\nuniform vec2 clipRange;\n",
         static_cast<int>(kVshConstants));
  for (const char* name : kVaryingNames) Append(t, "out vec4 %s;\n", name);
  Append(t, "\n%s", kIluFunctions);
}

// GLSL variables start undefined, so registers are zeroed and outputs get (0, 0, 0, 1); a program
// that leaves one unwritten still has a fixed result. A0 and the constant copy appear only when
// needed.
void AppendMainStart(TextBuffer* t, const VshProgram& p) {
  Append(t, "void main() {\n    vec4 R[%d];\n    for (int i = 0; i < %d; i++) R[i] = vec4(0.0);\n",
         static_cast<int>(kVshTemporaries), static_cast<int>(kVshTemporaries));
  Append(t, "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\n");
  for (const char* name : kVaryingNames) Append(t, "    %s = vec4(0.0, 0.0, 0.0, 1.0);\n", name);
  if (p.uses_a0) Append(t, "    int A0 = 0;\n");
  if (p.writes_constants)
    Append(t, "    vec4 C[%d];\n    for (int i = 0; i < %d; i++) C[i] = c[i];\n",
           static_cast<int>(kVshConstants), static_cast<int>(kVshConstants));
}

// Generation indexes tables by these fields; a program not made by VshDecode may hold anything.
bool Translatable(const VshProgram& p) {
  // A count of 0 is what a failed decode leaves behind, so such a program is turned away here.
  if (p.count < 1 || p.count > kVshSlots) return false;
  for (uint32_t n = 0; n < p.count; ++n) {
    const VshInstruction& in = p.instructions[n];
    if (in.mac > kMacLastValid || in.ilu > kVshIluLit) return false;
    if (in.output_mask != 0 && in.output_is_register && !IsOutputRegister(in.output_index))
      return false;
  }
  return true;
}

}  // namespace

// Decodes up to the first instruction with the final bit and returns how many there are, or an
// error code. Slots after the final one are not looked at.
int VshDecode(const uint32_t* words, uint32_t slots, VshProgram* out) {
  if (words == nullptr || out == nullptr || slots < 1 || slots > kVshSlots)
    return kVshInvalidArguments;
  // The checks only add to these fields, so they must be cleared first. The count stays 0 until
  // the final instruction passes, even though earlier instructions are already stored.
  out->count = 0;
  out->inputs_read = 0;
  out->outputs_written = 0;
  out->writes_constants = false;
  out->uses_a0 = false;
  for (uint32_t i = 0; i < slots; ++i) {
    const VshInstruction in = DecodeInstruction(words + i * kWordsPerInstruction);
    const int code = CheckInstruction(in, out);
    if (code != 0) return code;
    out->instructions[i] = in;
    if (in.final) {
      out->count = i + 1;
      return static_cast<int>(out->count);
    }
  }
  return kVshNoFinal;
}

// Writes a complete vertex shader into text and returns its length without the terminator. size
// counts the whole buffer.
int VshGenerate(const VshProgram& program, char* text, size_t size) {
  if (text == nullptr || size == 0 || !Translatable(program)) return kVshInvalidArguments;
  TextBuffer t{text, size, 0, false};
  text[0] = '\0';
  AppendDeclarations(&t, program);
  AppendMainStart(&t, program);
  for (uint32_t n = 0; n < program.count; ++n) AppendInstruction(&t, program, n);
  // The position is converted once, after the last instruction, because the program may read oPos
  // back and expects its own screen-space value.
  Append(&t, "%s}\n", kPositionEpilogue);
  if (t.overflowed) {
    // A cut-off shader is useless to the caller, so the whole buffer is cleared and the error code
    // is returned instead of a length.
    std::memset(text, 0, size);
    return kVshTextOverflow;
  }
  return static_cast<int>(t.length);
}

const char* VshErrorText(int code) {
  switch (code) {
    case kVshInvalidArguments:
      return "invalid arguments";
    case kVshUnknownMacOperation:
      return "unknown MAC operation";
    case kVshOperandWithoutSource:
      return "operand used without a source (MUX 0)";
    case kVshRegisterOutOfRange:
      return "temporary or constant register out of range";
    case kVshInvalidOutput:
      return "invalid output";
    case kVshNoFinal:
      return "no instruction carries the FINAL bit";
    case kVshTextOverflow:
      return "the GLSL does not fit in the buffer";
    default:
      return "unknown error";
  }
}

}  // namespace orv
