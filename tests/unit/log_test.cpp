/*
 * Checks how a log line is filtered, redacted, cut to length and written. The first tests call the
 * filter and the redaction directly on prepared lines; the last ones send lines through LogLine
 * into a real file and read it back after FlushLog. Those depend on the global options, which are
 * reset before and after each of them, and on a log that is opened and given a profile path first.
 */
#include "core/runtime/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/runtime/options.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

std::string Detail(const std::string& text) {
  return std::string(kDetailPrefix) + text;
}

TEST(MinimalFilterTest, KeepsHeadersWarningsAndErrors) {
  struct Case {
    std::string line;
    bool kept;
  } cases[] = {
      {"[12] T1 KeQueryPerformanceCounter() = 0", false},  // kernel call line
      {"[x] not a call line", true},
      {"xbe: base 0x00010000", true},
      {"==== STOP OK (0) at 1.000 s: done", true},
      {"summary: 3 kernel calls", true},
      {Detail("could not open the file"), true},
      {Detail("Unknown register 0x40"), true},  // any case
      {Detail("perf: 12 ms"), true},
      {Detail("returned 5 bytes"), false},
      {"   \xC2\xB7 three spaces is not a detail line", true},
  };
  for (const Case& c : cases) EXPECT_EQ(KeptInMinimalDetail(c.line.c_str()), c.kept) << c.line;
}

TEST(RedactionTest, ReplacesTheProfileFolderIgnoringCaseAndSlashes) {
  struct Case {
    const char* profile;
    const char* line;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\player", "log at c:/users/player/orv-data/runs",
       "log at %USERPROFILE%/orv-data/runs"},
      {"C:\\Users\\player", "C:\\USERS\\PLAYER and C:\\Users\\player\\x",
       "%USERPROFILE% and %USERPROFILE%\\x"},
      {"/home/p", "/home/p/home/p", "%USERPROFILE%%USERPROFILE%"},
      {"C:\\Users\\player", "C:\\Users\\play", "C:\\Users\\play"},
  };
  for (const Case& c : cases) {
    char line[kLogLineBuffer];
    // RedactProfile edits the line in place and may lengthen it, so the literal is copied into a
    // buffer of the full line size.
    snprintf(line, sizeof line, "%s", c.line);
    RedactProfile(line, sizeof line, c.profile);
    EXPECT_STREQ(line, c.expected);
  }
}

TEST(RedactionTest, SkipsAReplacementThatWouldOverflowTheLine) {
  // A 4-character profile grows to 13 characters; near the limit the replacement is skipped.
  std::string text = std::string(kLogLineLimit - 8, 'x') + "/a/b";
  char line[kLogLineBuffer];
  snprintf(line, sizeof line, "%s", text.c_str());
  // The text is 2038 + 4 = 2042 characters and would become 2051, past the limit of 2046, so the
  // line must come back unchanged.
  RedactProfile(line, sizeof line, "/a/b");
  EXPECT_EQ(std::string(line), text);
}

TEST(RedactionTest, ALineMayGrowToExactly2046Characters) {
  // 2037 characters, of which the 4-character profile becomes 13.
  std::string text = std::string(kLogLineLimit - 13, 'x') + "/a/b";
  char line[kLogLineBuffer];
  snprintf(line, sizeof line, "%s", text.c_str());
  RedactProfile(line, sizeof line, "/a/b");
  EXPECT_EQ(std::string(line), std::string(kLogLineLimit - 13, 'x') + "%USERPROFILE%");
  EXPECT_EQ(strlen(line), kLogLineLimit);
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultOptions(&g_options);
    path_ = scratch_ / "run.log";
    ASSERT_EQ(OpenLog(path_.c_str()), 0);
    SetLogProfilePath("/home/player");
  }
  void TearDown() override { SetDefaultOptions(&g_options); }

  orv_test::ScratchFolder scratch_;
  std::string path_;
};

TEST_F(LogFileTest, WritesFilteredRedactedLines) {
  g_options.log_detail = LogDetail::kMinimal;
  LogLine("[%u] T1 NtClose(0x%X) = 0", 1u, 4u);
  // The folder arrives as an argument, so it appears only in the finished text, which is where
  // redaction must look. The words "could not" keep this detail line; the next one has nothing of
  // the kind and is dropped.
  LogLine("%skept: could not %s", kDetailPrefix, "read /home/player/save");
  LogLine("%sdropped detail", kDetailPrefix);
  LogLine("==== END");
  FlushLog();
  EXPECT_EQ(orv_test::ReadFile(path_),
            Detail("kept: could not read %USERPROFILE%/save") + "\n==== END\n");
}

TEST_F(LogFileTest, CutsLongLinesAt2045Characters) {
  std::string long_text(5000, 'y');
  // The returned length leaves out the line end: 2045 characters and the newline make 2046 in the
  // file.
  int length = LogLine("%s", long_text.c_str());
  FlushLog();
  EXPECT_EQ(length, 2045);
  EXPECT_EQ(orv_test::ReadFile(path_), std::string(2045, 'y') + "\n");
  EXPECT_GT(LogWriteTime(), 0u);
}

}  // namespace
}  // namespace orv
