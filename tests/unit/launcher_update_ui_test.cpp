// The updater in the window: the banner, the Update button, and an install that waits for the
// game session to end, against a release in a local folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/platform/update_system.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/update/update_ui.h"
#include "launcher/update/updater.h"
#include "tests/unit/scratch.h"

namespace {

using orv_test::ReadFile;
using orv_test::WriteFile;

// The system's own tools make the archive and its digest.
std::string Sha256Of(const std::string& path) {
  // sha256sum prints 64 hex digits and then the file name, so reading 64 characters takes the
  // digest alone. If the command cannot be started the result is an empty string.
  std::FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
  char hex[65] = {};
  size_t n = p ? std::fread(hex, 1, 64, p) : 0;
  if (p) pclose(p);
  return std::string(hex, n);
}

// The regions come from painting, so a change of state shows here only after PaintInterface has
// run again.
bool HasRegion(const orv::LauncherState& s, int id) {
  for (const orv::HitRegion& r : s.hits)
    if (r.id == id) return true;
  return false;
}

TEST(UpdateUi, AnInstallWaitsForTheSessionWithUpdateDisabled) {
  orv_test::ScratchFolder dir;
  const std::string program = dir / "program/", release = dir / "release", stage = dir / "stage";
  const auto& names = lplat::ProgramFileNames();
  for (const std::string& n : names) {
    WriteFile(program + n, "old " + n);
    WriteFile(stage + "/" + n, "new " + n);
  }
  // The first program becomes a script that writes its arguments to a file named restarted beside
  // itself, which lets the test see that the new program was started and how.
  WriteFile(stage + "/" + names[0], "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/restarted\"\n");
  std::filesystem::create_directories(release);
  const std::string archive = release + "/orv-port-v0.9.0-linux-i386.tar.gz";
  ASSERT_EQ(std::system(("tar -czf '" + archive + "' -C '" + stage + "' " + names[0] + " " +
                         names[1] + " " + names[2])
                            .c_str()),
            0);
  // The manifest comes after the archive because it states the size and digest of the finished
  // file.
  WriteFile(release + "/orv-update.txt",
            "version=0.9.0\nzip=orv-port-v0.9.0-linux-i386.tar.gz\nsize=" +
                std::to_string(std::filesystem::file_size(archive)) +
                "\nsha256=" + Sha256Of(archive) + "\nnotes=https://example.org/notes\n");

  orv::LauncherState s;
  orv::RegisterEmbeddedFaces();
  orv::SetSurfaceDpi(&s.surface, 96);
  s.paths.program_folder = program;
  s.paths.data_folder = dir / "data";
  s.update_check_requested = true;
  s.update_url = release + "/orv-update.txt";
  orv::BeginUpdates(&s, false);
  orv::JoinUpdateWorker();
  EXPECT_EQ(orv::UpdateBannerLine(s), "Version 0.9.0 is available.");

  orv::PaintInterface(&s);
  ASSERT_TRUE(HasRegion(s, orv::kCmdUpdate));
  orv::RunCommand(&s, orv::kCmdUpdate);
  orv::JoinUpdateWorker();
  ASSERT_EQ(orv::TakeUpdateSnapshot().state, orv::UpdateState::Ready);

  s.session_running = true;
  // The update is Ready, but a poll during a session must neither install it nor ask the launcher
  // to quit.
  EXPECT_FALSE(orv::PollUpdate(&s).quit);
  orv::PaintInterface(&s);
  EXPECT_FALSE(HasRegion(s, orv::kCmdUpdate)) << "Update stays disabled while the game runs";
  for (const std::string& n : names) EXPECT_EQ(ReadFile(program + n), "old " + n);

  s.session_running = false;
  EXPECT_TRUE(orv::PollUpdate(&s).quit);
  // Starts at 1 because program 0 is the script, whose contents are not the usual new text.
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(ReadFile(program + names[i]), "new " + names[i]);
  std::string restarted;
  // The script runs as a separate process, so its file is awaited for up to 300 * 100 ms = 30 s.
  // An empty read goes round again.
  for (int i = 0; i < 300 && restarted.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    restarted = ReadFile(program + "restarted");
  }
  EXPECT_EQ(restarted, "--updated 0.9.0\n");
}

}  // namespace
