// The launcher's interface: its state, painting of every page, commands, keys and mouse.
// Runs on the window thread only; the host window calls it through LauncherWindow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/art/landscape.h"
#include "launcher/draw/widgets.h"
#include "launcher/import/game_import.h"
#include "launcher/import/xbe_identity.h"
#include "launcher/platform/process.h"
#include "launcher/platform/window.h"
#include "launcher/settings/launcher_paths.h"
#include "launcher/settings/settings.h"

namespace orv {

enum Page : int {
  kPagePlay = 0,
  kPageGraphics,
  kPageAudio,
  kPageControls,
  kPageAdvanced,
  kPageAbout
};

enum DemoMode : int { kDemoNone = 0, kDemoProgress = 1, kDemoFailure = 2, kDemoWidgets = 3 };

// Command ids of the hit regions.
enum Command : int {
  kCmdPage0 = 1,
  kCmdPlay = 20,
  kCmdStop,
  kCmdImportImage,
  kCmdImportFolder,
  kCmdCancelImport,
  kCmdChangeData,
  kCmdOpenData,
  kCmdViewLog,
  kCmdOpenRuns,
  kCmdListRenderer,
  kCmdListResolution,
  kCmdListLogCap,
  kCmdLimitFps,
  kCmdFullscreen,
  kCmdWidescreen,
  kCmdMute,
  kCmdWav,
  kCmdRdoc,
  kCmdLenient,
  kCmdDetailedLog,
  kCmdEnglish,
  kCmdSpanish,
  kCmdLeaveLog,
  kCmdCopyInfo,
  kCmdLink0,
  kCmdLink1,
  kCmdLink2,
  kCmdCheck,
  kCmdNotes,
  kCmdUpdate,
  kCmdGameArt,
  kCmdOption0 = 100,
  kCmdGallery = 910,
};

struct LauncherState {
  SettingsStore store;
  LauncherPaths paths;
  XbeIdentity game{};
  bool game_present = false;
  bool loader_present = false;

  Page page = kPagePlay;
  bool log_view = false;
  int open_list = 0;
  int hover = 0;
  int pressed = 0;
  uint32_t tick_count = 0;
  uint64_t copied_until = 0;  // ms of the tick clock
  float anim_clock = 0;
  DemoMode demo = kDemoNone;
  bool game_art_disabled = false;  // --no-game-art
  // The update check asked for at start (with the --update-url manifest, when given), and the
  // version the updater restarted the launcher with.
  bool update_check_requested = false;
  std::string update_url;
  std::string updated_to;
  ImportResult last_result{};
  bool image_import_started = false;  // an image import was started (it may end before a tick)
  bool session_running = false;
  lplat::ChildProcess* session = nullptr;  // the running game, or none
  uint32_t session_pid = 0;
  uint64_t session_start_ms = 0;
  bool session_stopped = false;  // stopped from the launcher
  std::string session_start_text;
  int monitor_width = 1920, monitor_height = 1080;

  std::vector<HitRegion> hits;
  Surface surface;
  int list_x = 0, list_y = 0, list_w = 0;  // anchor of the open drop-down list

  // Log view: the newest run log's lines.
  std::string log_name, log_loaded_at, log_path;
  uint64_t log_marker = 0;
  std::vector<std::string> log_lines;
  int log_scroll = 0;

  // Background caches, rebuilt when the canvas changes; the game art results they were built with.
  BackgroundCaches backgrounds;
  uint32_t art_generation = 0;
};

// Language of the interface.
inline Language Lang(const LauncherState& s) {
  return s.store.settings.lang;
}
const char* T(const LauncherState& s, int id);

// Verifies the game path again (after a load, an import or a data folder change).
void RefreshGame(LauncherState* s);
// The import snapshot, or the fixed one of the progress demo.
ImportProgress CurrentImport(const LauncherState& s);

// Draws the whole interface into the state's canvas and rebuilds the hit regions.
void PaintInterface(LauncherState* s);

void RunCommand(LauncherState* s, int id);
// Keys, mouse (logical units) as the window procedure hands them on; return whether to repaint.
bool KeyPressed(LauncherState* s, lplat::Key key);
bool MouseMoved(LauncherState* s, int x, int y);
bool MousePressed(LauncherState* s, int x, int y);
bool MouseReleased(LauncherState* s, int x, int y);

// Texts shown by the pages.
std::string ExitCodeText(const LauncherState& s, int code);
std::string StatusLine(const LauncherState& s, uint32_t* colour);
std::string ImportResultLine(const LauncherState& s, const ImportResult& r);
// The loader's arguments (program first) and the same as one command line, each argument quoted
// by the rules with which Windows programs split their command line.
std::vector<std::string> LoaderArguments(const LauncherState& s);
std::string LoaderCommandLine(const LauncherState& s);
// One argument for a Windows command line: quoted when it holds a space, tab or quote, is empty,
// or always is set; quotes and the backslashes before them escaped.
std::string QuoteArgument(const std::string& arg, bool always);

// Game sessions: PLAY's condition, start, the watch of every fifth tick, Stop.
bool CanPlay(const LauncherState& s);
void StartSession(LauncherState* s);
// Returns true when a session ended and was recorded.
bool PollSession(LauncherState* s);
void StopSession(LauncherState* s);
// "Running  ·  PID %lu  ·  %ls" while a session runs.
std::string RunningLine(const LauncherState& s);
uint64_t ClockMs();
// The text of "Copy session info", in English, lines ending in CR LF.
std::string SessionInfo(const LauncherState& s);
void ResolutionSize(const LauncherState& s, int setting, int* width, int* height);
// Loads the tail of the newest run log for the log view.
void LoadLogTail(LauncherState* s);
// Reloads it only when the newest log is another file or has changed; true when reloaded.
bool ReloadLogTailIfChanged(LauncherState* s);
// The DPI at start: from the screen's, lowered while the framed 1240 x 700 layout does not fit
// the work area (widths first, then heights), never below 72.
int StartDpi(int dpi, int work_width, int work_height, int frame_width, int frame_height);
// The largest DPI from 384 down to 72 at which the layout fits a client area without frame.
int CanvasDpiFor(int client_width, int client_height);
// Takes a path chosen by the user (picker, drop, --iso) into the import.
void ImportChosenPath(LauncherState* s, const std::string& path, bool ask_replace);

}  // namespace orv
