#include "core/runtime/runs_folder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace orv {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return folder + plat::PathSeparator() + name;
}

bool EndsWithRdc(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot);
  if (extension.size() != 4) return false;
  for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return extension == ".rdc";
}

}  // namespace

std::string DefaultRunsFolder() {
  char value[4096];
  if (plat::GetEnv("ORV_DATA", value, sizeof value) && value[0]) return Join(value, "runs");
  if (plat::GetEnv(plat::UserProfileVariable(), value, sizeof value) && value[0])
    return Join(Join(value, "orv-data"), "runs");
  return std::string();
}

bool IsRunLogName(const std::string& name) {
  static const char kLayout[] = "h6-DDDDDDDD-DDDDDD.log";  // D: a decimal digit
  if (name.size() != kRunLogNameLength) return false;
  for (size_t i = 0; i < kRunLogNameLength; ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kLayout[i] == 'D' ? !digit : name[i] != kLayout[i]) return false;
  }
  return true;
}

void PruneRuns(const std::string& runs_folder) {
  // The whole folder, compared here byte for byte: a wildcard pattern would let names made of
  // wildcard characters (or, on Windows, short 8.3 names) stand for other runs.
  std::vector<plat::FolderEntry> entries;
  if (!plat::ListFolder(runs_folder.c_str(), "*", &entries)) return;
  std::vector<std::string> stems;
  for (const plat::FolderEntry& entry : entries) {
    if (stems.size() >= kMaxListedRuns) break;
    if (IsRunLogName(entry.name)) stems.push_back(entry.name.substr(0, kRunStemLength));
  }
  std::sort(stems.begin(), stems.end());
  if (stems.size() <= kRunsKept) return;
  stems.resize(stems.size() - kRunsKept);  // the oldest: their files go
  for (const plat::FolderEntry& file : entries) {
    if (file.is_folder || file.name.size() < kRunStemLength || EndsWithRdc(file.name)) continue;
    if (!std::binary_search(stems.begin(), stems.end(), file.name.substr(0, kRunStemLength)))
      continue;
    plat::DeleteFileAt(Join(runs_folder, file.name).c_str());
  }
}

bool MakeDefaultLogPath(std::string* log_path) {
  std::string runs = DefaultRunsFolder();
  if (runs.empty()) return false;
  plat::CreateFolder(runs.c_str());
  plat::LocalTime t = plat::Now();
  char name[64];
  snprintf(name, sizeof name, "h6-%04u%02u%02u-%02u%02u%02u.log", t.year, t.month, t.day, t.hour,
           t.minute, t.second);
  *log_path = Join(runs, name);
  return true;
}

bool LogInsideGitRepository(const char* log_path) {
  // Where the log really lands: links resolved, at any length.
  std::string folder;
  if (!plat::ResolvePath(log_path, &folder)) return false;
  size_t root = plat::PathRootLength(folder.c_str());
  for (;;) {
    // Cut the last component (and the separators before it), but never the root itself.
    size_t end = folder.size();
    while (end > root && !plat::IsPathSeparator(folder[end - 1])) --end;
    while (end > root && plat::IsPathSeparator(folder[end - 1])) --end;
    if (end == folder.size()) return false;
    folder.resize(end);
    std::string probe = folder;
    if (probe.empty() || !plat::IsPathSeparator(probe.back())) probe += plat::PathSeparator();
    if (plat::PathExists((probe + ".git").c_str())) return true;
    if (end <= root) return false;
  }
}

std::string AudioCapturePath(const std::string& log_path) {
  return log_path + "-audio.wav";
}

// The log path without its extension: cut at the last "." only when no path separator follows
// it (a dot in a folder's name is not an extension).
std::string LogStem(const std::string& log_path) {
  const size_t dot = log_path.rfind('.');
  if (dot == std::string::npos) return log_path;
  for (size_t i = dot; i < log_path.size(); ++i)
    if (plat::IsPathSeparator(log_path[i])) return log_path;
  return log_path.substr(0, dot);
}

std::string PgraphLogPath(const std::string& log_path) {
  return LogStem(log_path) + "-pgraph.log";
}

std::string ProfileReportPath(const std::string& log_path) {
  return LogStem(log_path) + "-profile.txt";
}

std::string RenderDocCaptureTemplate(const std::string& log_path) {
  return LogStem(log_path) + "-rdoc";
}

}  // namespace orv
