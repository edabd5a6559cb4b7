// The launcher program's entry and its options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/settings/settings.h"

namespace orv {

struct LauncherOptions {
  std::string shot;
  int shot_delay_ms = 0;
  bool shot_after_import = false;
  int page = 0;
  int lang = -1;  // -1: the setting; 0 English; 1 Spanish
  bool log_view = false;
  bool maximized = false;
  bool no_game_art = false;
  bool no_embedded_fonts = false;
  std::string iso;
  std::string update_url;
  std::string updated;
  bool install_update = false;  // check, download and install without clicks
  int dpi = 0;
  std::string emblem_mask;
  std::string perf_anim;
  std::string fonts;
  int demo = 0;
  // What was wrong with the values given, one line each, for standard error.
  std::vector<std::string> messages;
};

// The range a --dpi value is clamped to, and the longest --update-url.
constexpr int kMinStartDpi = 72;
constexpr int kMaxStartDpi = 480;
constexpr size_t kMaxUpdateUrl = 1023;

// Options are matched exactly, in order; a later one overrides an earlier one; an option's value
// is the next argument (empty when there is none); anything else is skipped.
LauncherOptions ParseLauncherOptions(const std::vector<std::string>& args);
// Whether the screenshot is taken at this tick of the 100 ms timer (the first is 1): the tick at
// which the delay has passed (the first with none, the fifteenth for 1500 ms); or, with
// --shot-after-import, once an import was seen and has ended, after the fifth tick.
bool ShotIsDue(const LauncherOptions& o, uint32_t tick, bool import_seen, bool import_running);
// The local date as a day number: days since 1 January 1601, as a file time counts them.
int64_t DayNumber(unsigned year, unsigned month, unsigned day);
// Whether this start checks for an update: always with --update-url; never for a screenshot
// without it; else when the check is on and the last check was not today.
bool UpdateCheckDue(const LauncherOptions& o, const Settings& settings, int64_t today);
// A 32-bit top-down BMP of the pixels.
bool WriteBmp(const char* path, const uint32_t* pixels, int width, int height);
struct LauncherState;
// --perf-anim: the Play and Graphics pages, 120 animated frames each; writes
// "hero_ms=%.3f inner_ms=%.3f". 0, or 1 when the file cannot be written.
int WritePerfAnim(LauncherState* s, const char* path);
int LauncherMain(const std::vector<std::string>& args, const char* loader_name);

}  // namespace orv
