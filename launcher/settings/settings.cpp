/*
 * Moves the settings and the last session between the ini document and typed records. Reading
 * replaces the document and fills the records key by key, with a default where a value is missing
 * or unusable. Saving writes the records into that same document and rewrites the file from it,
 * which is how foreign lines survive. CheckSettingText guards text in both directions, and a
 * refused value leaves a message in the store. ReadSettingsFile must run before the first save, as
 * it sets the path written to.
 */
#include "launcher/settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "launcher/import/import_paths.h"
#include "platform/storage.h"

namespace orv {

namespace {

const std::string* Value(const SettingsStore& s, const char* section, const char* key) {
  return FindIniValue(s.doc, section, key);
}

// A decimal integer as the profile functions read it: leading sign and digits, anything after
// them ignored, no number at all gives the default. Read as signed 64-bit and clamped.
int64_t ReadInteger(const std::string* text, int64_t fallback) {
  if (!text || text->empty()) return fallback;
  const char* p = text->c_str();
  char* end = nullptr;
  errno = 0;
  // strtoll itself stops at the end of the 64-bit range, which is the clamping meant above.
  long long v = std::strtoll(p, &end, 10);
  // No digits were found, as in "auto", so the default applies.
  if (end == p) return fallback;
  return static_cast<int64_t>(v);
}

int ReadInt32(const std::string* text, int fallback) {
  int64_t v = ReadInteger(text, fallback);
  // A number outside 32 bits is not clamped: 3000000000 gives the fallback.
  if (v > 0x7FFFFFFF || v < -0x7FFFFFFFLL - 1) return fallback;
  return static_cast<int>(v);
}

bool ReadFlag(const std::string* text, bool fallback) {
  if (!text) return fallback;
  // Only a missing key takes the fallback. A key that is present without a number, such as
  // "fullscreen=yes", reads as off even where the default is on.
  return ReadInteger(text, 0) != 0;
}

// A missing and a refused value both come back empty; only the refused one adds a message.
std::string ReadText(SettingsStore* s, const char* section, const char* key, size_t max_chars) {
  const std::string* v = Value(*s, section, key);
  if (!v) return std::string();
  std::string message = CheckSettingText(key, *v, max_chars);
  if (!message.empty()) {
    s->messages.push_back(message);
    return std::string();
  }
  return *v;
}

bool WriteFile(SettingsStore* s) {
  std::string bytes = EncodeIniBytes(FormatIni(s->doc));
  return plat::ReplaceFileContents(s->path.c_str(), bytes.data(), bytes.size());
}

}  // namespace

std::string CheckSettingText(const char* key, const std::string& value, size_t max_chars) {
  for (char c : value)
    if (c == '\n' || c == '\r' || c == '\0')
      return std::string("The setting \"") + key + "\" holds a line break and was not used.";
  // The loop above has already refused zero bytes, so counting through c_str() covers the whole
  // value. The limit is in characters as CharacterCount sees them, not in bytes.
  if (CharacterCount(value.c_str()) > max_chars)
    return std::string("The setting \"") + key + "\" is longer than " + std::to_string(max_chars) +
           " characters and was not used.";
  return std::string();
}

void ReadSettingsText(SettingsStore* s, const std::string& utf8, bool spanish_system) {
  s->doc = ParseIni(utf8);
  s->messages.clear();
  Settings& st = s->settings;
  // Starts from the defaults, so nothing from an earlier read stays behind.
  st = Settings();
  st.xbe = ReadText(s, "game", "xbe", kSettingsPathChars);
  st.data = ReadText(s, "game", "data", kSettingsPathChars);
  const std::string* lang = Value(*s, "ui", "lang");
  // The value must match exactly; "ES" is treated like a missing key and follows the system
  // language.
  if (lang && *lang == "es")
    st.lang = Language::Spanish;
  else if (lang && *lang == "en")
    st.lang = Language::English;
  else
    st.lang = spanish_system ? Language::Spanish : Language::English;
  const std::string* renderer = Value(*s, "graphics", "renderer");
  st.renderer = (renderer && *renderer == "gl")     ? Renderer::OpenGL
                : (renderer && *renderer == "soft") ? Renderer::Software
                                                    : Renderer::Auto;
  int resolution = ReadInt32(Value(*s, "graphics", "resolution"), 0);
  // The "auto" that SaveSettings writes has no digits and reads as 0; numbers outside 1 to 4
  // become 0 as well.
  st.resolution = (resolution >= 1 && resolution <= 4) ? resolution : 0;
  st.fullscreen = ReadFlag(Value(*s, "graphics", "fullscreen"), true);
  st.widescreen = ReadFlag(Value(*s, "graphics", "widescreen"), true);
  st.limit_fps = ReadFlag(Value(*s, "graphics", "limit_fps"), true);
  st.mute = ReadFlag(Value(*s, "audio", "mute"), false);
  st.wav = ReadFlag(Value(*s, "audio", "wav"), false);
  st.rdoc_key = ReadFlag(Value(*s, "advanced", "rdoc_key"), false);
  st.lenient = ReadFlag(Value(*s, "advanced", "lenient"), false);
  st.detailed_log = ReadFlag(Value(*s, "advanced", "detailed_log"), false);
  int cap = ReadInt32(Value(*s, "advanced", "log_cap"), kDefaultLogCap);
  st.log_cap = kDefaultLogCap;
  // Only an offered cap is accepted: 3000 falls back to 2000, while 10000 is kept.
  for (int allowed : kLogCaps)
    if (cap == allowed) st.log_cap = cap;
  st.check = ReadFlag(Value(*s, "update", "check"), true);
  st.last_day = ReadInteger(Value(*s, "update", "last_day"), 0);
  st.game_art = ReadFlag(Value(*s, "launcher", "game_art"), true);

  SessionRecord& rec = s->session;
  rec = SessionRecord();
  rec.start = ReadText(s, "session", "start", kSessionStartChars);
  rec.duration_s = static_cast<long>(ReadInt32(Value(*s, "session", "duration_s"), 0));
  rec.code = ReadInt32(Value(*s, "session", "code"), kNoSession);
  rec.log = ReadText(s, "session", "log", kSettingsPathChars);
  // The start time decides whether there is a record; without it any stored code is ignored.
  if (rec.start.empty()) rec.code = kNoSession;
}

void ReadSettingsFile(SettingsStore* s, const char* path, bool spanish_system) {
  s->path = path;
  std::string bytes;
  // A file that cannot be opened leaves bytes empty, and parsing empty text then yields the
  // defaults.
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t n;
    // A settings file is small; anything past 1 MiB is not one the launcher wrote.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < (1u << 20))
      bytes.append(buffer, n);
    std::fclose(f);
  }
  ReadSettingsText(s, DecodeIniBytes(bytes), spanish_system);
}

bool SaveSettings(SettingsStore* s) {
  const Settings& st = s->settings;
  // Both paths are checked before the document is touched, so a refusal leaves the document and
  // the file unchanged.
  for (auto [key, value] :
       {std::pair<const char*, const std::string*>{"xbe", &st.xbe}, {"data", &st.data}}) {
    std::string message = CheckSettingText(key, *value, kSettingsPathChars);
    if (!message.empty()) {
      s->messages.push_back(message);
      return false;
    }
  }
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  SetIniValue(&s->doc, "game", "xbe", st.xbe);
  SetIniValue(&s->doc, "game", "data", st.data);
  SetIniValue(&s->doc, "ui", "lang", st.lang == Language::Spanish ? "es" : "en");
  SetIniValue(&s->doc, "graphics", "renderer",
              st.renderer == Renderer::OpenGL     ? "gl"
              : st.renderer == Renderer::Software ? "soft"
                                                  : "auto");
  SetIniValue(&s->doc, "graphics", "resolution",
              st.resolution >= 1 && st.resolution <= 4 ? std::to_string(st.resolution) : "auto");
  SetIniValue(&s->doc, "graphics", "fullscreen", flag(st.fullscreen));
  SetIniValue(&s->doc, "graphics", "widescreen", flag(st.widescreen));
  SetIniValue(&s->doc, "graphics", "limit_fps", flag(st.limit_fps));
  SetIniValue(&s->doc, "audio", "mute", flag(st.mute));
  SetIniValue(&s->doc, "audio", "wav", flag(st.wav));
  SetIniValue(&s->doc, "advanced", "rdoc_key", flag(st.rdoc_key));
  SetIniValue(&s->doc, "advanced", "lenient", flag(st.lenient));
  SetIniValue(&s->doc, "advanced", "detailed_log", flag(st.detailed_log));
  SetIniValue(&s->doc, "advanced", "log_cap", std::to_string(st.log_cap));
  SetIniValue(&s->doc, "update", "check", flag(st.check));
  SetIniValue(&s->doc, "update", "last_day", std::to_string(st.last_day));
  SetIniValue(&s->doc, "launcher", "game_art", flag(st.game_art));
  return WriteFile(s);
}

bool RecordSession(SettingsStore* s, const SessionRecord& record) {
  struct Field {
    const char* key;
    const std::string* value;
    size_t limit;
  };
  // Both texts are checked first, so a refused record changes neither the session in memory nor
  // the document.
  for (const Field& f : {Field{"start", &record.start, kSessionStartChars},
                         Field{"log", &record.log, kSettingsPathChars}}) {
    std::string message = CheckSettingText(f.key, *f.value, f.limit);
    if (!message.empty()) {
      s->messages.push_back(message);
      return false;
    }
  }
  s->session = record;
  // The same rule as on reading: no start time means no session.
  if (s->session.start.empty()) s->session.code = kNoSession;
  SetIniValue(&s->doc, "session", "start", record.start);
  SetIniValue(&s->doc, "session", "duration_s", std::to_string(record.duration_s));
  SetIniValue(&s->doc, "session", "code", std::to_string(record.code));
  SetIniValue(&s->doc, "session", "log", record.log);
  return WriteFile(s);
}

// Changes the record in memory only; the caller has to call SaveSettings for the file to follow.
bool SetGamePath(SettingsStore* s, const std::string& path) {
  std::string message = CheckSettingText("xbe", path, kSettingsPathChars);
  if (!message.empty()) {
    s->messages.push_back(message);
    return false;
  }
  s->settings.xbe = path;
  return true;
}

// Like SetGamePath this does not save, and the resolved paths stay old until ResolveDataFolder
// runs again.
bool SetDataFolderSetting(SettingsStore* s, const std::string& folder) {
  std::string message = CheckSettingText("data", folder, kSettingsPathChars);
  if (!message.empty()) {
    s->messages.push_back(message);
    return false;
  }
  s->settings.data = folder;
  return true;
}

// The smaller unit is padded and seconds are dropped from an hour on: 59 gives "59 s", 125 gives
// "2 min 05 s" and 3725 gives "1 h 02 min".
std::string FormatDuration(long seconds) {
  char text[64];
  if (seconds < 0) seconds = 0;
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%ld s", seconds);
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%ld min %02ld s", seconds / 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%ld h %02ld min", seconds / 3600, (seconds % 3600) / 60);
  return text;
}

std::string FormatSessionStart(unsigned year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute) {
  char text[64];
  // Five 32-bit values of up to ten digits and four separators need at most 54 characters, so the
  // text fits the buffer. The cut below keeps it within the limit RecordSession checks.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", year, month, day, hour, minute);
  return std::string(text).substr(0, kSessionStartChars);
}

}  // namespace orv
