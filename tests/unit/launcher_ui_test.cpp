// The launcher's interface logic: clicks, lists, keys, and the texts built from the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/strings.h"
#include "tests/unit/launcher_state_fixture.h"
#include "tests/unit/scratch.h"

namespace {

using orv::LauncherState;

// Drives the interface without a window. Painting fills the list of hit regions, Centre looks a
// command up in it, and Click sends the mouse to that point, so the tests name commands and do not
// depend on the layout. Each test gets its own state and folder.
class Ui : public ::testing::Test {
 protected:
  // The loader path is only a text here; the command line test expects it back unchanged. Tests
  // that start a session put a real program in its place.
  void SetUp() override { orv_test::StartLauncherState(&s, dir, "/p/orv-loader"); }
  // Centre of the region of a command, from the last paint.
  bool Centre(int id, int* x, int* y) {
    for (const orv::HitRegion& r : s.hits)
      if (r.id == id) {
        *x = r.x + r.w / 2;
        *y = r.y + r.h / 2;
        return true;
      }
    // The coordinates stay unset in this case, so callers must check the result before using them.
    return false;
  }
  // Paints first, because the regions belong to the last painted state and move when the page or
  // an open list changes. It does not paint afterwards: a test that looks for a region after a
  // click must paint again. A failed assertion leaves only this helper, not the calling test.
  void Click(int id) {
    orv::PaintInterface(&s);
    int x, y;
    ASSERT_TRUE(Centre(id, &x, &y)) << id;
    orv::MousePressed(&s, x, y);
    orv::MouseReleased(&s, x, y);
  }
  orv_test::ScratchFolder dir;
  LauncherState s;
};

TEST_F(Ui, TogglesSaveAtOnce) {
  Click(orv::kCmdPage0 + orv::kPageAudio);
  EXPECT_EQ(s.page, orv::kPageAudio);
  Click(orv::kCmdMute);
  EXPECT_TRUE(s.store.settings.mute);
  // Nothing here asks for a save, so finding the key on disk shows that the click itself wrote the
  // file.
  EXPECT_NE(orv::DecodeIniBytes(orv_test::ReadFile(s.store.path)).find("mute=1"),
            std::string::npos);
}

TEST_F(Ui, PressMovedOffBeforeReleaseDoesNothing) {
  s.page = orv::kPageGraphics;
  // The page was set directly, so the regions are still missing until this paint.
  orv::PaintInterface(&s);
  int x, y, ox, oy;
  ASSERT_TRUE(Centre(orv::kCmdWidescreen, &x, &y));
  ASSERT_TRUE(Centre(orv::kCmdFullscreen, &ox, &oy));
  orv::MousePressed(&s, x, y);
  // Both switches start on, so a toggle of either the pressed or the released one would show
  // below.
  orv::MouseReleased(&s, ox, oy);
  EXPECT_TRUE(s.store.settings.widescreen);
  EXPECT_TRUE(s.store.settings.fullscreen);
}

TEST_F(Ui, OpenListClosesOnAnotherClickBeforeAnythingElse) {
  s.page = orv::kPageGraphics;
  Click(orv::kCmdListResolution);
  EXPECT_EQ(s.open_list, orv::kCmdListResolution);
  Click(orv::kCmdPage0 + orv::kPageAbout);  // closes the list only
  EXPECT_EQ(s.open_list, 0);
  EXPECT_EQ(s.page, orv::kPageGraphics);
  // The same click again, now that no list is open, reaches the page button.
  Click(orv::kCmdPage0 + orv::kPageAbout);
  EXPECT_EQ(s.page, orv::kPageAbout);

  s.page = orv::kPageGraphics;
  Click(orv::kCmdListResolution);
  // Options are numbered from kCmdOption0 by their place in the list; for the resolution that
  // place is also the stored value.
  Click(orv::kCmdOption0 + 3);
  EXPECT_EQ(s.store.settings.resolution, 3);
  EXPECT_EQ(s.open_list, 0);
  Click(orv::kCmdListRenderer);
  EXPECT_TRUE(orv::KeyPressed(&s, lplat::Key::Escape));
  EXPECT_EQ(s.open_list, 0);
}

TEST_F(Ui, LogCapRowOnlyWithTheDetailedLog) {
  s.page = orv::kPageAdvanced;
  orv::PaintInterface(&s);
  int x, y;
  // A row that is not shown has no region, so a failed lookup stands for a hidden row.
  EXPECT_FALSE(Centre(orv::kCmdListLogCap, &x, &y));
  Click(orv::kCmdDetailedLog);
  // Click painted before the switch changed, so its regions still describe the page without the
  // row.
  orv::PaintInterface(&s);
  EXPECT_TRUE(Centre(orv::kCmdListLogCap, &x, &y));
  Click(orv::kCmdListLogCap);
  // Here the place in the list is not the stored value: option 2 stands for a cap of 10000.
  Click(orv::kCmdOption0 + 2);
  EXPECT_EQ(s.store.settings.log_cap, 10000);
}

TEST_F(Ui, LanguageButtonsSwitchEveryText) {
  Click(orv::kCmdSpanish);
  EXPECT_EQ(s.store.settings.lang, orv::Language::Spanish);
  EXPECT_STREQ(orv::T(s, orv::kStrWindowTitle), "KIRREL DUMARO OSTREL  ·  Port nativo a PC");
  // Walks every text id in both languages, so a new text without a translation fails here.
  for (int i = 0; i < orv::kStrCount; ++i) {
    EXPECT_STRNE(orv::Text(static_cast<orv::Str>(i), orv::Language::English), "") << i;
    EXPECT_STRNE(orv::Text(static_cast<orv::Str>(i), orv::Language::Spanish), "") << i;
  }
  Click(orv::kCmdEnglish);
  EXPECT_EQ(s.store.settings.lang, orv::Language::English);
}

// Only a few codes have a text of their own; others, such as 7 or the large negative one, are
// shown as plain numbers. The expected texts are English because the fixture reads empty settings
// with the system language flag off.
TEST_F(Ui, ExitCodesAndImportResultsAsShown) {
  struct Case {
    int code;
    const char* en;
  } cases[] = {{-2, "—"},
               {-1, "Stopped from the launcher"},
               {0, "Normal exit"},
               {3, "The game closed on an exception (code 3)"},
               {-1073741819, "Exit code -1073741819"},
               {7, "Exit code 7"}};
  for (const Case& c : cases) EXPECT_EQ(orv::ExitCodeText(s, c.code), c.en);
  orv::ImportResult wrong{orv::ImportResultKind::Failed, orv::ImportError::WrongGame, "Other", 0};
  EXPECT_EQ(orv::ImportResultLine(s, wrong),
            "This is \"Other\", not Kirrel Dumaro Ostrel. Please pick your Kirrel Dumaro Ostrel "
            "disc or folder.");
  // The last field is the space needed in gigabytes. 7.25 lies halfway between two one-decimal
  // values and is shown as 7.2.
  orv::ImportResult space{orv::ImportResultKind::Failed, orv::ImportError::NoSpace, "", 7.25};
  EXPECT_EQ(orv::ImportResultLine(s, space),
            "Not enough free disk space in the data folder (about 7.2 GB needed).");
  s.store.settings.lang = orv::Language::Spanish;
  orv::ImportResult cancelled{orv::ImportResultKind::Failed, orv::ImportError::Cancelled, "", 0};
  EXPECT_EQ(orv::ImportResultLine(s, cancelled), "Importación cancelada.");
}

// The first command line comes from the defaults, the second from the opposite choices, so each
// option is seen both present and absent. An automatic renderer adds no option at all, and the
// paths are quoted so that one with spaces stays a single argument.
TEST_F(Ui, CommandLineAndResolutionFollowTheSettings) {
  s.store.settings.xbe = "/g/default.xbe";
  EXPECT_EQ(orv::LoaderCommandLine(s),
            "\"/p/orv-loader\" \"/g/default.xbe\" --window --timeout 0 --max-calls 0 --idle 0 "
            "--scale auto --fullscreen --widescreen --log-detail minimal");
  s.store.settings.renderer = orv::Renderer::Software;
  s.store.settings.resolution = 2;
  s.store.settings.fullscreen = false;
  s.store.settings.widescreen = false;
  s.store.settings.limit_fps = false;
  s.store.settings.detailed_log = true;
  // The cap reaches the command line only with the detailed log on; with it off, "--log-detail
  // minimal" takes its place.
  s.store.settings.log_cap = 500;
  EXPECT_EQ(orv::LoaderCommandLine(s),
            "\"/p/orv-loader\" \"/g/default.xbe\" --window --timeout 0 --max-calls 0 --idle 0 "
            "--renderer soft --scale 2 --no-pacing --log-cap 500");
  // Fixed settings multiply 720 x 480, so 4 gives 2880 x 1920. Automatic scales that size to the
  // monitor: with widescreen by the width, 1920 / 720 x 480 = 1280; without it by the height, 1080
  // / 480 x 720 = 1620.
  struct Case {
    bool widescreen;
    int setting, w, h;
  } cases[] = {
      {true, 0, 1920, 1280}, {false, 0, 1620, 1080}, {true, 1, 720, 480}, {true, 4, 2880, 1920}};
  s.monitor_width = 1920;
  s.monitor_height = 1080;
  for (const Case& c : cases) {
    s.store.settings.widescreen = c.widescreen;
    int w, h;
    orv::ResolutionSize(s, c.setting, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

// --no-game-art: the game-art switch cannot be turned on, whatever the setting says.
TEST_F(Ui, NoGameArtOptionDisablesTheSwitch) {
  // The flags are set by hand, so no game files are needed and only the option can take the switch
  // away.
  s.game_present = true;
  s.game.valid = true;
  s.page = orv::kPageGraphics;
  int x, y;
  // The pass with the option off comes first and shows that the switch has a region at all;
  // without it, a missing region in the second pass would prove nothing.
  for (bool disabled : {false, true}) {
    s.game_art_disabled = disabled;
    orv::PaintInterface(&s);
    EXPECT_EQ(Centre(orv::kCmdGameArt, &x, &y), !disabled);
  }
}

TEST_F(Ui, PlayWaitsForAGameAndTheLoader) {
  // Looks for the game and the loader again; neither exists in this setup.
  orv::RefreshGame(&s);
  orv::PaintInterface(&s);
  int x, y;
  EXPECT_TRUE(Centre(orv::kCmdImportImage, &x, &y));  // no game: the import-your-game screen
  EXPECT_FALSE(Centre(orv::kCmdPlay, &x, &y));
  uint32_t colour;
  // Both are missing, and the status line names the loader first.
  EXPECT_EQ(orv::StatusLine(s, &colour), "orv-loader.exe was not found next to the launcher");
}

TEST_F(Ui, ChosenFolderWithoutTheGameShowsWhy) {
  // The folder must exist, so that the failure is about its missing default.xbe and not about the
  // folder.
  std::filesystem::create_directories(dir / "empty");
  orv::ImportChosenPath(&s, dir / "empty", true);
  EXPECT_EQ(s.last_result.kind, orv::ImportResultKind::Failed);
  EXPECT_EQ(orv::ImportResultLine(s, s.last_result), "That folder does not contain default.xbe.");
  // A failed import leaves the stored game path as it was.
  EXPECT_TRUE(s.store.settings.xbe.empty());
}

// Names and times disagree on purpose. The file starting with "a" is newer than the one starting
// with "b", so sorting by name would pick wrongly, and the graphics log is the newest of all and
// must still be skipped.
TEST_F(Ui, LogViewShowsTheNewestRunLogButNoGraphicsLog) {
  s.paths.runs_folder = dir / "runs";
  orv_test::WriteFile(dir / "runs/b-newer-name.log", "old\n");
  orv_test::WriteFile(dir / "runs/a-older-name.log", "line one\nline two\r\n");
  orv_test::WriteFile(dir / "runs/c-pgraph.log", "methods\n");
  auto now = std::filesystem::file_time_type::clock::now();
  // The times are set by hand because files written one right after another could carry the same
  // time.
  std::filesystem::last_write_time(dir / "runs/b-newer-name.log", now - std::chrono::hours(2));
  std::filesystem::last_write_time(dir / "runs/a-older-name.log", now - std::chrono::hours(1));
  std::filesystem::last_write_time(dir / "runs/c-pgraph.log", now);
  orv::LoadLogTail(&s);
  EXPECT_EQ(s.log_name, "a-older-name.log");
  // Two lines, not three: the line break at the end of the file does not start an empty one.
  ASSERT_EQ(s.log_lines.size(), 2u);
  EXPECT_EQ(s.log_lines[1], "line two ");         // the carriage return shown as a space
  EXPECT_FALSE(orv::ReloadLogTailIfChanged(&s));  // unchanged: the view keeps its place
  orv_test::WriteFile(dir / "runs/a-older-name.log", "line one\nline two\nline three\n");
  EXPECT_TRUE(orv::ReloadLogTailIfChanged(&s));
  EXPECT_EQ(s.log_lines.size(), 3u);

  std::filesystem::remove(dir / "runs/a-older-name.log");
  std::filesystem::remove(dir / "runs/b-newer-name.log");
  orv::LoadLogTail(&s);  // only a graphics method log: no log
  EXPECT_TRUE(s.log_lines.empty());
  EXPECT_TRUE(s.log_name.empty());
}

// /bin/sh stands in for the loader: it runs the "game", a script, with the loader's options.
TEST_F(Ui, SessionRecordsItsExitCodeOrItsStop) {
  orv_test::WriteFile(dir / "ends.sh", "exit 3\n");
  // With exec the shell becomes the sleeping process, so stopping the session ends the sleep
  // itself and leaves no child behind.
  orv_test::WriteFile(dir / "waits.sh", "exec sleep 30\n");
  s.paths.loader = "/bin/sh";
  s.paths.program_folder = dir.path().string();
  s.paths.runs_folder = dir / "runs";
  // Set directly, in place of a search for the loader and the game; CanPlay needs them.
  s.loader_present = s.game_present = true;
  s.game.valid = true;
  s.store.settings.xbe = dir / "ends.sh";
  ASSERT_TRUE(orv::CanPlay(s));
  orv::RunCommand(&s, orv::kCmdPlay);
  ASSERT_NE(s.session, nullptr);
  EXPECT_FALSE(orv::CanPlay(s));  // one session at a time
  uint32_t colour;
  // Only the start of the text is compared, as the process number differs from run to run.
  EXPECT_EQ(orv::StatusLine(s, &colour).rfind("Running  ·  PID ", 0), 0u);
  // PollSession returns true once the process has ended, and by then the session is recorded. The
  // wait is bounded: 1000 turns of 10 ms are about 10 seconds.
  for (int i = 0; i < 1000 && !orv::PollSession(&s); ++i) usleep(10000);
  EXPECT_EQ(s.session, nullptr);
  EXPECT_EQ(s.store.session.code, 3);
  EXPECT_EQ(s.store.session.start.size(), 16u);  // "YYYY-MM-DD hh:mm"
  EXPECT_NE(orv::DecodeIniBytes(orv_test::ReadFile(s.store.path)).find("code=3"),
            std::string::npos);
  EXPECT_TRUE(orv::CanPlay(s));

  s.store.settings.xbe = dir / "waits.sh";
  orv::RunCommand(&s, orv::kCmdPlay);
  ASSERT_NE(s.session, nullptr);
  orv::RunCommand(&s, orv::kCmdStop);
  // No polling is needed here: the stop command has already closed and recorded the session when
  // it returns.
  EXPECT_EQ(s.session, nullptr);
  EXPECT_EQ(s.store.session.code, orv::kStoppedByUser);  // not the process's own code
  EXPECT_EQ(orv::ExitCodeText(s, s.store.session.code), "Stopped from the launcher");
}

TEST_F(Ui, SessionInfoInEnglishWithTheProfileFolderHidden) {
  std::string home = dir / "Home";
  // HOME may be unset, and a string cannot be built from a null pointer.
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  s.store.settings.lang = orv::Language::Spanish;  // the info stays in English
  s.paths.runs_folder = home + "/data/runs";
  // The GPU name itself holds brackets, so the inner closing one must not end it; the outer pair
  // and the trailing space are left out of the result.
  orv_test::WriteFile(s.paths.runs_folder + "/h6-1.log",
                      "orv run\npgraph: OpenGL render (llvmpipe (LLVM 15), 4.5) \nmore\n");
  s.store.session = orv::SessionRecord{"2026-12-17 10:05", 125, 3, home + "/data/runs/h6-1.log"};
  s.monitor_width = 1920;
  s.monitor_height = 1080;
  std::string info = orv::SessionInfo(s);
  std::vector<std::string> lines;
  // Takes only lines that end in a line break, so the count of six also checks that the last one
  // has its own.
  for (size_t pos = 0, end; (end = info.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    lines.push_back(info.substr(pos, end - pos));
  ASSERT_EQ(lines.size(), 6u) << info;
  EXPECT_EQ(lines[0], "Kirrel Dumaro Ostrel native port 0.8.0");
  EXPECT_EQ(lines[2], "GPU: llvmpipe (LLVM 15), 4.5");
  EXPECT_EQ(lines[3],
            "Settings: renderer auto, internal resolution 1920x1280, widescreen on, fullscreen on, "
            "fps limit 60, audio on, detailed log off");
  EXPECT_EQ(lines[4],
            "Last session: 2026-12-17 10:05, 2 min 05 s, The game closed on an exception (code 3)");
  EXPECT_EQ(lines[5], "Log file: h6-1.log");
  // The log lies inside the profile folder, yet only its file name may appear in the text.
  EXPECT_EQ(orv::SessionInfo(s).find(home), std::string::npos);

  // Without a renderer line, and without a session.
  s.paths.runs_folder = home + "2/runs";
  orv_test::WriteFile(s.paths.runs_folder + "/x.log", "no renderer line\n");
  s.store.session = orv::SessionRecord{};
  info = orv::SessionInfo(s);
  EXPECT_NE(info.find("Renderer: software/unknown"), std::string::npos);
  EXPECT_NE(info.find("Last session: none"), std::string::npos);
  setenv("HOME", saved_home.c_str(), 1);
}

// The layout measures 1240 x 700 at 96 DPI, and both functions scale it to the space at hand.
// StartDpi takes the window frame off the work area and never goes above the screen's DPI.
TEST(UiFit, DpiFitsTheWorkAreaAndTheClientArea) {
  struct Start {
    int dpi, work_w, work_h, frame_w, frame_h, want;
  } starts[] = {
      {120, 1366, 728, 16, 39, 94},   // 700 x 94 / 96 = 685, + 39 fits 728; at 95 it is 693 + 39
      {120, 1366, 768, 16, 39, 100},  // 729 + 39 = 768 exactly
      {96, 3840, 2160, 16, 39, 96},   // never raised above the screen's
      {144, 400, 300, 16, 39, 72},    // never below 72
  };
  for (const Start& c : starts)
    EXPECT_EQ(orv::StartDpi(c.dpi, c.work_w, c.work_h, c.frame_w, c.frame_h), c.want) << c.work_w;
  // The tighter side decides, rounded down. For 2560 x 1377 the width allows 2560 x 96 / 1240 =
  // 198 and the height 1377 x 96 / 700 = 188, so 188 is used. The result stays between 72 and 384,
  // as the last two cases show.
  struct Client {
    int w, h, want;
  } clients[] = {
      {1240, 700, 96}, {2480, 1400, 192}, {2560, 1377, 188}, {8000, 6000, 384}, {300, 200, 72}};
  for (const Client& c : clients)
    EXPECT_EQ(orv::CanvasDpiFor(c.w, c.h), c.want) << c.w << "x" << c.h;
}

}  // namespace
