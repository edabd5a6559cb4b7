/*
 * Fills scratch folders with files named like runs, calls PruneRuns and looks at which files are
 * left. RunName supplies names that differ only in the day, so day 1 is the oldest run. Further
 * tests call IsRunLogName and the functions that derive companion paths, which need no files on
 * disk.
 */
#include "core/runtime/runs_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/unit/scratch.h"

namespace orv {
namespace {

// The day is padded to two digits; without that the name would not have the eight date digits of a
// run.
std::string RunName(int day) {
  char name[32];
  snprintf(name, sizeof name, "h6-202601%02d-120000", day);
  return name;
}

TEST(RunsFolderTest, PruningKeepsNineOlderRunsAndEveryCapture) {
  orv_test::ScratchFolder runs;
  // Ten runs are one more than pruning keeps, so just day 1 must go. The capture's extension is in
  // upper case to show that it is spared in that form too.
  for (int day = 1; day <= 10; ++day) {
    orv_test::WriteFile(runs / (RunName(day) + ".log"), "log");
    orv_test::WriteFile(runs / (RunName(day) + "-pgraph.log"), "pgraph");
    orv_test::WriteFile(runs / (RunName(day) + "-frame5.RDC"), "capture");
  }
  orv_test::WriteFile(runs / "h6-2026010-1200000.log", "odd layout, same length");
  // This file is not a run itself, but it begins with day 1's stem and so goes along with that
  // run.
  orv_test::WriteFile(runs / "h6-20260101-120000x.log", "too long to count as a run");
  std::filesystem::create_directories(runs.path() / (RunName(1) + "-dumps"));

  PruneRuns(runs.path().string());

  auto exists = [&](const std::string& name) { return std::filesystem::exists(runs / name); };
  EXPECT_FALSE(exists(RunName(1) + ".log"));
  EXPECT_FALSE(exists(RunName(1) + "-pgraph.log"));
  EXPECT_TRUE(exists(RunName(1) + "-frame5.RDC"));
  EXPECT_TRUE(exists(RunName(1) + "-dumps"));       // folders are left alone
  EXPECT_FALSE(exists("h6-20260101-120000x.log"));  // shares the stem of the pruned run
  EXPECT_TRUE(exists("h6-2026010-1200000.log"));    // not a run name: never counted
  for (int day = 2; day <= 10; ++day) EXPECT_TRUE(exists(RunName(day) + ".log")) << day;
}

// Only "h6-", 8 digits, "-", 6 digits, ".log" is a run. Names made of wildcard characters once
// stood for runs, and their stem as a pattern matched every run in the folder.
TEST(RunsFolderTest, RunNamesAreComparedExactly) {
  orv_test::ScratchFolder runs;
  // Nine runs are exactly the number kept. If one impostor counted as a run there would be ten,
  // and a file would be deleted.
  for (int day = 1; day <= 9; ++day) orv_test::WriteFile(runs / (RunName(day) + ".log"), "log");
  // The second literal is split because two question marks followed by a hyphen form a trigraph,
  // which some language modes turn into another character.
  const char* const impostors[] = {"h6-********-******.log",
                                   "h6-????????"
                                   "-??????.log",
                                   "h6-2026010a-120000.log", "H6-20260101-120000.log"};
  for (const char* name : impostors) orv_test::WriteFile(runs / name, "not a run");
  PruneRuns(runs.path().string());
  for (int day = 1; day <= 9; ++day)
    EXPECT_TRUE(std::filesystem::exists(runs / (RunName(day) + ".log"))) << day;
  for (const char* name : impostors) EXPECT_TRUE(std::filesystem::exists(runs / name)) << name;

  struct Row {
    const char* name;
    bool run;
  };
  // Each false row breaks the pattern in one place, including the letter case of the extension.
  const Row rows[] = {{"h6-20260101-120000.log", true},  {"h6-20260101-120000.lo", false},
                      {"h6-2026010?-120000.log", false}, {"h6-20260101_120000.log", false},
                      {"h7-20260101-120000.log", false}, {"h6-20260101-120000.LOG", false}};
  for (const Row& row : rows) EXPECT_EQ(IsRunLogName(row.name), row.run) << row.name;
}

TEST(RunsFolderTest, NineRunsAreNotPruned) {
  orv_test::ScratchFolder runs;
  for (int day = 1; day <= 9; ++day) orv_test::WriteFile(runs / (RunName(day) + ".log"), "log");
  PruneRuns(runs.path().string());
  for (int day = 1; day <= 9; ++day)
    EXPECT_TRUE(std::filesystem::exists(runs / (RunName(day) + ".log")));
}

TEST(RunsFolderTest, CompanionNames) {
  // The audio path is appended to the full log name, while the other two replace the extension.
  EXPECT_EQ(AudioCapturePath("/r/h6-1.log"), "/r/h6-1.log-audio.wav");
  EXPECT_EQ(PgraphLogPath("/r/h6-1.log"), "/r/h6-1-pgraph.log");
  EXPECT_EQ(ProfileReportPath("/r/h6-1.log"), "/r/h6-1-profile.txt");
  EXPECT_EQ(ProfileReportPath("/r.d/run"), "/r.d/run-profile.txt");  // no extension
  EXPECT_EQ(PgraphLogPath("/r.d/run"), "/r.d/run-pgraph.log");       // a dot in a folder
}

}  // namespace
}  // namespace orv
