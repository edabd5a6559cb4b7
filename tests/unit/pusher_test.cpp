// The command FIFO pusher driven directly on memory set up here: the word format, headers that
// span kicks, hostile push buffers, DMA objects and GPU address translation, RAMHT, the Direct3D
// fixups and the two queue modes. The push buffer lives in a private arena standing in for the
// contiguous memory; RAMHT and DMA objects in the register file's instance memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/gpu/dma.h"
#include "core/gpu/fixups.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pgraph_log.h"
#include "core/gpu/pusher.h"
#include "core/image/address_space.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/memory.h"
#include "tests/unit/gpu_test_run.h"

namespace orv {
namespace {

// Tests the pusher at two levels. The parser tests hand ParsePushBuffer their own state and
// callbacks that fill g_words and g_events; the kick tests go through KickFifo and read back kick
// records, method totals and the text of two logs. The pusher, graphics and fixup state is global
// and outlives a test, so PusherTest::SetUp clears the memory and resets that state before each
// one. FixupTest adds a Direct3D device and its records inside the same buffer. Tests that install
// a worker poster remove it at their end, because without one a kick runs at once.
constexpr uint32_t kRamhtOffset =
    0x10000;                               // register 0x2210 = 0x100: table at RAMIN 0x10000, 4 KiB
// Instance numbers count 16-byte units: 0x100 * 16 = 0x1000. The tests that pass 0x300 to KickFifo
// build their object at 0x3000 for the same reason.
constexpr uint32_t kPushInstance = 0x100;  // DMA object at RAMIN 0x1000
constexpr uint32_t kBufferBytes = 0x4000;

struct Word {
  uint32_t subchannel, method, value;
  bool non_increasing;
  bool operator==(const Word& o) const {
    return subchannel == o.subchannel && method == o.method && value == o.value &&
           non_increasing == o.non_increasing;
  }
};
// Both lists are globals because the callbacks receive no context pointer. Tests that parse
// several cases clear them between cases.
std::vector<Word> g_words;
std::vector<PushEvent> g_events;

void RecordWord(uint32_t s, uint32_t m, uint32_t v, bool n) {
  g_words.push_back(Word{s, m, v, n});
}
// With the bulk path declined, every data word arrives through RecordWord, so g_words holds the
// complete stream in order.
bool DeclineBulk(uint32_t, uint32_t, const uint32_t*, uint32_t) {
  return false;
}
void RecordEvent(const PushEvent& e) {
  g_events.push_back(e);
}
const PushCallbacks kRecording = {RecordWord, DeclineBulk, RecordEvent};

// Builds a method header: count from bit 18, subchannel from bit 13, method in the low 13 bits,
// bit 30 for non-increasing. Header(1, 0x1FF8, 3) gives 0x000C3FF8. Nothing is masked, so a method
// must stay below 0x2000 and a count at or below 2047; a larger count would spill into bit 29,
// which marks the old jump.
uint32_t Header(uint32_t subchannel, uint32_t method, uint32_t count, bool non_increasing = false) {
  return (non_increasing ? 0x40000000u : 0) | (count << 18) | (subchannel << 13) | method;
}

// Instance memory and registers through the register model's own calls.
uint8_t* Ramin(uint32_t offset) {
  return InstanceMemory(offset, 4);
}

// Splits the base over two words: its low 12 bits go to the top of the first word, the page
// address to the third. A base ending in 0xFFE gives a first word of 0xFFE0303D. The limit is the
// last valid offset, not the size, hence kBufferBytes - 1 in SetUp.
void WriteDmaObject(uint32_t ramin, uint32_t base, uint32_t limit) {
  Store32(Ramin(ramin), 0x0000303D | ((base & 0xFFF) << 20));
  Store32(Ramin(ramin + 4), limit);
  Store32(Ramin(ramin + 8), (base & ~0xFFFu) | 3);
}

class PusherTest : public ::testing::Test {
 protected:
  // Runs once per suite. FixupTest inherits it, so it runs again for that suite and assigns the
  // static paths and pointers anew.
  static void SetUpTestSuite() {
    orv_test::GpuTestRun run;
    orv_test::OpenGpuTestRun(&run);
    // A fatal assertion inside the helper only returns from the helper, so its failure has to be
    // checked here before the results are used.
    if (::testing::Test::HasFatalFailure()) return;
    log_path_ = run.log_path;
    pgraph_path_ = run.pgraph_path;
    arena_ = run.arena;
    // The page tests count on this block starting on a page boundary and on the page after its end
    // being uncommitted.
    buffer_ = static_cast<uint8_t*>(ArenaAllocate(kBufferBytes, 0x1000, 0, 0));
    ASSERT_NE(buffer_, nullptr);
    SetDefaultOptions(&g_options);
    ASSERT_EQ(StartGraphicsEngine(pgraph_path_.c_str()), 0);
  }
  // Every test starts from zeroed instance memory and a zeroed buffer, channel 0, the RAMHT at
  // kRamhtOffset and one DMA object that covers the whole buffer.
  void SetUp() override {
    std::memset(InstanceMemory(0, 0x100000), 0, 0x100000);
    SetShadowWord(kRamhtRegister, 0x100);
    SetShadowWord(kChannelRegister, 0);
    std::memset(buffer_, 0, kBufferBytes);
    WriteDmaObject(kPushInstance * 16, Physical(), kBufferBytes - 1);
    // Set before ResetGraphicsForTesting; tests that want another trace window change the option
    // and then call that reset again.
    g_options.pgraph_frames = 3;
    g_words.clear();
    g_events.clear();
    ResetPusherForTesting();
    ResetGraphicsForTesting();
    ResetFixupsForTesting();
    // No Direct3D device by default; FixupTest::SetUp points this at its own device afterwards.
    SetD3dDevicePointerAddressForTesting(0);
    // The PGRAPH log grows over the whole suite, so the size at this point marks where the current
    // test's text begins.
    pgraph_mark_ = orv_test::ReadFile(pgraph_path_).size();
  }
  // Offset of the buffer from the arena's start, which is the address the GPU uses for it as
  // physical RAM.
  static uint32_t Physical() { return static_cast<uint32_t>(buffer_ - arena_); }
  // Stores the words one after another from byte offset at. There is no bounds check, so callers
  // must stay below kBufferBytes.
  void Put(std::initializer_list<uint32_t> words, uint32_t at = 0) {
    for (uint32_t w : words) {
      Store32(buffer_ + at, w);
      at += 4;
    }
  }
  // Parses from start up to put and returns the offset where parsing ended. Only the position is
  // set here; the rest of state_ carries over, so a second call continues a header or subroutine
  // the first one left open. Tests that need a fresh start assign PusherState{} themselves.
  uint32_t Parse(uint32_t start, uint32_t put, uint32_t limit = kPushWordLimit) {
    state_.position = start;
    return ParsePushBuffer(&state_, buffer_, kBufferBytes, start, put, limit, kRecording);
  }
  // What the kicks since SetUp wrote to the PGRAPH log.
  std::string PgraphText() {
    FlushPgraphLogFile();
    return orv_test::ReadFile(pgraph_path_).substr(pgraph_mark_);
  }
  // Unlike PgraphText this returns the whole run log, including lines from earlier tests. A search
  // for a missing line therefore has to use text that no other test in the suite produces.
  static std::string RunLogText() {
    FlushLog();
    return orv_test::ReadFile(log_path_);
  }

  static std::string log_path_, pgraph_path_;
  static uint8_t* arena_;
  static uint8_t* buffer_;
  // Used by the tests that call the parser directly. KickFifo works on the global state that
  // Pusher() returns.
  PusherState state_ = {};
  size_t pgraph_mark_ = 0;
};
std::string PusherTest::log_path_, PusherTest::pgraph_path_;
uint8_t* PusherTest::arena_ = nullptr;
uint8_t* PusherTest::buffer_ = nullptr;

// Feeds one command word at a time and checks the event, the new position and the state left
// behind. The word 0x00020000 appears twice because it is a return inside a subroutine and an
// error outside one.
TEST_F(PusherTest, CommandWordsFollowTheFormatTable) {
  struct Case {
    uint32_t word;
    bool in_subroutine;
    PushEventKind event;  // kUnknown: none
    uint32_t target, position, method, count;
    bool non_increasing, subroutine_after;
  };
  const Case cases[] = {
      {0x20001000, false, PushEventKind::kOldJump, 0x1000, 0x1000, 0, 0, false, false},
      {0x00001001, false, PushEventKind::kJump, 0x1000, 0x1000, 0, 0, false, false},
      {0x00001002, false, PushEventKind::kCall, 0x1000, 0x1000, 0, 0, false, true},
      {0x00020000, true, PushEventKind::kReturn, 0x40, 0x40, 0, 0, false, false},
      {0x00020000, false, PushEventKind::kError, 0, 4, 0, 0, false, false},
      {0x00040100, false, PushEventKind::kUnknown, 0, 4, 0x100, 1, false, false},
      {0x40040100, false, PushEventKind::kUnknown, 0, 4, 0x100, 1, true, false},
      {0x00010000, false, PushEventKind::kError, 0, 4, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    g_events.clear();
    state_ = PusherState{};
    state_.subroutine = c.in_subroutine;
    state_.return_offset = 0x40;
    Put({c.word});
    // The word limit of 1 stops right after the command word. That is why 0x00040100 leaves count
    // 1 and position 4: its data word has not been read yet. PUT at 0x3000 is far from every
    // target, so reaching it never ends a case.
    EXPECT_EQ(ParsePushBuffer(&state_, buffer_, kBufferBytes, 0, 0x3000, 1, kRecording),
              c.position);
    if (c.event == PushEventKind::kUnknown) {
      EXPECT_TRUE(g_events.empty());
    } else {
      ASSERT_EQ(g_events.size(), 1u);
      EXPECT_EQ(g_events[0].kind, c.event);
      EXPECT_EQ(g_events[0].offset, 0u);
      EXPECT_EQ(g_events[0].target, c.target);
    }
    // For a method header these three hold what the next data word will use; after jumps, calls,
    // returns and errors they stay zero.
    EXPECT_EQ(state_.method, c.method);
    EXPECT_EQ(state_.count, c.count);
    EXPECT_EQ(state_.non_increasing, c.non_increasing);
    EXPECT_EQ(state_.subroutine, c.subroutine_after);
    EXPECT_EQ(state_.errors, c.event == PushEventKind::kError ? 1u : 0u);
  }
}

// The first kick ends after the header and one of its three data words, leaving count 2 in state_;
// the second resumes with 0xB. The method steps by 4 within 13 bits, so 0x1FF8 and 0x1FFC are
// followed by 0x0000, while the non-increasing run stays at 0x1818. The word total of 7 is two
// headers plus five data words.
TEST_F(PusherTest, HeaderCutByPutContinuesInTheNextKickAndIncreasingMethodsWrap) {
  Put({Header(1, 0x1FF8, 3), 0xA, 0xB, 0xC, Header(2, 0x1818, 2, true), 0xD, 0xE});
  EXPECT_EQ(Parse(0, 8), 8u);
  EXPECT_EQ(state_.count, 2u);
  EXPECT_EQ(Parse(8, 28), 28u);
  const std::vector<Word> expected = {{1, 0x1FF8, 0xA, false},
                                      {1, 0x1FFC, 0xB, false},
                                      {1, 0x0000, 0xC, false},
                                      {2, 0x1818, 0xD, true},
                                      {2, 0x1818, 0xE, true}};
  EXPECT_EQ(g_words, expected);
  EXPECT_EQ(state_.words, 7u);
}

TEST_F(PusherTest, CallAndReturnRunTheSubroutineOnce) {
  Put({0x00000102, Header(0, 0x100, 1), 0x77});  // call 0x100, then a method after the return
  // The return leads back to offset 4, the word after the call, so the subroutine's 0x55 is
  // delivered before the caller's 0x77.
  Put({Header(0, 0x200, 1), 0x55, kReturnWord}, 0x100);
  EXPECT_EQ(Parse(0, 12), 12u);
  const std::vector<Word> expected = {{0, 0x200, 0x55, false}, {0, 0x100, 0x77, false}};
  EXPECT_EQ(g_words, expected);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].kind, PushEventKind::kReturn);
  EXPECT_EQ(g_events[1].target, 4u);
}

// Separates errors that end the kick from errors that are skipped. A nested call stops at the
// offending word, and a jump past the 0x4000-byte buffer stops at its target. A stray return or a
// garbage header costs one error and parsing goes on with the next word.
TEST_F(PusherTest, HostileBuffersStopOrSkipAndCountErrors) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    uint32_t put, end, errors, words_delivered;
  };
  // In the first case 0x12 calls 0x10, where 0x22 calls again, so parsing ends at 0x10. In the
  // last case the jump to offset 0 uses up the 1000 words allowed and counts no error, so the word
  // limit is what ends such a loop.
  const Case cases[] = {
      {"call inside a call", {0x00000012, 0, 0, 0, 0x00000022}, 0x40, 0x10, 1, 0},
      {"return without a call", {kReturnWord, Header(0, 0x100, 1), 7}, 12, 12, 1, 1},
      {"jump beyond the buffer", {0x00008001}, 0x40, 0x8000, 1, 0},
      {"old jump beyond the buffer", {0x20008000}, 0x40, 0x8000, 1, 0},
      {"garbage headers",
       {0x00010000, 0xE0000000, 0x00000003, Header(0, 0x100, 1), 9},
       20,
       20,
       3,
       1},
      {"jump to itself ends at the word limit", {0x00000001}, 0x40, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Case lists differ in length, so words of the previous case would otherwise follow a shorter
    // one.
    std::memset(buffer_, 0, 0x100);
    uint32_t at = 0;
    for (uint32_t w : c.words) Put({w}, at), at += 4;
    state_ = PusherState{};
    g_words.clear();
    EXPECT_EQ(Parse(0, c.put, 1000), c.end);
    EXPECT_EQ(state_.errors, c.errors);
    EXPECT_EQ(g_words.size(), c.words_delivered);
  }
}

TEST_F(PusherTest, KickThatStopsIsReportedAndGetIsForcedToPut) {
  Put({0x00000012});
  Put({0x00000022}, 0x10);
  // The caller gets PUT back even though parsing stopped early, so GET never stays behind on a bad
  // buffer. The real stopping point is kept in the kick record.
  EXPECT_EQ(KickFifo(kPushInstance, 0, 0x40), 0x40u);
  EXPECT_EQ(KickCount(), 1u);
  // KickSequence counts past the newest entry, so the latest record is at one less.
  KickRecord record = KickRingEntry(KickSequence() - 1);
  EXPECT_EQ(record.end, 0x10u);
  std::string pgraph = PgraphText();
  EXPECT_NE(
      pgraph.find("-- kick 1: GET 0x00000000 -> PUT 0x00000040 (DMA object 0x01000: physical "),
      std::string::npos)
      << pgraph;
  EXPECT_NE(pgraph.find("   pb CALL at 0x00000000 (word 0x00000012) -> 0x00000010\n"),
            std::string::npos);
  EXPECT_NE(pgraph.find("   pb ERROR at 0x00000010 (word 0x00000022) -> 0x00000000\n"),
            std::string::npos);
  EXPECT_NE(pgraph.find("   pb: stopped at 0x00000010 without reaching PUT 0x00000040; GET = PUT "
                        "forced\n"),
            std::string::npos);
  // The run log prints event kinds as numbers: 3 is the call at offset 0 and 5 the error at 0x10.
  EXPECT_NE(RunLogText().find("PGRAPH: kick 1 stopped at 0x00000010 (GET 0x00000000, PUT "
                              "0x00000040); first jumps:\n        3 at 0x00000000 (word "
                              "0x00000012) -> 0x00000010\n        5 at 0x00000010"),
            std::string::npos);
  // The state survives: the subroutine is still active for the next kick.
  EXPECT_TRUE(Pusher().subroutine);
}

// An empty kick still raises the kick count but reads no words. With no traced frames the kick
// heading is left out of the PGRAPH log, yet an error line is still written.
TEST_F(PusherTest, KickWithGetEqualToPutOnlyCountsAndErrorsAreLoggedOutsideTheTraceWindow) {
  g_options.pgraph_frames = 0;
  ResetGraphicsForTesting();
  EXPECT_EQ(KickFifo(kPushInstance, 0x20, 0x20), 0x20u);
  EXPECT_EQ(KickCount(), 1u);
  EXPECT_EQ(Pusher().words, 0u);
  Put({0x00010000});
  KickFifo(kPushInstance, 0, 4);
  std::string pgraph = PgraphText();
  EXPECT_EQ(pgraph.find("-- kick"), std::string::npos);
  EXPECT_NE(pgraph.find("   pb ERROR at 0x00000000 (word 0x00010000) -> 0x00000000\n"),
            std::string::npos);
}

TEST_F(PusherTest, ErrorFloodsOutsideTheTraceWindowAreCappedInBothLogs) {
  g_options.pgraph_frames = 0;
  ResetGraphicsForTesting();
  // A page of garbage words, then a call inside a call: 1024 errors and a stop per kick.
  for (uint32_t at = 0; at < 0x1000; at += 4) Put({0x00010000}, at);
  // The call at 0x1000 targets itself, so reading it a second time is the call inside a call. The
  // subroutine flag survives into the next kick, where the first reading is already the error.
  // Each kick thus gives 1024 + 1 errors and stops at 0x1000.
  Put({0x00001002, 0x00001002}, 0x1000);
  for (int kick = 0; kick < 70; ++kick) KickFifo(kPushInstance, 0, 0x1010);
  EXPECT_EQ(Pusher().errors, 70u * 1025);
  std::string pgraph = PgraphText();
  size_t lines = 0;
  for (size_t at = pgraph.find("   pb ERROR"); at != std::string::npos;
       at = pgraph.find("   pb ERROR", at + 1))
    ++lines;
  // The first kick alone passes this cap, which counts lines over all kicks. The error counter in
  // Pusher() is not capped and reaches 70 * 1025.
  EXPECT_EQ(lines, 256u);
  EXPECT_NE(pgraph.find("   pb: 256 errors written outside the traced frames; later ones are only "
                        "counted\n"),
            std::string::npos);
  std::string text = RunLogText();
  // The run log has its own cap, counted in stopped kicks: the 64th is reported and the 65th is
  // not.
  EXPECT_NE(text.find("PGRAPH: kick 64 stopped at 0x00001000"), std::string::npos);
  EXPECT_EQ(text.find("PGRAPH: kick 65 stopped"), std::string::npos);
  EXPECT_NE(text.find("PGRAPH: 64 stopped kicks reported; later ones are only counted"),
            std::string::npos);
}

TEST_F(PusherTest, MethodsAndBindingsAreLoggedInTheTraceWindow) {
  // RAMHT entry for handle 0x12345678 -> instance 0x2000 (context 0x200), class 0x97.
  uint32_t slot = RamhtHash(0x12345678, 0x1000, 0) % (0x1000 / 8);
  Store32(Ramin(kRamhtOffset + slot * 8), 0x12345678);
  Store32(Ramin(kRamhtOffset + slot * 8 + 4), 0x80000200);
  Store32(Ramin(0x2000), 0x00000097);
  Put({Header(1, 0, 1), 0x12345678, Header(1, 0x1818, 10, true), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // PUT 56 is one word past the 13 words written. The zero there is a header with count 0 and
  // delivers nothing, so the data words are 1 + 10 = 11.
  KickFifo(kPushInstance, 0, 56);
  EXPECT_EQ(SubchannelClass(1), 0x97);
  std::string pgraph = PgraphText();
  char expected[400];
  // A single word is logged with its value, while a run of the same method becomes one line with
  // its length and its first four values.
  std::snprintf(expected, sizeof expected,
                "f0 s1 0000 %-34s = 0x12345678\n"
                "   subchannel 1 = object 0x12345678, class 0x97 (instance 0x02000)\n"
                "f0 s1 1818 %-34s x10: 00000001 00000002 00000003 00000004 ...\n",
                "SET_OBJECT", "INLINE_ARRAY");
  EXPECT_NE(pgraph.find(expected), std::string::npos) << pgraph;
  EXPECT_EQ(DataWordCount(), 11u);
  EXPECT_EQ(MethodTotal(0x1818), 10u);
}

TEST_F(PusherTest, KickAtTheWordLimitIsHugeReportedAndComplete) {
  // A vertex run and a jump back to its start: the loop ends at the word limit, not at PUT.
  Put({Header(0, 0x1818, 2047, true)});
  Put({0x00000001}, 4 + 2047 * 4);
  EXPECT_EQ(KickFifo(kPushInstance, 0, 0x3000), 0x3000u);
  const KickRecord record = KickRingEntry(KickSequence() - 1);
  EXPECT_EQ(record.words, kPushWordLimit);
  EXPECT_NE(record.end, 0x3000u);
  EXPECT_GT(MethodTotal(0x1818), kHugeKickWords);
  const std::string text = RunLogText();
  char huge[160];
  std::snprintf(huge, sizeof huge,
                "PGRAPH: huge kick 1: %u words, GET 0x00000000 -> PUT 0x00003000, ends at 0x%08X",
                DataWordCount(), record.end);
  // The 1 before the offset is the event kind, here a jump.
  EXPECT_NE(text.find("PGRAPH: huge kick: on entry count 0, subroutine 0; events:\n        1 at "
                      "0x00002000 (word 0x00000001) -> 0x00000000\n"),
            std::string::npos);
  EXPECT_NE(text.find(huge), std::string::npos) << huge;
  EXPECT_EQ(KickEventCount(), kKickEventsKept);  // only the first six jumps are kept
}

// 120 is a multiple of sixty and would be written, so its missing line shows that the hook gives
// up when the pusher lock is taken. 4 and 59 are left out by the count alone.
TEST_F(PusherTest, VblankLinesForTheFirstThreeAndEverySixtiethWhenThePusherIsFree) {
  for (uint32_t v : {1u, 2u, 3u, 4u, 59u, 60u}) GraphicsVblank(v);
  PusherLock().Enter();  // a kick in progress: the hook does not wait for it
  GraphicsVblank(120);
  PusherLock().Leave();
  EXPECT_EQ(PgraphText(),
            "~~ vblank 1 (frame 0)\n~~ vblank 2 (frame 0)\n~~ vblank 3 (frame 0)\n"
            "~~ vblank 60 (frame 0)\n");
}

TEST(MethodNames, IndexedAndOffsetNames) {
  struct Case {
    uint32_t method;
    const char* name;
  };
  // A +1 means one word past a named method: 0x0B84 is four bytes after 0x0B80. Element 0 of an
  // array is printed without an index unless an offset follows, as in SET_TEXTURE_FILTER[0]+1.
  const Case cases[] = {
      {0x0B84, "SET_TRANSFORM_CONSTANT+1"}, {0x1B40, "SET_TEXTURE_OFFSET[1]"},
      {0x1B44, "SET_TEXTURE_FORMAT[1]"},    {0x1080, "SET_LIGHT_AMBIENT_COLOR[1]"},
      {0x1B00, "SET_TEXTURE_OFFSET"},       {0x1B0C, "SET_TEXTURE_CONTROL0"},
      {0x1B18, "SET_TEXTURE_FILTER[0]+1"},  {0x1EA4, "SET_TRANSFORM_CONSTANT_LOAD"}};
  for (const Case& c : cases) {
    char name[kMethodNameCapacity];
    MethodName(c.method, name, sizeof name);
    EXPECT_STREQ(name, c.name) << std::hex << c.method;
  }
}

// Two kinds of refusal. A base outside game memory skips the whole kick, though PUT is still
// returned; a buffer that becomes unreadable part way is parsed up to the bad page and counts one
// error.
TEST_F(PusherTest, DmaObjectsOutsideGameMemoryOrOverUnreadablePagesAreRefused) {
  static uint32_t core_variable[1024];
  // Base in the core's own memory: not translated, nothing parsed, the kick skipped and noted.
  WriteDmaObject(0x3000, Address(core_variable), 0xFFF);
  core_variable[0] = Header(0, 0x100, 1);
  EXPECT_EQ(KickFifo(0x300, 0, 8), 8u);
  EXPECT_EQ(DataWordCount(), 0u);
  EXPECT_NE(RunLogText().find("PGRAPH: kick 1 skipped: DMA object 0x03000 at physical 0x"),
            std::string::npos);
  // A buffer whose words run into the uncommitted page after the arena's last block: stopped there.
  uint32_t end = static_cast<uint32_t>(buffer_ - arena_) + kBufferBytes;
  WriteDmaObject(0x3000, end - 8, 0xFFF);
  // The header asks for three data words, but only the zero at end - 4 is readable. Offset 8 falls
  // on the uncommitted page, so the kick ends there.
  Store32(arena_ + end - 8, Header(0, 0x100, 3));
  EXPECT_EQ(KickFifo(0x300, 0, 16), 16u);
  EXPECT_EQ(KickRingEntry(KickSequence() - 1).end, 8u);
  EXPECT_EQ(Pusher().errors, 1u);
}

TEST_F(PusherTest, WordsOfAnUnalignedDmaObjectStraddlePagesSafely) {
  // Base two bytes before a page end: the second word straddles into the next page.
  uint32_t base = Physical() + 0x1000 - 2;
  WriteDmaObject(0x3000, base, 0xFF);
  // This header occupies buffer offsets 0xFFE to 0x1001, two bytes in each page. The data word
  // follows at 0x1002, wholly in the second page.
  Store32(buffer_ + 0x1000 - 2, Header(0, 0x200, 1));
  Store32(buffer_ + 0x1000 + 2, 0xCAFEF00D);
  ResetGraphicsForTesting();
  KickFifo(0x300, 0, 8);
  EXPECT_EQ(KickRingEntry(KickSequence() - 1).end, 8u);
  EXPECT_EQ(MethodTotal(0x200), 1u);
  // The same straddle into a page that is not committed stops the kick.
  uint32_t last = Physical() + kBufferBytes - 2;
  WriteDmaObject(0x3000, last, 0xFF);
  KickFifo(0x300, 0, 8);
  EXPECT_EQ(KickRingEntry(KickSequence() - 1).end, 0u);
}

TEST_F(PusherTest, GpuAddressesTranslateOnlyIntoCommittedGameMemory) {
  static uint32_t core_variable[16];
  struct Case {
    const char* what;
    uint32_t address, length;
    uint8_t* expected;
  };
  // An address is accepted as an offset into physical RAM or as a host address inside the arena,
  // and the whole range has to be committed. 0x03FFFFF0 + 0x20 ends at 0x04000010, past the 64 MiB
  // end, so it gives null.
  const Case cases[] = {
      {"physical RAM through the arena's real base", Physical() + 8, 16, buffer_ + 8},
      {"physical RAM past 64 MiB", 0x03FFFFF0, 0x20, nullptr},
      {"physical RAM not committed", Physical() + kBufferBytes, 4, nullptr},
      {"a range running into an uncommitted page", Physical() + kBufferBytes - 4, 8, nullptr},
      {"a host address in game memory", Address(buffer_), 4, buffer_},
      {"a host address of the core's own", Address(core_variable), 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TranslateGpuAddress(c.address, c.length), c.expected);
  }
  EXPECT_EQ(GpuMappedLength(Address(core_variable)), 0u);
  // The mapped length runs to the end of physical RAM and does not stop at uncommitted pages, so
  // it does not replace the check in TranslateGpuAddress.
  EXPECT_EQ(GpuMappedLength(0x1000), kGpuPhysicalRamEnd - 0x1000);
}

TEST_F(PusherTest, RamhtProbesTheHashSlotThenEveryEntryIncludingTheLast) {
  // Register 0x2210 = 0x100: 4 KiB table at RAMIN 0x10000; channel 3.
  SetShadowWord(kChannelRegister, 3);
  uint32_t handle = 0x12345678;
  // Worked out by hand to pin the formula: 0x678 ^ 0x68A ^ 0x48 = 0x0BA, and channel 3 adds 3 << 7
  // = 0x180, giving slot 0x13A.
  uint32_t hash = ((handle & 0x7FF) ^ ((handle >> 11) & 0x7FF) ^ (handle >> 22)) ^ (3u << 7);
  ASSERT_LT(hash, 0x1000u / 8);  // a slot inside the table, probed first
  EXPECT_EQ(RamhtHash(handle, 0x1000, 3), hash);
  struct Entry {
    uint32_t index, handle, context;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool found;
    uint32_t instance;
  };
  const uint32_t last = 0x1000 / 8 - 1;
  // Apart from the case that uses hash, no matching entry sits in slot 0x13A, so those handles are
  // found only by the scan from entry 0 through entry 511. The instance is the context's low part
  // times 16: 0x123 becomes 0x1230.
  const Case cases[] = {
      {"only in the last entry", {{last, handle, 0x80000123}}, true, 0x1230},
      {"an entry with bit 31 clear is skipped",
       {{2, handle, 0x00000111}, {9, handle, 0x80000222}},
       true,
       0x2220},
      {"the first valid match wins",
       {{4, handle, 0x80000444}, {last, handle, 0x80000555}},
       true,
       0x4440},
      {"the hash slot before entry 0",
       {{0, handle, 0x80000888}, {hash, handle, 0x80000777}},
       true,
       0x7770},
      {"no entry", {{1, handle + 1, 0x80000001}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries of the previous case would still match the same handle, so the table is emptied each
    // time.
    std::memset(Ramin(kRamhtOffset), 0, 0x1000);
    for (const Entry& e : c.entries) {
      Store32(Ramin(kRamhtOffset + e.index * 8), e.handle);
      Store32(Ramin(kRamhtOffset + e.index * 8 + 4), e.context);
    }
    uint32_t instance = 0;
    EXPECT_EQ(LookUpRamht(handle, &instance), c.found);
    if (c.found) {
      EXPECT_EQ(instance, c.instance);
    }
  }
}

// ---- fixups ----

class FixupTest : public PusherTest {
 protected:
  // The base SetUp has to run first: it zeroes the buffer and sets the device pointer address to
  // 0, which would undo the lines below. The address registered is that of a variable holding the
  // device pointer, not the device itself.
  void SetUp() override {
    PusherTest::SetUp();
    device_ = Address(buffer_) + 0x1000;  // the record array sits in the same block
    Store32(buffer_ + 0x10, device_);
    SetD3dDevicePointerAddressForTesting(Address(buffer_) + 0x10);
  }
  // A record at address: flags, next, end pointer, fixup list, base.
  void Record(uint32_t address, uint32_t flags, uint32_t next, uint32_t end, uint32_t list = 0,
              uint32_t base = 0) {
    // Five consecutive words. A next of 0 or kRecordProcessed ends a chain, and running a record
    // replaces its next with kRecordProcessed.
    Store32(At(address), flags);
    Store32(At(address + 4), next);
    Store32(At(address + 8), end);
    Store32(At(address + 12), list);
    Store32(At(address + 16), base);
  }
  uint32_t device_ = 0;
};

// Each record run stores its flags' low part plus 1 at its end pointer: 0x10 gives 0x11. Bit 29 in
// the second record asks for its fixup list to be applied relative to base.
TEST_F(FixupTest, ChainWritesEndsAppliesListsAndMarksRecordsProcessed) {
  uint32_t first = device_ + kDeviceRecords + 2 * kFixupRecordBytes;
  uint32_t second = Address(buffer_) + 0x400, third = Address(buffer_) + 0x440;
  uint32_t ends = Address(buffer_) + 0x300, list = Address(buffer_) + 0x500;
  uint32_t target = Address(buffer_) + 0x600;
  Record(first, 0xC0000010, second, ends, 0, 0);
  Record(second, 0x20000020, third, ends + 4, list, target);
  Record(third, 0x00000030, kRecordProcessed, ends + 8);
  Record(third + 0x40, 0x00000040, 0, ends + 12);  // never reached
  // The list: 4 bytes at +0x10, 2 bytes at +0x20, then the end mark.
  Store32(At(list), 4), Store32(At(list + 4), 0x10), Store32(At(list + 8), 0x11223344);
  // Data follows size and offset without padding. The second entry starts at 12 and has two data
  // bytes at 20, so the end mark lies at the unaligned offset 22.
  Store32(At(list + 12), 2), Store32(At(list + 16), 0x20), Store16(At(list + 20), 0x5566);
  Store32(At(list + 22), 0xFFFFFFFF);
  Store32(At(device_ + kDevicePendingFixups), 1);
  // The low five bits select the operation and the rest is its operand. Operation 13 takes an
  // index into the device's record array, here 2, which is where first was placed.
  RunNoOperation((2u << 5) | 13);
  EXPECT_EQ(Load32(At(ends)), 0x11u);
  EXPECT_EQ(Load32(At(ends + 4)), 0x21u);
  EXPECT_EQ(Load32(At(ends + 8)), 0x31u);
  EXPECT_EQ(Load32(At(ends + 12)), 0u);
  EXPECT_EQ(Load32(At(first)), 0x80000010u);  // bit 31 asked for bit 30 to be cleared
  EXPECT_EQ(Load32(At(first + 4)), kRecordProcessed);
  EXPECT_EQ(Load32(At(second + 4)), kRecordProcessed);
  EXPECT_EQ(Load32(At(target + 0x10)), 0x11223344u);
  EXPECT_EQ(Load16(At(target + 0x20)), 0x5566u);
  EXPECT_EQ(Load32(At(device_ + kDevicePendingFixups)), 0u);
  RunNoOperation((2u << 5) | 13);  // the counter does not go below 0
  EXPECT_EQ(Load32(At(device_ + kDevicePendingFixups)), 0u);
  // Two chain commands were given, while three records ran, so this counts commands and not
  // records.
  EXPECT_EQ(FixupCounts().fixups, 2u);
}

// Covers both places where a record can direct a write outside game memory: its end pointer and
// the base its list is applied to.
TEST_F(FixupTest, InvalidRecordsAndListsNeverWriteOutsideGameMemory) {
  static uint32_t core_variable[8];
  uint32_t record = Address(buffer_) + 0x400, list = Address(buffer_) + 0x500;
  // A record whose end pointer is the core's own memory: logged, nothing written.
  Record(record, 0x00000010, 0, Address(core_variable));
  // Operation 14 names the record by its offset from the arena's start, not by index. An offset
  // below 64 MiB still fits after the shift: 2^26 * 32 = 2^31.
  RunNoOperation(((record - Address(arena_)) << 5) | 14);
  EXPECT_EQ(core_variable[0], 0u);
  char line[96];
  std::snprintf(line, sizeof line, "PGRAPH: push buffer fixup with invalid record 0x%08X", record);
  EXPECT_NE(RunLogText().find(line), std::string::npos);
  // A list whose destination is the core's own memory stops there.
  Record(record, 0x20000010, 0, Address(buffer_) + 0x300, list, Address(core_variable));
  Store32(At(list), 4), Store32(At(list + 4), 0), Store32(At(list + 8), 0xDEADBEEF);
  RunNoOperation(((record - Address(arena_)) << 5) | 14);
  // The end value is still written when the list's destination is refused; only the list is cut
  // short.
  EXPECT_EQ(Load32(At(Address(buffer_) + 0x300)), 0x11u);
  EXPECT_EQ(core_variable[0], 0u);
}

TEST_F(FixupTest, LateChainRunsRecordsAppendedAfterTheLastProcessedOne) {
  uint32_t first = Address(buffer_) + 0x400, late = Address(buffer_) + 0x440;
  uint32_t ends = Address(buffer_) + 0x300;
  Record(first, 0x00000001, 0, ends);
  RunNoOperation(((first - Address(arena_)) << 5) | 14);
  EXPECT_EQ(Load32(At(first + 4)), kRecordProcessed);
  // The game appends a record after the processed one and makes it the device's last record.
  Record(late, 0x00000002, 0, ends + 4);
  // This overwrites the processed mark with a link, so the record that already ran leads to the
  // new one.
  Store32(At(first + 4), late);
  Store32(At(device_ + kDeviceLastRecord), late);
  // The word 0x101 jumps to 0x100, which is also PUT, so the kick ends there without delivering a
  // method. The late record's end value is 2 + 1 = 3.
  Put({0x00000101});  // a jump runs the late chain
  Put({0}, 0x100);
  KickFifo(kPushInstance, 0, 0x100);
  EXPECT_EQ(Load32(At(ends + 4)), 3u);
  EXPECT_EQ(FixupCounts().chained_late, 1u);
}

TEST_F(FixupTest, NoOperationFiveWakesTheBlockOnTimeEventWithoutAnyChain) {
  // Builds a minimal kernel event inside the device: type byte, size in words and a signal state
  // of 0, so a later 1 can only come from the wake.
  uint32_t event = device_ + kDeviceBlockEvent;
  *At<uint8_t>(event) = kSynchronizationEvent;
  *At<uint8_t>(event + kHeaderSize) = kEventWords;
  Store32(At(event + kHeaderSignalState), 0);
  Put({Header(3, kMethodNoOperation, 1), 5});
  KickFifo(kPushInstance, 0, 8);
  EXPECT_EQ(SignalState(event), 1u);
  EXPECT_EQ(FixupCounts().block_wakes, 1u);
  EXPECT_EQ(NoOperationSequence(), 1u);
  EXPECT_EQ(MethodTotal(kMethodNoOperation), 1u);
}

// The worker wakes the event only when the point it drained to equals the device's put pointer,
// which is stored as the arena's address plus the PUT offset.
TEST_F(FixupTest, WorkerThatDrainedToDirect3dsPutWakesTheBlockedWait) {
  uint32_t event = device_ + kDeviceBlockEvent;
  *At<uint8_t>(event) = kSynchronizationEvent;
  *At<uint8_t>(event + kHeaderSize) = kEventWords;
  Store32(At(event + kHeaderSignalState), 0);
  Put({Header(0, 0x200, 1), 1});
  // The poster does nothing, so kicks are queued and the test decides when the worker runs by
  // calling RunFifoWorker itself.
  SetFifoWorkerPoster([] {});
  // Direct3D's put pointer is elsewhere: no wake.
  Store32(At(device_ + kDevicePut), Address(arena_) + 0x40);
  KickFifo(kPushInstance, 0, 8);
  RunFifoWorker();
  EXPECT_EQ(SignalState(event), 0u);
  // Caught up with it: woken.
  Store32(At(device_ + kDevicePut), Address(arena_) + 8);
  // GET equals PUT, so there is nothing to parse, but the worker still compares its position with
  // the put pointer and now finds them equal.
  KickFifo(kPushInstance, 8, 8);
  RunFifoWorker();
  EXPECT_EQ(SignalState(event), 1u);
  EXPECT_EQ(FixupCounts().idle_wakes, 1u);
  // Removing the poster returns later kicks to running at once on the caller's thread.
  SetFifoWorkerPoster(nullptr);
}

// ---- the queue ----

std::atomic<int> g_posts{0};
void Post() {
  g_posts.fetch_add(1);
}

// The render thread's stand-in: runs the worker once for every post until it is destroyed.
class RenderThread {
 public:
  RenderThread()
      : thread_([this] {
          for (int done = 0; !stop_.load();) {
            if (g_posts.load() > done) {
              ++done;
              RunFifoWorker();
            } else {
              std::this_thread::yield();
            }
          }
        }) {}
  // The loop ends as soon as stop_ is set, even with posts left to serve, so a test has to wait
  // for its result before the object goes out of scope.
  ~RenderThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_ because members are initialized in that order and the thread reads
  // stop_ from its first step.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits (bounded) until the game would read GET as value.
bool GetReaches(uint32_t value) {
  // Up to 10000 sleeps of 1 ms, so a worker that never gets there fails the test after about ten
  // seconds or more and does not hang it.
  for (int i = 0; i < 10000 && FifoQueueGet(0) != value; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return FifoQueueGet(0) == value;
}

TEST_F(PusherTest, SoftwareModeRunsTheKickAtOnce) {
  Put({Header(0, 0x200, 2), 1, 2});
  EXPECT_EQ(KickFifo(kPushInstance, 0, 12), 12u);
  EXPECT_EQ(MethodTotal(0x200) + MethodTotal(0x204), 2u);
  // Without a poster there is no queue position, so the value passed in comes straight back.
  EXPECT_EQ(FifoQueueGet(0x1234), 0x1234u);  // the register's value
}

// Holding the pusher lock keeps the worker from running, which makes the queue's state predictable
// while kicks and a GET write pile up. Once the lock is released, all of them have to run in
// order.
TEST_F(PusherTest, QueuedKicksRunOnTheWorkerAndGetWritesNeverWaitForIt) {
  g_posts = 0;
  SetFifoWorkerPoster(Post);
  Put({Header(0, 0x200, 1), 1, Header(0, 0x204, 1), 2});
  Put({Header(0, 0x208, 1), 3}, 0x100);
  {
    RenderThread render_thread;
    PusherLock().Enter();  // the worker stalls in the middle of the queue
    // Queued: GET stays where it was while the worker cannot run.
    EXPECT_EQ(KickFifo(kPushInstance, 0, 8), 0u);
    // The queued range is extended to 16 and not queued a second time, so method 0x200 is
    // delivered once in the final count.
    EXPECT_EQ(KickFifo(kPushInstance, 0, 16), 0u);  // a later PUT joins the queued kick
    // A GET write while the worker is busy returns at once; it takes effect after the kicks
    // before it, and the PUT after it runs from there.
    SetFifoQueueGet(0x100);
    EXPECT_EQ(KickFifo(kPushInstance, 0x100, 0x108), 0u);
    EXPECT_EQ(FifoQueueGet(0), 0u);
    // One post covers everything queued so far; kicks added while the worker still has work do not
    // post again.
    EXPECT_EQ(g_posts.load(), 1);
    PusherLock().Leave();
    EXPECT_TRUE(GetReaches(0x108));
  }
  // The render thread was joined at the end of the block above, so these totals are read with no
  // worker running.
  EXPECT_EQ(MethodTotal(0x200) + MethodTotal(0x204) + MethodTotal(0x208), 3u);
  // Idle again: a GET write lands at once, and a kick to it posts nothing.
  SetFifoQueueGet(0x40);
  EXPECT_EQ(FifoQueueGet(0), 0x40u);
  EXPECT_EQ(KickFifo(kPushInstance, 0x40, 0x40), 0x40u);
  EXPECT_EQ(g_posts.load(), 1);
  SetFifoWorkerPoster(nullptr);
}

}  // namespace
}  // namespace orv
