// Kernel services of the run-time library for counted strings and memory patterns.
#include <cstdlib>
#include <cstring>

#include "core/kernel/kernel.h"
#include "core/kernel/guest_address.h"

namespace orv {
namespace {

// Works directly on string records and buffers in guest memory, reached by turning argument words
// into pointers with At. The string services share the CountedString layout, whose lengths are in
// bytes and not characters. RtlInitAnsiString only points a record at existing text, while the
// Unicode conversion writes new text and can allocate its buffer. The memory services take plain
// addresses and keep no state.
constexpr uint32_t kStatusBufferOverflow = 0x80000005;
// One below 0xFFFF, so that maximum_length can still count the terminator.
constexpr uint32_t kMaxCountedLength = 0xFFFE;  // the longest text a 16-bit length can hold

// ANSI_STRING and UNICODE_STRING: lengths in bytes.
struct CountedString {
  uint16_t length;
  uint16_t maximum_length;
  uint32_t buffer;
};
// The record is laid over guest memory, so a change of size or padding would misplace the fields.
static_assert(sizeof(CountedString) == 8, "the Xbox layout");

// (string out, text)
uint64_t RtlInitAnsiString(uint32_t* args) {
  if (args[0] == 0) return 0;
  CountedString* string = At<CountedString>(args[0]);
  // Null text gives an empty string with both lengths 0. For "abc" the length is 3 and the maximum
  // 4; the text is not copied and must outlive the record.
  size_t length = args[1] == 0 ? 0 : strnlen(At<const char>(args[1]), kMaxCountedLength);
  string->length = static_cast<uint16_t>(length);
  string->maximum_length = static_cast<uint16_t>(args[1] == 0 ? 0 : length + 1);
  string->buffer = args[1];
  return 0;
}

// (string out, source, allocate)
uint64_t RtlAnsiStringToUnicodeString(uint32_t* args) {
  if (args[0] == 0 || args[1] == 0) return kStatusInvalidParameter;
  CountedString* out = At<CountedString>(args[0]);
  const CountedString* source = At<const CountedString>(args[1]);
  uint32_t length = source->length;
  // The widened text and its terminator must fit a 16-bit size: 0x7FFE characters need 0xFFFE
  // bytes and pass, 0x7FFF need 0x10000 and are refused.
  if (2 * length + 2 > 0xFFFF) return kStatusInvalidParameter;
  if (args[2] != 0) {
    void* buffer = calloc(length + 1, 2);
    if (buffer == nullptr) return kStatusNoMemory;
    out->buffer = Address(buffer);
    out->maximum_length = static_cast<uint16_t>(2 * length + 2);
  } else if (out->maximum_length < 2 * length) {
    return kStatusBufferOverflow;
  }
  uint16_t* wide = At<uint16_t>(out->buffer);
  const uint8_t* text = At<const uint8_t>(source->buffer);
  // Each byte is zero-extended, so 0xE9 becomes 0x00E9; no code page is consulted.
  for (uint32_t i = 0; i < length; ++i) wide[i] = text[i];
  // The terminator is optional in a caller's buffer: five characters fit in 10 bytes without one
  // and get it from 12 bytes up.
  if (out->maximum_length >= 2 * length + 2) wide[length] = 0;
  out->length = static_cast<uint16_t>(2 * length);
  return kStatusSuccess;
}

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

// (string 1, string 2, ignore case): a BOOLEAN.
uint64_t RtlEqualString(uint32_t* args) {
  // Two null strings are equal; one null and one not are different.
  if (args[0] == 0 || args[1] == 0) return args[0] == args[1];
  const CountedString* a = At<const CountedString>(args[0]);
  const CountedString* b = At<const CountedString>(args[1]);
  if (a->length != b->length) return 0;
  const uint8_t* x = At<const uint8_t>(a->buffer);
  const uint8_t* y = At<const uint8_t>(b->buffer);
  for (uint32_t i = 0; i < a->length; ++i) {
    uint8_t c = x[i], d = y[i];
    if (args[2] != 0) {
      c = Upper(c);
      d = Upper(d);
    }
    if (c != d) return 0;
  }
  return 1;
}

// (source, length, pattern): bytes in leading whole words equal to the pattern.
uint64_t RtlCompareMemoryUlong(uint32_t* args) {
  // A tail shorter than a word is ignored: a length of 10 compares two words and returns at most
  // 8.
  uint32_t words = args[1] / 4;
  if (args[0] == 0) return 0;
  const uint8_t* source = At<const uint8_t>(args[0]);
  uint32_t i = 0;
  for (; i < words; ++i) {
    uint32_t word = Load32(source + 4 * i);
    if (word != args[2]) break;
  }
  return 4 * i;
}

// (destination, length)
uint64_t RtlZeroMemory(uint32_t* args) {
  if (args[1] != 0) memset(At(args[0]), 0, args[1]);
  return 0;
}

const KernelRegistration kStringRegistrations[] = {
    {kOrdRtlAnsiStringToUnicodeString, RtlAnsiStringToUnicodeString},
    {kOrdRtlCompareMemoryUlong, RtlCompareMemoryUlong},
    {kOrdRtlEqualString, RtlEqualString},
    {kOrdRtlInitAnsiString, RtlInitAnsiString},
    {kOrdRtlZeroMemory, RtlZeroMemory},
};

}  // namespace

const KernelFamily kStringServices = {kStringRegistrations,
                                      sizeof kStringRegistrations / sizeof kStringRegistrations[0]};

}  // namespace orv
