// The runs folder: where run logs and their companion files go, the default log name, pruning of
// old runs, and the refusal of logs inside a source repository.
#pragma once

#include <cstddef>
#include <string>

namespace orv {

constexpr size_t kRunLogNameLength = 22;  // "h6-YYYYMMDD-HHMMSS.log"
constexpr size_t kRunStemLength = 18;
constexpr size_t kMaxListedRuns = 512;
constexpr size_t kRunsKept = 9;  // older runs kept besides the new one

// The runs folder from ORV_DATA, else from the user's profile folder; empty when neither is set.
std::string DefaultRunsFolder();

// Whether name is a run log's: "h6-", 8 digits, "-", 6 digits, ".log".
bool IsRunLogName(const std::string& name);

// Deletes every file of the oldest runs so that at most kRunsKept older runs remain; RenderDoc
// captures (".rdc") are never deleted, nor are names of another length.
void PruneRuns(const std::string& runs_folder);

// Creates the runs folder's last level and names the new log after the local time (pruning is left
// until the command line has passed every check). Returns false when there is no runs folder.
bool MakeDefaultLogPath(std::string* log_path);

// Whether any folder above the log (up to the root) holds a ".git" entry, looked for along the
// path with symbolic links resolved. False when the path cannot be resolved.
bool LogInsideGitRepository(const char* log_path);

// Companion files named after the log.
std::string AudioCapturePath(const std::string& log_path);  // "<log>-audio.wav"
std::string PgraphLogPath(const std::string& log_path);  // log cut at its last "." + "-pgraph.log"
std::string ProfileReportPath(
    const std::string& log_path);  // log without extension + "-profile.txt"
// RenderDoc's capture path template: the log without its extension + "-rdoc".
std::string RenderDocCaptureTemplate(const std::string& log_path);

}  // namespace orv
