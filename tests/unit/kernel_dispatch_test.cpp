/*
 * Drives the kernel call dispatcher from the host side and compares its log, summary, stop
 * messages and per-site timing report with exact text. The dispatch tests send calls by ordinal
 * through small fixed-result functions, then read back the log file that the fixture opened. The
 * timing tests feed tick samples straight into the call-site table, and each report empties its
 * counts. The last tests hold the export table against its own rules and against the guest import
 * definition. Options, implementations, counts and log are shared by the whole program, so the
 * fixtures reset what they use before each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/dispatch.h"
#include "core/kernel/exports.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/symbols.h"
#include "platform/platform.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

// Ignores its arguments, so the result in the log line is known in advance whatever the real
// export would return.
uint64_t ReturnsZero(uint32_t*) {
  return 0;
}
uint64_t ReturnsLow(uint32_t*) {
  return 0x12345678;
}
uint64_t ReturnsWide(uint32_t*) {
  return 0x0000000112345678ull;
}

class DispatchTest : public ::testing::Test {
 protected:
  // Also called by hand between the cases of one test, so it must bring everything back to the
  // start: options, counters and an empty log. The implementations are set after the table is
  // built and the dispatcher reset.
  void SetUp() override {
    SetDefaultOptions(&g_options);
    ASSERT_EQ(BuildKernelExportTable(), 0);
    ResetKernelDispatch();
    SetKernelImplementation(kOrdHalReadSMCTrayState, nullptr);  // never implemented here
    SetKernelImplementation(kOrdKeGetCurrentIrql, ReturnsZero);
    path_ = scratch_ / "run.log";
    ASSERT_EQ(OpenLog(path_.c_str()), 0);
    SetLogProfilePath(nullptr);
  }
  // The options are global; without this a changed cap or a lenient run would carry over into
  // tests outside this fixture.
  void TearDown() override { SetDefaultOptions(&g_options); }

  // Flushes first, since lines still held in the log's buffer would be missing from the file.
  // Blank lines are kept as empty strings, which the stop tests count on.
  std::vector<std::string> Lines() {
    FlushLog();
    std::vector<std::string> lines;
    std::istringstream in(orv_test::ReadFile(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static uint64_t Call(uint32_t ordinal, std::vector<uint32_t> args, uint32_t site = 0x1000) {
    // Pads with zeros to 12 words, so a row that takes more arguments than the test names still
    // reads inside the vector. Taking the vector by value gives the dispatcher memory it may write
    // to.
    args.resize(12);
    return DispatchKernelCall(ordinal, args.data(), site);
  }

  orv_test::ScratchFolder scratch_;
  std::string path_;
};

std::string Detail(const std::string& text) {
  return std::string(kDetailPrefix) + text;
}

TEST_F(DispatchTest, LogCapAndDetailDecideWhichCallsAreLogged) {
  const std::string call_line = "T0 @00001000 103 KeGetCurrentIrql() -> 0x00000000";
  const std::string note =
      Detail("KeGetCurrentIrql: more than 3 calls; from here on they are only counted");
  struct Case {
    // A cap of 0 means no cap: all four calls are logged and no note follows. With a cap of 3, the
    // fourth call writes the note once and the fifth and sixth write nothing.
    uint32_t cap;
    LogDetail detail;
    uint32_t calls;
    std::vector<std::string> expected;
  } cases[] = {
      {3, LogDetail::kFull, 6, {"[1] " + call_line, "[2] " + call_line, "[3] " + call_line, note}},
      {0,
       LogDetail::kFull,
       4,
       {"[1] " + call_line, "[2] " + call_line, "[3] " + call_line, "[4] " + call_line}},
      {3, LogDetail::kMinimal, 5, {}},
  };
  for (const Case& c : cases) {
    // Starts each case with a new log and zeroed counters; otherwise the call numbers in brackets
    // would run on from the case before.
    SetUp();
    g_options.log_cap = c.cap;
    g_options.log_detail = c.detail;
    for (uint32_t i = 0; i < c.calls; ++i) Call(kOrdKeGetCurrentIrql, {});
    EXPECT_EQ(Lines(), c.expected) << "cap " << c.cap;
    // Counting does not depend on logging: the minimal detail writes no line, yet all five calls
    // are counted.
    EXPECT_EQ(CallCountOf(kOrdKeGetCurrentIrql), c.calls);
    EXPECT_EQ(KernelCallCount(), c.calls);
  }
}

TEST_F(DispatchTest, DefaultCapNotesTheNextCallThenLogsOnlyEveryHundredThousandth) {
  // Keeps the call limit from ending the run, as this test makes 200005 calls.
  g_options.max_calls = 0;
  for (uint32_t i = 0; i < 2 * kEveryNthCallLogged + 5; ++i) Call(kOrdKeGetCurrentIrql, {});
  std::vector<std::string> lines = Lines();
  // 2000 capped lines, one note, and the calls numbered 100000 and 200000 make 2003. The five
  // calls after the last of these must add nothing.
  ASSERT_EQ(lines.size(), 2003u);
  EXPECT_EQ(lines[1999], "[2000] T0 @00001000 103 KeGetCurrentIrql() -> 0x00000000");
  EXPECT_EQ(lines[2000],
            Detail("KeGetCurrentIrql: more than 2000 calls; from here on they are only counted"));
  EXPECT_EQ(lines[2001], "[100000] T0 @00001000 103 KeGetCurrentIrql() -> 0x00000000");
  EXPECT_EQ(lines[2002], "[200000] T0 @00001000 103 KeGetCurrentIrql() -> 0x00000000");
}

// Arguments below 10 are printed in decimal and larger ones as eight hex digits, so 9 stays 9 and
// 10 becomes 0x0000000A. Site 0x11234 lies 0x234 into GameLoop at 0x11000; 0x1ABCD, 0x9BCD beyond
// it, gets no symbol.
TEST_F(DispatchTest, CallLinesShowArgumentsResultsAndTheCallersSymbol) {
  orv_test::WriteFile(scratch_ / "game.csv",
                      "Location,Name,Type,Kind,More\n0x00011000,GameLoop,x,function,extra\n");
  ASSERT_EQ(LoadSymbols((scratch_ / "game.csv").c_str()), 0);
  SetKernelImplementation(kOrdKeQueryPerformanceCounter, ReturnsWide);
  SetKernelImplementation(kOrdDbgPrint, ReturnsZero);
  SetKernelImplementation(kOrdKeSetEvent, ReturnsLow);
  struct Case {
    uint32_t ordinal;
    std::vector<uint32_t> args;
    uint32_t site;
    uint64_t result;
    std::string line;
  } cases[] = {
      // A non-zero high half shows all 16 digits.
      {kOrdKeQueryPerformanceCounter,
       {},
       0x1ABCD,
       0x0000000112345678ull,
       "[1] T0 @0001ABCD 126 KeQueryPerformanceCounter() -> 0x0000000112345678"},
      // Variable arguments: the row's four words, then a mark for the rest.
      {kOrdDbgPrint,
       {0x00012000, 9, 10, 0, 77},
       0x1ABCD,
       0,
       "[2] T0 @0001ABCD 8 DbgPrint(0x00012000, 9, 0x0000000A, 0, ...) -> 0x00000000"},
      {kOrdKeSetEvent,
       {0x80001000, 1, 0xFFFFFFFF},
       0x11234,
       0x12345678,
       "[3] T0 @00011234 145 KeSetEvent(0x80001000, 1, 0xFFFFFFFF) -> 0x12345678 "
       "<GameLoop+0x234>"},
  };
  // The cases run in order in one log, which is why their expected lines are numbered 1 to 3.
  for (const Case& c : cases) EXPECT_EQ(Call(c.ordinal, c.args, c.site), c.result);
  std::vector<std::string> lines = Lines();
  lines.erase(lines.begin());  // the symbol file's line
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line);
}

std::string SummaryRow(uint32_t calls, uint32_t ordinal, const char* name, const char* note) {
  char row[128];
  // With an empty note the row still ends in the blank after the padded name, and the comparison
  // with the log needs that blank.
  snprintf(row, sizeof row, "  %8u  %3u %-36s %s", calls, ordinal, name, note);
  return row;
}

// In a lenient run an unimplemented call is logged, counted and answered with 0 instead of ending
// the run. A later unimplemented call must not replace the first one on record.
TEST_F(DispatchTest, LenientRunReturnsZeroAndTheSummaryNamesTheUnimplemented) {
  g_options.lenient = true;
  EXPECT_EQ(Call(kOrdHalReadSMCTrayState, {1, 0x20}, 0x2000), 0u);
  Call(kOrdKeGetCurrentIrql, {});
  Call(kOrdHalReadSMCTrayState, {2, 0x20}, 0x2004);
  EXPECT_EQ(FirstUnimplementedOrdinal(), kOrdHalReadSMCTrayState);
  WriteKernelCallSummary();

  char totals[96];
  // The number of implementations depends on what is linked into the test program, so it is asked
  // for here rather than written into the expected text.
  snprintf(totals, sizeof totals, "summary: 3 kernel calls; %u exports implemented in total",
           ImplementedCount());
  std::vector<std::string> expected = {
      "[1] T0 @00002000 9 HalReadSMCTrayState(1, 0x00000020) -> NOT IMPLEMENTED",
      "[2] T0 @00001000 103 KeGetCurrentIrql() -> 0x00000000",
      "[3] T0 @00002004 9 HalReadSMCTrayState(2, 0x00000020) -> NOT IMPLEMENTED",
      totals,
      SummaryRow(2, 9, "HalReadSMCTrayState", "NOT IMPLEMENTED"),
      SummaryRow(1, 103, "KeGetCurrentIrql", ""),
      "summary: 2 distinct functions called (1 implemented)",
      "summary: first unimplemented: 9 HalReadSMCTrayState",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(DispatchTest, SummaryWithoutUnimplementedCallsHasNoFirstLine) {
  Call(kOrdKeGetCurrentIrql, {});
  WriteKernelCallSummary();
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "summary: 1 distinct functions called (1 implemented)");
}

using DispatchDeathTest = DispatchTest;

// EXPECT_EXIT runs the call in a child process, so the exit leaves the test program alive. What
// the child logged is then read from the file. The parentheses in the expected message are escaped
// because it is a regular expression.
TEST_F(DispatchDeathTest, UnimplementedCallStopsTheRun) {
  // Empties the parent's buffer before the child starts; a forked child would otherwise inherit
  // pending lines and write them a second time.
  FlushLog();
  EXPECT_EXIT(Call(kOrdHalReadSMCTrayState, {1, 0x20}, 0x3000), ::testing::ExitedWithCode(2),
              "STOP UNIMPLEMENTED: first unimplemented call: 9 HalReadSMCTrayState\\(1, "
              "0x00000020\\) from 0x00003000");
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[1] T0 @00003000 9 HalReadSMCTrayState(1, 0x00000020) -> NOT IMPLEMENTED");
  EXPECT_EQ(lines[1], "");
  // Only the start of the line is compared, as the text after "at" changes from run to run.
  EXPECT_EQ(lines[2].rfind("==== STOP UNIMPLEMENTED (2) at ", 0), 0u) << lines[2];
}

TEST_F(DispatchDeathTest, OrdinalWithoutDescriptorStops) {
  // 0x7FFFFFFF would index far outside a table of a few hundred rows, so the ordinal has to be
  // checked before it is used for a lookup.
  for (uint32_t ordinal : {0u, 367u, 513u, 0x7FFFFFFFu}) {
    char message[96];
    snprintf(message, sizeof message,
             "STOP UNIMPLEMENTED: unknown ordinal %u \\(from 0x00004000\\)", ordinal);
    EXPECT_EXIT(Call(ordinal, {}, 0x4000), ::testing::ExitedWithCode(2), message);
  }
}

// The limit is checked after the log line is written, so the last call of the run can still be
// seen. This stop exits with 4, an unimplemented call with 2.
TEST_F(DispatchDeathTest, MaxCallsStopsAfterTheCallIsLogged) {
  g_options.max_calls = 1;
  FlushLog();
  EXPECT_EXIT(Call(kOrdKeGetCurrentIrql, {}), ::testing::ExitedWithCode(4),
              "STOP MAX_CALLS: --max-calls 1 reached");
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[1] T0 @00001000 103 KeGetCurrentIrql() -> 0x00000000");
  EXPECT_EQ(lines[2].rfind("==== STOP MAX_CALLS (4) at ", 0), 0u) << lines[2];
}

TEST(CallSiteTest, KeyAndSlotMixCallSiteOrdinalAndThread) {
  struct Case {
    uint32_t site, ordinal;
    int thread;
    // The expected keys equal site ^ (ordinal << 17) ^ (thread << 26) in 32 bits: for the first
    // row 0x00012345 ^ 0x013E0000 ^ 0x0C000000 = 0x0D3F2345. In the last row the thread number
    // loses its high bits.
    uint32_t key, slot;
  } cases[] = {
      {0x00012345, 159, 3, 0x0D3F2345, 674},
      {0x00401000, 255, 1, 0x05BE1000, 991},
      {0xFFFFFFFF, 512, 0x7FFFFF, 0x07FFFFFF, 3740},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallSiteKey(c.site, c.ordinal, c.thread), c.key);
    EXPECT_EQ(CallSiteSlot(c.key), c.slot);
  }
}

class CallSiteReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BuildKernelExportTable(), 0);
    ResetKernelDispatch();
  }
  // Ticks worth the given milliseconds.
  static uint64_t Ms(double ms) { return static_cast<uint64_t>(ms * plat::PerfFrequency() / 1000); }
  // Checks on every use that the returned length is that of the terminated text. The 'x' filling
  // means a zero byte can only come from the report itself.
  static std::string Report(uint32_t frames, size_t size = 1024) {
    std::vector<char> text(size, 'x');
    size_t length = CallSiteReport(text.data(), size, frames);
    EXPECT_EQ(strlen(text.data()), length);
    return text.data();
  }
};

TEST_F(CallSiteReportTest, ListsTheFiveCostliestSitesPerFrameAndResets) {
  // Six sites; two of them cost the same, and the one visited first (lower slot) stays ahead.
  uint32_t tied_a = 0x00011000, tied_b = 0x00011100;
  // Puts the site with the lower slot in tied_a, since the slots follow from the hash and not from
  // the order of the addresses.
  if (CallSiteSlot(CallSiteKey(tied_a, kOrdNtClose, 1)) >
      CallSiteSlot(CallSiteKey(tied_b, kOrdNtClose, 1)))
    std::swap(tied_a, tied_b);
  // Two samples of one thread, ordinal and site add up: 8 + 4 ms over 2 frames give 6.00 ms and
  // 1.0 calls per frame.
  AddCallSiteSample(1, kOrdKeSetEvent, 0x00010000, Ms(8));
  AddCallSiteSample(1, kOrdKeSetEvent, 0x00010000, Ms(4));
  AddCallSiteSample(2, kOrdKeQueryPerformanceCounter, 0x00010500, Ms(10));
  // The site expected second is added first, so the tie cannot be settled by order of arrival.
  AddCallSiteSample(1, kOrdNtClose, tied_b, Ms(6));
  AddCallSiteSample(1, kOrdNtClose, tied_a, Ms(6));
  AddCallSiteSample(3, kOrdKeGetCurrentIrql, 0x00012000, Ms(2));
  AddCallSiteSample(3, 600, 0x00013000, Ms(1));  // cheapest: not listed

  char tied[2][64];
  for (int i = 0; i < 2; ++i)
    snprintf(tied[i], sizeof tied[i], " T1 NtClose@%08X 3.00 (0.5 calls)", i ? tied_b : tied_a);
  // The total also counts the site that is not listed: 8 + 4 + 10 + 6 + 6 + 2 + 1 = 37 ms, or
  // 18.50 per frame over 2 frames.
  EXPECT_EQ(Report(2), std::string("Xbox threads inside kernel calls 18.50 ms per frame:") +
                           " T1 KeSetEvent@00010000 6.00 (1.0 calls)" +
                           " T2 KeQueryPerformanceCounter@00010500 5.00 (0.5 calls)" + tied[0] +
                           tied[1] + " T3 KeGetCurrentIrql@00012000 1.00 (0.5 calls)");
  // The report emptied the counts; the sites keep their slots.
  EXPECT_EQ(Report(2), "Xbox threads inside kernel calls 0.00 ms per frame:");
  // Ordinal 600 has no row in the table, so its name is printed as "?".
  AddCallSiteSample(3, 600, 0x00013000, Ms(1));
  EXPECT_EQ(Report(1),
            "Xbox threads inside kernel calls 1.00 ms per frame: T3 ?@00013000 1.00 "
            "(1.0 calls)");
}

TEST_F(CallSiteReportTest, StopsAtTheEndOfTheBufferAndWritesNothingWithoutFrames) {
  AddCallSiteSample(1, kOrdKeSetEvent, 0x00010000, Ms(1));
  // A size of 20 leaves room for 19 characters and the terminator; the text is cut there.
  EXPECT_EQ(Report(1, 20), "Xbox threads inside");
  AddCallSiteSample(1, kOrdKeSetEvent, 0x00010000, Ms(1));
  // With no buffer at all nothing is written, but the counts are emptied all the same. That is why
  // the next report shows 0.00 and not the 1 ms just added.
  EXPECT_EQ(CallSiteReport(nullptr, 0, 1), 0u);
  EXPECT_EQ(Report(1), "Xbox threads inside kernel calls 0.00 ms per frame:");
}

TEST_F(CallSiteReportTest, SamplesCollidingInOneSlotStaySeparate) {
  // Keys that share a home slot probe to the next free one.
  uint32_t home = CallSiteSlot(CallSiteKey(0x00010000, kOrdKeSetEvent, 1));
  // Tries addresses in steps of 4 until one hashes to the same home slot, so the test does not
  // depend on a collision worked out by hand.
  uint32_t other = 0x00010004;
  while (CallSiteSlot(CallSiteKey(other, kOrdKeSetEvent, 1)) != home) other += 4;
  AddCallSiteSample(1, kOrdKeSetEvent, 0x00010000, Ms(2));
  AddCallSiteSample(1, kOrdKeSetEvent, other, Ms(1));
  char expected[160];
  snprintf(expected, sizeof expected,
           "Xbox threads inside kernel calls 3.00 ms per frame: T1 KeSetEvent@00010000 2.00 (1.0 "
           "calls) T1 KeSetEvent@%08X 1.00 (1.0 calls)",
           other);
  EXPECT_EQ(Report(1), expected);
}

// Samples take no lock: threads adding to the same and to their own sites while reports run
// lose nothing, and every sample is reported exactly once.
TEST_F(CallSiteReportTest, ConcurrentSamplesAreEachReportedOnce) {
  constexpr int kThreads = 4, kSamplesPerThread = 4000;
  // Counts the writers still running. Each one subtracts itself only after its last sample, so the
  // main thread keeps reporting for as long as samples may arrive.
  std::atomic<int> writing{kThreads};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &writing] {
      for (int i = 0; i < kSamplesPerThread; ++i) {
        // Every other sample goes to a site all threads share, the rest to sites of their own.
        int thread_number = i % 2 ? 1 : 2 + t;
        // Odd i all go in as thread 1, at four sites shared by every writer; even i go in as
        // threads 2 to 5, at four sites each. For example, i = 3 is thread 1 at 0x0001000C for all
        // writers.
        AddCallSiteSample(thread_number, kOrdKeSetEvent, 0x00010000 + 4 * (i % 8), Ms(1));
      }
      writing.fetch_sub(1);
    });
  }
  double reported_ms = 0;
  auto report = [&reported_ms] {
    std::string text = Report(1);
    double ms = 0;
    // A fatal assertion leaves only this lambda, which may use one because it returns nothing.
    ASSERT_EQ(sscanf(text.c_str(), "Xbox threads inside kernel calls %lf ms", &ms), 1) << text;
    reported_ms += ms;
  };
  while (writing.load() != 0) report();
  for (std::thread& writer : writers) writer.join();
  // Picks up the samples added after the loop's last report; only after the joins is it certain
  // that no more will come.
  report();
  // Each sample is worth 1 ms and each report covers one frame, so the sum is the number of
  // samples: 4 * 4000 = 16000.
  EXPECT_EQ(reported_ms, kThreads * kSamplesPerThread);
  EXPECT_EQ(Report(1), "Xbox threads inside kernel calls 0.00 ms per frame:");
}

TEST(ExportTableTest, LookupsAndStubsFollowTheRows) {
  ASSERT_EQ(BuildKernelExportTable(), 0);
  int rows = 0;
  // Goes eight ordinals past the last one to cover lookups outside the table as well as the gaps
  // within it.
  for (uint32_t ordinal = 0; ordinal <= kMaxOrdinal + 8; ++ordinal) {
    const ExportDescriptor* descriptor = ExportDescriptorOf(ordinal);
    if (!descriptor) {
      EXPECT_STREQ(ExportName(ordinal), "?");
      continue;
    }
    ++rows;
    EXPECT_EQ(descriptor->ordinal, ordinal);
    // A row is either a variable with storage and no stub, or a function with a stub and no
    // storage; these two checks tie both facts to the row's kind.
    EXPECT_EQ(descriptor->variable != 0, descriptor->entry_stub == nullptr) << ordinal;
    EXPECT_EQ(descriptor->variable != 0, descriptor->kind == ExportKind::kVariable) << ordinal;
  }
  EXPECT_EQ(rows, kExportCount);
  EXPECT_EQ(VariableStorageOf(kMaxOrdinal + 1), nullptr);
  EXPECT_NE(VariableStorageOf(kMaxOrdinal), nullptr);
  EXPECT_FALSE(IsImplemented(kMaxOrdinal + 1));
}

// The guest import library comes from the same list as the table: every row appears in the .def
// with its ordinal and the decoration of its calling convention and argument bytes.
std::string DefLine(const ExportDescriptor& row) {
  // Arguments are counted in 32-bit words and the decoration in bytes: nine arguments give the 36
  // in NtCreateFile@36.
  const int bytes = 4 * row.argument_count;
  char line[128];
  switch (row.kind) {
    case ExportKind::kStandardCall:
      snprintf(line, sizeof line, "  %s@%d @%u NONAME", row.name, bytes, row.ordinal);
      break;
    case ExportKind::kRegisterCall:
      snprintf(line, sizeof line, "  @%s@%d @%u NONAME", row.name, bytes, row.ordinal);
      break;
    case ExportKind::kVariableArguments:
      snprintf(line, sizeof line, "  %s @%u NONAME", row.name, row.ordinal);
      break;
    case ExportKind::kVariable:
      snprintf(line, sizeof line, "  %s @%u NONAME DATA", row.name, row.ordinal);
      break;
  }
  return line;
}

TEST(ExportTableTest, GuestImportDefinitionHoldsEveryRowAndNothingElse) {
  ASSERT_EQ(BuildKernelExportTable(), 0);
  std::set<std::string> exports;
  std::istringstream in(orv_test::ReadFile(ORV_XBOXKRNL_DEF));
  // Export entries are the lines indented by two blanks; the others, such as headings, are left
  // out.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  ", 0) == 0) exports.insert(line);
  // Taking each row's line out of the set finds both kinds of mismatch: a row without an entry
  // erases nothing, and an entry without a row is left over at the end.
  for (int i = 0; i < kExportCount; ++i)
    EXPECT_EQ(exports.erase(DefLine(ExportRows()[i])), 1u) << DefLine(ExportRows()[i]);
  // The message operand is evaluated only when the check fails, that is when the set has a first
  // element to show.
  EXPECT_TRUE(exports.empty()) << *exports.begin();

  // A few rows as the Xbox kernel has them, one per calling convention.
  struct Case {
    uint32_t ordinal;
    const char* line;
  } cases[] = {
      {kOrdNtCreateFile, "  NtCreateFile@36 @190 NONAME"},
      {kOrdInterlockedCompareExchange, "  @InterlockedCompareExchange@12 @51 NONAME"},
      {kOrdDbgPrint, "  DbgPrint @8 NONAME"},
      {kOrdKeTickCount, "  KeTickCount @156 NONAME DATA"},
      {kOrdMmDbgWriteCheck, "  MmDbgWriteCheck@8 @378 NONAME"},
  };
  // The loop above compares the file with DefLine's own output, so these fixed lines are what
  // holds DefLine itself to the right decoration.
  for (const Case& c : cases) EXPECT_EQ(DefLine(*ExportDescriptorOf(c.ordinal)), c.line);
}

}  // namespace
}  // namespace orv
