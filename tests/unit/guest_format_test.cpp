/*
 * Checks the formatter that turns a printf format and raw 32-bit argument words into text, along
 * with the bounded readers for guest text and words. Put copies test data into one static buffer
 * and returns its guest address; ReadFake, passed as the reader, serves that buffer and refuses
 * other addresses. Format runs the formatter with a chosen capacity and hands back the text for
 * comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/format.h"

namespace orv {
namespace {

// The game's memory for the formatter: one readable buffer; every other address is unreadable.
alignas(4096) char g_memory[8192];

uint32_t At(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

bool ReadFake(uint32_t address, void* out, size_t size) {
  uint32_t base = At(g_memory);
  // Compares by subtraction, because address + size could wrap around. Three bytes at the last
  // three are served, four are refused.
  if (address < base || address - base > sizeof g_memory ||
      size > sizeof g_memory - (address - base))
    return false;
  memcpy(out, g_memory + (address - base), size);
  return true;
}

// Places a text in the fake memory at offset and returns its guest address.
uint32_t Put(size_t offset, const void* bytes, size_t size) {
  memcpy(g_memory + offset, bytes, size);
  return At(g_memory + offset);
}

std::string Format(const char* format, std::vector<uint32_t> words, size_t capacity = 256) {
  // Filled with '#' so that no stale zero can pass for the terminator.
  std::vector<char> out(capacity, '#');
  size_t length = FormatGuestText(out.data(), capacity, format, words.data(),
                                  static_cast<uint32_t>(words.size()), ReadFake);
  EXPECT_EQ(strlen(out.data()), length) << format;
  return out.data();
}

TEST(GuestFormatTest, NumbersAndFields) {
  // 64-bit values and doubles take two words, low word first: 0xD5FA0E00, 0xFFFFFFFE is
  // -5000000000. A '*' takes a word of its own before the value.
  struct Case {
    const char* format;
    std::vector<uint32_t> words;
    const char* expected;
  } cases[] = {
      {"%d %i %u", {0xFFFFFFD6, 7, 0xFFFFFFFF}, "-42 7 4294967295"},
      {"[%5d|%-5d|%05d|%+d|% d]", {42, 42, 0xFFFFFFD6, 3, 3}, "[   42|42   |-0042|+3| 3]"},
      {"%x %X %#x %#o %o", {0xbeef, 0xbeef, 0xbeef, 8, 0}, "beef BEEF 0xbeef 010 0"},
      {"%08X %.3d %.0d|", {0x1A, 5, 0}, "0000001A 005 |"},
      {"%hd %hhu %hx", {0x1FFFF, 0x1FF, 0x12345678}, "-1 255 5678"},
      {"%I64d %lld %I64X",
       {0xD5FA0E00, 0xFFFFFFFE, 1, 0, 0xCAFE, 0x12},
       "-5000000000 1 120000CAFE"},
      {"%*d|%-*d|%.*d", {4, 1, 3, 2, 3, 7}, "   1|2  |007"},
      {"%p %c%c %%", {0x1234, 'o', 'k'}, "00001234 ok %"},
      {"%.2f %e", {0x00000000, 0x40091EB8, 0, 0x3FF00000}, "3.14 1.000000e+00"},
      {"%d %d", {5}, "5 0"},  // missing words read as 0
      {"%y %", {}, "%y %"},   // not conversions: shown as written
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.words), c.expected) << c.format;
}

TEST(GuestFormatTest, StringsAreReadThroughTheCheckedReader) {
  uint32_t text = Put(0, "hello", 6);
  uint16_t wide_text[] = {'w', 'i', 0x263A, 0};
  uint32_t wide = Put(64, wide_text, sizeof wide_text);
  uint32_t counted_text = Put(128, "counted!", 8);
  uint32_t counted_header[2] = {0x00080005, counted_text};  // length 5, maximum 8
  uint32_t counted = Put(160, counted_header, sizeof counted_header);
  // A text that ends exactly at the end of the readable memory, without a terminator.
  uint32_t at_end = Put(sizeof g_memory - 3, "end", 3);
  // Address 0 prints as (null) and the unreadable 4 as (bad pointer). The wide character 0x263A
  // has no narrow form and becomes '?'.
  struct Case {
    const char* format;
    std::vector<uint32_t> words;
    const char* expected;
  } cases[] = {
      {"[%s] [%8s] [%-7s] [%.3s]", {text, text, text, text}, "[hello] [   hello] [hello  ] [hel]"},
      {"[%s] [%s]", {0, 4}, "[(null)] [(bad pointer)]"},
      {"[%S] [%ls] [%ws]", {wide, wide, wide}, "[wi?] [wi?] [wi?]"},
      {"[%Z] [%Z]", {counted, 0}, "[count] [(null)]"},
      {"[%s]", {at_end}, "[end]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.words), c.expected) << c.format;
}

TEST(GuestFormatTest, PercentNWritesNothing) {
  uint32_t target = 0x11111111;
  // %n still uses up its word, so %d prints 9 and not the address.
  EXPECT_EQ(Format("a%nb%d", {At(&target), 9}), "ab9");
  EXPECT_EQ(target, 0x11111111u);
}

TEST(GuestFormatTest, OutputIsCutAtTheCapacity) {
  // Capacity 8 leaves seven characters and the terminator.
  EXPECT_EQ(Format("%s and more", {Put(0, "0123456789", 11)}, 8), "0123456");
  // The width stops at 512, plus the bar.
  EXPECT_EQ(Format("%600d|", {1}, 1024).size(), 513u);  // widths are bounded
  // The precision stops at 256: "0.", 256 digits and the bar make 259.
  EXPECT_EQ(Format("%.999999999999f|", {0, 0}, 1024).size(), 259u);
}

TEST(GuestFormatTest, GuestTextAndWordsStopAtUnreadableMemory) {
  char out[16];
  EXPECT_EQ(ReadGuestText(4, out, sizeof out, ReadFake), -1);
  Put(0, "a long text here", 17);
  // The result is the length without the terminator.
  EXPECT_EQ(ReadGuestText(At(g_memory), out, 8, ReadFake), 7);
  EXPECT_STREQ(out, "a long ");
  uint32_t words[8];
  uint32_t tail[2] = {1, 2};
  uint32_t address = Put(sizeof g_memory - 8, tail, 8);
  // Eight words are asked for, but two fit before the end.
  EXPECT_EQ(ReadGuestWords(address, words, 8, ReadFake), 2u);
  EXPECT_EQ(words[1], 2u);
}

}  // namespace
}  // namespace orv
