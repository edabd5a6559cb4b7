// Translated vertex programs run on a real context (Mesa's llvmpipe through EGL; skipped where
// there is none) and compared with a small interpreter of the chip's vertex programs: every MAC
// and ILU operation, swizzles, negation, masks, pairing, A0 with clamped indices, constant writes,
// temporaries and every output register.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/gl/renderer_state.h"
#include "core/gl/vsh.h"
#include "tests/unit/gl_context.h"
#include "tests/unit/gl_points.h"
#include "tests/unit/vsh_encoder.h"

namespace orv {
namespace {

using namespace orv_test;

constexpr int kVertices = 16;
// The interpreter never looks at this choice. It matters to the drawing, since the placing
// instruction in RunCase copies this input to the position, so a case must not expect test data in
// it.
constexpr int kPositionInput = 15;  // holds the guest pixel (i + 0.5, 0.5, 0, 1)
constexpr int kConstants = 192;
constexpr int kLastConstant = kConstants - 1;
// Results agree within this part of the expected value, plus a small absolute floor for results
// near zero (the GPU may fuse multiply-adds and its exp2, log2 and pow are a few ulp off).
constexpr float kRelativeTolerance = 1e-4f;
constexpr float kAbsoluteTolerance = 1e-5f;

// The integer part runs from -8 to 8, and stepping by 7 modulo 17 gives the 16 vertices 16
// different values in any one component. Vertex 1, input 1, component 2 gives 20 % 17 - 8 = -5,
// hence -1.85 + 0.33 = -1.52. The added 0.11 steps keep every value away from zero, so reciprocals
// and logarithms of inputs stay finite.
float InputValue(int vertex, int input, int component) {
  return static_cast<float>((vertex * 7 + input * 3 + component * 5) % 17 - 8) * 0.37f +
         0.11f * static_cast<float>(component + 1);
}

PointVertex MakeVertex(int i) {
  PointVertex v{};
  for (int a = 0; a < 16; ++a)
    for (int c = 0; c < 4; ++c) v[a][c] = InputValue(i, a, c);
  // This must follow the fill loop, which also writes input 15. Giving each vertex its own pixel
  // centre lets result i be matched to vertex i.
  v[kPositionInput] = {static_cast<float>(i) + 0.5f, 0.5f, 0.0f, 1.0f};
  return v;
}

// Constants with a few chosen ones: tiny and huge values for RCC, scales for A0 and LIT.
std::vector<Vec4> MakeConstants() {
  std::vector<Vec4> c(kConstants);
  // The pattern repeats every 23 registers, so a wrong index is noticed unless it is off by a
  // multiple of 23. Registers 0 and 191, the two clamp targets, hold different values.
  for (int i = 0; i < kConstants; ++i)
    for (int j = 0; j < 4; ++j)
      c[i][j] = static_cast<float>((i * 13 + j * 7) % 23 - 11) * 0.21f + 0.05f * (j + 1);
  c[180] = {1e-25f, -1e25f, 1e25f, -1e-25f};
  // Multiplies the RCC results. The smallest magnitude, about 5.4e-20, would vanish under the
  // absolute tolerance, but times 1e19 it becomes about 0.54 and is really compared.
  c[181] = {1.0f, 1e19f, 1.0f, 1.0f};
  // Spreads input 1's x, about -2.85 to 3.07, over A0 values from -86 to 92, enough to push c[A0 +
  // 20] below 0 and c[A0 + 150] above 191.
  c[182] = {30.0f, 30.0f, 30.0f, 30.0f};
  // ARL floors 2.5 to 2, so a relative read of c[10] reaches c[12], the register that case has
  // just written.
  c[183] = {2.5f, 0.0f, 0.0f, 0.0f};
  // With c[186] this shapes input 2 for LIT: y becomes about 1.23 to 1.82, always positive, while
  // w is scaled by 100 and passes the power limit both ways. The small y keeps even the largest
  // clamped power within float range.
  c[185] = {1.0f, 0.1f, 1.0f, 100.0f};
  c[186] = {0.0f, 1.5f, 0.0f, 0.0f};
  return c;
}

// The chip's vertex unit, one vertex at a time. Temporary 12 and output register 0 are both the
// position.
struct Machine {
  // Index 12 is the position, so instructions can read it back like a temporary; Step sends oPos
  // writes here and not to out.
  Vec4 r[13];
  Vec4 out[13];
  std::vector<Vec4> c;
  int a0 = 0;
};

// The swizzle picks components first and the negation then applies to each. The relative flag
// belongs to the instruction, so it shifts every constant operand but no temporary or input. With
// A0 = -86, c[20] becomes index -66 and is clamped to 0.
Vec4 Read(const Machine& m, const VshOp& op, const VshSrc& s, const PointVertex& v) {
  Vec4 base{};
  if (s.source == kSrcTemp) base = m.r[s.index];
  if (s.source == kSrcInput) base = v[s.index];
  if (s.source == kSrcConst)
    base = m.c[op.relative ? std::clamp(m.a0 + s.index, 0, kLastConstant) : s.index];
  Vec4 value;
  for (int i = 0; i < 4; ++i) value[i] = s.negate ? -base[s.swizzle[i]] : base[s.swizzle[i]];
  return value;
}

Vec4 Splat(float x) {
  return {x, x, x, x};
}

float Dot3(const Vec4& a, const Vec4& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec4 PerComponent(const Vec4& a, const Vec4& b, float (*f)(float, float)) {
  return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}

// ADD takes its second term from operand c, not b, and DPH treats a's w as 1. Operations not
// listed give zeros, ARL among them, whose real effect is made in Step.
Vec4 MacResult(int operation, const Vec4& a, const Vec4& b, const Vec4& c) {
  switch (operation) {
    case mac::MOV:
      return a;
    case mac::MUL:
      return PerComponent(a, b, [](float x, float y) { return x * y; });
    case mac::ADD:
      return PerComponent(a, c, [](float x, float y) { return x + y; });
    case mac::MAD:
      return {a[0] * b[0] + c[0], a[1] * b[1] + c[1], a[2] * b[2] + c[2], a[3] * b[3] + c[3]};
    case mac::DP3:
      return Splat(Dot3(a, b));
    case mac::DPH:
      return Splat(Dot3(a, b) + b[3]);
    case mac::DP4:
      return Splat(Dot3(a, b) + a[3] * b[3]);
    case mac::DST:
      return {1.0f, a[1] * b[1], a[2], b[3]};
    case mac::MIN:
      return PerComponent(a, b, [](float x, float y) { return x < y ? x : y; });
    case mac::MAX:
      return PerComponent(a, b, [](float x, float y) { return x > y ? x : y; });
    case mac::SLT:
      return PerComponent(a, b, [](float x, float y) { return x < y ? 1.0f : 0.0f; });
    case mac::SGE:
      return PerComponent(a, b, [](float x, float y) { return x >= y ? 1.0f : 0.0f; });
    default:
      return {};
  }
}

// The unit sees only the third operand, and the scalar operations use just its x, so tests choose
// the component with a swizzle such as "yyyy".
Vec4 IluResult(int operation, const Vec4& c) {
  const float x = c[0];
  switch (operation) {
    case ilu::MOV:
      return c;
    case ilu::RCP:
      return Splat(1.0f / x);
    // The magnitude is clamped and the sign put back after: 1e-25 gives 1.84467e19 and -1e25 gives
    // -5.42101e-20. A zero input gives infinity first, which clamps to the upper limit.
    case ilu::RCC: {
      const float r = 1.0f / x;
      const float m = std::clamp(std::fabs(r), 5.42101e-20f, 1.84467e19f);
      return Splat(r < 0.0f ? -m : m);
    }
    case ilu::RSQ:
      return Splat(1.0f / std::sqrt(std::fabs(x)));
    // For x = -1.5 the floor is -2, so the result is (0.25, 0.5, 0.354, 1): the fraction is
    // measured from the floor and is never negative.
    case ilu::EXP: {
      const float f = std::floor(x);
      return {std::exp2(f), x - f, std::exp2(x), 1.0f};
    }
    // For x = -6 the exponent is 2 and the mantissa 1.5, with 2.585 as the full logarithm. Zero is
    // answered first, with a large finite negative number, because log2 would give minus infinity
    // and the mantissa would be lost.
    case ilu::LOG: {
      const float a = std::fabs(x);
      if (a == 0.0f) return {-3.402823e38f, 1.0f, -3.402823e38f, 1.0f};
      const float e = std::floor(std::log2(a));
      return {e, a / std::exp2(e), std::log2(a), 1.0f};
    }
    // The specular term needs both x and y above zero, otherwise it is 0; this also keeps pow away
    // from a negative base.
    case ilu::LIT: {
      const float power = std::clamp(c[3], -127.9961f, 127.9961f);
      const float specular = c[0] > 0.0f && c[1] > 0.0f ? std::pow(c[1], power) : 0.0f;
      return {1.0f, std::max(c[0], 0.0f), specular, 1.0f};
    }
    default:
      return {};
  }
}

// The highest mask bit stands for x and the lowest for w, so mask 12 writes x and y and leaves z
// and w as they were.
void WriteMasked(Vec4* target, const Vec4& value, int mask) {
  for (int i = 0; i < 4; ++i)
    if (mask & (8 >> i)) (*target)[i] = value[i];
}

// All operands are read before anything is written, so an instruction may overwrite its own
// sources, and both halves of a pair see the old registers. A new A0 likewise affects only later
// instructions.
void Step(Machine* m, const VshOp& op, const PointVertex& v) {
  const Vec4 a = Read(*m, op, op.a, v), b = Read(*m, op, op.b, v), c = Read(*m, op, op.cc, v);
  if (op.mac == mac::ARL) m->a0 = static_cast<int>(std::floor(a[0]));
  const Vec4 mac_value = MacResult(op.mac, a, b, c);
  const Vec4 ilu_value = IluResult(op.ilu, c);
  WriteMasked(&m->r[op.temporary], mac_value, op.mac_mask);
  // An ILU operation alone writes the named temporary, but paired with a MAC it goes to R1
  // whatever was named. It is written second, so it wins where a MAC also targets R1.
  WriteMasked(&m->r[op.mac == mac::NOP ? op.temporary : 1], ilu_value, op.ilu_mask);
  const Vec4& result = op.output_ilu ? ilu_value : mac_value;
  // There is one output write per instruction, to a constant or to an output register, and it
  // takes the result of just one of the two units.
  if (!op.output_register)
    WriteMasked(&m->c[op.output_index], result, op.output_mask);
  else
    WriteMasked(op.output_index == oPos ? &m->r[12] : &m->out[op.output_index], result,
                op.output_mask);
}

Vec4 Interpret(const std::vector<VshOp>& ops, const PointVertex& v, int output) {
  Machine m;
  for (Vec4& r : m.r) r = {0.0f, 0.0f, 0.0f, 0.0f};
  m.r[12] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (Vec4& o : m.out) o = {0.0f, 0.0f, 0.0f, 1.0f};
  // Each vertex starts from a fresh copy, so a constant written by one vertex is not seen by the
  // next.
  m.c = MakeConstants();
  for (const VshOp& op : ops) Step(&m, op, v);
  // The renderer's fog function stands in as the identity here: oFog becomes its x everywhere.
  return output == oFog ? Splat(m.out[oFog][0]) : m.out[output];
}

// What the program cache adds around a translated stage before it links.
std::string CompleteStage(const std::string& text) {
  std::string stage = text;
  // Inserted after the first line because GLSL requires a #version directive to come before any
  // declaration.
  stage.insert(stage.find('\n') + 1,
               "uniform ivec3 fogCfg;\nuniform vec2 fogParam;\n"
               "float orvFog(float d) { return d; }\n");
  // Placed before the last closing brace so that it runs after the translated instructions have
  // written their outputs. The fog line copies x to all components, as Interpret does for oFog.
  stage.insert(stage.rfind('}'),
               "    gl_Position.y = -gl_Position.y;\n    oFog = vec4(orvFog(oFog.x));\n");
  return stage;
}

// An infinite expectation needs exact equality, since subtracting infinities gives NaN. A NaN on
// either side fails every comparison here and so counts as a mismatch. For an expected 100 the
// allowed error is about 0.01.
bool Near(float got, float expected) {
  if (std::isinf(expected)) return got == expected;
  return std::fabs(got - expected) <= kRelativeTolerance * std::fabs(expected) + kAbsoluteTolerance;
}

// Indexed by output register number, so the order must follow the registers and the argument must
// lie in 0 to 12.
const char* OutputName(int output) {
  static const char* const names[] = {"oPos", "",    "",    "oD0", "oD1", "oFog", "oPts",
                                      "oB0",  "oB1", "oT0", "oT1", "oT2", "oT3"};
  return names[output];
}

struct ProgramCase {
  const char* what;
  std::vector<VshOp> ops;  // the placing instruction is added
  int output;              // the output register read back
};

class VshGlTest : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so no GL call is made without a context.
  void SetUp() override {
    if (!orv_test::GlStarted()) GTEST_SKIP() << orv_test::kNoGlContext;
  }
};

// Encodes the case, decodes and translates it, draws one point per vertex and compares each with
// Interpret. A failed ASSERT leaves only this function, so the remaining cases still run; the
// trace adds the case name to the messages.
void RunCase(const ProgramCase& c, bool place_through_output) {
  SCOPED_TRACE(c.what);
  std::vector<VshOp> ops = c.ops;
  const VshOp place = place_through_output ? Op(mac::MOV, In(kPositionInput)).Out(oPos, "xyzw")
                                           : Op(mac::MOV, In(kPositionInput)).Temp(12, "xyzw");
  // Placing comes last and writes all four components, so a case may use oPos or R12 freely and
  // its points still land on their pixels. The end mark goes on this instruction, the last of the
  // program.
  ops.push_back(VshOp(place).Final());
  const std::vector<uint32_t> words = EncodeProgram(ops);
  static VshProgram program;
  ASSERT_EQ(VshDecode(words.data(), static_cast<uint32_t>(ops.size()), &program),
            static_cast<int>(ops.size()));
  std::vector<char> text(kVshTextBytes);
  const int length = VshGenerate(program, text.data(), text.size());
  ASSERT_GT(length, 0) << VshErrorText(length);
  const std::string stage = CompleteStage(std::string(text.data(), static_cast<size_t>(length)));

  std::vector<PointVertex> vertices;
  for (int i = 0; i < kVertices; ++i) vertices.push_back(MakeVertex(i));
  const std::vector<Vec4> constants = MakeConstants();
  std::vector<Vec4> got;
  std::string message;
  const bool drawn = DrawPoints(
      stage.c_str(), OutputName(c.output), vertices,
      [&](GLuint p) {
        // Uploads all 192 registers in one call, which relies on the vector's Vec4 elements being
        // four tightly packed floats.
        gl.glUniform4fv(gl.glGetUniformLocation(p, "c"), kConstants, constants[0].data());
      },
      &got, &message);
  ASSERT_TRUE(drawn) << message << "\n" << stage;
  for (int i = 0; i < kVertices; ++i) {
    // The interpreter runs the same list, placing instruction included, that was encoded for the
    // GPU.
    const Vec4 expected = Interpret(ops, vertices[i], c.output);
    for (int k = 0; k < 4; ++k)
      EXPECT_TRUE(Near(got[i][k], expected[k]))
          << OutputName(c.output) << " of vertex " << i << " component " << k << ": got "
          << got[i][k] << ", expected " << expected[k];
  }
}

TEST_F(VshGlTest, ProgramsMatchTheInterpreter) {
  // Each case funnels its intermediate results into the single output read back. In the ARL case,
  // vertex 14 has 3.07 in input 1's x; times 30 and floored this is A0 = 92, so c[150] turns into
  // 242 and reads c[191]. Vertex 2 has -2.85, giving A0 = -86 and a read of c[0] for c[20].
  const ProgramCase cases[] = {
      {"MOV MUL ADD MAD with swizzles and negation",
       {Op(mac::MUL, In(1, "wzyx"), Neg(Con(2, "xxyy"))).Temp(0, "xyzw"),
        Op(mac::ADD, Tmp(0, "yxwz"), {}, Neg(In(3, "zwxy"))).Temp(1, "xyzw"),
        Op(mac::MAD, Neg(Tmp(1)), In(4, "yyzz"), Con(3, "wzyx")).Temp(2, "xyzw"),
        Op(mac::MOV, Tmp(2, "zxyw")).Out(oD0, "xyzw")},
       oD0},
      {"DP3 DPH DP4 into one temporary by masks",
       {Op(mac::DP3, In(1), Con(4, "yzwx")).Temp(0, "x"),
        Op(mac::DPH, In(2, "wzyx"), Con(5)).Temp(0, "y"),
        Op(mac::DP4, Neg(In(3)), Con(6, "xxzz")).Temp(0, "zw"),
        Op(mac::MOV, Tmp(0)).Out(oD1, "xyzw")},
       oD1},
      {"DST", {Op(mac::DST, In(4, "wzyx"), Neg(Con(7))).Out(oB0, "xyzw")}, oB0},
      {"MIN MAX SLT SGE",
       {Op(mac::MIN, In(1), Neg(In(1, "yxwz"))).Temp(4, "xyzw"),
        Op(mac::MAX, In(2, "zzxx"), Con(8)).Temp(5, "xyzw"),
        Op(mac::SLT, Tmp(4), Tmp(5)).Temp(6, "xy"),
        Op(mac::SGE, Tmp(4, "wzyx"), Tmp(5)).Temp(6, "zw"),
        Op(mac::MAD, Tmp(6), Con(9), Tmp(4)).Out(oB1, "xyzw")},
       oB1},
      {"ILU MOV RCP RSQ EXP, alone and paired (the paired result lands in R1)",
       {ScalarOp(ilu::RCP, Neg(In(1, "zzzz"))).ScalarTemp(7, "x"),
        ScalarOp(ilu::RSQ, In(2, "wwww")).ScalarTemp(7, "y"),
        Op(mac::MUL, In(3), Con(10))
            .Temp(8, "xyzw")
            .Scalar(ilu::EXP, In(3, "yyyy"))
            .ScalarTemp(8, "xyzw"),
        ScalarOp(ilu::MOV, Tmp(1, "wzyx")).ScalarTemp(7, "zw"),
        Op(mac::MAD, Tmp(7), Tmp(8), Tmp(1)).Out(oT0, "xyzw")},
       oT0},
      {"a paired MAC and ILU: the MAC to a temporary, the ILU to R1 and to an output",
       {Op(mac::DP4, In(6), Con(12))
            .Temp(3, "xyzw")
            .Scalar(ilu::RSQ, In(6, "yyyy"))
            .ScalarTemp(3, "zw")
            .Out(oD1, "xy", true),
        Op(mac::MAD, Tmp(3), Tmp(1), In(6)).Out(oD1, "zw")},
       oD1},
      {"LOG of an input, of a mantissa and of an untouched temporary (zero)",
       {ScalarOp(ilu::LOG, In(4, "xxxx")).ScalarTemp(9, "xy"),
        ScalarOp(ilu::LOG, Neg(Tmp(9, "yyyy"))).ScalarTemp(9, "zw"),
        ScalarOp(ilu::LOG, Tmp(7, "xxxx")).Out(oT1, "xy", true),
        Op(mac::MOV, Tmp(9)).Out(oT1, "zw")},
       oT1},
      {"LIT with both conditions and with its power clamped",
       {ScalarOp(ilu::LIT, In(5)).ScalarTemp(2, "xyzw"), Op(mac::MOV, Con(186)).Temp(10, "xyzw"),
        Op(mac::MAD, In(2), Con(185), Tmp(10)).Temp(10, "xyzw"),
        ScalarOp(ilu::LIT, Tmp(10)).ScalarTemp(3, "xyzw"),
        Op(mac::MOV, Tmp(2, "yzyz")).Out(oT2, "xy"), Op(mac::MOV, Tmp(3, "xxyz")).Out(oT2, "zw")},
       oT2},
      {"RCC clamps both ends and keeps the sign",
       {ScalarOp(ilu::RCC, Con(180, "xxxx")).ScalarTemp(4, "x"),
        ScalarOp(ilu::RCC, Con(180, "yyyy")).ScalarTemp(4, "y"),
        ScalarOp(ilu::RCC, In(6, "zzzz")).ScalarTemp(4, "z"),
        ScalarOp(ilu::RCC, Tmp(5, "wwww")).ScalarTemp(4, "w"),
        Op(mac::MUL, Tmp(4), Con(181)).Out(oT3, "xyzw")},
       oT3},
      {"ARL floors, relative reads clamp below 0 and above 191",
       {Op(mac::MUL, In(1), Con(182)).Temp(0, "xyzw"), Op(mac::ARL, Tmp(0, "xxxx")),
        Op(mac::MOV, Con(20)).Relative().Temp(1, "xy"),
        Op(mac::ADD, Con(150, "wzyx"), {}, Tmp(1)).Relative().Out(oPts, "xyzw")},
       oPts},
      {"a constant written and read back through A0",
       {Op(mac::MUL, In(2), Con(3)).OutConst(12, "xyzw"), Op(mac::ARL, Con(183)),
        Op(mac::MOV, Con(10, "wzyx")).Relative().Out(oFog, "x")},
       oFog},
      {"oPos read back as R12 after partial writes; temporaries chain",
       {Op(mac::MOV, In(7)).Out(oPos, "xy"),
        Op(mac::ADD, Tmp(12), {}, In(8, "wwww")).Temp(12, "zw"),
        Op(mac::MUL, Tmp(12, "wzyx"), Tmp(12)).Temp(11, "xyzw"),
        Op(mac::MOV, Tmp(11)).Out(oD0, "xyzw")},
       oD0},
      {"partial writes keep the (0, 0, 0, 1) start",
       {Op(mac::MOV, In(9)).Out(oT1, "xz"), Op(mac::MOV, In(10)).Temp(3, "yw"),
        Op(mac::ADD, Tmp(3), {}, Con(11)).Out(oT1, "y")},
       oT1},
  };
  bool through_output = false;
  for (const ProgramCase& c : cases) {
    // Alternating the flag covers both ways of writing the position, through R12 for the first
    // case and oPos for the second. Adding or moving a case changes which way the later ones use.
    RunCase(c, through_output);
    through_output = !through_output;
  }
}

}  // namespace
}  // namespace orv
