// What the launcher remembers between runs: the settings record, the last game session, and the
// file "orv.ini" that holds both. The in-memory record is authoritative while the launcher runs;
// the file is read once at start-up and rewritten as a whole on every change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/settings/ini_text.h"

namespace orv {

constexpr size_t kSettingsPathChars = 259;  // game path and data folder override
constexpr size_t kSessionStartChars = 47;   // "%04u-%02u-%02u %02u:%02u"
constexpr int kNoSession = -2;
constexpr int kStoppedByUser = -1;
constexpr int kDefaultLogCap = 2000;

enum class Language : int { English = 0, Spanish = 1 };
enum class Renderer : int { Auto = 0, OpenGL = 1, Software = 2 };

struct Settings {
  std::string xbe;   // the game's default.xbe
  std::string data;  // data folder chosen by the user; empty: the automatic rules
  Language lang = Language::English;
  Renderer renderer = Renderer::Auto;
  int resolution = 0;  // 0 auto, 1 to 4 times 720 x 480
  bool fullscreen = true;
  bool widescreen = true;
  bool limit_fps = true;
  bool mute = false;
  bool wav = false;
  bool rdoc_key = false;
  bool lenient = false;
  bool detailed_log = false;
  int log_cap = kDefaultLogCap;
  bool check = true;
  int64_t last_day = 0;
  bool game_art = true;
};

struct SessionRecord {
  std::string start;  // local start time; empty: no record
  long duration_s = 0;
  int code = kNoSession;
  std::string log;
};

// The settings file and what it holds. Values that break the file's rules (too long for their
// field, holding a line break) are refused and reported in messages; the file is left alone.
struct SettingsStore {
  std::string path;
  IniDocument doc;
  Settings settings;
  SessionRecord session;
  std::vector<std::string> messages;  // one line per refused value
};

// Reads every key with its default; a missing or unreadable file gives the defaults.
// spanish_system: the language when the file names none.
void ReadSettingsFile(SettingsStore* store, const char* path, bool spanish_system);
// Parses already decoded text (the file reader's second half, for tests).
void ReadSettingsText(SettingsStore* store, const std::string& utf8, bool spanish_system);

// Writes every key of the settings in order (and keeps the session record and hand-made lines).
// False when a value is refused or the file cannot be written; the old file then stays whole.
bool SaveSettings(SettingsStore* store);
// Writes the four session keys for a session that ended.
bool RecordSession(SettingsStore* store, const SessionRecord& record);

// The checked setters for the text fields: false, with a message, for a value that is too long
// or holds a line break.
bool SetGamePath(SettingsStore* store, const std::string& path);
bool SetDataFolderSetting(SettingsStore* store, const std::string& folder);

// Checks a text value for its field: the message to show, or empty when it is acceptable.
std::string CheckSettingText(const char* key, const std::string& value, size_t max_chars);

// Durations as shown: "%ld s", "%ld min %02ld s", "%ld h %02ld min"; negative ones as 0 s.
std::string FormatDuration(long seconds);
// "%04u-%02u-%02u %02u:%02u".
std::string FormatSessionStart(unsigned year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute);

// The log caps offered, in order.
constexpr int kLogCaps[4] = {500, 2000, 10000, 50000};

}  // namespace orv
