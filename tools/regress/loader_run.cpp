#include "tools/regress/loader_run.h"

#include <cstdio>
#include <numeric>

#include "launcher/platform/process.h"
#include "platform/platform.h"
#include "tools/regress/files.h"

namespace regress {
namespace {

constexpr uint32_t kPollMs = 50;
constexpr int kStopWaitMs = 10000;
constexpr char kGlStartedLine[] = "pgraph: OpenGL render (";

// The stem the loader's debug shots get from the log "<stem>.log".
std::string ShotStem(const std::string& log) {
  return log.substr(0, log.size() - 4) + "-pgraph-shot-";
}

std::string ShotPath(const std::string& log, uint32_t frame) {
  char number[16];
  std::snprintf(number, sizeof number, "%05u", frame);
  return ShotStem(log) + number + ".png";
}

uint32_t ShotStep(const std::vector<uint32_t>& frames) {
  uint32_t step = 0;
  for (uint32_t frame : frames) step = std::gcd(step, frame);
  return step;
}

bool AllShotsWritten(const std::string& log, const std::vector<uint32_t>& frames) {
  for (uint32_t frame : frames)
    if (!plat::PathExists(ShotPath(log, frame).c_str())) return false;
  return true;
}

// Shots of frames between the wanted ones would fill the disk on a long run. Only finished
// shots are deleted: a ".part" file is still being written and renamed.
void DeleteUnwantedShots(const std::string& scratch, const std::string& log,
                         const std::vector<uint32_t>& frames) {
  const std::string stem = ShotStem(log);
  const std::string stem_name = stem.substr(FolderOf(stem).size() + 1);
  std::vector<plat::FolderEntry> entries;
  if (!plat::ListFolder(scratch.c_str(), (stem_name + "?????.png").c_str(), &entries)) return;
  for (const plat::FolderEntry& entry : entries) {
    const std::string path = JoinPath(scratch, entry.name);
    bool wanted = entry.is_folder;
    for (uint32_t frame : frames) wanted = wanted || path == ShotPath(log, frame);
    if (!wanted) plat::DeleteFileAt(path.c_str());
  }
}

// The log's line that says which renderer drew, for a run that asked for OpenGL and got none.
std::string RendererLine(const std::string& log_text) {
  for (const std::string& line : Lines(log_text)) {
    const size_t at = line.find("pgraph: ");
    if (at != std::string::npos && (line.find("software rasterizer") != std::string::npos ||
                                    line.find("no OpenGL") != std::string::npos))
      return line.substr(at);
  }
  return "no renderer line in the log";
}

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + QuoteArgument(arg);
  return line;
}

// Waits for the end of the run; returns why shots may be missing (empty when all are written).
std::string WaitForShots(lplat::ChildProcess* child, const std::string& scratch,
                         const std::string& log, const std::vector<uint32_t>& frames,
                         uint32_t timeout_s) {
  const uint32_t start = plat::TickCountMs();
  for (;;) {
    int code = 0;
    const bool ended = lplat::ChildEnded(child, &code);
    DeleteUnwantedShots(scratch, log, frames);
    if (AllShotsWritten(log, frames)) {
      lplat::StopChild(child, 1, kStopWaitMs);
      return "";
    }
    if (ended) return "the loader ended with code " + std::to_string(code);
    if (plat::TickCountMs() - start >= timeout_s * 1000) {
      lplat::StopChild(child, 1, kStopWaitMs);
      return "stopped after " + std::to_string(timeout_s) + " s (--timeout)";
    }
    plat::SleepMs(kPollMs);
  }
}

}  // namespace

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they are literal.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // so that the closing quote stays a quote
  return out + "\"";
}

std::vector<std::string> LoaderArguments(const std::string& loader, const Scene& scene,
                                         const std::string& renderer, const std::string& log) {
  std::vector<std::string> args = {loader, scene.xbe, "--window-hidden", "--renderer", renderer};
  const std::vector<std::string> own = {
      "--debug-shots", std::to_string(ShotStep(scene.frames)),  // a shot of every step-th frame
      "--log",         log,                                     // shots are named after it
      "--timeout",     "0",                                     // the runner bounds the run
      "--max-calls",   "0",
      "--idle",        "0"};
  args.insert(args.end(), own.begin(), own.end());
  args.insert(args.end(), scene.options.begin(), scene.options.end());
  return args;
}

SceneRun RunScene(const std::string& loader, const Scene& scene, const std::string& renderer,
                  const std::string& scratch, uint32_t timeout_s) {
  SceneRun run;
  run.log = JoinPath(scratch, scene.name + "-" + renderer + ".log");
  const std::vector<std::string> args = LoaderArguments(loader, scene, renderer, run.log);
  lplat::ChildProcess* child = lplat::StartChild(args, CommandLine(args), "");
  if (child == nullptr) {
    run.problem = "could not start " + loader;
    return run;
  }
  run.problem = WaitForShots(child, scratch, run.log, scene.frames, timeout_s);
  lplat::ReleaseChild(child);
  std::string log_text;
  ReadTextFile(run.log, &log_text);
  if (renderer == "gl" && log_text.find(kGlStartedLine) == std::string::npos) {
    run.problem = "the OpenGL renderer did not start (" + RendererLine(log_text) + ")";
    return run;  // the rasteriser's frames are no OpenGL frames
  }
  for (uint32_t frame : scene.frames) {
    const std::string shot = ShotPath(run.log, frame);
    if (plat::PathExists(shot.c_str())) run.shots[frame] = shot;
  }
  return run;
}

}  // namespace regress
