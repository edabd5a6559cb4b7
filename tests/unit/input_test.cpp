// The input script's grammar and timing, the keyboard's mapping and the merge of the sources.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/input/gamepad_state.h"
#include "core/input/keyboard.h"
#include "core/input/patcher.h"
#include "core/input/script.h"
#include "platform/memory.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

// Gives the script back by value, so the single static object can be overwritten by the next call
// without changing an earlier result. EXPECT_EQ is used because a fatal assertion needs a function
// returning void; after a parse error the caller therefore still gets a script and goes on.
Script Parse(const char* text) {
  static Script script;
  char error[kScriptErrorCapacity];
  EXPECT_EQ(ParseInputScript(text, &script, error), 0) << text << ": " << error;
  return script;
}

// Checks that unit suffixes and names ignore case where used, and that a missing @ part takes a
// default: "t=3s:START" becomes 3000 with a duration of 200 ms, while "t=7p:x" lasts 12 reads.
TEST(InputScript, EntriesBecomePresses) {
  struct Case {
    const char* text;
    uint32_t instant, duration;
    PressUnit unit;
    // Digital buttons and pressure buttons land in separate fields. The long case names every
    // digital button but START, hence 0x00EF without 0x0010; A to RT fill the eight bits of
    // analog_mask.
    uint16_t buttons;
    uint8_t analog_mask;
  } cases[] = {
      {"t=3s:START", 3000, 200, PressUnit::kMilliseconds, 0x0010, 0},
      {"T=2400p:A@10p", 2400, 10, PressUnit::kReads, 0, 0x01},
      {"t=7p:x", 7, 12, PressUnit::kReads, 0, 0x04},
      {"t=1s:a+b", 1000, 200, PressUnit::kMilliseconds, 0, 0x03},
      {"t=0ms:up+Down+LEFT+right+lthumb+RTHUMB+back", 0, 200, PressUnit::kMilliseconds, 0x00EF, 0},
      {"t=5ms:Y+black+White+lt+RT@2s", 5, 2000, PressUnit::kMilliseconds, 0, 0xF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Script script = Parse(c.text);
    ASSERT_EQ(script.count, 1);
    const Press& press = script.presses[0];
    EXPECT_EQ(press.instant, c.instant);
    EXPECT_EQ(press.duration, c.duration);
    EXPECT_EQ(press.unit, c.unit);
    EXPECT_EQ(press.buttons, c.buttons);
    EXPECT_EQ(press.analog_mask, c.analog_mask);
  }
  // An empty text is a valid script with no presses, unlike a trailing comma, which is an error.
  EXPECT_EQ(Parse("").count, 0);
  EXPECT_EQ(Parse("t=3s:START,t=5s:A@500ms,t=1p:B").count, 3);
}

// A press covers its instant and stops before instant plus duration: 3000 ms for 200 ms holds at
// 3199 and is released at 3200; read 2400 for 10 reads holds through 2409.
TEST(InputScript, PressesHoldForTheirDurationOnly) {
  const Script script = Parse("t=3s:START,t=2400p:A@10p");
  // Both clocks are passed on every call, and each press looks only at its own. The row with 3100
  // ms and read 2405 therefore shows both presses at once.
  struct Moment {
    uint32_t ms, read;
    uint16_t buttons;
    uint8_t a;
  } moments[] = {
      {2999, 1, 0, 0},         {3000, 1, 0x10, 0},    {3199, 1, 0x10, 0}, {3200, 1, 0, 0},
      {0, 2399, 0, 0},         {0, 2400, 0, 255},     {0, 2409, 0, 255},  {0, 2410, 0, 0},
      {3100, 2405, 0x10, 255}, {0xFFFFFFFF, 1, 0, 0},  // far past every press: no wrap-around
                                                       // brings one back
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(testing::Message() << m.ms << " ms, read " << m.read);
    // Starts from a zeroed state for each moment, because applying a script only adds presses and
    // would leave an earlier one standing.
    GamepadState state{};
    ApplyInputScript(script, m.ms, m.read, &state);
    EXPECT_EQ(state.buttons, m.buttons);
    EXPECT_EQ(state.analog[kAnalogA], m.a);
  }
}

TEST(InputScript, PressesAddToWhatOtherSourcesHold) {
  const Script script = Parse("t=0p:B@5p");
  GamepadState state{};
  state.buttons = kButtonUp;
  state.analog[kAnalogLt] = 40;
  state.thumb[kThumbRx] = -1234;
  // Read 1 lies within reads 0 to 4, so B goes to full pressure while the button, trigger and axis
  // already set must come through unchanged.
  ApplyInputScript(script, 0, 1, &state);
  EXPECT_EQ(state.buttons, kButtonUp);
  EXPECT_EQ(state.analog[kAnalogB], 255);
  EXPECT_EQ(state.analog[kAnalogLt], 40);
  EXPECT_EQ(state.thumb[kThumbRx], -1234);
}

TEST(InputScript, ErrorsNameTheEntryAndFitTheBuffer) {
  const std::string overlong = "t=1s:" + std::string(5000, 'Q');
  // A null error marks the overlong entry, whose full message is not compared; only its ending is
  // checked below.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"t=1s:A+", "entry 't=1s:A+': unknown button"},
      {"t=1s:", "entry 't=1s:': unknown button"},
      {"t=1s:+A", "entry 't=1s:+A': unknown button"},
      {"t=1s:A,", "empty entry at the end of the script"},
      {"t=", "entry 't=': expected t=<time>:<BUTTON>"},
      {"t=1s:A,ab", "entry 'ab': expected t=<time>:<BUTTON>"},
      {"t=90000s:A", "entry 't=90000s:A': invalid time (use 3s, 3500ms or 200p)"},
      {"t=1s:A@5p", "entry 't=1s:A@5p': the instant and the duration must use the same unit"},
      {"t=1p:A@1ms", "entry 't=1p:A@1ms': the instant and the duration must use the same unit"},
      {"t=1s:A@", "entry 't=1s:A@': invalid time (use 3s, 3500ms or 200p)"},
      {"t=1 s:A", "entry 't=1 s:A': invalid time (use 3s, 3500ms or 200p)"},
      {"t=1s:A@1msx", "entry 't=1s:A@1msx': invalid time (use 3s, 3500ms or 200p)"},
      {overlong, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Script script;
    // The 16 extra bytes lie behind the capacity the parser knows of. Filled with 'Z', they show a
    // write that runs over the end.
    char error[kScriptErrorCapacity + 16];
    memset(error, 'Z', sizeof error);
    EXPECT_EQ(ParseInputScript(c.text.c_str(), &script, error), -1);
    ASSERT_LT(strlen(error), kScriptErrorCapacity);
    EXPECT_EQ(error[kScriptErrorCapacity], 'Z');  // nothing written past the buffer
    if (c.error != nullptr) {
      EXPECT_STREQ(error, c.error);
    } else {
      // However much of the 5005-character entry is kept, the closing quote and the reason must
      // still be there, or the message would not say what went wrong.
      EXPECT_NE(strstr(error, "': unknown button"), nullptr) << error;
    }
  }
}

TEST(Keyboard, KeysPlayTheGamepad) {
  // Static so that the lambda can read the set without capturing it; a lambda with no capture
  // converts to a plain function pointer.
  static std::set<uint32_t> down;
  const KeyDown key_down = [](uint32_t key) { return down.count(key) != 0; };
  struct Case {
    std::set<uint32_t> keys;
    uint16_t buttons;
    uint8_t analog[kAnalogButtonCount];
    // Opposite keys cancel to 0, and full deflection is 32767 either way, so the range is
    // symmetric. A diagonal is not scaled down: 'A' with 'S' gives -32767 on both axes.
    int16_t lx, ly;
  } cases[] = {
      {{}, 0, {}, 0, 0},
      {{0x0D}, kButtonStart, {255}, 0, 0},
      {{0x1B}, kButtonBack, {0, 255}, 0, 0},
      {{0x25, 0x26, 0x27, 0x28}, 0x000F, {}, 0, 0},
      {{'W'}, 0, {}, 0, 32767},
      {{'S'}, 0, {}, 0, -32767},
      {{'W', 'S'}, 0, {}, 0, 0},
      {{'D'}, 0, {}, 32767, 0},
      {{'A', 'S'}, 0, {}, -32767, -32767},
      {{'A', 'D'}, 0, {}, 0, 0},
      {{'J', 'K', 'L', 'I', 'E', 'Q', 'U', 'O'}, 0, {255, 255, 255, 255, 255, 255, 255, 255}, 0, 0},
      {{'Z', 'X', 0x20}, 0, {}, 0, 0},  // keys with no part in the gamepad
  };
  for (const Case& c : cases) {
    down = c.keys;
    SCOPED_TRACE(testing::Message()
                 << c.keys.size() << " keys, first " << (c.keys.empty() ? 0 : *c.keys.begin()));
    const GamepadState state = KeyboardGamepad(key_down);
    EXPECT_EQ(state.buttons, c.buttons);
    for (int i = 0; i < kAnalogButtonCount; ++i) EXPECT_EQ(state.analog[i], c.analog[i]) << i;
    EXPECT_EQ(state.thumb[kThumbLx], c.lx);
    EXPECT_EQ(state.thumb[kThumbLy], c.ly);
    EXPECT_EQ(state.thumb[kThumbRx], 0);
    EXPECT_EQ(state.thumb[kThumbRy], 0);
  }
}

// Each axis goes to the value further from zero, sign included: 1000 against -32767 gives -32767.
// Pressures are compared one by one, so 10 and 200 against 255 and 100 give 255 and 200.
TEST(GamepadMerge, ButtonsOrAnalogsTakeTheLargerAxesTheStronger) {
  GamepadState pad{kButtonUp, {10, 200, 0, 0, 0, 0, 30, 0}, {1000, -20000, 5, -7}};
  const GamepadState keys{kButtonStart, {255, 100, 0, 0, 0, 0, 0, 90}, {-32767, 20000, 5, 7}};
  MergeGamepadState(&pad, keys);
  EXPECT_EQ(pad.buttons, kButtonUp | kButtonStart);
  const uint8_t analog[kAnalogButtonCount] = {255, 200, 0, 0, 0, 0, 30, 90};
  EXPECT_EQ(memcmp(pad.analog, analog, sizeof analog), 0);
  EXPECT_EQ(pad.thumb[kThumbLx], -32767);
  EXPECT_EQ(pad.thumb[kThumbLy], -20000);  // a tie keeps the earlier source's
  EXPECT_EQ(pad.thumb[kThumbRx], 5);
  EXPECT_EQ(pad.thumb[kThumbRy], -7);

  uint8_t bytes[kGamepadBytes];
  WriteGamepadBytes(pad, bytes);
  // Two button bytes, eight pressures and four 16-bit axes make 18 bytes, low byte first: -20000
  // is 0xB1E0 and is written as E0 B1.
  const uint8_t expected[kGamepadBytes] = {0x11, 0,    255,  200,  0,    0,    0,    0,    30,
                                           90,   0x01, 0x80, 0xE0, 0xB1, 0x05, 0x00, 0xF9, 0xFF};
  EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
}

// A function of the row's bytes at a fixed address of the image range, its ret n further on.
class PatchRowTest : public testing::Test {
 protected:
  static constexpr uint32_t kCode = 0x00430000;
  static constexpr uint32_t kRet = kCode + 0x40;

  // The checks take plain 32-bit addresses, so the test code must really lie at kCode. The fixture
  // is built anew for each test, but the static initializer runs once, and a failed reservation is
  // remembered as null.
  void SetUp() override {
    // Taken once and kept for the program's life.
    static uint8_t* const page = [] {
      void* at = plat::Reserve(reinterpret_cast<void*>(kCode), plat::kPageSize, false);
      if (at != reinterpret_cast<void*>(kCode) ||
          !plat::Commit(at, plat::kPageSize, plat::Protection::kReadWrite))
        return static_cast<uint8_t*>(nullptr);
      return static_cast<uint8_t*>(at);
    }();
    // Skipping in SetUp keeps the test body from running, so code_ is never used while null.
    if (page == nullptr) GTEST_SKIP() << "the image range is not free in this test program";
    code_ = page;
  }
  // Rewrites the whole page, which undoes the byte the previous case changed. The ret with a
  // 16-bit operand sits at 0x40 to match kRet, its operand low byte first: 4 becomes C2 04 00.
  void Place(const PatchRow& row) {
    memset(code_, 0xCC, plat::kPageSize);
    memcpy(code_, row.bytes, kPatternBytes);
    code_[0x40] = 0xC2;
    code_[0x41] = static_cast<uint8_t>(row.ret_operand);
    code_[0x42] = static_cast<uint8_t>(row.ret_operand >> 8);
  }
  uint8_t* code_ = nullptr;
};

TEST_F(PatchRowTest, OnlyTheExpectedFunctionPasses) {
  const PatchRow& get_devices = kPatchRows[kXGetDevices];
  struct Case {
    // The failure text quotes only the first four bytes, so a change at byte 7 still prints the
    // intact 56 FF 15 84, while one at byte 0 shows 57.
    int byte;  // changed, or -1
    uint32_t ret_at, csv;
    // Tells "no CSV given" apart from "the CSV has no such function": address 0 is ignored in the
    // first case and refused in the second.
    bool with_csv;
    const char* failure;  // null: passes
  } cases[] = {
      {-1, kRet, 0, false, nullptr},
      {3, kRet, 0, false, nullptr},  // bytes 3..6 hold an address
      {6, kRet, 0, false, nullptr},
      {0, kRet, 0, false, "different bytes (57 FF 15 84 ...)"},
      {7, kRet, 0, false, "different bytes (56 FF 15 84 ...)"},
      {-1, kRet + 1, 0, false, "no ret 4 at 0x00430041"},
      {-1, kRet, kCode, true, nullptr},
      {-1, kRet, 0, true, "the CSV places it at 0x00000000"},
      {-1, kRet, 0x00401000, true, "the CSV places it at 0x00401000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.byte << ", csv " << c.csv);
    Place(get_devices);
    if (c.byte >= 0) ++code_[c.byte];
    char failure[kPatchFailureCapacity] = "";
    EXPECT_EQ(
        CheckPatchRow(get_devices, kCode, c.ret_at, c.with_csv, c.csv, failure, sizeof failure),
        c.failure == nullptr);
    if (c.failure != nullptr) {
      EXPECT_STREQ(failure, c.failure);
    }
  }
  char failure[kPatchFailureCapacity] = "";
  // The pattern has at least eight bytes, so from 0x00FFFFFC it would run past 0x01000000. The ret
  // address 0xFFFFFFFF below must be refused too, although adding a length to it wraps around in
  // 32 bits.
  EXPECT_FALSE(CheckPatchRow(get_devices, 0x00FFFFFC, kRet, false, 0, failure, sizeof failure));
  EXPECT_STREQ(failure, "outside the image");
  EXPECT_FALSE(CheckPatchRow(get_devices, kCode, 0xFFFFFFFF, false, 0, failure, sizeof failure));
  EXPECT_STREQ(failure, "outside the image");
}

TEST_F(PatchRowTest, AJumpLeadsToTheReplacement) {
  WriteJump(kCode + 0x10, 0x00401000);
  EXPECT_EQ(code_[0x10], 0xE9);
  uint32_t displacement;
  memcpy(&displacement, code_ + 0x11, 4);
  // The displacement counts from the end of the five-byte jump, hence 0x15 for a jump at 0x10. The
  // target lies lower, so the sum wraps: 0x00430015 + 0xFFFD0FEB = 0x00401000.
  EXPECT_EQ(kCode + 0x15 + displacement, 0x00401000u);
}

// Names must match whole, so XPeekDevicesEx and XPeek do not stand for XPeekDevices. The line
// without 0x is passed over, the first usable one beats the later 0x00111111, and a carriage
// return is not part of the name.
TEST(SymbolsCsv, TheFirstLineNamingTheFunctionGivesItsAddress) {
  orv_test::ScratchFolder scratch;
  const std::string path = scratch / "symbols.csv";
  orv_test::WriteFile(path,
                      "Location,Name,Type\n"
                      "0x003dcc58,XPeekDevicesEx,function\n"
                      "003dcc00,XPeekDevices,function\n"
                      "0x003DCC58,XPeekDevices,function,x\n"
                      "0x00111111,XPeekDevices,function\n"
                      "0x003de22b,XInputGetState\r\n");
  struct Case {
    const char* name;
    uint32_t address;
  } cases[] = {{"XPeekDevices", 0x003DCC58},
               {"XInputGetState", 0x003DE22B},
               {"XPeekDevicesEx", 0x003DCC58},
               {"XInputOpen", 0},
               {"XPeek", 0}};
  for (const Case& c : cases) EXPECT_EQ(CsvAddressOf(path.c_str(), c.name), c.address) << c.name;
  // A file that cannot be opened gives the same 0 as a name that is not found.
  EXPECT_EQ(CsvAddressOf((scratch / "missing.csv").c_str(), "XPeekDevices"), 0u);
}

}  // namespace
}  // namespace orv
