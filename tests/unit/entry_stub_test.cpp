// Calls the generated entry stubs the way game code does, for each calling convention, and checks
// what the implementation received, the 64-bit result and the stack the caller is left with.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/kernel/exports.h"
#include "core/kernel/stubs.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

constexpr int kRecordedWords = 10;

struct Received {
  uint32_t words[kRecordedWords];
  uintptr_t frame;
};
Received g_received;

uint64_t Record(uint32_t* args) {
  for (int i = 0; i < kRecordedWords; ++i) g_received.words[i] = args[i];
  g_received.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return 0x89ABCDEF01234567ull;
}

struct StubCall {
  uint32_t low, high;
  int32_t stack_change;  // esp after the call minus esp before the arguments were pushed
  uint32_t return_address;
};

// Pushes words (the first at the lowest address), loads ECX and EDX, calls the stub and notes
// where the stack pointer ended up; then puts the stack back.
StubCall CallStub(const void* stub, const std::vector<uint32_t>& words, uint32_t ecx,
                  uint32_t edx) {
  uint32_t a = ecx, d = edx, c = static_cast<uint32_t>(words.size());
  uint32_t di = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(words.data()));
  uint32_t b = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub));
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "1:\n\t"
      "test %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "push -4(%%edi,%%ecx,4)\n\t"
      "dec %%ecx\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "mov %%eax, %%ecx\n\t"
      "call *%%ebx\n"
      "3:\n\t"
      "mov %%esp, %%edi\n\t"
      "sub %%esi, %%edi\n\t"
      "mov %%esi, %%esp\n\t"
      "call 4f\n"
      "4:\n\t"
      "pop %%ebx\n\t"
      "sub $(4b - 3b), %%ebx\n\t"
      : "+a"(a), "+d"(d), "+c"(c), "+D"(di), "+b"(b)
      :
      : "esi", "memory", "cc");
  return {a, d, static_cast<int32_t>(di), b};
}

class EntryStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultOptions(&g_options);
    g_options.log_cap = 0;
    ASSERT_EQ(BuildKernelExportTable(), 0);
    path_ = scratch_ / "run.log";
    ASSERT_EQ(OpenLog(path_.c_str()), 0);
  }

  orv_test::ScratchFolder scratch_;
  std::string path_;
};

TEST_F(EntryStubTest, EachConventionPassesItsArgumentsAndCleansItsStack) {
  struct Case {
    uint32_t ordinal;
    std::vector<uint32_t> pushed;  // argument words on the stack
    uint32_t ecx, edx;
    std::vector<uint32_t> expected;  // the argument words the implementation sees
    int32_t caller_removes;          // bytes still on the stack after the return
  } cases[] = {
      {1, {}, 0, 0, {}, 0},                              // AvGetSavedDataAddress
      {2, {11, 12, 13, 14}, 0, 0, {11, 12, 13, 14}, 0},  // AvSendTVEncoderOption
      {255,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       0,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       0},                                                            // PsCreateSystemThreadEx
      {53, {}, 0x1111, 0x2222, {0x1111}, 0},                          // InterlockedIncrement
      {54, {}, 0x1111, 0x2222, {0x1111, 0x2222}, 0},                  // InterlockedExchange
      {51, {0x3333}, 0x1111, 0x2222, {0x1111, 0x2222, 0x3333}, 0},    // InterlockedCompareExchange
      {8, {0x100, 1, 2, 3, 4, 5}, 0, 0, {0x100, 1, 2, 3, 4, 5}, 24},  // DbgPrint
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ExportName(c.ordinal));
    const void* stub = ExportDescriptorOf(c.ordinal)->entry_stub;
    ASSERT_NE(stub, nullptr);
    SetKernelImplementation(c.ordinal, Record);
    // The game's stack pointer can have any word alignment: the extra words sit above the
    // arguments, where the caller's own frame would be.
    for (uint32_t padding = 0; padding < 4; ++padding) {
      std::vector<uint32_t> words = c.pushed;
      words.insert(words.end(), padding, 0xDDDDDDDD);
      g_received = {};
      StubCall call = CallStub(stub, words, c.ecx, c.edx);
      EXPECT_EQ(call.low, 0x01234567u);
      EXPECT_EQ(call.high, 0x89ABCDEFu);
      EXPECT_EQ(call.stack_change, -static_cast<int32_t>(4 * padding) - c.caller_removes)
          << "padding " << padding;
      for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(g_received.words[i], c.expected[i]) << "word " << i;
      // The implementation runs on a 16-byte aligned stack, as compiled code expects.
      EXPECT_EQ(g_received.frame % 16, 8u) << "padding " << padding;

      FlushLog();
      char site[16];
      snprintf(site, sizeof site, " @%08X ", call.return_address);
      std::string log = orv_test::ReadFile(path_);
      EXPECT_NE(log.rfind(site), std::string::npos) << "the call site is the return address";
    }
  }
}

// The stubs' block may lie anywhere but in the addresses the game owns.
TEST(EntryStubCodeTest, BlockKeepsClearOfTheGuestRanges) {
  struct Row {
    uintptr_t start;
    size_t size;
    bool clear;
  };
  const Row rows[] = {
      {0x7FFFF000, 0x1000, true},  {0x7FFFF000, 0x2000, false}, {0x80000000, 0x1000, false},
      {0x83FFF000, 0x1000, false}, {0x84000000, 0x1000, true},  {0xFCFFF000, 0x2000, false},
      {0xFDFFF000, 0x1000, false}, {0xFE000000, 0x1000, true},  {0x40000000, 0x3000, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(StubBlockClearOfGuestRanges(row.start, row.size), row.clear) << std::hex << row.start;
  ASSERT_EQ(BuildKernelExportTable(), 0);
  EXPECT_TRUE(StubBlockClearOfGuestRanges(reinterpret_cast<uintptr_t>(EntryStubBlock()),
                                          kEntryStubSlot * kExportCount));
}

TEST(EntryStubCodeTest, RejectsAStubThatWouldNotFitItsSlot) {
  uint8_t code[kEntryStubSlot * 2];
  EXPECT_GT(WriteEntryStub(code, 1, ExportKind::kRegisterCall, 3, 0), 0u);
  EXPECT_GT(WriteEntryStub(code, 1, ExportKind::kStandardCall, 40, 0), 0u);
  EXPECT_EQ(WriteEntryStub(code, 1, ExportKind::kRegisterCall, 40, 0), 0u);
}

}  // namespace
}  // namespace orv
