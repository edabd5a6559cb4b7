// Commands, keys and mouse handling of the launcher window, and the texts the pages show.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "launcher/art/art_view.h"
#include "launcher/draw/theme.h"
#include "launcher/format_text.h"
#include "launcher/import/import_paths.h"
#include "launcher/platform/shell.h"
#include "launcher/platform/window.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/strings.h"
#include "launcher/update/update_ui.h"
#include "platform/platform.h"
#include "platform/storage.h"

namespace orv {

// Takes a plain int so that callers can compute an id, as ExitCodeText does with kStrExitNone +
// code + 2.
const char* T(const LauncherState& s, int id) {
  return Text(static_cast<Str>(id), Lang(s));
}

namespace {

using launcher_text::Format;

// Goes through CurrentImport, so the progress demo counts as a running import too.
bool Busy(const LauncherState& s) {
  return s.session != nullptr || CurrentImport(s).state == ImportState::Running;
}

// The result is dropped on purpose of use here: the record in memory stays in force for this run
// whether or not the file was written.
void Save(LauncherState* s) {
  SaveSettings(&s->store);
}

}  // namespace

// Recomputes what depends on the game path and must be called after that path changes. Without a
// file the identity is reset, so the details of an earlier game do not linger.
void RefreshGame(LauncherState* s) {
  const std::string& path = s->store.settings.xbe;
  s->game_present = !path.empty() && plat::KindOfEntry(path.c_str()) == plat::EntryKind::File;
  s->game = s->game_present ? CheckXbeFile(path.c_str()) : XbeIdentity{};
  s->loader_present = plat::KindOfEntry(s->paths.loader.c_str()) == plat::EntryKind::File;
  ReloadGameArt(s);
}

ImportProgress CurrentImport(const LauncherState& s) {
  // The demo shows a fixed picture of an import at about 39 percent and never asks the real
  // importer.
  if (s.demo == kDemoProgress) {
    ImportProgress p{};
    p.state = ImportState::Running;
    p.phase = ImportPhase::Extracting;
    p.bytes_copied = 2652897280ull;
    p.total_bytes = 6805258240ull;
    p.elapsed_ms = 31000;
    p.current_file = "movie\\opening_us.sfd";
    return p;
  }
  return ImportSnapshot();
}

std::string ExitCodeText(const LauncherState& s, int code) {
  // The texts lie in the order of the codes: -2 picks kStrExitNone itself, 0 the second after it
  // and 6 the eighth. New ids must not be put between them.
  if (code >= -2 && code <= 6) return T(s, kStrExitNone + code + 2);
  return Format(T(s, kStrExitOther), code);
}

// The first problem found decides the line. The order matters, because valid and recognised say
// something only once the game file is known to be present.
std::string StatusLine(const LauncherState& s, uint32_t* colour) {
  if (s.session) {
    *colour = kSuccess;
    return RunningLine(s);
  }
  if (!s.loader_present) {
    *colour = kError;
    return T(s, kStrLoaderMissing);
  }
  if (!s.game_present) {
    *colour = kError;
    return T(s, kStrGameMissing);
  }
  if (!s.game.valid) {
    *colour = kError;
    return T(s, kStrNotValidXbe);
  }
  // Only a warning: CanPlay does not ask for a recognised game, so this one can still be started.
  if (!s.game.recognised) {
    *colour = kWarning;
    return Format(T(s, kStrNotRecognised), XbeTitleText(s.game).c_str());
  }
  *colour = kSuccess;
  return Format(T(s, kStrVerified), EditionSuffix(s.game.region));
}

std::string ImportResultLine(const LauncherState& s, const ImportResult& r) {
  switch (r.kind) {
    case ImportResultKind::None:
      return std::string();
    case ImportResultKind::ImportedFromImage:
      return T(s, kStrImportedFromImage);
    case ImportResultKind::FolderVerified:
      return T(s, kStrFolderVerified);
    case ImportResultKind::Failed:
      break;
  }
  int code = static_cast<int>(r.error);
  // An error number without a text of its own uses the twelfth message.
  if (code < 1 || code > 12) code = 12;
  // The error texts follow kStrFolderVerified directly, so error 1 is the next id and error 12 the
  // twelfth after it.
  const char* pattern = T(s, kStrFolderVerified + code);
  if (r.error == ImportError::WrongGame) return Format(pattern, r.wrong_title.c_str());
  if (r.error == ImportError::NoSpace) return Format(pattern, r.space_needed);
  return pattern;
}

void ResolutionSize(const LauncherState& s, int setting, int* width, int* height) {
  double scale = setting;
  // Settings 1 to 4 are plain multiples, so 2 gives 1440 x 960; any other value is fitted to the
  // monitor below.
  if (setting < 1 || setting > 4) {
    double aspect = s.store.settings.widescreen ? 16.0 / 9.0 : 4.0 / 3.0;
    if (s.monitor_width <= 0 || s.monitor_height <= 0) {
      scale = 1;
    } else {
      // The widest picture of the chosen shape that fits the monitor sets the scale, and the
      // larger ratio wins so that neither direction falls short. A 1920 x 1080 monitor with
      // widescreen gives max(2.67, 2.25), so 1920 x 1280; with 4:3 it gives max(2, 2.25), so 1620
      // x 1080.
      double w = std::min(s.monitor_height * aspect, static_cast<double>(s.monitor_width));
      scale = std::max(w / 720, w / aspect / 480);
      scale = std::clamp(scale, 1.0, 4.0);
    }
  }
  *width = static_cast<int>(scale * 720 + 0.5);
  *height = static_cast<int>(scale * 480 + 0.5);
}

std::string QuoteArgument(const std::string& arg, bool always) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!always && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Doubled, so that the closing quote stays a quote.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      // Two for each backslash keep them literal, and the odd one escapes the quote that is
      // appended below.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += arg[i];
  }
  return out + "\"";
}

namespace {

// The loader's arguments in the order of the settings, as groups that are taken or left whole.
std::vector<std::vector<std::string>> LoaderPieces(const LauncherState& s) {
  const Settings& st = s.store.settings;
  // This group has to stay first, with the loader and the game at its head: BuildLoaderCall quotes
  // the first two arguments as paths and gives up when this group does not fit.
  std::vector<std::vector<std::string>> p = {
      {s.paths.loader, st.xbe, "--window", "--timeout", "0", "--max-calls", "0", "--idle", "0"}};
  if (st.renderer == Renderer::OpenGL) p.push_back({"--renderer", "gl"});
  if (st.renderer == Renderer::Software) p.push_back({"--renderer", "soft"});
  // Setting 0 asks for auto and 2 to 4 pass their number; setting 1 adds no option.
  if (st.resolution == 0)
    p.push_back({"--scale", "auto"});
  else if (st.resolution >= 2)
    p.push_back({"--scale", std::to_string(st.resolution)});
  if (st.fullscreen) p.push_back({"--fullscreen"});
  if (st.widescreen) p.push_back({"--widescreen"});
  // Turned round: the option is passed when the limit is off. The detailed log below works the
  // same way.
  if (!st.limit_fps) p.push_back({"--no-pacing"});
  if (st.mute) p.push_back({"--mute"});
  if (st.wav) p.push_back({"--audio-wav"});
  if (st.rdoc_key) p.push_back({"--rdoc-key"});
  if (st.lenient) p.push_back({"--lenient"});
  if (!st.detailed_log) p.push_back({"--log-detail", "minimal"});
  if (st.log_cap != kDefaultLogCap) p.push_back({"--log-cap", std::to_string(st.log_cap)});
  return p;
}

// The argument vector and its command line, with every piece that still fits in the line's
// 4096 characters (terminator included); both always hold the same arguments.
void BuildLoaderCall(const LauncherState& s, std::vector<std::string>* args, std::string* line) {
  const size_t kLineCapacity = 4095;
  args->clear();
  line->clear();
  // A group that is too long is skipped and the later, shorter ones are still tried. As groups are
  // whole, an option is never left without its value.
  for (const std::vector<std::string>& piece : LoaderPieces(s)) {
    std::string text;
    for (size_t i = 0; i < piece.size(); ++i) {
      // The loader and the game, the first two, are paths: always quoted.
      bool path = args->size() + i < 2;
      text += (line->empty() && text.empty() ? "" : " ") + QuoteArgument(piece[i], path);
    }
    if (line->size() + text.size() > kLineCapacity) {
      if (args->empty()) return;  // not even the loader and the game: nothing to start
      continue;
    }
    *line += text;
    args->insert(args->end(), piece.begin(), piece.end());
  }
}

}  // namespace

std::vector<std::string> LoaderArguments(const LauncherState& s) {
  std::vector<std::string> args;
  std::string line;
  BuildLoaderCall(s, &args, &line);
  return args;
}

std::string LoaderCommandLine(const LauncherState& s) {
  std::vector<std::string> args;
  std::string line;
  BuildLoaderCall(s, &args, &line);
  return line;
}

uint64_t ClockMs() {
  // Multiplied before dividing to keep the milliseconds: 15000000 counts at 10000000 per second
  // give 1500, where dividing first would give 1000.
  return plat::PerfCounter() * 1000 / plat::PerfFrequency();
}

// The shared condition for the Enter key and StartSession. StartSession tests it again itself, so
// a repeated command cannot start a second game.
bool CanPlay(const LauncherState& s) {
  return !s.session && CurrentImport(s).state != ImportState::Running && s.demo != kDemoProgress &&
         s.loader_present && s.game_present && s.game.valid;
}

void StartSession(LauncherState* s) {
  if (!CanPlay(*s)) return;
  // Set before the child starts, so that the loader works with the same data folder the launcher
  // resolved.
  lplat::SetChildEnvironment("ORV_DATA", s->paths.data_folder);
  if (!s->paths.data_folder.empty()) CreateFolderWithParents(s->paths.data_folder.c_str());
  std::vector<std::string> args;
  std::string line;
  BuildLoaderCall(*s, &args, &line);
  lplat::ChildProcess* child = lplat::StartChild(args, line, s->paths.program_folder);
  // No session field has been changed yet, so after a failed start Play can simply be tried again.
  if (!child) {
    lplat::ShowError("Kirrel Dumaro Ostrel", "Could not start orv-loader.exe.");
    return;
  }
  // From here the state holds the child until PollSession releases it.
  s->session = child;
  s->session_running = true;
  s->session_pid = lplat::ChildId(child);
  s->session_start_ms = ClockMs();
  s->session_stopped = false;
  plat::LocalTime now = plat::Now();
  // Fixed now because the record is written only when the game ends.
  s->session_start_text = FormatSessionStart(now.year, now.month, now.day, now.hour, now.minute);
  s->open_list = 0;
}

// Returns true only in the call that finds the child ended; that call releases it and writes the
// session record. Until then it changes nothing and can be repeated.
bool PollSession(LauncherState* s) {
  int code = 0;
  if (!s->session || !lplat::ChildEnded(s->session, &code)) return false;
  lplat::ReleaseChild(s->session);
  s->session = nullptr;
  s->session_running = false;
  SessionRecord record;
  record.start = s->session_start_text;
  record.duration_s = static_cast<long>((ClockMs() - s->session_start_ms) / 1000);
  // After a stop by the user the child's own exit code says nothing useful, so kStoppedByUser is
  // recorded instead.
  record.code = s->session_stopped ? kStoppedByUser : code;
  // The earlier log path is the fallback: LoadLogTail leaves log_path empty when no log can be
  // found or read.
  record.log = s->store.session.log;
  LoadLogTail(s);
  if (!s->log_path.empty()) record.log = s->log_path;
  RecordSession(&s->store, record);
  return true;
}

void StopSession(LauncherState* s) {
  if (!s->session) return;
  // Set before the poll below, which turns it into the recorded code. If the child has not ended
  // by then, the session stays and a later PollSession still finds the mark.
  s->session_stopped = true;
  lplat::StopChild(s->session, 1, 3000);
  PollSession(s);
}

std::string RunningLine(const LauncherState& s) {
  long seconds = static_cast<long>((ClockMs() - s.session_start_ms) / 1000);
  return Format(T(s, kStrRunningLine), static_cast<unsigned long>(s.session_pid),
                FormatDuration(seconds).c_str());
}

namespace {

// The newest run log's full path, or empty.
std::string NewestLogPath(const LauncherState& s) {
  // The newest by last write time; a later entry replaces the choice only when strictly newer.
  std::vector<plat::StorageEntry> entries;
  std::string newest;
  uint64_t newest_time = 0;
  if (s.paths.runs_folder.empty() || !plat::ListEntries(s.paths.runs_folder.c_str(), &entries))
    return newest;
  for (const auto& e : entries) {
    // Takes only files ending in ".log" and passes over those with "-pgraph" in their name.
    if (e.kind != plat::EntryKind::File || e.name.size() < 4 ||
        e.name.compare(e.name.size() - 4, 4, ".log") != 0 ||
        e.name.find("-pgraph") != std::string::npos)
      continue;
    std::string path = JoinUnder(s.paths.runs_folder.c_str(), e.name.c_str());
    uint64_t time = 0;
    // An entry whose time cannot be read is skipped. The test for an empty choice lets the first
    // readable one in even when its time is 0.
    if (plat::LastWriteTime(path.c_str(), &time) && (newest.empty() || time > newest_time)) {
      newest = path;
      newest_time = time;
    }
  }
  return newest;
}

const size_t kLogTailBytes = 163840;
const size_t kLogTailLines = 3000;

// The last kLogTailBytes of the log, from its first whole line. The file is shared with the game,
// which goes on writing it (and may remove it) while it is read.
bool ReadLogTail(const std::string& path, std::string* text) {
  plat::StorageFile* f = plat::OpenFileForReading(path.c_str());
  if (!f) return false;
  uint64_t size = 0;
  bool ok = plat::StorageFileSize(f, &size);
  // A log of 200000 bytes is read from offset 36160; one within the limit is read from 0.
  uint64_t start = size > kLogTailBytes ? size - kLogTailBytes : 0;
  text->assign(static_cast<size_t>(size - start), '\0');
  size_t have = 0;
  // One read may deliver less than asked for, so reading goes on until the buffer is full, nothing
  // more comes or a read fails.
  while (ok && have < text->size()) {
    uint32_t got = 0;
    ok = plat::ReadFileAt(f, start + have, &(*text)[have],
                          static_cast<uint32_t>(text->size() - have), &got);
    if (got == 0) break;  // shortened meanwhile
    have += got;
  }
  plat::CloseStorageFile(f);
  // Cuts off the zero filler when the file gave fewer bytes than its size promised.
  text->resize(have);
  if (!ok) return false;
  // A start inside the file usually falls in mid-line, so everything through the first newline
  // goes. Without a newline there is no whole line and nothing is kept.
  if (start > 0) {
    size_t first_end = text->find('\n');
    text->erase(0, first_end == std::string::npos ? text->size() : first_end + 1);
  }
  return true;
}

// The change marker of a log: its last write time combined with twice the low half of its size.
uint64_t ChangeMarker(const std::string& path) {
  uint64_t time = 0, size = 0;
  plat::LastWriteTime(path.c_str(), &time);
  plat::SizeOfFile(path.c_str(), &size);
  // A change in the time alone or in the size's low half alone changes the marker, so growth shows
  // even under an unchanged time stamp. The doubled 32-bit value fits in 64 bits.
  return time ^ (2 * (size & 0xFFFFFFFFu));
}

}  // namespace

bool ReloadLogTailIfChanged(LauncherState* s) {
  std::string path = NewestLogPath(*s);
  // An unchanged log returns early, which also preserves the reader's scroll position; LoadLogTail
  // would move it to the end.
  if (!path.empty() && path == s->log_path && ChangeMarker(path) == s->log_marker) return false;
  LoadLogTail(s);
  return true;
}

// Clears the view first, so a missing or unreadable log leaves it empty and not showing an older
// one.
void LoadLogTail(LauncherState* s) {
  s->log_lines.clear();
  s->log_name.clear();
  s->log_path.clear();
  s->log_scroll = 0;
  std::string path = NewestLogPath(*s);
  if (path.empty()) return;
  // Taken before the text is read: if the game writes in between, the next check sees another
  // marker and loads again.
  s->log_marker = ChangeMarker(path);
  std::string text;
  if (!ReadLogTail(path, &text)) return;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Tabs and carriage returns become one space each, so the line keeps its length.
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    s->log_lines.push_back(line);
    pos = end + 1;
  }
  if (s->log_lines.size() > kLogTailLines)
    s->log_lines.erase(s->log_lines.begin(), s->log_lines.end() - kLogTailLines);
  // Set only after a successful read. While it is empty, ReloadLogTailIfChanged keeps trying.
  s->log_path = path;
  size_t slash = path.find_last_of("/\\");
  s->log_name = slash == std::string::npos ? path : path.substr(slash + 1);
  plat::LocalTime now = plat::Now();
  s->log_loaded_at = Format("%02u:%02u:%02u", now.hour, now.minute, now.second);
  // Starts at the end of the log: 100 lines give 69, and 31 or fewer give 0. KeyPressed uses the
  // same bound for its largest scroll.
  s->log_scroll = std::max(0, static_cast<int>(s->log_lines.size()) - 31);
}

// Lowers the DPI step by step until the layout and the window frame fit the work area, first in
// width and then in height. The second loop cannot spoil the first, as a lower DPI only shrinks
// the layout. The result is at least 72, even if that does not fit.
int StartDpi(int dpi, int work_width, int work_height, int frame_width, int frame_height) {
  while (dpi > 72 && MulDiv(kLayoutWidth, dpi, 96) + frame_width > work_width) --dpi;
  while (dpi > 72 && MulDiv(kLayoutHeight, dpi, 96) + frame_height > work_height) --dpi;
  return std::max(dpi, 72);
}

int CanvasDpiFor(int client_width, int client_height) {
  // Searches down from 384 for the largest DPI at which the layout fits both ways; 72 is returned
  // even for a smaller client area.
  int dpi = 384;
  while (dpi > 72 && (MulDiv(kLayoutWidth, dpi, 96) > client_width ||
                      MulDiv(kLayoutHeight, dpi, 96) > client_height))
    --dpi;
  return dpi;
}

static bool AskReplace(void* context) {
  // The context is the state that ImportChosenPath hands to ImportPath along with this function.
  LauncherState* s = static_cast<LauncherState*>(context);
  return lplat::AskYesNo("Kirrel Dumaro Ostrel", T(*s, kStrReplaceQuestion));
}

void ImportChosenPath(LauncherState* s, const std::string& path, bool ask_replace) {
  // A running import is not disturbed, and the progress demo must not set off a real one.
  if (s->demo == kDemoProgress || path.empty() || CurrentImport(*s).state == ImportState::Running)
    return;
  ImportResult folder_result{};
  std::string game_path;
  ImportPathAction action =
      ImportPath(path.c_str(), s->paths.data_folder.c_str(), ask_replace ? AskReplace : nullptr, s,
                 &folder_result, &game_path);
  if (action == ImportPathAction::FolderChecked) {
    // The result is kept for display whether the folder passed or not; the game path changes only
    // after a verified folder whose path SetGamePath accepts.
    s->last_result = folder_result;
    if (folder_result.kind == ImportResultKind::FolderVerified &&
        SetGamePath(&s->store, game_path)) {
      Save(s);
      RefreshGame(s);
    }
  } else if (action == ImportPathAction::ImageStarted) {
    // The image import goes on after this call; its progress is read through CurrentImport.
    s->image_import_started = true;
  } else if (action == ImportPathAction::ImageNotStarted) {
    s->last_result = ImportResult{ImportResultKind::Failed, ImportError::CannotWrite, "", 0};
  }
}

namespace {

std::string GpuLine(const std::string& log_path) {
  // The first 256 KiB, read while the game may still write the log.
  std::string text;
  if (plat::StorageFile* f = plat::OpenFileForReading(log_path.c_str())) {
    text.resize(256 * 1024);
    size_t have = 0;
    uint32_t got = 0;
    while (
        have < text.size() &&
        plat::ReadFileAt(f, have, &text[have], static_cast<uint32_t>(text.size() - have), &got) &&
        got > 0)
      have += got;
    // Drops the filler behind the bytes really read, so the search below sees only log text.
    text.resize(have);
    plat::CloseStorageFile(f);
  }
  const std::string marker = "pgraph: OpenGL render (";
  // The marker counts only at the start of a line. The searched text includes the newline before
  // it, which + 1 steps over; the very first line has none and is compared separately.
  size_t at = text.rfind('\n' + marker) != std::string::npos ? text.find('\n' + marker) + 1
              : text.compare(0, marker.size(), marker) == 0  ? 0
                                                             : std::string::npos;
  if (at == std::string::npos) return "Renderer: software/unknown";
  size_t end = text.find('\n', at);
  std::string rest = text.substr(
      at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
  // The last bracket closes the marker's own, so a name with brackets stays whole: "A (B))" gives
  // "A (B)".
  size_t close = rest.rfind(')');
  if (close == std::string::npos) return "Renderer: software/unknown";
  return "GPU: " + rest.substr(0, close);
}

// Replaces the user's profile folder by "%USERPROFILE%", ignoring case, unless a letter or digit
// follows (a longer folder name that merely starts the same way).
std::string WithoutProfile(const std::string& text) {
  char buffer[1024];
  if (!plat::GetEnv(plat::UserProfileVariable(), buffer, sizeof buffer)) return text;
  std::string profile = buffer;
  while (!profile.empty() && (profile.back() == '\\' || profile.back() == '/')) profile.pop_back();
  // After the separators are gone a drive root is just "C:", which would match nearly every path;
  // such short values are left alone.
  if (profile.size() < 4 || profile.size() >= 260) return text;
  auto lower = [](std::string v) {
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v;
  };
  // Lowering works byte by byte and keeps the length, so a position found in low is valid in text
  // too.
  std::string low = lower(text), key = lower(profile), out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = low.find(key, pos);
    if (hit == std::string::npos) break;
    size_t after = hit + key.size();
    // With the profile C:\Users\me, C:\Users\me\runs is shortened while C:\Users\me2 stays as it
    // is.
    bool longer = after < text.size() && std::isalnum(static_cast<unsigned char>(text[after]));
    out += text.substr(pos, hit - pos) + (longer ? text.substr(hit, key.size()) : "%USERPROFILE%");
    pos = after;
  }
  return out + text.substr(pos);
}

}  // namespace

std::string SessionInfo(const LauncherState& s) {
  const Settings& st = s.store.settings;
  std::string log = NewestLogPath(s);
  int w = 720, h = 480;
  // The software renderer is reported at 720 x 480 whatever the resolution setting says.
  if (st.renderer != Renderer::Software) ResolutionSize(s, st.resolution, &w, &h);
  auto on = [](bool v) { return v ? "on" : "off"; };
  std::string lines[6];
  lines[0] = "Kirrel Dumaro Ostrel native port 0.8.0";
  lines[1] = lplat::SystemVersionLine();
  lines[2] = log.empty() ? "Renderer: software/unknown" : GpuLine(log);
  lines[3] = Format(
      "Settings: renderer %s, internal resolution %dx%d, widescreen %s, fullscreen %s, "
      "fps limit %s, audio %s, detailed log %s",
      st.renderer == Renderer::OpenGL     ? "opengl"
      : st.renderer == Renderer::Software ? "software"
                                          : "auto",
      w, h, on(st.widescreen), on(st.fullscreen), st.limit_fps ? "60" : "off",
      st.mute ? "muted" : "on", on(st.detailed_log));
  const SessionRecord& rec = s.store.session;
  if (s.session)
    lines[4] = "Last session: " + s.session_start_text + ", still running";
  else if (rec.code == kNoSession)
    lines[4] = "Last session: none";
  else {
    int code = rec.code;
    // The same mapping as ExitCodeText, but fixed to English, so the report does not depend on the
    // interface language.
    std::string result = code >= -2 && code <= 6
                             ? Text(static_cast<Str>(kStrExitNone + code + 2), Language::English)
                             : Format(Text(kStrExitOther, Language::English), code);
    lines[4] = "Last session: " + rec.start + ", " + FormatDuration(rec.duration_s) + ", " + result;
  }
  size_t slash = log.find_last_of("/\\");
  // Without a separator slash is npos, and adding 1 wraps to 0, which takes the whole name.
  lines[5] = "Log file: " + (log.empty() ? std::string("none") : log.substr(slash + 1));
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // Runs over the finished text, so a profile path in any of the lines is replaced.
  return WithoutProfile(text);
}

// n is the row in the open list, and only that list's setting can change. A row out of range
// changes no setting, but the list still closes.
static void ChooseOption(LauncherState* s, int n) {
  Settings& st = s->store.settings;
  // The cast needs the rows in the order of the Renderer values. For the resolution the row is the
  // setting itself, and for the log cap it is an index into kLogCaps.
  if (s->open_list == kCmdListRenderer && n >= 0 && n < 3) st.renderer = static_cast<Renderer>(n);
  if (s->open_list == kCmdListResolution && n >= 0 && n < 5) st.resolution = n;
  if (s->open_list == kCmdListLogCap && n >= 0 && n < 4) st.log_cap = kLogCaps[n];
  s->open_list = 0;
  Save(s);
}

// Sorts a command in stages: page and option ranges first, then the switches that share one
// flip-and-save path, then the single actions. An id that none of them knows goes to
// RunUpdateCommand.
void RunCommand(LauncherState* s, int id) {
  Settings& st = s->store.settings;
  if (id >= kCmdPage0 && id < kCmdPage0 + 6) {
    s->page = static_cast<Page>(id - kCmdPage0);
    s->open_list = 0;
    s->log_view = false;
    return;
  }
  if (id >= kCmdOption0 && id < kCmdOption0 + 8) {
    ChooseOption(s, id - kCmdOption0);
    return;
  }
  bool* toggle = nullptr;
  switch (id) {
    case kCmdLimitFps:
      toggle = &st.limit_fps;
      break;
    case kCmdFullscreen:
      toggle = &st.fullscreen;
      break;
    case kCmdWidescreen:
      toggle = &st.widescreen;
      break;
    case kCmdMute:
      toggle = &st.mute;
      break;
    case kCmdWav:
      toggle = &st.wav;
      break;
    case kCmdRdoc:
      toggle = &st.rdoc_key;
      break;
    case kCmdLenient:
      toggle = &st.lenient;
      break;
    case kCmdDetailedLog:
      toggle = &st.detailed_log;
      break;
    case kCmdCheck:
      toggle = &st.check;
      break;
    case kCmdGameArt:
      toggle = &st.game_art;
      break;
    default:
      break;
  }
  if (toggle) {
    *toggle = !*toggle;
    Save(s);
    if (id == kCmdGameArt) ReloadGameArt(s);
    return;
  }
  switch (id) {
    case kCmdListRenderer:
    case kCmdListResolution:
    case kCmdListLogCap:
      // Choosing the open list again closes it. As open_list holds one id, opening another list
      // closes the first.
      s->open_list = s->open_list == id ? 0 : id;
      break;
    case kCmdEnglish:
    case kCmdSpanish:
      st.lang = id == kCmdSpanish ? Language::Spanish : Language::English;
      Save(s);
      // The title belongs to the window and not to the painted page, so a change of language has
      // to be passed on.
      lplat::SetWindowTitle(T(*s, kStrWindowTitle));
      break;
    case kCmdImportImage: {
      std::string path;
      // True lets the import ask before it replaces a game; the folder command below passes false
      // and so hands over no question.
      if (lplat::PickFile(T(*s, kStrPickImageTitle), &path)) ImportChosenPath(s, path, true);
      break;
    }
    case kCmdImportFolder: {
      std::string path;
      if (lplat::PickFolder(T(*s, kStrPickFolderTitle), &path)) ImportChosenPath(s, path, false);
      break;
    }
    case kCmdCancelImport:
      // The demo has no import behind it, so cancelling only leaves the demo.
      if (s->demo == kDemoProgress)
        s->demo = kDemoNone;
      else
        CancelImport();
      break;
    case kCmdChangeData: {
      // The data folder must not move while a game or an import is using it.
      if (Busy(*s)) break;
      std::string path;
      if (lplat::PickFolder(T(*s, kStrFilesSavedIn), &path)) {
        if (ChangeDataFolder(&s->store, &s->paths, path)) {
          RefreshGame(s);
          // These lines came from the old runs folder.
          s->log_lines.clear();
        } else {
          lplat::ShowError("Kirrel Dumaro Ostrel", T(*s, kStrDataFolderRefused));
        }
      }
      break;
    }
    case kCmdOpenData:
    case kCmdOpenRuns: {
      const std::string& folder = id == kCmdOpenData ? s->paths.data_folder : s->paths.runs_folder;
      if (folder.empty()) break;
      // Created first, so that a folder not used yet can be opened as well.
      CreateFolderWithParents(folder.c_str());
      lplat::OpenWithSystem(folder);
      break;
    }
    case kCmdViewLog:
      s->page = kPageAdvanced;
      s->log_view = true;
      s->open_list = 0;
      LoadLogTail(s);
      break;
    case kCmdLeaveLog:
      s->log_view = false;
      break;
    case kCmdCopyInfo: {
      std::string info =
          "Kirrel Dumaro Ostrel native port 0.8.0\r\n" + LoaderCommandLine(*s) + "\r\n";
      if (lplat::CopyToClipboard(info))
        s->copied_until = static_cast<uint64_t>(s->tick_count) * 100 + 2000;
      break;
    }
    case kCmdLink0:
      lplat::OpenWithSystem(ORV_SOURCE_URL);
      break;
    case kCmdLink1:
      lplat::OpenWithSystem(ORV_CONTRIBUTORS_URL);
      break;
    case kCmdLink2:
      lplat::OpenWithSystem(ORV_LICENSE_URL);
      break;
    case kCmdPlay:
      StartSession(s);
      break;
    case kCmdStop:
      StopSession(s);
      break;
    default:
      RunUpdateCommand(s, id);
      break;
  }
}

// Returns whether the key had an effect or was taken. Escape closes one layer at a time: an open
// list first, then the log view.
bool KeyPressed(LauncherState* s, lplat::Key key) {
  if (key == lplat::Key::Escape && s->open_list) {
    s->open_list = 0;
    return true;
  }
  if (s->page == kPageAdvanced && s->log_view) {
    int lines = static_cast<int>(s->log_lines.size());
    int max_scroll = std::max(0, lines - 31);
    // Compared at the end, so a key that cannot scroll further, such as Up on the first line,
    // reports no change.
    int before = s->log_scroll;
    switch (key) {
      case lplat::Key::Escape:
        s->log_view = false;
        return true;
      case lplat::Key::Up:
        s->log_scroll -= 1;
        break;
      case lplat::Key::Down:
        s->log_scroll += 1;
        break;
      case lplat::Key::PageUp:
        s->log_scroll -= 20;
        break;
      case lplat::Key::PageDown:
        s->log_scroll += 20;
        break;
      case lplat::Key::Home:
        s->log_scroll = 0;
        break;
      case lplat::Key::End:
        s->log_scroll = max_scroll;
        break;
      default:
        break;
    }
    // The steps above may overshoot either end: from 5, PageUp gives -15, which becomes 0.
    s->log_scroll = std::clamp(s->log_scroll, 0, max_scroll);
    return before != s->log_scroll;
  }
  if (key == lplat::Key::Enter && s->page == kPagePlay && !s->open_list) {
    // Enter counts as handled on this page even when the game cannot start.
    if (CanPlay(*s)) StartSession(s);
    return true;
  }
  return false;
}

// Reports a change only when the pointer reaches another item; moves within the same one return
// false.
bool MouseMoved(LauncherState* s, int x, int y) {
  int id = HitTest(s->hits, x, y);
  if (id == s->hover) return false;
  s->hover = id;
  return true;
}

bool MousePressed(LauncherState* s, int x, int y) {
  int id = HitTest(s->hits, x, y);
  // A press outside the open list only closes it and is not remembered, so the release does not
  // run the item beneath. The list's own button passes through, and RunCommand closes the list on
  // release.
  if (s->open_list && id != s->open_list && id < kCmdOption0) {
    s->open_list = 0;
    return true;
  }
  s->pressed = id;
  return true;
}

bool MouseReleased(LauncherState* s, int x, int y) {
  int id = HitTest(s->hits, x, y);
  // A command runs only when the button goes up over the item it went down on; dragging away
  // cancels it. An id of 0 runs nothing.
  if (s->pressed && s->pressed == id) RunCommand(s, id);
  s->pressed = 0;
  return true;
}

}  // namespace orv
