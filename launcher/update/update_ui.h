// The updater in the window: the start-up check, the 100 ms poll that installs and restarts,
// the banner of the Play page and its two buttons. Window thread only.
#pragma once

#include <string>

#include "launcher/draw/widgets.h"

namespace orv {

struct LauncherState;

// Starts the check asked for at start-up (state's update_check_requested and update_url).
// With unattended set, Update is pressed as soon as a newer release is found, and the launcher
// quits (printing the banner's line) when there is nothing to install or the update failed.
void BeginUpdates(LauncherState* s, bool unattended);

struct UpdatePoll {
  bool repaint = false;
  bool quit = false;  // the launcher restarts as the new one, or an unattended update is over
  int exit_code = 0;
};
UpdatePoll PollUpdate(LauncherState* s);
// --install-update: the poll of the window's timer, without a window, until the update is over.
// Returns the exit code.
int RunUnattendedUpdate(LauncherState* s);

// Update and What's new; false for other commands.
bool RunUpdateCommand(LauncherState* s, int id);

// The banner's line as the Play page shows it, empty when no banner is drawn.
std::string UpdateBannerLine(const LauncherState& s);
void PaintUpdateBanner(LauncherState* s, Painter* p);

}  // namespace orv
