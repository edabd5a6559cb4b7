// The frame regression runner's text handling that its end-to-end test cannot reach: the
// Windows command line it builds for the loader, and the words of a scene line.
#include <gtest/gtest.h>

#include "tools/regress/loader_run.h"
#include "tools/regress/scenes.h"

namespace regress {
namespace {

TEST(RegressTest, ArgumentsAreQuotedAsTheCRuntimeSplitsThem) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"--renderer", "--renderer"},
      {R"(C:\games\kdo\default.xbe)", R"(C:\games\kdo\default.xbe)"},
      {"", R"("")"},
      {"t=1s:A t=2s:B", R"("t=1s:A t=2s:B")"},
      {R"(C:\my games\)", R"("C:\my games\\")"},  // the closing quote stays a quote
      {R"(say "hi")", R"("say \"hi\"")"},         // quotes escaped
      {R"(a\\"b)", R"("a\\\\\"b")"},              // backslashes before a quote doubled
      {R"(x\y z)", R"("x\y z")"},                 // elsewhere they are literal
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << c.arg;
}

TEST(RegressTest, SceneLinesSplitIntoWordsWithQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
    bool closed;
  } cases[] = {
      {"intro  game.xbe\t60,300\r", {"intro", "game.xbe", "60,300"}, true},
      {R"(a "/my games/x.xbe" 1 --input-script "t=1s:A, t=2s:B")",
       {"a", "/my games/x.xbe", "1", "--input-script", "t=1s:A, t=2s:B"},
       true},
      {R"(say "a ""quoted"" word" d""e "")", {"say", R"(a "quoted" word)", "de", ""}, true},
      {R"(a "open)", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    EXPECT_EQ(SplitWords(c.line, &words), c.closed) << c.line;
    if (c.closed) EXPECT_EQ(words, c.words) << c.line;
  }
}

}  // namespace
}  // namespace regress
