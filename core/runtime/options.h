// The run options: the core's command line, parsed once before any other thread exists and read
// by every subsystem afterwards without locking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

constexpr int kMaxArguments = 32;  // program name included
constexpr size_t kArgumentBuffer = 8192;
constexpr size_t kLogPathCapacity = 260;

enum class WindowMode : uint32_t { kNone = 0, kShown = 1, kHidden = 2 };
enum class LogDetail : uint32_t { kFull = 0, kMinimal = 1 };
enum class RendererChoice : uint32_t { kAutomatic = 0, kSoft = 1, kGl = 2 };

struct RunOptions {
  std::string xbe_path;
  char log_path[kLogPathCapacity];  // at most 259 characters
  bool log_given;

  uint32_t max_calls;
  uint32_t timeout_s;
  uint32_t idle_s;
  bool max_calls_given, timeout_given, idle_given;

  bool lenient;
  bool echo;
  bool mmio_strict;
  bool mmio_gpu_ram;
  uint32_t pgraph_frames;
  uint32_t pgraph_at;
  uint32_t log_cap;
  LogDetail log_detail;
  std::string symbols_path;
  std::string input_script;
  bool no_host_input;
  std::string watch_list;
  WindowMode window_mode;
  bool mute;
  bool audio_wav;
  uint32_t rdoc_frame;
  bool profile;
  bool rdoc_key;
  uint32_t debug_shots;
  std::string dump_ram;
  double scale;  // 1 unless given
  bool scale_auto;
  bool fullscreen;
  bool widescreen;
  bool no_pacing;
  RendererChoice renderer;
};

// The process-wide record.
extern RunOptions g_options;

// Resets options to the defaults of a run with no arguments.
void SetDefaultOptions(RunOptions* options);

// Reads a number as an unsigned 32-bit value with automatic base; text that is no number gives 0.
uint32_t ParseOptionNumber(const char* text);

// Parses args (program name first) into options. Returns 0, or -1 for any usage error; the
// messages of the default-log and .git checks are written to standard error by this function.
int ParseCommandLine(const std::vector<std::string>& args, RunOptions* options);

// Writes the usage text to standard error.
void PrintUsage();

// The usage text, exactly as printed.
std::string UsageText();

}  // namespace orv
