// Builds NV2A vertex program instruction words for tests, from a readable description of one
// instruction: its MAC and ILU operations, operands, destinations and masks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orv_test {

// Operation numbers as the chip encodes them (kept apart from the translator's own tables).
namespace mac {
// Position in the list is the encoded number, so the order must not change: MOV is 1 and ARL is
// 13. Encode gives this field four bits.
enum : int { NOP, MOV, MUL, ADD, MAD, DP3, DPH, DP4, DST, MIN, MAX, SLT, SGE, ARL };
}
namespace ilu {
// Numbered by position as well, up to LIT at 7, which fills the three-bit field.
enum : int { NOP, MOV, RCP, RCC, RSQ, EXP, LOG, LIT };
}
// Output registers.
enum : int { oPos = 0, oD0 = 3, oD1, oFog, oPts, oB0, oB1, oT0, oT1, oT2, oT3 };

// These values go unchanged into each operand's two-bit source field.
enum : int { kSrcNone = 0, kSrcTemp = 1, kSrcInput = 2, kSrcConst = 3 };

struct VshSrc {
  int source = kSrcNone;
  int index = 0;
  int swizzle[4] = {0, 1, 2, 3};
  bool negate = false;
};

// swizzle must hold at least four characters. Anything other than x, y or z is read as w.
inline VshSrc MakeSrc(int source, int index, const char* swizzle) {
  VshSrc s;
  s.source = source;
  s.index = index;
  for (int i = 0; i < 4; ++i) {
    const char c = swizzle[i];
    s.swizzle[i] = c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
  }
  return s;
}
inline VshSrc Tmp(int r, const char* swizzle = "xyzw") {
  return MakeSrc(kSrcTemp, r, swizzle);
}
inline VshSrc In(int v, const char* swizzle = "xyzw") {
  return MakeSrc(kSrcInput, v, swizzle);
}
inline VshSrc Con(int c, const char* swizzle = "xyzw") {
  return MakeSrc(kSrcConst, c, swizzle);
}
inline VshSrc Neg(VshSrc s) {
  // Toggles instead of setting, so negating twice gives the operand back.
  s.negate = !s.negate;
  return s;
}

// "xz" -> x and z bits (x is bit 3, w bit 0).
inline int Mask(const char* components) {
  // Any letter other than x, y or z sets the w bit, and an empty string gives a mask of 0, which
  // writes nothing.
  int mask = 0;
  for (const char* c = components; *c; ++c)
    mask |= *c == 'x' ? 8 : *c == 'y' ? 4 : *c == 'z' ? 2 : 1;
  return mask;
}

// Built by chaining: each call changes the operation in place and returns it. The masks start at
// 0, so an operation writes nothing until a destination is given.
struct VshOp {
  int mac = 0, ilu = 0;
  VshSrc a, b, cc;
  int mac_mask = 0, temporary = 0, ilu_mask = 0;
  int output_mask = 0, output_index = 0;
  bool output_register = true, output_ilu = false, relative = false, final = false;

  VshOp& Temp(int r, const char* mask) {
    temporary = r;
    mac_mask = Mask(mask);
    return *this;
  }
  // The ILU operand occupies cc, the MAC's third operand, and replaces whatever Op put there.
  VshOp& Scalar(int op, VshSrc operand) {
    ilu = op;
    cc = operand;
    return *this;
  }
  // r is the destination field; while the MAC works the ILU writes R1 instead.
  VshOp& ScalarTemp(int r, const char* mask) {
    // The same field that Temp sets: an instruction has one temporary number, and the later call
    // wins.
    temporary = r;
    ilu_mask = Mask(mask);
    return *this;
  }
  VshOp& Out(int reg, const char* mask, bool from_ilu = false) {
    output_register = true;
    output_index = reg;
    output_mask = Mask(mask);
    output_ilu = from_ilu;
    return *this;
  }
  VshOp& OutConst(int index, const char* mask, bool from_ilu = false) {
    Out(index, mask, from_ilu);
    // Must follow Out, which sets this flag to true.
    output_register = false;
    return *this;
  }
  VshOp& Relative() {
    relative = true;
    return *this;
  }
  VshOp& Final() {
    final = true;
    return *this;
  }
};

inline VshOp Op(int mac, VshSrc a = {}, VshSrc b = {}, VshSrc cc = {}) {
  VshOp op;
  op.mac = mac;
  op.a = a;
  op.b = b;
  op.cc = cc;
  return op;
}
inline VshOp ScalarOp(int ilu, VshSrc cc) {
  return Op(0).Scalar(ilu, cc);
}

// All operands of one instruction share its input index and its constant index.
inline void ShareIndex(const VshSrc& s, int source, int* index) {
  if (s.source != source) return;
  // A negative index means that no operand has claimed it yet. Using constant 5 twice is fine,
  // while constants 5 and 6 together abort, since the instruction has room for one.
  if (*index >= 0 && *index != s.index) {
    std::fprintf(stderr, "vsh encoder: two different %s indices in one instruction\n",
                 source == kSrcInput ? "input" : "constant");
    std::abort();
  }
  *index = s.index;
}

inline uint32_t SwizzleField(const VshSrc& s) {
  // Two bits for each component with the first on top, so the plain "xyzw" gives 0x1B.
  return static_cast<uint32_t>(s.swizzle[0] << 6 | s.swizzle[1] << 4 | s.swizzle[2] << 2 |
                               s.swizzle[3]);
}

inline std::array<uint32_t, 4> Encode(const VshOp& op) {
  // Stays -1 when no operand uses that kind of source, and is then encoded as 0.
  int input = -1, constant = -1;
  for (const VshSrc* s : {&op.a, &op.b, &op.cc}) {
    ShareIndex(*s, kSrcInput, &input);
    ShareIndex(*s, kSrcConst, &constant);
  }
  // Input and constant operands keep their index in the shared fields of w1, so their own register
  // field is 0.
  auto temp = [](const VshSrc& s) {
    return static_cast<uint32_t>(s.source == kSrcTemp ? s.index : 0);
  };
  auto u = [](int v) { return static_cast<uint32_t>(v); };
  // Values are shifted into place without masking, so they must fit: inputs 0 to 15 and constants
  // 0 to 255, or they run into the neighbouring field.
  const uint32_t w1 = u(op.ilu) << 25 | u(op.mac) << 21 | u(constant < 0 ? 0 : constant) << 13 |
                      u(input < 0 ? 0 : input) << 9 | u(op.a.negate) << 8 | SwizzleField(op.a);
  const uint32_t w2 = temp(op.a) << 28 | u(op.a.source) << 26 | u(op.b.negate) << 25 |
                      SwizzleField(op.b) << 17 | temp(op.b) << 13 | u(op.b.source) << 11 |
                      u(op.cc.negate) << 10 | SwizzleField(op.cc) << 2 | temp(op.cc) >> 2;
  // The third operand's register number is split across two words: the upper two bits end w2 and
  // the lower two start w3. R6 puts 1 in w2 and 2 here.
  const uint32_t w3 = (temp(op.cc) & 3) << 30 | u(op.cc.source) << 28 | u(op.mac_mask) << 24 |
                      u(op.temporary) << 20 | u(op.ilu_mask) << 16 | u(op.output_mask) << 12 |
                      u(op.output_register) << 11 | u(op.output_index) << 3 |
                      u(op.output_ilu) << 2 | u(op.relative) << 1 | u(op.final);
  return {0, w1, w2, w3};
}

// Appends four words for each operation, in order. It does not mark the end of the program; the
// caller puts Final() on the last operation.
inline std::vector<uint32_t> EncodeProgram(const std::vector<VshOp>& ops) {
  std::vector<uint32_t> words;
  for (const VshOp& op : ops)
    for (uint32_t w : Encode(op)) words.push_back(w);
  return words;
}

}  // namespace orv_test
