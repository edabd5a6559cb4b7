// The import job: cancellation, the replacement of the previous game, failures of the rename,
// the free-space check and recovery after an interrupted replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/import/game_import.h"
#include "platform/platform.h"
#include "platform/storage.h"
#include "tests/unit/scratch.h"

namespace {

namespace fs = std::filesystem;
using orv_test::ReadFile;
using orv_test::ScratchFolder;
using orv_test::WriteFile;

// Runs whole imports of fixture images into a scratch data folder that already holds a game, and
// checks what is left on disk. Each job is started, polled through ImportSnapshot until it stops
// running, and collected with FinishImport. Hooks for renaming, free space and progress let a test
// record or fail a step, cancel the copy or hold it. Their settings are globals, mostly reset in
// SetUp, so these tests cannot run side by side in one process.
const std::string kFixtures = ORV_IMPORT_FIXTURES;
// Built from kFixtures, so it must stay below it: globals in one file are initialised from top to
// bottom.
const std::string kImage = kFixtures + "/game.xiso";
const std::string kGameFolder = kFixtures + "/game";

// Hooks are plain functions: the tests keep their knobs in globals.
std::vector<std::string> g_renames;
std::string g_failing_rename_target;  // a rename to a path with this ending fails
// Zero means never cancel. This and g_hold are atomic because the progress hook reads them while
// the job runs beside the test's own thread.
std::atomic<uint64_t> g_cancel_after{0};
std::atomic<int> g_hold{0};  // while set, the copy waits
// SetUp does not reset this; a test that installs FixedFreeSpace must set it first.
uint64_t g_free_bytes = 0;

// The size is compared first because the subtraction would wrap for a text shorter than the
// ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool RecordingRename(const char* from, const char* to) {
  // Recorded before the failure check, so refused renames are listed too.
  g_renames.push_back(fs::path(from).filename().string() + " -> " +
                      fs::path(to).filename().string());
  // Putting the old game back is also a rename to "/game". Without the exception for
  // game.previous, the simulated failure would block that step as well and the restore could not
  // be tested.
  if (!g_failing_rename_target.empty() && EndsWith(to, g_failing_rename_target) &&
      !EndsWith(from, "game.previous")) {
    return false;
  }
  return plat::RenameEntry(from, to);
}

void ControlledProgress(uint64_t copied, uint64_t) {
  uint64_t limit = g_cancel_after.load();
  // Cancelling comes before the wait below. With a limit of 1, the first report of any copied byte
  // cancels, while a report of 0 does not.
  if (limit && copied >= limit) orv::CancelImport();
  while (g_hold.load()) plat::SleepMs(5);
}

bool FixedFreeSpace(const char*, uint64_t* bytes) {
  *bytes = g_free_bytes;
  return true;
}

class ImportJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks' globals outlive each fixture object, so settings from the previous test must be
    // cleared before a job starts.
    g_renames.clear();
    g_failing_rename_target.clear();
    g_cancel_after = 0;
    g_hold = 0;
    // The middle entry, free space, stays null here; only the free-space test fills it.
    orv::ImportHooks hooks{RecordingRename, nullptr, ControlledProgress};
    orv::SetImportHooks(&hooks);
    data_ = scratch_ / "data";
    WriteFile(data_ + "/game/default.xbe", "previous game");
    // The new game has no such file, so its absence later proves that the folder was replaced and
    // not merged.
    WriteFile(data_ + "/game/saves/slot1", "keep me");
  }
  // The hooks are global to the import code and would otherwise stay in force for later tests in
  // the same program.
  void TearDown() override { orv::SetImportHooks(nullptr); }

  orv::ImportResult RunToEnd(const std::string& image = kImage) {
    // ASSERT_TRUE cannot be used here because it needs a function that returns void.
    EXPECT_TRUE(orv::StartImageImport(image.c_str(), data_.c_str()));
    while (orv::ImportSnapshot().state == orv::ImportState::Running) plat::SleepMs(10);
    // Must follow the polling: while the job runs, FinishImport only answers None.
    return orv::FinishImport();
  }

  // Also checks that neither working folder is left behind, so a failed import must clean up as
  // well as restore.
  void ExpectPreviousGameIntact() {
    EXPECT_EQ(ReadFile(data_ + "/game/default.xbe"), "previous game");
    EXPECT_EQ(ReadFile(data_ + "/game/saves/slot1"), "keep me");
    EXPECT_FALSE(fs::exists(data_ + "/game.importing"));
    EXPECT_FALSE(fs::exists(data_ + "/game.previous"));
  }

  ScratchFolder scratch_;
  std::string data_;
};

TEST_F(ImportJobTest, ReplacesThePreviousGameOnlyOnceTheNewOneIsInPlace) {
  orv::ImportResult result = RunToEnd();
  EXPECT_EQ(result.kind, orv::ImportResultKind::ImportedFromImage);
  EXPECT_EQ(orv::ImportResultText(result), "Game imported and verified.");
  // The old game has to move aside before the new one can take its name, and it is deleted only
  // afterwards, so a failure between the two renames can be undone.
  EXPECT_EQ(g_renames,
            (std::vector<std::string>{"game -> game.previous", "game.importing -> game"}));
  EXPECT_EQ(ReadFile(data_ + "/game/default.xbe"), ReadFile(kGameFolder + "/default.xbe"));
  EXPECT_FALSE(fs::exists(data_ + "/game/saves"));
  EXPECT_FALSE(fs::exists(data_ + "/game.previous"));
  // Collecting the result is what returns the job to Idle.
  EXPECT_EQ(orv::ImportSnapshot().state, orv::ImportState::Idle);
}

TEST_F(ImportJobTest, RenameFailuresKeepThePreviousGame) {
  // The new game cannot move in (the previous one goes back), or the previous one cannot move
  // aside (nothing moves).
  for (const char* failing : {"/game", "/game.previous"}) {
    SCOPED_TRACE(failing);
    // "/game" lets the first rename pass and fails the second; "/game.previous" fails the first.
    // Both rounds use the same data folder, so the second also depends on a full restore by the
    // first.
    g_failing_rename_target = failing;
    orv::ImportResult result = RunToEnd();
    EXPECT_EQ(result.kind, orv::ImportResultKind::Failed);
    EXPECT_EQ(result.error, orv::ImportError::CannotWrite);
    ExpectPreviousGameIntact();
  }
}

TEST_F(ImportJobTest, CancellingDuringTheCopyKeepsThePreviousGame) {
  g_cancel_after = 1;
  orv::ImportResult result = RunToEnd();
  EXPECT_EQ(result.error, orv::ImportError::Cancelled);
  EXPECT_EQ(orv::ImportResultText(result), "Import cancelled.");
  orv::ImportProgress progress = orv::ImportSnapshot();
  // The counts survive FinishImport, and fewer bytes than the total shows that the copy stopped
  // midway.
  EXPECT_LT(progress.bytes_copied, progress.total_bytes);
  ExpectPreviousGameIntact();
}

TEST_F(ImportJobTest, RefusesASecondJobWhileOneRuns) {
  g_hold = 1;
  // An assertion that stops the test, since the wait below would never end without a job.
  ASSERT_TRUE(orv::StartImageImport(kImage.c_str(), data_.c_str()));
  while (orv::ImportSnapshot().current_file.empty()) plat::SleepMs(5);
  // The refused start must leave the first job untouched, as the checks below confirm.
  EXPECT_FALSE(orv::StartImageImport(kImage.c_str(), data_.c_str()));
  EXPECT_EQ(orv::FinishImport().kind, orv::ImportResultKind::None);
  orv::ImportProgress progress = orv::ImportSnapshot();
  EXPECT_EQ(progress.state, orv::ImportState::Running);
  EXPECT_EQ(progress.phase, orv::ImportPhase::Extracting);
  EXPECT_FALSE(progress.current_file.empty());
  // Must come before the polling loop, or the held copy would never finish.
  g_hold = 0;
  while (orv::ImportSnapshot().state == orv::ImportState::Running) plat::SleepMs(10);
  EXPECT_EQ(orv::FinishImport().kind, orv::ImportResultKind::ImportedFromImage);
}

TEST_F(ImportJobTest, TooLittleFreeSpaceFailsBeforeCopying) {
  orv::ImportHooks hooks{RecordingRename, FixedFreeSpace, ControlledProgress};
  orv::SetImportHooks(&hooks);
  // 100 MiB would hold the 10 MiB game itself; the import is refused only because of the spare, 10
  // + 256 = 266 MiB.
  g_free_bytes = 100 << 20;
  orv::ImportResult result = RunToEnd();
  EXPECT_EQ(result.error, orv::ImportError::NoSpace);
  // The fixture game is about 10 MiB; with the 256 MiB spare that is 0.26 GB.
  EXPECT_EQ(orv::ImportResultText(result),
            "Not enough free disk space in the data folder (about 0.3 GB needed).");
  EXPECT_EQ(orv::ImportSnapshot().bytes_copied, 0u);
  ExpectPreviousGameIntact();
}

TEST_F(ImportJobTest, DamagedTreesFailBeforeCopyingAndKeepThePreviousGame) {
  // Names two files would share on the target, a table reached twice, data claimed many times.
  for (const char* kind :
       {"case-twins", "game-file-folder-twin", "shared-tables", "repeated-data"}) {
    SCOPED_TRACE(kind);
    orv::ImportResult result = RunToEnd(kFixtures + "/damaged-" + kind + ".xiso");
    EXPECT_EQ(result.error, orv::ImportError::ImageDamaged);
    EXPECT_EQ(orv::ImportResultText(result),
              "The disc image looks damaged (inconsistent file tables).");
    // No byte copied means the damage was found while reading the tables, before extraction.
    EXPECT_EQ(orv::ImportSnapshot().bytes_copied, 0u);
    ExpectPreviousGameIntact();
  }
}

TEST_F(ImportJobTest, InterruptedReplacementIsRecovered) {
  // Interrupted after the previous game was moved aside: it goes back.
  fs::rename(data_ + "/game", data_ + "/game.previous");
  orv::RecoverInterruptedImport(data_.c_str());
  ExpectPreviousGameIntact();
  // Interrupted after the new game moved in: the old one is removed.
  WriteFile(data_ + "/game.previous/old", "old");
  // Now both folders exist. That marks a finished replacement, so game stays and game.previous
  // goes; the planted files play the new game here.
  orv::RecoverInterruptedImport(data_.c_str());
  ExpectPreviousGameIntact();
}

TEST_F(ImportJobTest, FolderImportFindsTheGameFileAndLeavesTheDataFolderAlone) {
  std::string game_path;
  orv::ImportResult result;
  EXPECT_EQ(
      orv::ImportPath(kGameFolder.c_str(), data_.c_str(), nullptr, nullptr, &result, &game_path),
      orv::ImportPathAction::FolderChecked);
  EXPECT_EQ(result.kind, orv::ImportResultKind::FolderVerified);
  // The path points into the source folder: a folder import checks the game where it lies and
  // copies nothing.
  EXPECT_EQ(game_path, kGameFolder + "/default.xbe");
  ExpectPreviousGameIntact();

  // Asked before replacing an imported game; "no" abandons the image import.
  auto refuse = [](void*) { return false; };
  // The data folder already holds game/default.xbe, so the callback is asked, and its refusal must
  // prevent any job from starting.
  EXPECT_EQ(orv::ImportPath(kImage.c_str(), data_.c_str(), refuse, nullptr, &result, &game_path),
            orv::ImportPathAction::Abandoned);
  EXPECT_EQ(orv::ImportSnapshot().state, orv::ImportState::Idle);
  ExpectPreviousGameIntact();
}

}  // namespace
