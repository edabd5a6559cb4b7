// Game sessions started from the launcher, with a fake loader beside it that records what it was
// given; the loader's command line and its Windows quoting; the log tail of a growing run log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "launcher/platform/shell.h"
#include "launcher/ui/launcher_ui.h"
#include "tests/unit/scratch.h"

namespace {

using orv::LauncherState;

// Whether a 32-bit program starts by itself here, as the launcher starts the loader: natively, or
// through qemu-i386 registered with binfmt_misc.
bool ThirtyTwoBitProgramsStart() {
  static int starts = -1;
  if (starts < 0) {
    std::string command = std::string("FAKE_LOADER_EXIT=0 FAKE_LOADER_RECORD= '") +
                          ORV_FAKE_LOADER + "' >/dev/null 2>&1";
    starts = std::system(command.c_str()) == 0;
  }
  return starts == 1;
}

// A program folder with spaces and quotes in its name, the fake loader in it under the loader's
// name, a game path of the same kind, and a data folder.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ThirtyTwoBitProgramsStart())
      GTEST_SKIP() << "32-bit programs do not start by themselves here; as root, ./dev setup "
                      "registers qemu-i386 with binfmt_misc";
    program = dir / "Program Files (x86)/orv \"beta\" it's/";
    std::filesystem::create_directories(program);
    s.paths.program_folder = program;
    s.paths.loader = program + lplat::LoaderFileName();
    std::filesystem::copy_file(ORV_FAKE_LOADER, s.paths.loader);
    s.store.path = dir / "orv.ini";
    orv::ReadSettingsText(&s.store, "", false);
    s.store.settings.xbe = dir / "My Games/Kirrel \"Special\" \\ Edition/default.xbe";
    orv_test::WriteFile(s.store.settings.xbe, "XBEH");
    s.paths.data_folder = dir / "data folder";
    s.paths.runs_folder = s.paths.data_folder + "/runs";
    s.loader_present = s.game_present = true;
    s.game.valid = true;
    record = dir / "record";
    setenv("FAKE_LOADER_RECORD", record.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FAKE_LOADER_RECORD");
    unsetenv("FAKE_LOADER_EXIT");
    unsetenv("FAKE_LOADER_LOG");
  }
  // Starts a session through PLAY and waits until the loader has written its record.
  std::vector<std::string> Play(const char* end) {
    std::filesystem::remove(record);
    setenv("FAKE_LOADER_EXIT", end, 1);
    orv::RunCommand(&s, orv::kCmdPlay);
    EXPECT_NE(s.session, nullptr);
    for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i) usleep(10000);
    std::string text = orv_test::ReadFile(record);
    std::vector<std::string> entries;
    for (size_t pos = 0, end_at; (end_at = text.find('\0', pos)) != std::string::npos;
         pos = end_at + 1)
      entries.push_back(text.substr(pos, end_at - pos));
    return entries;
  }
  void WaitForTheEnd() {
    for (int i = 0; i < 1000 && !orv::PollSession(&s); ++i) usleep(10000);
    ASSERT_EQ(s.session, nullptr);
  }
  orv_test::ScratchFolder dir;
  std::string program, record;
  LauncherState s;
};

std::vector<std::string> Args(std::vector<std::string> args) {
  for (std::string& a : args) a = "arg " + a;
  return args;
}

TEST_F(Session, TheLoaderGetsTheSettingsAsIntactArguments) {
  using orv::Settings;
  struct Case {
    void (*change)(Settings*);
    std::vector<std::string> options;  // after the game's path
  } cases[] = {
      {[](Settings*) {},
       {"--window", "--timeout", "0", "--max-calls", "0", "--idle", "0", "--scale", "auto",
        "--fullscreen", "--widescreen", "--log-detail", "minimal"}},
      {[](Settings* st) {
         st->renderer = orv::Renderer::Software;
         st->resolution = 3;
         st->fullscreen = st->widescreen = st->limit_fps = false;
         st->log_cap = 500;
       },
       {"--window", "--timeout", "0", "--max-calls", "0", "--idle", "0", "--renderer", "soft",
        "--scale", "3", "--no-pacing", "--log-detail", "minimal", "--log-cap", "500"}},
      {[](Settings* st) {
         st->renderer = orv::Renderer::OpenGL;
         st->resolution = 1;
         st->mute = st->wav = st->rdoc_key = st->lenient = st->detailed_log = true;
         st->log_cap = 2000;
       },
       {"--window", "--timeout", "0", "--max-calls", "0", "--idle", "0", "--renderer", "gl",
        "--fullscreen", "--widescreen", "--mute", "--audio-wav", "--rdoc-key", "--lenient"}},
  };
  for (const Case& c : cases) {
    orv::ReadSettingsText(&s.store, "", false);
    s.store.settings.xbe = dir / "My Games/Kirrel \"Special\" \\ Edition/default.xbe";
    c.change(&s.store.settings);
    std::vector<std::string> expected = {s.paths.loader, s.store.settings.xbe};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(orv::LoaderArguments(s), expected);
    std::vector<std::string> got = Play("0");
    ASSERT_GE(got.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), Args(expected));
    EXPECT_EQ(got[expected.size()], "cwd " + program.substr(0, program.size() - 1));
    WaitForTheEnd();
  }
}

TEST_F(Session, TheGameGetsTheDataFolderAbsoluteInOrvData) {
  // A relative ORV_DATA is made absolute at once: the game runs in the program folder, where the
  // relative name would mean another place.
  setenv("ORV_DATA", "relative data", 1);
  std::string resolved = orv::ResolveDataFolder("");
  unsetenv("ORV_DATA");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(resolved, std::string(cwd) + "/relative data");

  // The game finds the folder made for it, writes its run log there, and the launcher shows it.
  s.paths.data_folder = dir / "new data";
  s.paths.runs_folder = dir / "new data/runs";
  setenv("FAKE_LOADER_LOG", "pgraph: OpenGL render (Fake GPU (rev. 2), 4.5) ", 1);
  std::vector<std::string> got = Play("0");
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 3], "ORV_DATA " + (dir / "new data"));
  WaitForTheEnd();
  std::string log = dir / "new data/runs/h6-20261217-101500.log";
  EXPECT_EQ(s.store.session.log, log);
  EXPECT_EQ(s.log_path, log);
  EXPECT_EQ(s.log_lines,
            std::vector<std::string>{"pgraph: OpenGL render (Fake GPU (rev. 2), 4.5) "});
  EXPECT_NE(orv::SessionInfo(s).find("\r\nGPU: Fake GPU (rev. 2), 4.5\r\n"), std::string::npos);
}

// Signals that the launcher's threads block or ignore are no business of the game's, which
// handles faults and suspends threads with them.
TEST_F(Session, TheGameStartsWithEverySignalAtItsDefault) {
  sigset_t usr1, saved_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &saved_mask);
  struct sigaction ignore = {}, saved_usr2;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &saved_usr2);
  std::vector<std::string> got = Play("0");
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGUSR2, &saved_usr2, nullptr);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "blocked");
  EXPECT_EQ(got[got.size() - 1], "ignored");
  WaitForTheEnd();
}

TEST_F(Session, EachExitCodeBecomesTheLastSessionsResult) {
  struct Case {
    const char* end;
    int code;
    const char* english;
  } cases[] = {
      {"0", 0, "Normal exit"},
      {"1", 1, "Invalid arguments or XBE (code 1)"},
      {"2", 2, "Unimplemented kernel call (code 2)"},
      {"3", 3, "The game closed on an exception (code 3)"},
      {"4", 4, "Call limit reached (code 4)"},
      {"5", 5, "Time or idle limit reached (code 5)"},
      {"6", 6, "The game asked to shut down (code 6)"},
      {"7", 7, "Exit code 7"},
      {"signal", 128 + SIGINT, "Exit code 130"},  // not -2, which would mean no session
  };
  for (const Case& c : cases) {
    Play(c.end);
    WaitForTheEnd();
    EXPECT_EQ(s.store.session.code, c.code) << c.end;
    EXPECT_EQ(orv::ExitCodeText(s, s.store.session.code), c.english);
    std::string info = orv::SessionInfo(s);
    EXPECT_NE(info.find(std::string(", ") + c.english + "\r\n"), std::string::npos) << info;
  }
  s.store.settings.lang = orv::Language::Spanish;
  EXPECT_EQ(orv::ExitCodeText(s, 0), "Salida normal");
  EXPECT_EQ(orv::ExitCodeText(s, -1073741819), "Código de salida -1073741819");
}

TEST_F(Session, StopEndsTheGameAndRecordsTheStop) {
  ASSERT_FALSE(Play("wait").empty());
  pid_t pid = static_cast<pid_t>(s.session_pid);
  ASSERT_EQ(kill(pid, 0), 0);
  EXPECT_FALSE(orv::PollSession(&s));  // still running
  orv::RunCommand(&s, orv::kCmdStop);
  EXPECT_EQ(s.session, nullptr);
  EXPECT_NE(kill(pid, 0), 0);  // gone, and reaped
  EXPECT_EQ(s.store.session.code, orv::kStoppedByUser);
  EXPECT_EQ(orv::ExitCodeText(s, s.store.session.code), "Stopped from the launcher");
  EXPECT_TRUE(orv::CanPlay(s));
}

// The splitting of a Windows program's command line (the C runtime's rules), to check that the
// quoted line gives back every argument as it was.
std::vector<std::string> SplitWindowsCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(LoaderCommandLine, QuotedByTheWindowsRules) {
  struct Case {
    const char* arg;
    bool always;
    const char* quoted;
  } cases[] = {
      {"--window", false, "--window"},
      {"C:\\Games\\x.xbe", false, "C:\\Games\\x.xbe"},
      {"", false, "\"\""},
      {"C:\\Program Files\\orv", false, "\"C:\\Program Files\\orv\""},
      {"C:\\path\\", true, "\"C:\\path\\\\\""},
      {"say \"hi\"", false, "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", false, "\"a\\\\\\\\\\\"b\""},
      {"tab\there", false, "\"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orv::QuoteArgument(c.arg, c.always), c.quoted) << c.arg;
    EXPECT_EQ(SplitWindowsCommandLine(orv::QuoteArgument(c.arg, c.always)),
              std::vector<std::string>{c.arg});
  }

  LauncherState s;
  orv::ReadSettingsText(&s.store, "", false);
  s.paths.loader = "C:\\Program Files (x86)\\orv\\orv-loader.exe";
  s.store.settings.xbe = "D:\\My \"Games\"\\KDO\\\\default.xbe";
  s.store.settings.renderer = orv::Renderer::Software;
  s.store.settings.log_cap = 500;
  std::string line = orv::LoaderCommandLine(s);
  EXPECT_EQ(line,
            "\"C:\\Program Files (x86)\\orv\\orv-loader.exe\" "
            "\"D:\\My \\\"Games\\\"\\KDO\\\\default.xbe\" --window --timeout 0 --max-calls 0 "
            "--idle 0 --renderer soft --scale auto --fullscreen --widescreen --log-detail minimal "
            "--log-cap 500");
  EXPECT_EQ(SplitWindowsCommandLine(line), orv::LoaderArguments(s));

  // A long game path: the options that no longer fit are left out of both forms, whole; without
  // room for the loader and the game there is nothing to start.
  s.store.settings.xbe = std::string(3960, 'x');
  line = orv::LoaderCommandLine(s);
  EXPECT_LE(line.size(), 4095u);
  EXPECT_EQ(line.find("--widescreen"), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 41), "--renderer soft --scale auto --fullscreen");
  EXPECT_EQ(SplitWindowsCommandLine(line), orv::LoaderArguments(s));
  s.store.settings.xbe = std::string(4010, 'x');
  EXPECT_EQ(orv::LoaderCommandLine(s), "");
  EXPECT_TRUE(orv::LoaderArguments(s).empty());
}

TEST(LogTail, FollowsAGrowingLogFromItsLastWholeLines) {
  orv_test::ScratchFolder dir;
  LauncherState s;
  s.paths.runs_folder = dir / "runs";
  std::string log = dir / "runs/h6-20261217-101500.log";
  orv_test::WriteFile(log, "orv run\n\tkernel:\tstart\r\n");
  orv::LoadLogTail(&s);
  ASSERT_EQ(s.log_lines.size(), 2u);
  EXPECT_EQ(s.log_lines[1], " kernel: start ");  // tabs and carriage returns become spaces
  EXPECT_FALSE(orv::ReloadLogTailIfChanged(&s));

  // The game writes on: each reload shows the new end, scrolled to it.
  std::string text = "orv run\n";
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4000; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "[%06d] NtReadFile ok\n", round * 4000 + i);
      text += line;
    }
    orv_test::WriteFile(log, text);
    std::filesystem::last_write_time(
        log, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(round + 1));
    EXPECT_TRUE(orv::ReloadLogTailIfChanged(&s));
    char last[64];
    std::snprintf(last, sizeof last, "[%06d] NtReadFile ok", round * 4000 + 3999);
    EXPECT_EQ(s.log_lines.back(), last);
    EXPECT_LE(s.log_lines.size(), 3000u);
    EXPECT_EQ(s.log_scroll, static_cast<int>(s.log_lines.size()) - 31);
    // Whole lines only, from within the last 163,840 bytes.
    size_t bytes = 0;
    for (const std::string& l : s.log_lines) {
      EXPECT_EQ(l.size(), 22u) << l;
      bytes += l.size() + 1;
    }
    EXPECT_LE(bytes, 163840u);
  }
}

}  // namespace
