// Vertex program decoding and the GLSL text it becomes (no GL needed): every rejection with the
// check that catches it first, the facts the program cache relies on, the exact text of the
// smallest program, and the buffer limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gl/vsh.h"
#include "tests/unit/vsh_encoder.h"

namespace orv {
namespace {

using namespace orv_test;

// A slots value of 0 stands for one slot per instruction in ops, so this helper cannot pass a slot
// count of zero; the test of invalid arguments calls VshDecode directly. The result is VshDecode's
// own: the instruction count, or the code of the check that failed.
int Decode(const std::vector<VshOp>& ops, VshProgram* program, uint32_t slots = 0) {
  const std::vector<uint32_t> words = EncodeProgram(ops);
  return VshDecode(words.data(), slots != 0 ? slots : static_cast<uint32_t>(ops.size()), program);
}

// Decodes and generates in one step. A failure comes back as ordinary text, so the caller's
// comparison fails and shows the code. A search for absent text alone would pass on such a string,
// so each row that uses this helper also names text that must be present.
std::string Generate(const std::vector<VshOp>& ops) {
  static VshProgram program;
  const int count = Decode(ops, &program);
  if (count <= 0) return "decode failed: " + std::to_string(count);
  std::vector<char> text(kVshTextBytes);
  const int length = VshGenerate(program, text.data(), text.size());
  if (length < 0) return "generate failed: " + std::to_string(length);
  return std::string(text.data(), static_cast<size_t>(length));
}

// Rows with two errors fix the order of the checks: an unknown operation before a missing operand,
// a before b before cc, an idle unit's mask before the register range, and the register range
// before the output register. For example, a MUL with R13 as a and no source for b must report the
// range.
TEST(VshDecodeTest, AcceptsOrRejectsWithTheFirstFailingCheck) {
  // Valid but without FINAL, so it can stand before other instructions. Rows that end with it copy
  // it first, because Final() changes the instruction it is called on and this one is const.
  const VshOp mov_to_r0 = Op(mac::MOV, In(0)).Temp(0, "xyzw");
  const struct {
    const char* what;
    std::vector<VshOp> ops;
    // Either the number of instructions up to and including the one marked FINAL, or the code of
    // the first failing check. The row with words after FINAL holds three instructions, the last
    // with the unknown operation 15, and still expects 2.
    int expected;
  } cases[] = {
      {"move to oPos", {Op(mac::MOV, In(0)).Temp(12, "xyzw").Final()}, 1},
      {"words after FINAL are not read", {mov_to_r0, VshOp(mov_to_r0).Final(), Op(15)}, 2},
      {"an error in a later instruction", {mov_to_r0, Op(14).Final()}, kVshUnknownMacOperation},
      {"MAC 15", {Op(15).Final()}, kVshUnknownMacOperation},
      {"MAC 14 before a missing operand", {Op(14).Temp(13, "x").Final()}, kVshUnknownMacOperation},
      {"MUL whose b has no source",
       {Op(mac::MUL, In(0)).Temp(0, "x").Final()},
       kVshOperandWithoutSource},
      {"MOV does not read b", {Op(mac::MOV, In(0)).Temp(0, "x").Final()}, 1},
      {"ADD reads cc, not b",
       {Op(mac::ADD, In(0), In(0)).Temp(0, "x").Final()},
       kVshOperandWithoutSource},
      {"an ILU operation reads cc",
       {ScalarOp(ilu::RCP, {}).ScalarTemp(0, "x").Final()},
       kVshOperandWithoutSource},
      {"a NOP pair reads nothing", {Op(mac::NOP).Final()}, 1},
      {"a is checked before b",
       {Op(mac::MUL, Tmp(13), {}).Temp(0, "x").Final()},
       kVshRegisterOutOfRange},
      {"b is checked before cc",
       {Op(mac::MAD, In(1), {}, Tmp(13)).Temp(0, "x").Final()},
       kVshOperandWithoutSource},
      {"temporary 12 is readable", {Op(mac::MOV, Tmp(12)).Temp(0, "x").Final()}, 1},
      {"temporary 13", {Op(mac::MOV, Tmp(13)).Temp(0, "x").Final()}, kVshRegisterOutOfRange},
      {"constant 191", {Op(mac::MOV, Con(191)).Temp(0, "x").Final()}, 1},
      {"constant 192", {Op(mac::MOV, Con(192)).Temp(0, "x").Final()}, kVshRegisterOutOfRange},
      {"ARL writing a temporary", {Op(mac::ARL, In(0)).Temp(0, "x").Final()}, kVshInvalidOutput},
      {"ARL writing an output", {Op(mac::ARL, In(0)).Out(oD0, "x").Final()}, kVshInvalidOutput},
      {"ARL beside an ILU output",
       {Op(mac::ARL, In(0)).Scalar(ilu::RCP, In(0)).Out(oD0, "xyzw", true).Final()},
       1},
      {"ARL operand checked first",
       {Op(mac::ARL, {}).Temp(0, "x").Final()},
       kVshOperandWithoutSource},
      {"idle MAC with a mask", {Op(mac::NOP).Temp(0, "x").Final()}, kVshInvalidOutput},
      {"idle ILU with a mask", {VshOp(mov_to_r0).ScalarTemp(0, "x").Final()}, kVshInvalidOutput},
      {"idle MAC with a mask to R13", {Op(mac::NOP).Temp(13, "x").Final()}, kVshInvalidOutput},
      {"MAC write to R13", {Op(mac::MOV, In(0)).Temp(13, "x").Final()}, kVshRegisterOutOfRange},
      {"lone ILU write to R13",
       {ScalarOp(ilu::MOV, In(0)).ScalarTemp(13, "x").Final()},
       kVshRegisterOutOfRange},
      {"paired ILU writes R1, not the field's R13",
       {Op(mac::MOV, In(0)).Scalar(ilu::MOV, In(0)).ScalarTemp(13, "x").Final()},
       1},
      {"R13 before a bad output",
       {Op(mac::MOV, In(0)).Temp(13, "x").Out(1, "x").Final()},
       kVshRegisterOutOfRange},
      {"output from the idle ILU",
       {Op(mac::MOV, In(0)).Out(oD0, "xyzw", true).Final()},
       kVshInvalidOutput},
      {"output from the idle MAC",
       {ScalarOp(ilu::MOV, In(0)).Out(oD0, "xyzw").Final()},
       kVshInvalidOutput},
      {"output register 1", {Op(mac::MOV, In(0)).Out(1, "x").Final()}, kVshInvalidOutput},
      {"output register 2", {Op(mac::MOV, In(0)).Out(2, "x").Final()}, kVshInvalidOutput},
      {"output register 13", {Op(mac::MOV, In(0)).Out(13, "x").Final()}, kVshInvalidOutput},
      {"output register 12", {Op(mac::MOV, In(0)).Out(oT3, "x").Final()}, 1},
      {"constant write 191", {Op(mac::MOV, In(0)).OutConst(191, "x").Final()}, 1},
      {"constant write 192",
       {Op(mac::MOV, In(0)).OutConst(192, "x").Final()},
       kVshRegisterOutOfRange},
  };
  for (const auto& c : cases) {
    static VshProgram program;
    EXPECT_EQ(Decode(c.ops, &program), c.expected) << c.what;
  }
}

TEST(VshDecodeTest, NeedsFinalWithinTheSlotsAndValidArguments) {
  static VshProgram program;
  // kVshSlots is itself a valid slot count: the code expected here is the one for a missing FINAL,
  // not the one for invalid arguments.
  const std::vector<VshOp> no_final(kVshSlots, Op(mac::MOV, In(0)).Temp(0, "xyzw"));
  EXPECT_EQ(Decode(no_final, &program), kVshNoFinal);
  std::vector<VshOp> late_final = no_final;
  // Index 2 is the third instruction. With 2 slots FINAL lies just past what may be read, which
  // counts as having none; with 3 slots it is the last instruction read and the count is 3.
  late_final[2].Final();
  EXPECT_EQ(Decode(late_final, &program, 2), kVshNoFinal);
  EXPECT_EQ(Decode(late_final, &program, 3), 3);
  const std::vector<uint32_t> words = EncodeProgram(late_final);
  EXPECT_EQ(VshDecode(words.data(), 0, &program), kVshInvalidArguments);
  // One slot too many is refused although FINAL stands in the third slot: the count is judged as
  // an argument, not by how far decoding would get.
  EXPECT_EQ(VshDecode(words.data(), kVshSlots + 1, &program), kVshInvalidArguments);
  EXPECT_EQ(VshDecode(nullptr, 3, &program), kVshInvalidArguments);
  EXPECT_EQ(VshDecode(words.data(), 3, nullptr), kVshInvalidArguments);
}

// The facts follow what an instruction really reads and writes, not what its fields contain. MOV
// reads only a, so an input in b, a constant in cc and the relative flag leave no trace. An ILU
// paired with a MAC writes R1, so R12 in its field does not count as oPos.
TEST(VshDecodeTest, SummarisesInputsOutputsConstantWritesAndA0) {
  const struct {
    const char* what;
    std::vector<VshOp> ops;
    // Bit masks by register number: reading v3 and v5 gives 1u << 3 | 1u << 5, which is 0x28. An
    // output mask of 1 is oPos, reached as output register 0 or by writing R12.
    uint32_t inputs, outputs;
    // uses_a0 is expected for ARL, which sets the address register, and also for a relative
    // constant read in a program without ARL.
    bool writes_constants, uses_a0;
  } cases[] = {
      {"inputs of read operands, outputs by register",
       {Op(mac::MUL, In(3), In(3)).Temp(0, "xyzw"),
        Op(mac::ADD, In(5), {}, Tmp(0)).Out(oT2, "xy").Final()},
       1u << 3 | 1u << 5,
       1u << oT2,
       false,
       false},
      {"operands not read record nothing",
       {Op(mac::MOV, Tmp(0), In(7), Con(4)).Relative().Out(oFog, "x").Final()},
       0,
       1u << oFog,
       false,
       false},
      {"MAC writing R12 is oPos", {Op(mac::MOV, In(0)).Temp(12, "x").Final()}, 1, 1, false, false},
      {"lone ILU writing R12 is oPos",
       {ScalarOp(ilu::MOV, In(1)).ScalarTemp(12, "x").Final()},
       1u << 1,
       1,
       false,
       false},
      {"paired ILU goes to R1, not R12",
       {Op(mac::MOV, In(1)).Scalar(ilu::MOV, In(1)).ScalarTemp(12, "x").Final()},
       1u << 1,
       0,
       false,
       false},
      {"output register 0",
       {Op(mac::MOV, In(2)).Out(oPos, "xyzw").Final()},
       1u << 2,
       1,
       false,
       false},
      {"ARL", {Op(mac::ARL, In(0)).Final()}, 1, 0, false, true},
      {"relative constant read",
       {Op(mac::MOV, Con(7)).Relative().Out(oD1, "xyzw").Final()},
       0,
       1u << oD1,
       false,
       true},
      {"constant write", {Op(mac::MOV, In(0)).OutConst(5, "xyzw").Final()}, 1, 0, true, false},
  };
  for (const auto& c : cases) {
    static VshProgram p;
    // A failed decode ends the whole test here, since the facts mean nothing then; a wrong fact
    // only marks its row and the loop goes on.
    ASSERT_GT(Decode(c.ops, &p), 0) << c.what;
    EXPECT_EQ(p.inputs_read, c.inputs) << c.what;
    EXPECT_EQ(p.outputs_written, c.outputs) << c.what;
    EXPECT_EQ(p.writes_constants, c.writes_constants) << c.what;
    EXPECT_EQ(p.uses_a0, c.uses_a0) << c.what;
  }
}

TEST(VshGenerateTest, TheSmallestProgramsWholeLayout) {
  const std::string text = Generate({Op(mac::MOV, In(0)).Temp(12, "xyzw").Final()});
  // Only v0 is declared as an input, because the program reads no other, while the ten outputs are
  // declared although this program writes none of them.
  const std::string head =
      "#version 400\n/* NV2A vertex program: 1 instructions (orv, vsh). */\n"
      "layout(location = 0) in vec4 v0;\n"
      "uniform vec4 c[192];\nuniform vec2 surfaceSize;\nuniform vec2 clipRange;\n"
      "out vec4 oD0;\nout vec4 oD1;\nout vec4 oFog;\nout vec4 oPts;\nout vec4 oB0;\n"
      "out vec4 oB1;\nout vec4 oT0;\nout vec4 oT1;\nout vec4 oT2;\nout vec4 oT3;\n\n";
  // R has 12 elements, R0 to R11, because register 12 is the separate variable oPos. The loop
  // gives a temporary that is read before it is written the value zero.
  std::string main =
      "void main() {\n    vec4 R[12];\n    for (int i = 0; i < 12; i++) R[i] = vec4(0.0);\n"
      "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\n";
  // Each declared output gets a start value, so one that the program never writes is still
  // defined.
  for (const char* name : {"oD0", "oD1", "oFog", "oPts", "oB0", "oB1", "oT0", "oT1", "oT2", "oT3"})
    main += std::string("    ") + name + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
  main +=
      "    /* 0: MOV + NOP */\n    {\n        vec4 a = v0.xyzw;\n        vec4 mac = a;\n"
      "        oPos = mac;\n    }\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  const size_t main_at = text.find(main);
  ASSERT_NE(main_at, std::string::npos) << text;
  for (const char* helper :
       {"vec4 nv_rcc(float", "vec4 nv_exp(float", "vec4 nv_log(float", "vec4 nv_lit(vec4"}) {
    // GLSL needs a function declared before its use, so the helpers must come before main. A
    // missing helper gives npos, which is not below main_at, and fails the same check.
    const size_t at = text.find(helper);
    EXPECT_TRUE(at > head.size() && at < main_at) << helper;
  }
  // The search starts after the instruction block, so gl_Position counts only if it is assigned
  // after the last write to oPos.
  const size_t position = text.find("gl_Position = ", main_at + main.size());
  EXPECT_NE(position, std::string::npos);
  EXPECT_EQ(text.compare(text.size() - 2, 2, "}\n"), 0);
  // Neither the address register nor the constant copy may appear without need. The search is
  // case-sensitive, so the uniform's c[192] does not match C[.
  EXPECT_EQ(text.find("A0"), std::string::npos);
  EXPECT_EQ(text.find("C["), std::string::npos);
}

// Both units of an instruction compute their results before either is written, so a MAC write
// cannot change what the ILU reads beside it. The writes then follow in the order MAC, ILU, output
// register.
TEST(VshGenerateTest, InstructionText) {
  // A GLSL uniform cannot be assigned, so a program that writes constants works on the copy C,
  // also for reads that come before the first write. A relative index is clamped to 0 to 191,
  // which keeps it inside the 192 constants.
  const struct {
    const char* what;
    std::vector<VshOp> ops;
    // The strings in present carry indentation and line ends, so they also fix the order of
    // neighbouring lines. Those in absent are looked for in the whole text, declarations and
    // comments included.
    std::vector<const char*> present, absent;
  } cases[] = {
      {"a partial write before a full one",
       {Op(mac::MAD, In(0), Con(1), Tmp(2)).Temp(1, "xy").Out(oD0, "xyzw").Final()},
       {"    /* 0: MAD + NOP */\n    {\n        vec4 a = v0.xyzw;\n        vec4 b = c[1].xyzw;\n"
        "        vec4 cc = R[2].xyzw;\n        vec4 mac = a * b + cc;\n"
        "        R[1].xy = mac.xy;\n        oD0 = mac;\n    }\n"},
       {}},
      {"a paired ILU writes R1",
       {Op(mac::MUL, In(0), Con(2))
            .Temp(5, "xyzw")
            .Scalar(ilu::RSQ, In(0, "wwww"))
            .ScalarTemp(5, "xyzw")
            .Final()},
       {"    /* 0: MUL + RSQ */\n    {\n        vec4 a = v0.xyzw;\n        vec4 b = c[2].xyzw;\n"
        "        vec4 cc = v0.wwww;\n        vec4 mac = a * b;\n"
        "        vec4 ilu = vec4(inversesqrt(abs(cc.x)));\n        R[5] = mac;\n"
        "        R[1] = ilu;\n    }\n"},
       {}},
      {"a lone ILU writes its destination; negation; replicated swizzle",
       {ScalarOp(ilu::RCP, Neg(In(2, "xxxx"))).ScalarTemp(5, "xw").Final()},
       {"    /* 0: NOP + RCP */\n    {\n        vec4 cc = -v2.xxxx;\n"
        "        vec4 ilu = vec4(1.0 / cc.x);\n        R[5].xw = ilu.xw;\n    }\n"},
       {"vec4 a =", "vec4 mac"}},
      {"relative addressing",
       {Op(mac::ARL, In(1, "yyyy")),
        Op(mac::MOV, Con(96, "wzyx")).Relative().Out(oT0, "xyzw").Final()},
       {"    int A0 = 0;\n", "        vec4 a = v1.yyyy;\n        A0 = int(floor(a.x));\n    }\n",
        "        vec4 a = c[clamp(A0 + 96, 0, 191)].wzyx;\n        vec4 mac = a;\n"
        "        oT0 = mac;\n"},
       {"vec4 C["}},
      {"constant writes make every read use the copy",
       {Op(mac::ADD, Con(3), {}, Tmp(12, "xxyy")).OutConst(5, "xyzw"),
        Op(mac::DP4, In(9), Con(5)).Scalar(ilu::LIT, In(9)).Out(oFog, "xz", true).Final()},
       {"    vec4 C[192];\n    for (int i = 0; i < 192; i++) C[i] = c[i];\n",
        "        vec4 a = C[3].xyzw;\n        vec4 cc = oPos.xxyy;\n        vec4 mac = a + cc;\n"
        "        C[5] = mac;\n",
        "    /* 1: DP4 + LIT */\n    {\n        vec4 a = v9.xyzw;\n        vec4 b = C[5].xyzw;\n"
        "        vec4 cc = v9.xyzw;\n        vec4 mac = vec4(dot(a, b));\n"
        "        vec4 ilu = nv_lit(cc);\n        oFog.xz = ilu.xz;\n",
        "/* NV2A vertex program: 2 instructions (orv, vsh). */\nlayout(location = 9) in vec4 v9;\n"
        "uniform"},
       {"c[3]", "c[5]", "A0"}},
      {"inputs declared in index order; writes in MAC, ILU, output order",
       {Op(mac::SGE, In(9), Tmp(12)).Temp(12, "w"), Op(mac::DST, In(2), Tmp(3))
                                                        .Temp(0, "y")
                                                        .Scalar(ilu::LOG, Tmp(4, "zzzz"))
                                                        .ScalarTemp(0, "y")
                                                        .Out(oB1, "yzw")
                                                        .Final()},
       {"layout(location = 2) in vec4 v2;\nlayout(location = 9) in vec4 v9;\n",
        "        vec4 mac = vec4(greaterThanEqual(a, b));\n        oPos.w = mac.w;\n",
        "        vec4 cc = R[4].zzzz;\n        vec4 mac = vec4(1.0, a.y * b.y, a.z, b.w);\n"
        "        vec4 ilu = nv_log(cc.x);\n        R[0].y = mac.y;\n        R[1].y = ilu.y;\n"
        "        oB1.yzw = mac.yzw;\n"},
       {}},
  };
  for (const auto& c : cases) {
    const std::string text = Generate(c.ops);
    for (const char* s : c.present)
      EXPECT_NE(text.find(s), std::string::npos) << c.what << "\n" << s << "\n---\n" << text;
    for (const char* s : c.absent)
      EXPECT_EQ(text.find(s), std::string::npos) << c.what << ": " << s;
  }
}

TEST(VshGenerateTest, OverflowClearsTheBufferAndFails) {
  static VshProgram program;
  const std::vector<VshOp> ops(3, Op(mac::MAD, In(0), Con(1), Tmp(2)).Temp(1, "xyz"));
  std::vector<VshOp> program_ops = ops;
  program_ops.back().Final();
  ASSERT_EQ(Decode(program_ops, &program), 3);
  std::vector<char> full(kVshTextBytes);
  const int length = VshGenerate(program, full.data(), full.size());
  ASSERT_GT(length, 0);
  // The text plus its NUL is the smallest buffer that works. Because of the z fill, a terminator
  // can only come from VshGenerate, not from a zeroed vector.
  std::vector<char> exact(static_cast<size_t>(length) + 1, 'z');
  EXPECT_EQ(VshGenerate(program, exact.data(), exact.size()), length);
  EXPECT_STREQ(exact.data(), full.data());
  // Room for each character but not for the NUL already counts as overflow. The first byte must
  // then be NUL, so a caller that ignores the result finds an empty string, not a shader cut
  // short.
  std::vector<char> short_by_one(static_cast<size_t>(length), 'z');
  EXPECT_EQ(VshGenerate(program, short_by_one.data(), short_by_one.size()), kVshTextOverflow);
  EXPECT_EQ(short_by_one[0], '\0');
  // Overflows near the start: 16 bytes hold the 13 characters of the #version line but not the
  // comment line after it.
  char tiny[16];
  EXPECT_EQ(VshGenerate(program, tiny, sizeof tiny), kVshTextOverflow);
  EXPECT_EQ(tiny[0], '\0');
}

}  // namespace
}  // namespace orv
