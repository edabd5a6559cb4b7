// The launcher's command line: every option's value, the messages for bad values, the day's
// update check, and the data folder rules of this system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "launcher/settings/launcher_paths.h"
#include "launcher/ui/launcher_main.h"
#include "launcher/ui/launcher_ui.h"
#include "tests/unit/scratch.h"

namespace {

// Every field, so that a case shows all that its arguments changed and nothing else.
std::string Describe(const orv::LauncherOptions& o) {
  // Strings are printed without quotes, so an empty one leaves its name and equals sign right
  // before the next space; flags print as 0 or 1. The messages are not part of this line, so a
  // case has to compare them separately.
  return "shot=" + o.shot + " delay=" + std::to_string(o.shot_delay_ms) +
         " after_import=" + std::to_string(o.shot_after_import) +
         " page=" + std::to_string(o.page) + " lang=" + std::to_string(o.lang) +
         " log_view=" + std::to_string(o.log_view) + " maximized=" + std::to_string(o.maximized) +
         " no_art=" + std::to_string(o.no_game_art) +
         " no_fonts=" + std::to_string(o.no_embedded_fonts) + " iso=" + o.iso +
         " url=" + o.update_url + " updated=" + o.updated + " dpi=" + std::to_string(o.dpi) +
         " emblem=" + o.emblem_mask + " perf=" + o.perf_anim + " fonts=" + o.fonts +
         " demo=" + std::to_string(o.demo);
}

// This must match Describe's output for a bare command line character for character, so a new
// option field goes into both, in the same place. Here lang=-1 stands for no --lang given, which
// differs from the 0 that --lang en yields.
const std::string kDefaults =
    "shot= delay=0 after_import=0 page=0 lang=-1 log_view=0 maximized=0 no_art=0 no_fonts=0 iso= "
    "url= updated= dpi=0 emblem= perf= fonts= demo=0";

// The defaults with some fields changed, given as "name=value" in the order of Describe.
std::string With(const std::vector<std::string>& changes) {
  std::string d = kDefaults;
  for (const std::string& change : changes) {
    // The name keeps its equals sign: "dpi=144" gives "dpi=".
    std::string name = change.substr(0, change.find('=') + 1);
    // The search tries a leading space first, so that "fonts=" finds its own field and not the
    // tail of "no_fonts=". Only "shot=", which opens the line, needs the second search. A name
    // found nowhere makes the replace below throw std::out_of_range.
    size_t at = d.find(" " + name) != std::string::npos ? d.find(" " + name) + 1 : d.find(name);
    // The old value ends at the next space, so a field whose value already holds a space, such as
    // "shot=a b.bmp", can't be changed a second time. For demo, the last field, no space follows
    // and the replacement runs to the end of the line.
    size_t end = d.find(' ', at);
    d.replace(at, end == std::string::npos ? std::string::npos : end - at, change);
  }
  return d;
}

TEST(LauncherOptions, EachOptionAndItsMessageForABadValue) {
  // The prefix has 20 characters, so the total is one more than the 1023 that the message allows:
  // the shortest length that is refused.
  std::string long_url = "https://example.org/" + std::string(1004, 'u');  // 1024 characters
  struct Case {
    std::vector<std::string> args;
    std::string options;
    std::vector<std::string> messages;
  } cases[] = {
      {{}, kDefaults, {}},
      {{"--shot", "a b.bmp", "--shot-delay", "1500", "--shot-after-import"},
       With({"shot=a b.bmp", "delay=1500", "after_import=1"}),
       {}},
      {{"--shot-delay", "-5"}, kDefaults, {"orv-launcher: --shot-delay -5: negative; 0 is used"}},
      {{"--shot-delay", "soon"},
       kDefaults,
       {"orv-launcher: --shot-delay soon: not a whole number; read as 0"}},
      {{"--page", "4", "--log-view"}, With({"page=4", "log_view=1"}), {}},
      // A page out of range is ignored, its value consumed, an earlier page kept.
      {{"--page", "3", "--page", "9"},
       With({"page=3"}),
       {"orv-launcher: --page 9: pages are 0 to 5; ignored"}},
      {{"--page", "x"}, kDefaults, {"orv-launcher: --page x: not a whole number; read as 0"}},
      {{"--PAGE", "3", "stray"}, kDefaults, {}},  // names match exactly; others are skipped
      {{"--lang", "es"}, With({"lang=1"}), {}},
      {{"--lang", "es", "--lang", "en"}, With({"lang=0"}), {}},
      {{"--lang", "fr"},
       With({"lang=0"}),
       {"orv-launcher: --lang fr: not en or es; English is used"}},
      {{"--maximized", "--no-game-art", "--no-embedded-fonts"},
       With({"maximized=1", "no_art=1", "no_fonts=1"}),
       {}},
      {{"--iso", "/discs/my \"game\".iso"}, With({"iso=/discs/my \"game\".iso"}), {}},
      {{"--update-url", "https://example.org/m.json", "--updated", "0.9.0"},
       With({"url=https://example.org/m.json", "updated=0.9.0"}),
       {}},
      {{"--update-url", long_url},
       kDefaults,
       {"orv-launcher: --update-url: longer than 1023 characters; ignored"}},
      {{"--updated", std::string(40, '9')}, With({"updated=" + std::string(31, '9')}), {}},
      {{"--dpi", "144"}, With({"dpi=144"}), {}},
      {{"--dpi", "20"},
       With({"dpi=72"}),
       {"orv-launcher: --dpi 20: outside 72 to 480; 72 is used"}},
      {{"--dpi", "9600"},
       With({"dpi=480"}),
       {"orv-launcher: --dpi 9600: outside 72 to 480; 480 is used"}},
      {{"--dpi", "big"}, kDefaults, {"orv-launcher: --dpi big: not a whole number; read as 0"}},
      {{"--emblem-mask", "e.bmp", "--perf-anim", "p.txt", "--fonts", "f.txt"},
       With({"emblem=e.bmp", "perf=p.txt", "fonts=f.txt"}),
       {}},
      {{"--demo", "progress"}, With({"demo=1"}), {}},
      {{"--demo", "widgets"}, With({"demo=3"}), {}},
      {{"--demo", "failure"}, With({"demo=2"}), {}},
      // A value missing at the end reads as empty.
      {{"--iso"}, kDefaults, {"orv-launcher: --iso needs a value"}},
      {{"--page"}, kDefaults, {"orv-launcher: --page needs a value"}},
      {{"--lang"}, With({"lang=0"}), {"orv-launcher: --lang needs a value"}},
  };
  for (const Case& c : cases) {
    // The program's own name comes first, as in argv; the cases list only what follows it.
    std::vector<std::string> args = {"orv-launcher"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    orv::LauncherOptions o = orv::ParseLauncherOptions(args);
    // An empty case has no first argument to index, hence the placeholder.
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(Describe(o), c.options) << shown;
    // The whole list is compared, so an unexpected extra message fails a case just as a missing
    // one does.
    EXPECT_EQ(o.messages, c.messages) << shown;
  }
}

// The delay cases fit ticks of 100 ms, rounded up: 1500 is due at tick 15 but not 14, and 150 at
// tick 2. After an import, the shot needs three things: the import was seen, it is no longer
// running, and the tick has reached 6.
TEST(LauncherOptions, ScreenshotTickFollowsTheDelayOrTheImport) {
  struct Case {
    std::vector<std::string> args;
    uint32_t tick;
    bool import_seen, import_running, due;
  } cases[] = {
      {{}, 1, false, false, true},  // no delay: the first tick
      {{"--shot-delay", "1500"}, 14, false, false, false},
      {{"--shot-delay", "1500"}, 15, false, false, true},
      {{"--shot-delay", "150"}, 2, false, false, true},
      {{"--shot-after-import"}, 9, false, false, false},  // no import seen yet
      {{"--shot-after-import"}, 9, true, true, false},
      {{"--shot-after-import"}, 5, true, false, false},
      {{"--shot-after-import"}, 6, true, false, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"orv-launcher", "--shot", "x.bmp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(
        orv::ShotIsDue(orv::ParseLauncherOptions(args), c.tick, c.import_seen, c.import_running),
        c.due)
        << args.back() << " at tick " << c.tick;
  }
}

TEST(LauncherOptions, UpdateCheckOncePerDayUnlessAManifestIsGiven) {
  EXPECT_EQ(orv::DayNumber(1601, 1, 1), 0);
  EXPECT_EQ(orv::DayNumber(1601, 12, 31), 364);
  // From 1601 to 2025 there are 425 years of 365 days plus 103 leap days, 155228 in all; 17
  // December 2026 is 350 days into its year, which gives 155578.
  EXPECT_EQ(orv::DayNumber(2026, 12, 17), 155578);
  EXPECT_EQ(orv::DayNumber(2024, 3, 1) - orv::DayNumber(2024, 2, 28), 2);  // a leap day

  orv::Settings st;
  // This is the day checked above, so in the cases 155578 means today again and 155579 the next
  // day. A manifest address overrides the switched-off setting, the same day and the screenshot
  // run, each of which otherwise prevents the check.
  st.last_day = 155578;
  struct Case {
    std::vector<std::string> args;
    bool check;
    int64_t today;
    bool due;
  } cases[] = {
      {{}, true, 155578, false},  // checked today already
      {{}, true, 155579, true},
      {{}, false, 155579, false},
      {{"--shot", "x.bmp"}, true, 155579, false},
      {{"--shot", "x.bmp", "--update-url", "https://e/m"}, false, 155578, true},
      {{"--update-url", "https://e/m"}, false, 155578, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"orv-launcher"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The settings object is shared by all cases; only this switch is set anew for each.
    st.check = c.check;
    EXPECT_EQ(orv::UpdateCheckDue(orv::ParseLauncherOptions(args), st, c.today), c.due)
        << args.size() << " " << c.check << " " << c.today;
  }
}

// Linux keeps the data where the core looks for it: ORV_DATA, else the profile's orv-data.
TEST(LauncherPaths, DataFolderOfThisSystem) {
  orv_test::ScratchFolder dir;
  // The value is copied into a string because the setenv below may invalidate the pointer that
  // getenv returns.
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);  // no meaning here
  struct Case {
    const char* setting;
    const char* orv_data;  // null: unset
    bool game_in_profile;
    std::string want;
  } cases[] = {
      {"", nullptr, false, dir / "home/orv-data"},
      {"", nullptr, true, dir / "home/orv-data"},
      {"", "/srv/orv//", true, "/srv/orv"},
      {"/chosen/", "/srv/orv", false, "/chosen"},
      {"/", nullptr, false, "/"},
  };
  for (const Case& c : cases) {
    // Each case sets or removes the variable, so neither an earlier case nor the environment the
    // tests run in decides the result.
    if (c.orv_data)
      setenv("ORV_DATA", c.orv_data, 1);
    else
      unsetenv("ORV_DATA");
    // The game file written for an earlier case must not remain for the next. A folder that
    // doesn't exist yet is no error here.
    std::filesystem::remove_all(dir / "home");
    if (c.game_in_profile) orv_test::WriteFile(dir / "home/orv-data/game/default.xbe", "XBEH");
    // The chosen setting wins over ORV_DATA, and a game in the profile doesn't change the order.
    // Trailing slashes are dropped, "/srv/orv//" becoming "/srv/orv", but the root "/" stays
    // whole.
    EXPECT_EQ(orv::ResolveDataFolder(c.setting), c.want)
        << c.setting << " " << (c.orv_data ? c.orv_data : "(unset)");
  }
  // The environment belongs to the whole process, so later tests would see these values. The loop
  // uses EXPECT, which doesn't return on failure, so a failed comparison still reaches this
  // cleanup.
  unsetenv("ORV_DATA");
  unsetenv("LOCALAPPDATA");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
