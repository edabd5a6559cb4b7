/*
 * Feeds whole argument lists to ParseCommandLine and checks the result, 0 for accepted and -1 for
 * refused, along with the RunOptions it fills. The tests start from an environment in which
 * ORV_DATA names a scratch folder and HOME is cleared, so a default log lands in scratch unless a
 * test changes those variables. The path tests build real files, links and folders there, because
 * the rules on logs depend on what is on disk and not only on how a path is spelled.
 */
#include "core/runtime/options.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetEnv("ORV_DATA", scratch_.path().string().c_str());
    // With HOME cleared, the fallback for a missing ORV_DATA cannot pick up the real home folder
    // of whoever runs the tests.
    plat::SetEnv("HOME", nullptr);
  }

  // Parses "orv-loader" followed by args; returns the parser's result.
  int Parse(std::vector<std::string> args) {
    // The list is taken by value, so the caller's copy stays without the program name. The name
    // still counts towards the argument limit.
    args.insert(args.begin(), "orv-loader");
    return ParseCommandLine(args, &options_);
  }

  orv_test::ScratchFolder scratch_;
  // Filled again by each Parse in a test, so expectations describe the latest call. The tests rely
  // on a parse starting from the defaults, not from what the last one left.
  RunOptions options_;
};

TEST_F(OptionsTest, RejectsBadCommandLines) {
  // ORV_DATA is set here, so a missing log folder cannot be what causes the -1. The last two rows
  // are near misses of the accepted "0x1234:2,5678": one has 3 after the colon, the other a
  // semicolon for the comma.
  const std::vector<std::vector<std::string>> cases = {
      {},                              // no XBE
      {"game.xbe", "--log"},           // option without its value is a stray "-" argument
      {"a.xbe", "b.xbe"},              // two XBE paths
      {"-game.xbe"},                   // XBE path beginning with "-"
      {"game.xbe", "--bogus"},         // unknown option
      {"game.xbe", "--scale", "0.5"},  // below 1
      {"game.xbe", "--scale", "5"},    // above 4
      {"game.xbe", "--scale", "2x"},   // not a number
      {"game.xbe", "--log-detail", "some"},
      {"game.xbe", "--renderer", "vulkan"},
      {"game.xbe", "--watch", "0x1234:3"},
      {"game.xbe", "--watch", "0x1234;5678"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(Parse(args), -1) << joined;
  }
}

TEST_F(OptionsTest, ArgumentCountLimit) {
  // Repeating --echo is accepted, so only the count can cause the refusal: the path and 30 flags
  // make 31, the program name 32, and one more flag 33.
  std::vector<std::string> args = {"game.xbe"};
  while (args.size() < 31) args.push_back("--echo");
  EXPECT_EQ(Parse(args), 0);  // 32 with the program name
  args.push_back("--echo");
  EXPECT_EQ(Parse(args), -1);
}

TEST_F(OptionsTest, DefaultsAndWindowLimits) {
  // --window turns all three limits to 0, but a --timeout given explicitly survives on either side
  // of it; --window-hidden keeps the defaults. The last row shows C number prefixes: 0x10 is 16,
  // 010 is octal 8, and "abc" reads as 0 without being refused.
  struct Case {
    std::vector<std::string> args;
    uint32_t max_calls, timeout, idle;
  } cases[] = {
      {{"game.xbe"}, 200000, 60, 10},
      {{"game.xbe", "--window"}, 0, 0, 0},
      {{"game.xbe", "--window", "--timeout", "30"}, 0, 30, 0},
      {{"--timeout", "30", "game.xbe", "--window"}, 0, 30, 0},
      {{"game.xbe", "--window-hidden"}, 200000, 60, 10},
      {{"game.xbe", "--max-calls", "0x10", "--idle", "010", "--timeout", "abc"}, 16, 0, 8},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Parse(c.args), 0) << c.args[0];
    EXPECT_EQ(options_.max_calls, c.max_calls);
    EXPECT_EQ(options_.timeout_s, c.timeout);
    EXPECT_EQ(options_.idle_s, c.idle);
  }
}

TEST_F(OptionsTest, ValuesAndOverrides) {
  ASSERT_EQ(Parse({"game.xbe",
                   "--scale",
                   "2.25",
                   "--renderer",
                   "gl",
                   "--log-detail",
                   "minimal",
                   "--pgraph-frames",
                   "5",
                   "--pgraph-at",
                   "9",
                   "--log-cap",
                   "7",
                   "--log-cap",
                   "8",
                   "--watch",
                   "0x1234:2,5678",
                   "--lenient",
                   "--symbols",
                   "s.csv"}),
            0);
  EXPECT_EQ(options_.xbe_path, "game.xbe");
  EXPECT_DOUBLE_EQ(options_.scale, 2.25);
  EXPECT_FALSE(options_.scale_auto);
  EXPECT_EQ(options_.renderer, RendererChoice::kGl);
  EXPECT_EQ(options_.log_detail, LogDetail::kMinimal);
  EXPECT_EQ(options_.pgraph_frames, 0u);  // minimal detail forces both off
  EXPECT_EQ(options_.pgraph_at, 0u);
  EXPECT_EQ(options_.log_cap, 8u);  // the later repetition wins
  EXPECT_TRUE(options_.lenient);
  EXPECT_EQ(options_.symbols_path, "s.csv");

  ASSERT_EQ(Parse({"game.xbe", "--scale", "auto", "--renderer", "soft"}), 0);
  EXPECT_TRUE(options_.scale_auto);
  EXPECT_EQ(options_.renderer, RendererChoice::kSoft);
  // Back to the default 3 after the 0 that minimal detail forced above, so nothing carries over
  // between parses.
  EXPECT_EQ(options_.pgraph_frames, 3u);
}

TEST_F(OptionsTest, LaterScaleOverridesEarlierOne) {
  ASSERT_EQ(Parse({"game.xbe", "--scale", "auto", "--scale", "3"}), 0);
  EXPECT_FALSE(options_.scale_auto);
  EXPECT_DOUBLE_EQ(options_.scale, 3.0);

  ASSERT_EQ(Parse({"game.xbe", "--scale", "3", "--scale", "auto"}), 0);
  EXPECT_TRUE(options_.scale_auto);
  // A later "auto" also puts the number back to 1.0; the earlier 3 does not linger beside the
  // flag.
  EXPECT_DOUBLE_EQ(options_.scale, 1.0);
}

// A cut path names another file, or a folder above the one asked for: it is refused instead.
TEST_F(OptionsTest, LogPathLongerThanItsFieldIsRefused) {
  const std::string base = scratch_ / "";
  // Padded to exactly 259 characters, the longest path accepted, whatever the length of the
  // scratch folder's own path. That path must itself be shorter than this, or the unsigned
  // subtraction wraps.
  const std::string fits = base + std::string(259 - base.size(), 'a');
  ASSERT_EQ(Parse({"game.xbe", "--log", fits}), 0);
  EXPECT_EQ(std::string(options_.log_path), fits);
  EXPECT_EQ(Parse({"game.xbe", "--log", fits + "b"}), -1);
  // The default path is held to the same field.
  plat::SetEnv("ORV_DATA", (base + std::string(250, 'd')).c_str());
  // The 250 letters plus "/runs/" and a 22-character file name already make 278, before the
  // scratch path is counted.
  EXPECT_EQ(Parse({"game.xbe"}), -1);
}

// The log must not overwrite what the run reads, however the two paths are spelled.
TEST_F(OptionsTest, LogNamingAFileTheRunReadsIsRefused) {
  const std::string xbe = scratch_ / "game.xbe", csv = scratch_ / "names.csv";
  const std::string script = scratch_ / "presses.txt";
  orv_test::WriteFile(xbe, "XBEH");
  orv_test::WriteFile(csv, "0x11000,entry,x,function,y");
  orv_test::WriteFile(script, "t=1s:A");
  // A hard link has a path of its own that resolves to nothing else, so comparing resolved paths
  // would miss it; the files themselves must be compared.
  std::filesystem::create_hard_link(xbe, scratch_ / "hard.xbe");
  std::filesystem::create_symlink(xbe, scratch_ / "soft.xbe");
  std::filesystem::create_directories(scratch_.path() / "sub");
  struct Row {
    std::string log;
    int expected;
  };
  // Each row is parsed with all three inputs present. The last row is the control: the same inputs
  // with an unrelated log are accepted.
  const Row rows[] = {
      {xbe, -1},
      {scratch_ / "sub/../game.xbe", -1},
      {scratch_ / "hard.xbe", -1},
      {scratch_ / "soft.xbe", -1},
      {csv, -1},
      {script, -1},
      {scratch_ / "run.log", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Parse({xbe, "--symbols", csv, "--input-script", script, "--log", row.log}),
              row.expected)
        << row.log;
  }
  // The refusals came before anything was written to the log path, or the XBE would have been
  // truncated.
  EXPECT_EQ(orv_test::ReadFile(xbe), "XBEH");
}

TEST_F(OptionsTest, DefaultLogGoesToTheRunsFolder) {
  ASSERT_EQ(Parse({"game.xbe"}), 0);
  std::string log = options_.log_path;
  std::string runs = scratch_ / "runs";
  ASSERT_EQ(log.substr(0, runs.size() + 1), runs + "/");
  std::string name = log.substr(runs.size() + 1);
  // 3 for "h6-", 15 for a date and time such as 20260101-120000, and 4 for ".log".
  EXPECT_EQ(name.size(), 22u);
  EXPECT_EQ(name.substr(0, 3), "h6-");
  // The test never makes this folder, so the parse did.
  EXPECT_TRUE(std::filesystem::is_directory(runs));
}

TEST_F(OptionsTest, HomeStandsInForTheProfileFolder) {
  plat::SetEnv("ORV_DATA", nullptr);
  plat::SetEnv("HOME", scratch_.path().string().c_str());
  std::filesystem::create_directories(scratch_.path() / "orv-data");
  ASSERT_EQ(Parse({"game.xbe"}), 0);
  // Position 0 makes this a prefix check; the rest of the name depends on the time.
  EXPECT_EQ(std::string(options_.log_path).find(scratch_ / "orv-data/runs/h6-"), 0u);
}

TEST_F(OptionsTest, NoDefaultLogWithoutDataOrProfile) {
  plat::SetEnv("ORV_DATA", nullptr);
  EXPECT_EQ(Parse({"game.xbe"}), -1);
  EXPECT_EQ(Parse({"game.xbe", "--log", scratch_ / "x.log"}), 0);
}

TEST_F(OptionsTest, RefusesLogsInsideAGitRepository) {
  std::filesystem::create_directories(scratch_.path() / "repo/.git");
  std::filesystem::create_directories(scratch_.path() / "repo/a/b");
  // The .git entry is two levels above the log's folder, so the search has to climb through the
  // parents.
  EXPECT_EQ(Parse({"game.xbe", "--log", scratch_ / "repo/a/b/run.log"}), -1);
  EXPECT_EQ(Parse({"game.xbe", "--log", scratch_ / "repo/run.log"}), -1);
  // A plain file named .git counts too: any entry does.
  orv_test::WriteFile(scratch_ / "other/.git", "gitdir: elsewhere");
  EXPECT_EQ(Parse({"game.xbe", "--log", scratch_ / "other/deep/run.log"}), -1);
  EXPECT_EQ(Parse({"game.xbe", "--log", scratch_ / "clean/run.log"}), 0);
}

// The repository is looked for where the log really lands: through symbolic links, and from a
// working folder whose full path is longer than any fixed buffer.
TEST_F(OptionsTest, RepositoryCheckFollowsLinksAndLongPaths) {
  std::filesystem::create_directories(scratch_.path() / "repo/.git");
  std::filesystem::create_directories(scratch_.path() / "repo/sub");
  std::filesystem::create_directory_symlink(scratch_.path() / "repo/sub", scratch_.path() / "link");
  EXPECT_EQ(Parse({"game.xbe", "--log", scratch_ / "link/run.log"}), -1);
  // The link's target does not exist yet, but opening the link for writing would create it inside
  // the repository, so the link has to be followed even while dangling.
  std::filesystem::create_symlink(scratch_.path() / "repo/sub/new.log",
                                  scratch_.path() / "dangling.log");
  EXPECT_EQ(Parse({"game.xbe", "--log", scratch_ / "dangling.log"}), -1);

  std::filesystem::path deep = scratch_.path() / "repo";
  // Four names of 100 letters add 404 characters with their separators.
  for (int i = 0; i < 4; ++i) deep /= std::string(100, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  // The result is kept and checked only after the old working folder is back, since that folder is
  // shared by the whole process.
  const int result = Parse({"game.xbe", "--log", "run.log"});
  std::filesystem::current_path(before);
  EXPECT_EQ(result, -1);
}

// Pruning deletes files: a command line that is refused must not have deleted any.
TEST_F(OptionsTest, RefusedCommandLineDoesNotPrune) {
  std::filesystem::create_directories(scratch_.path() / "repo/.git");
  plat::SetEnv("ORV_DATA", (scratch_ / "repo").c_str());
  const std::string oldest = scratch_ / "repo/runs/h6-20260101-120000.log";
  for (int day = 1; day <= 12; ++day) {
    char name[48];
    // Day 1 gives the name held in oldest, the file whose survival is checked below.
    snprintf(name, sizeof name, "repo/runs/h6-202601%02d-120000.log", day);
    orv_test::WriteFile(scratch_ / name, "log");
  }
  EXPECT_EQ(Parse({"game.xbe"}), -1);  // the default log would land inside a repository
  EXPECT_TRUE(std::filesystem::exists(oldest));
}

TEST(UsageTest, TextIsPrintedWithSinglePercentSigns) {
  std::string text = UsageText();
  EXPECT_EQ(text.rfind("usage: orv-loader.exe <path.xbe> [--log FILE]", 0), 0u);
  // A doubled percent sign left over from a printf format would make this search fail.
  EXPECT_NE(text.find("(default %ORV_DATA%\\runs\\h6-<date>.log)\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace orv
