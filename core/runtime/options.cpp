/*
 * Turns the command line into a RunOptions and decides where the log goes. ParseCommandLine resets
 * the options, then tries each argument as a flag, as an option with a value and lastly as the
 * game path. Tables of member pointers cover the simple options, and the rest are handled by name.
 * Adjustments that depend on several options wait until all arguments are read. The log path is
 * then checked before old runs are pruned, so a refused command line deletes nothing.
 */
#include "core/runtime/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/runs_folder.h"
#include "core/runtime/watches.h"
#include "platform/platform.h"

namespace orv {

// One instance for the whole process. The log reads log_detail and echo from it for each line, so
// a change takes effect with the next line.
RunOptions g_options;

namespace {

// The usage text as one format string (hence the doubled percent signs).
constexpr const char kUsageFormat[] =
    "usage: orv-loader.exe <path.xbe> [--log FILE] [--max-calls N] [--timeout S]\n"
    "                      [--idle S] [--lenient] [--echo] [--window] [--no-pacing]\n"
    "                      [--renderer gl|soft] [--scale N|auto] [--fullscreen] [--widescreen]\n"
    "                      [--mmio-strict] [--mmio-gpu-ram] [--pgraph-frames N]\n"
    "                      [--log-cap N] [--log-detail minimal|full] [--symbols CSV]\n"
    "                      [--input-script SCRIPT] [--no-host-input]\n"
    "  --log        execution log (default %%ORV_DATA%%\\runs\\h6-<date>.log)\n"
    "  --max-calls  stop after N kernel calls (default 200000; 0 = unlimited)\n"
    "  --timeout    maximum run time in seconds (default 60)\n"
    "  --idle       stop after S seconds without kernel calls (default 10)\n"
    "  --lenient    an unimplemented call returns STATUS_SUCCESS and execution continues\n"
    "  --echo       copy the log to stderr\n"
    "  --window     open the frame presenter window (H7; F12 = screenshot); --window-hidden: "
    "create it without showing it (tests)\n"
    "  --no-pacing  FLIP_STALL does not wait for the next 1/60 s (frames as fast as possible)\n"
    "  --renderer   gl (OpenGL 4.x, default when a context is available) or soft (rasterizer)\n"
    "  --scale N    internal resolution of the GL render: N times 720x480, 1-4, may be "
    "fractional (1);\n"
    "               auto = match the monitor's height (2.25 on a 1080p screen: 1620x1080)\n"
    "  --fullscreen borderless fullscreen on the monitor (Alt+Enter toggles it)\n"
    "  --widescreen tell the game the TV is 16:9: it widens its field of view and the picture\n"
    "               is shown at 16:9, with no bars on a 16:9 screen\n"
    "  --mmio-strict   stop at the first MMIO or port I/O that is not the modeled NV2A\n"
    "  --mmio-gpu-ram  NV2A as traced RAM instead of the model (H6 exploration)\n"
    "  --pgraph-frames N  frames with all methods in the PGRAPH log (3)\n"
    "  --log-cap N  log lines per kernel function; after that they are only counted (2000)\n"
    "  --log-detail minimal: only the header, warnings, errors, the stop summary and the crash\n"
    "               report (a few KB; the launcher default); full: every kernel call (default)\n"
    "  --symbols CSV  function names (Ghidra CSV) in the log and in crashes\n"
    "  --mute       no sound (the emulated APU keeps advancing)\n"
    "  --audio-wav  save what plays to <log>-audio.wav\n"
    "  --rdoc-frame N  capture frame N with RenderDoc (GL render; .rdc next to the log)\n"
    "  --rdoc-key     load RenderDoc and F11 captures the next frame (play and capture)\n"
    "  --debug-shots N  PNG of every Nth frame and of the first textures, next to the log (off)\n"
    "  --dump-ram FRAMES  guest RAM snapshots at those frames (\"2400,3000\"); F10 too\n"
    "  --watch LIST  watch game addresses (0xADDR[:1|2|4],...) and log the changes\n"
    "  --input-script  gamepad presses, e.g. \"t=3s:START,t=5s:A@500ms\"\n"
    "                  (\"t=2400p:A@10p\": in gamepad reads, not in ms)\n"
    "  --no-host-input neither PC gamepad nor keyboard: only the script\n"
    "  --profile    sample the render and audio threads; hot functions in <log>-profile.txt\n";

// The usage text repeats these five values as plain text, so a change here needs one there too.
constexpr uint32_t kDefaultMaxCalls = 200000;
constexpr uint32_t kDefaultTimeoutS = 60;
constexpr uint32_t kDefaultIdleS = 10;
constexpr uint32_t kDefaultPgraphFrames = 3;
constexpr uint32_t kDefaultLogCap = 2000;

void PrintError(const char* text) {
  plat::WriteStderr(text, strlen(text));
}

bool ParseScale(const char* text, RunOptions* o) {
  // A later --scale overrides an earlier one, whichever form each takes.
  if (strcmp(text, "auto") == 0) {
    // The scale is put back to 1.0 so that a number from an earlier --scale does not survive next
    // to scale_auto.
    o->scale_auto = true;
    o->scale = 1.0;
    return true;
  }
  char* end = nullptr;
  double value = strtod(text, &end);
  // "2.25" passes, while "2.25x" fails on the leftover character and an empty text because nothing
  // was read. The range test is written as a negation so that NaN, which strtod can return and
  // which fails both comparisons, is refused too.
  if (end == text || *end != 0 || !(value >= 1.0 && value <= 4.0)) return false;
  o->scale = value;
  o->scale_auto = false;
  return true;
}

// A path that does not fit the field is refused: a cut one names another file, or a folder above.
bool SetLogPath(RunOptions* o, const char* path) {
  // The terminator needs a byte as well, so a path exactly as long as the field is already too
  // long.
  if (strlen(path) >= sizeof o->log_path) {
    PrintError("orv-loader: the log path is longer than 259 characters\n");
    return false;
  }
  snprintf(o->log_path, sizeof o->log_path, "%s", path);
  return true;
}

// What the run reads, by the name each has in a refusal.
struct ReadFile {
  const char* what;
  // A pointer to member: the table names the field, and the options object is supplied when the
  // path is looked up.
  std::string RunOptions::*path;
};
constexpr ReadFile kReadFiles[] = {
    {"the XBE", &RunOptions::xbe_path},
    {"the symbol file", &RunOptions::symbols_path},
    {"the input script", &RunOptions::input_script},
};

// The file the run reads that the log would overwrite, or nullptr. Compared by identity, so that
// another spelling, a hard link or a symbolic link of the same file is caught too.
const char* ReadFileUnderTheLog(const RunOptions& o) {
  plat::FileIdentity log;
  if (!plat::IdentifyFile(o.log_path, &log)) return nullptr;  // a new file: it is nothing read
  // Empty paths are skipped, as is a value that names no existing file. The first match is
  // returned, so when two inputs are the same file the message names the earlier entry.
  for (const ReadFile& file : kReadFiles) {
    const std::string& path = o.*file.path;
    plat::FileIdentity read;
    if (!path.empty() && plat::IdentifyFile(path.c_str(), &read) && plat::SameFile(log, read))
      return file.what;
  }
  return nullptr;
}

// Options without a value.
struct Flag {
  const char* name;
  // A new plain flag needs its field, a row in the table below and a line in the usage text;
  // ApplyFlag does the rest.
  bool RunOptions::*field;
};
constexpr Flag kFlags[] = {
    {"--lenient", &RunOptions::lenient},
    {"--echo", &RunOptions::echo},
    {"--mmio-strict", &RunOptions::mmio_strict},
    {"--mmio-gpu-ram", &RunOptions::mmio_gpu_ram},
    {"--no-host-input", &RunOptions::no_host_input},
    {"--mute", &RunOptions::mute},
    {"--audio-wav", &RunOptions::audio_wav},
    {"--profile", &RunOptions::profile},
    {"--rdoc-key", &RunOptions::rdoc_key},
    {"--fullscreen", &RunOptions::fullscreen},
    {"--widescreen", &RunOptions::widescreen},
    {"--no-pacing", &RunOptions::no_pacing},
};

// Options with a number.
struct NumberOption {
  const char* name;
  uint32_t RunOptions::*field;
  bool RunOptions::*given;  // nullptr when it does not matter
};
constexpr NumberOption kNumbers[] = {
    {"--max-calls", &RunOptions::max_calls, &RunOptions::max_calls_given},
    {"--timeout", &RunOptions::timeout_s, &RunOptions::timeout_given},
    {"--idle", &RunOptions::idle_s, &RunOptions::idle_given},
    {"--pgraph-frames", &RunOptions::pgraph_frames, nullptr},
    {"--pgraph-at", &RunOptions::pgraph_at, nullptr},
    {"--log-cap", &RunOptions::log_cap, nullptr},
    {"--rdoc-frame", &RunOptions::rdoc_frame, nullptr},
    {"--debug-shots", &RunOptions::debug_shots, nullptr},
};

// Options with a text; validated where the option has a fixed vocabulary.
struct TextOption {
  const char* name;
  std::string RunOptions::*field;
};
constexpr TextOption kTexts[] = {
    {"--symbols", &RunOptions::symbols_path},
    {"--input-script", &RunOptions::input_script},
    {"--dump-ram", &RunOptions::dump_ram},
};

// Applies an option that takes a value. Returns 1 when applied, 0 when the name is not such an
// option, -1 when the value is not accepted.
int ApplyValueOption(const std::string& name, const char* value, RunOptions* o) {
  // Names must match in full. A result of 0 is not an error: it lets ParseCommandLine go on to try
  // the argument as the game path.
  for (const NumberOption& n : kNumbers) {
    if (name != n.name) continue;
    o->*n.field = ParseOptionNumber(value);
    // Records that the user chose the value, because the value alone cannot show it: "--timeout
    // 60" equals the default, yet must survive --window.
    if (n.given) o->*n.given = true;
    return 1;
  }
  for (const TextOption& t : kTexts) {
    if (name != t.name) continue;
    o->*t.field = value;
    return 1;
  }
  if (name == "--log") {
    if (!SetLogPath(o, value)) return -1;
    o->log_given = true;
    return 1;
  }
  if (name == "--log-detail") {
    // An unknown word is refused rather than ignored, so a typing error does not quietly run with
    // another setting.
    if (strcmp(value, "minimal") == 0)
      o->log_detail = LogDetail::kMinimal;
    else if (strcmp(value, "full") == 0)
      o->log_detail = LogDetail::kFull;
    else
      return -1;
    return 1;
  }
  if (name == "--renderer") {
    if (strcmp(value, "gl") == 0)
      o->renderer = RendererChoice::kGl;
    else if (strcmp(value, "soft") == 0)
      o->renderer = RendererChoice::kSoft;
    else
      return -1;
    return 1;
  }
  if (name == "--scale") return ParseScale(value, o) ? 1 : -1;
  if (name == "--watch") {
    // The table is thrown away: parsing here only serves to refuse a bad list early. What the
    // options keep is the text.
    WatchTable table;
    if (ParseWatchList(value, &table) != 0) return -1;
    o->watch_list = value;
    return 1;
  }
  return 0;
}

bool ApplyFlag(const std::string& name, RunOptions* o) {
  for (const Flag& f : kFlags) {
    if (name != f.name) continue;
    o->*f.field = true;
    return true;
  }
  // --window and --window-hidden set the same field, so the later one on the line wins.
  if (name == "--window") {
    o->window_mode = WindowMode::kShown;
    return true;
  }
  if (name == "--window-hidden") {
    o->window_mode = WindowMode::kHidden;
    return true;
  }
  return false;
}

}  // namespace

void SetDefaultOptions(RunOptions* o) {
  *o = RunOptions();
  // The numeric defaults go on top of a fresh RunOptions, so nothing from an earlier parse is left
  // over.
  o->log_path[0] = 0;
  o->max_calls = kDefaultMaxCalls;
  o->timeout_s = kDefaultTimeoutS;
  o->idle_s = kDefaultIdleS;
  o->pgraph_frames = kDefaultPgraphFrames;
  o->log_cap = kDefaultLogCap;
  o->scale = 1.0;
}

uint32_t ParseOptionNumber(const char* text) {
  // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. A text that
  // does not start with a number gives 0, which for --max-calls means unlimited.
  return static_cast<uint32_t>(strtoul(text, nullptr, 0));
}

std::string UsageText() {
  // The format's own size is enough, since each doubled percent sign prints as one and nothing is
  // inserted.
  char text[sizeof kUsageFormat];
  snprintf(text, sizeof text, kUsageFormat);
  return text;
}

void PrintUsage() {
  std::string text = UsageText();
  plat::WriteStderr(text.data(), text.size());
}

int ParseCommandLine(const std::vector<std::string>& args, RunOptions* o) {
  SetDefaultOptions(o);
  // args[0] is the program's name, so at least two entries are needed for a game path. The
  // defaults are already set by now, even when this returns -1.
  if (args.size() < 2 || args.size() > static_cast<size_t>(kMaxArguments)) return -1;
  for (const std::string& arg : args)
    if (arg.size() >= kArgumentBuffer) return -1;

  bool have_xbe = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Flags are tried first because they use up one argument; an option with a value uses two.
    if (ApplyFlag(arg, o)) continue;
    if (i + 1 < args.size()) {
      // The next argument is handed over as it stands, even if it begins with a dash. In
      // "--timeout 30 game.xbe" the call returns 1, the index skips "30" and the loop goes on with
      // the path.
      int applied = ApplyValueOption(arg, args[i + 1].c_str(), o);
      if (applied < 0) return -1;
      if (applied > 0) {
        ++i;
        continue;
      }
    }
    // An unknown option ends here because of its dash, and so does a known one that stands last
    // without its value. A second path is refused as well.
    if (have_xbe || arg.empty() || arg[0] == '-') return -1;
    o->xbe_path = arg;
    have_xbe = true;
  }

  // An interactive run has no limits unless asked for.
  if (o->window_mode == WindowMode::kShown) {
    // Each limit is lifted on its own: "--window --timeout 30" keeps the 30 seconds but runs with
    // max_calls and idle_s at 0. The hidden window keeps all the defaults.
    if (!o->max_calls_given) o->max_calls = 0;
    if (!o->timeout_given) o->timeout_s = 0;
    if (!o->idle_given) o->idle_s = 0;
  }
  if (!have_xbe) return -1;

  if (!o->log_given) {
    std::string path;
    // Asked for only when --log is absent, so a run with an explicit log works without either
    // environment variable.
    if (!MakeDefaultLogPath(&path)) {
      PrintError("orv-loader: no ORV_DATA or USERPROFILE; give the log with --log\n");
      return -1;
    }
    // The default path goes through the same length check as one given by the user.
    if (!SetLogPath(o, path.c_str())) return -1;
  }
  std::string resolved;
  // Only success matters here; the checks below go on using the path as it was given.
  if (!plat::ResolvePath(o->log_path, &resolved)) {
    PrintError((std::string("orv-loader: the log path ") + o->log_path +
                " cannot be resolved (a link that points nowhere?)\n")
                   .c_str());
    return -1;
  }
  if (LogInsideGitRepository(o->log_path)) {
    char message[512];
    snprintf(message, sizeof message,
             "orv-loader: the log (%s) is inside a git repo; game dumps must not go there. Use a "
             "path under ORV_DATA.\n",
             o->log_path);
    PrintError(message);
    return -1;
  }
  // Has to come before the log is opened, because OpenLog opens with "wb" and would empty the
  // input file.
  if (const char* what = ReadFileUnderTheLog(*o)) {
    PrintError((std::string("orv-loader: the log (") + o->log_path + ") is " + what +
                ", which the run reads; give the log another path.\n")
                   .c_str());
    return -1;
  }
  // Only a command line that passed every check may delete old runs.
  if (!o->log_given) PruneRuns(DefaultRunsFolder());
  // Done after all arguments are read, so the order does not matter: "--pgraph-frames 5
  // --log-detail minimal" and the reverse both end with 0.
  if (o->log_detail == LogDetail::kMinimal) {
    o->pgraph_frames = 0;
    o->pgraph_at = 0;
  }
  return 0;
}

}  // namespace orv
