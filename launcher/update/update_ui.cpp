/*
 * Drives the updater from the window thread: it starts the check, turns the worker's state into a
 * banner line and buttons, and installs once the download is ready. PollUpdate takes a snapshot on
 * each pass; a press of Update only leaves install_requested for a later pass to act on. g_ui
 * holds what the snapshot cannot tell, such as whether Update was pressed and why the last install
 * failed. An unattended run goes through the same poll, with the press made by code and the result
 * printed.
 */
#include "launcher/update/update_ui.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "launcher/draw/theme.h"
#include "launcher/format_text.h"
#include "launcher/platform/process.h"
#include "launcher/platform/shell.h"
#include "launcher/platform/update_system.h"
#include "launcher/platform/window.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/update/updater.h"
#include "platform/platform.h"

namespace orv {

namespace {

constexpr int kBannerY = 64;
constexpr int kBannerHeight = 44;
constexpr int kBannerOpacity = 235;
constexpr const char* kUpdateLockName = "orv-update.lock";

enum BannerText {
  kUpdatedTo,
  kDownloading,
  kUpdateFailed,
  kNothingChanged,
  kVersionAvailable,
  kUpdateButton,
  kWhatsNew,
  kReopenToFinish,
};
// Rows follow the order of BannerText; columns are English, then Spanish. Both texts of a row must
// take the same arguments in the same order, because they share one Format call.
const char* const kBannerTexts[][2] = {
    {"Updated to version %s.", "Actualizado a la versión %s."},
    {"Downloading %s: %d %%", "Descargando %s: %d %%"},
    {"The update failed.", "La actualización ha fallado."},
    {"Nothing was changed; you can try again.",
     "No se ha cambiado nada; puedes volver a intentarlo."},
    {"Version %s is available.", "La versión %s está disponible."},
    {"Update", "Actualizar"},
    {"What's new", "Novedades"},
    {"Close and open the launcher to finish.",
     "Cierra y vuelve a abrir el lanzador para terminar."},
};

// The window thread's side of the updater.
struct UpdateUi {
  bool install_requested = false;
  bool asked = false;  // Update was pressed at least once
  std::string install_message;
  UpdateState last_seen = UpdateState::Idle;
  bool unattended = false;
  bool check_started = false;
};
UpdateUi g_ui;

const char* Text(const LauncherState& s, BannerText id) {
  return kBannerTexts[id][Lang(s) == Language::Spanish ? 1 : 0];
}

using launcher_text::Format;

bool ImportRunning(const LauncherState& s) {
  return CurrentImport(s).state == ImportState::Running;
}

bool Busy(const LauncherState& s) {
  return s.session_running || ImportRunning(s);
}

// Progress in thousandths, 0 while the expected size is still 0: 1500000 of 4000000 bytes give
// 375, which BannerLine shows as 37 %.
int Permille(const UpdateSnapshot& u) {
  return u.bytes_expected ? static_cast<int>(u.bytes_downloaded * 1000 / u.bytes_expected) : 0;
}

bool BannerShown(const LauncherState& s, const UpdateSnapshot& u) {
  switch (u.state) {
    case UpdateState::Available:
    case UpdateState::Downloading:
    case UpdateState::Ready:
      return true;
    case UpdateState::Failed:
      // A failed check at start-up stays silent on its own; the failure shows once Update has been
      // pressed.
      if (g_ui.asked) return true;
      break;
    default:
      break;
  }
  return !g_ui.install_message.empty() || !s.updated_to.empty();
}

bool ShowsFailure(const UpdateSnapshot& u) {
  return !g_ui.install_message.empty() || u.state == UpdateState::Failed;
}

std::string BannerLine(const LauncherState& s, const UpdateSnapshot& u) {
  if (!BannerShown(s, u)) return std::string();
  if (!s.updated_to.empty() && u.state != UpdateState::Available)
    return Format(Text(s, kUpdatedTo), s.updated_to.c_str());
  if (u.state == UpdateState::Downloading)
    return Format(Text(s, kDownloading), u.manifest.version.c_str(), Permille(u) / 10);
  if (ShowsFailure(u))
    return std::string(Text(s, kUpdateFailed)) + " " +
           (g_ui.install_message.empty() ? Text(s, kNothingChanged) : g_ui.install_message);
  return Format(Text(s, kVersionAvailable), u.manifest.version.c_str());
}

void PressUpdate(LauncherState* s) {
  g_ui.install_message.clear();
  if (Busy(*s) || s->paths.data_folder.empty()) return;
  // In state Ready the release is already unpacked, so a press after a failed install tries the
  // install again without a new download.
  if (TakeUpdateSnapshot().state != UpdateState::Ready &&
      !StartUpdateDownload(s->paths.data_folder, s->paths.program_folder + kUpdateLockName))
    return;
  g_ui.install_requested = true;
  g_ui.asked = true;
}

void DeleteOldCopies(const LauncherState& s) {
  for (const std::string& name : lplat::ProgramFileNames())
    lplat::DeleteEntry(s.paths.program_folder + name + ".old");
}

// Installs, then starts the new launcher; false (with the install message) when either fails.
bool InstallAndRestart(LauncherState* s, const UpdateSnapshot& u) {
  std::string message;
  if (!InstallUpdate(s->paths.program_folder, u.staging_folder, &message)) {
    g_ui.install_message = message;
    return false;
  }
  std::string launcher = s->paths.program_folder + lplat::ProgramFileNames()[0];
  std::vector<std::string> args = {launcher, "--updated", u.manifest.version};
  std::string command_line;
  for (const std::string& a : args)
    command_line += (command_line.empty() ? "" : " ") + QuoteArgument(a, false);
  lplat::ChildProcess* child = lplat::StartChild(args, command_line, s->paths.program_folder);
  if (!child) {
    // The files are already replaced at this point, so the user is asked to reopen the launcher
    // rather than told that nothing changed.
    g_ui.install_message = Text(*s, kReopenToFinish);
    return false;
  }
  lplat::ReleaseChild(child);
  return true;
}

// An unattended update reports how it ended on standard output.
void Report(const LauncherState& s, const UpdateSnapshot& u) {
  std::string line = BannerLine(s, u);
  std::printf("%s\nupdate state %d error %d\n", line.c_str(), int(u.state), int(u.error));
  std::fflush(stdout);
}

}  // namespace

void BeginUpdates(LauncherState* s, bool unattended) {
  g_ui.unattended = unattended;
  if (!s->update_check_requested && !unattended) return;
  bool overridden = !s->update_url.empty();
  std::string location = overridden ? s->update_url : DefaultManifestLocation();
  g_ui.check_started = StartUpdateCheck(location, kLauncherVersion, overridden);
}

UpdatePoll PollUpdate(LauncherState* s) {
  UpdatePoll poll;
  uint32_t tick = s->tick_count;
  // Runs at ticks 1, 11, 21, 31 and 41, so a copy that cannot be deleted yet, as when the old
  // launcher is still closing, gets further tries.
  if (tick >= 1 && tick <= 41 && tick % 10 == 1) DeleteOldCopies(*s);
  UpdateSnapshot u = TakeUpdateSnapshot();
  // A download changes the percentage without changing the state, so it repaints on each poll.
  poll.repaint = u.state != g_ui.last_seen || u.state == UpdateState::Downloading;
  g_ui.last_seen = u.state;
  if (g_ui.unattended && g_ui.check_started) {
    if (u.state == UpdateState::Available && !g_ui.asked) {
      PressUpdate(s);
      // The press may have started the download, and the test below must see Downloading rather
      // than the earlier Available.
      u = TakeUpdateSnapshot();
    }
    // Available here means that the press could not start a download, for instance because the
    // data folder's path is empty, so the run ends with exit code 1 instead of waiting.
    bool over = u.state == UpdateState::UpToDate || u.state == UpdateState::Failed ||
                u.state == UpdateState::Idle || u.state == UpdateState::Available;
    if (over) {
      Report(*s, u);
      poll.quit = true;
      poll.exit_code = u.state == UpdateState::UpToDate ? 0 : 1;
      return poll;
    }
  }
  // A request stays pending while a session or an import runs and is carried out by the first poll
  // after it ends.
  if (u.state == UpdateState::Ready && g_ui.install_requested && !Busy(*s)) {
    g_ui.install_requested = false;
    poll.repaint = true;
    if (InstallAndRestart(s, u)) {
      poll.quit = true;
      return poll;
    }
    if (g_ui.unattended) {
      // The state is still Ready after a failed install, so this prints state 5 and error 0 below
      // the banner line.
      Report(*s, u);
      poll.quit = true;
      poll.exit_code = 1;
    }
  }
  return poll;
}

int RunUnattendedUpdate(LauncherState* s) {
  // Ends only when PollUpdate sets quit, so BeginUpdates must have started an unattended check
  // before. The tick count is advanced here because there is no window timer.
  for (;;) {
    plat::SleepMs(100);
    ++s->tick_count;
    UpdatePoll poll = PollUpdate(s);
    if (poll.quit) return poll.exit_code;
  }
}

bool RunUpdateCommand(LauncherState* s, int id) {
  if (id == kCmdUpdate) {
    PressUpdate(s);
    return true;
  }
  if (id == kCmdNotes) {
    // The address was checked with the manifest: https (or the test's own loopback server).
    std::string notes = TakeUpdateSnapshot().manifest.notes;
    if (!notes.empty()) lplat::OpenWithSystem(notes);
    return true;
  }
  return false;
}

std::string UpdateBannerLine(const LauncherState& s) {
  return BannerLine(s, TakeUpdateSnapshot());
}

void PaintUpdateBanner(LauncherState* s, Painter* p) {
  UpdateSnapshot u = TakeUpdateSnapshot();
  std::string line = BannerLine(*s, u);
  if (line.empty()) return;
  Canvas* c = &s->surface.canvas;
  BlendRect(c, 0, kBannerY, kLayoutWidth, kBannerHeight, kBanner, kBannerOpacity);
  HRule(c, 0, kBannerY + kBannerHeight, kLayoutWidth);
  // These flags repeat the order of the cases in BannerLine; if the two differ, the colour and the
  // buttons no longer fit the text.
  bool updated = !s->updated_to.empty() && u.state != UpdateState::Available;
  bool downloading = !updated && u.state == UpdateState::Downloading;
  bool failure = !updated && !downloading && ShowsFailure(u);
  uint32_t colour = updated || downloading ? kInk : failure ? kWarning : kAccent;
  TextBox(&s->surface, 2, line, 92, kBannerY, 760, kBannerHeight, colour,
          kTextSingleLine | kTextVCenter | kTextEndEllipsis);
  if (downloading) {
    ProgressBar(p, 880, kBannerY + kBannerHeight / 2, 312, Permille(u));
    return;
  }
  if (updated) return;
  // Ready without a message means that the install is already requested, so Update is disabled;
  // after a failed install the message enables it again for a retry.
  bool update_enabled =
      !Busy(*s) && !(u.state == UpdateState::Ready && g_ui.install_message.empty());
  int x = 880;
  x += Link(p, kCmdUpdate, Text(*s, kUpdateButton), x, kBannerY + 14, update_enabled) + 32;
  Link(p, kCmdNotes, Text(*s, kWhatsNew), x, kBannerY + 14, true);
}

}  // namespace orv
