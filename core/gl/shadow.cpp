/*
 * Mirrors the method stream into a MethodShadow. Each observed word is first stored under its
 * method, then decoded by address range into viewport constants, program words, transform
 * constants or attribute values. Program and constant uploads go through cursors that the two load
 * methods set and each data word advances, so the order of calls matters. Method and constant
 * changes take their stamps from one shared counter, so stamps of both sorts can be compared with
 * each other; ResetShadowDefaults starts it again from zero.
 */
#include "core/gl/shadow.h"

#include <cstring>

namespace orv {
namespace {

constexpr uint32_t kViewportOffsetFirst = 0x0A20, kViewportOffsetLast = 0x0A2C;
constexpr uint32_t kViewportScaleFirst = 0x0AF0, kViewportScaleLast = 0x0AFC;
constexpr uint32_t kViewportOffsetConstantWord = 236;  // constant 59
constexpr uint32_t kViewportScaleConstantWord = 232;   // constant 58
constexpr uint32_t kTransformProgramFirst = 0x0B00, kTransformProgramLast = 0x0B7C;
constexpr uint32_t kTransformConstantFirst = 0x0B80, kTransformConstantLast = 0x0BFC;
constexpr uint32_t kProgramLoad = 0x1E9C, kConstantLoad = 0x1EA4;
constexpr uint32_t kAttribute2f = 0x1880, kAttribute2fLast = 0x18FC;
constexpr uint32_t kAttribute2s = 0x1900, kAttribute2sLast = 0x193C;
constexpr uint32_t kAttribute4ub = 0x1940, kAttribute4ubLast = 0x197C;
constexpr uint32_t kAttribute4f = 0x1A00, kAttribute4fLast = 0x1AFC;
constexpr uint32_t kDiffuseAttribute = 3;

float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void WriteConstant(MethodShadow* s, uint32_t word, uint32_t value) {
  // Compared as bits: rewriting the same value leaves the stamp alone, so a reader of the stamps
  // sees no change.
  if (s->constants[word] != value) {
    s->constant_stamps[word / 4] = ++s->change_counter;
    s->constants[word] = value;
  }
}

void StoreMethod(MethodShadow* s, uint32_t method, uint32_t value) {
  const uint32_t index = (method >> 2) & (kShadowMethods - 1);
  if (s->methods[index] == value) return;
  s->methods[index] = value;
  // Sixteen words share a stamp: method 0x0344 has index 209 and marks block 13.
  s->method_stamps[index / 16] = ++s->change_counter;
}

}  // namespace

void ResetShadowDefaults(MethodShadow* s) {
  std::memset(s, 0, sizeof *s);
  const struct {
    uint32_t method, value;
  } defaults[] = {{0x0344, 1},      {0x0348, 0},      {0x0350, 0x8006},     {0x0354, 0x0201},
                  {0x035C, 1},      {0x039C, 0x0405}, {0x03A0, 0x0901},     {0x0360, 0xFF},
                  {0x0364, 0x0207}, {0x036C, 0xFF},   {0x0370, 0x1E00},     {0x0374, 0x1E00},
                  {0x0378, 0x1E00}, {0x033C, 0x0207}, {0x0358, 0x01010101}, {0x029C, 0x2601}};
  // Written directly, without stamps: after a reset every stamp is 0, defaults included.
  for (const auto& d : defaults) s->methods[d.method >> 2] = d.value;
  for (uint32_t a = 0; a < kShadowAttributes; ++a) {
    const float base = a == kDiffuseAttribute ? 1.0f : 0.0f;
    s->attributes[a][0] = s->attributes[a][1] = s->attributes[a][2] = base;
    s->attributes[a][3] = 1.0f;
  }
}

void ObserveMethod(MethodShadow* s, uint32_t m, uint32_t v) {
  m &= 0x1FFC;
  StoreMethod(s, m, v);
  if (m >= kViewportOffsetFirst && m <= kViewportOffsetLast) {
    // Method 0x0A24 lands in word 237, the second component of constant 59. The load cursor does
    // not move.
    WriteConstant(s, kViewportOffsetConstantWord + (m - kViewportOffsetFirst) / 4, v);
  } else if (m >= kViewportScaleFirst && m <= kViewportScaleLast) {
    WriteConstant(s, kViewportScaleConstantWord + (m - kViewportScaleFirst) / 4, v);
  } else if (m >= kTransformProgramFirst && m <= kTransformProgramLast) {
    // The cursor decides the place, not the method's position in its window. Words past the end
    // are dropped.
    if (s->program_load < kTransformProgramWords) s->program[s->program_load++] = v;
  } else if (m >= kTransformConstantFirst && m <= kTransformConstantLast) {
    if (s->constant_load < kTransformConstantWords) WriteConstant(s, s->constant_load++, v);
  } else if (m == kProgramLoad) {
    // An instruction number out of range parks the cursor at the end, so the words that follow are
    // ignored rather than written outside the array.
    s->program_load = v > 135 ? kTransformProgramWords : v * 4;
  } else if (m == kConstantLoad) {
    s->constant_load = v >= 192 ? kTransformConstantWords : v * 4;
  } else if (m >= kAttribute2f && m <= kAttribute2fLast) {
    float* a = s->attributes[(m - kAttribute2f) / 8];
    // Two words per attribute: 0x188C is the second component of attribute 1. Either word resets
    // the last two components to 0 and 1.
    a[(m & 4) ? 1 : 0] = AsFloat(v);
    a[2] = 0.0f;
    a[3] = 1.0f;
  } else if (m >= kAttribute2s && m <= kAttribute2sLast) {
    float* a = s->attributes[(m - kAttribute2s) / 4];
    a[0] = static_cast<float>(static_cast<int16_t>(v & 0xFFFF));
    a[1] = static_cast<float>(static_cast<int16_t>(v >> 16));
    a[2] = 0.0f;
    a[3] = 1.0f;
  } else if (m >= kAttribute4ub && m <= kAttribute4ubLast) {
    float* a = s->attributes[(m - kAttribute4ub) / 4];
    // The first component comes from bits 16-23 and the third from the low byte: 0xFF800000
    // becomes (0.502, 0, 0, 1).
    a[0] = static_cast<float>((v >> 16) & 0xFF) / 255.0f;
    a[1] = static_cast<float>((v >> 8) & 0xFF) / 255.0f;
    a[2] = static_cast<float>(v & 0xFF) / 255.0f;
    a[3] = static_cast<float>(v >> 24) / 255.0f;
  } else if (m >= kAttribute4f && m <= kAttribute4fLast) {
    s->attributes[(m - kAttribute4f) / 16][(m / 4) % 4] = AsFloat(v);
  }
}

void ShadowBulkLastWord(MethodShadow* s, uint32_t method, uint32_t value) {
  // A word inside the program or constant windows changes no cursor, program word or constant
  // here.
  StoreMethod(s, method & 0x1FFC, value);
}

}  // namespace orv
