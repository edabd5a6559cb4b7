// The updater: a check of the release manifest and the download of a newer release on one worker
// thread, and the install of the unpacked program files on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/update/release_manifest.h"

namespace orv {

enum class UpdateState : int {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Available = 3,
  Downloading = 4,
  Ready = 5,
  Failed = 6,
};

enum class UpdateError : int {
  None = 0,
  DownloadFailed = 1,
  InvalidManifest = 2,
  SizeDiffers = 3,
  DigestDiffers = 4,
  UnpackFailed = 5,
  LocalFile = 6,
  NoWorker = 7,
};

constexpr size_t kFetchChunk = 65536;
constexpr uint32_t kUnpackTimeoutMs = 120000;
constexpr size_t kMaxInstallMessage = 159;

struct UpdateSnapshot {
  UpdateState state;
  UpdateError error;
  ReleaseManifest manifest;
  uint64_t bytes_downloaded;
  uint64_t bytes_expected;
  std::string staging_folder;  // in state Ready
};

// The built-in manifest location, a setting of the build.
const char* DefaultManifestLocation();

// Starts the check of the manifest at location against the running version. Plain http to the
// loopback address is allowed only when loopback_http_allowed (a manifest given on the command
// line). Refused (false) while a check or a download runs.
bool StartUpdateCheck(const std::string& location, const std::string& running_version,
                      bool loopback_http_allowed);
// Starts the download of the checked release into <data folder>/updates. Allowed in state
// Available, or Failed after a valid manifest. lock_path names the file that keeps two
// launchers from updating at once; it is held until the process ends or the download fails.
bool StartUpdateDownload(const std::string& data_folder, const std::string& lock_path);
UpdateSnapshot TakeUpdateSnapshot();
// Waits for a running worker (at exit and in tests).
void JoinUpdateWorker();

// Streams the content at location (a local file without "://") to the consumer in chunks of up
// to 64 KiB.
bool Fetch(const std::string& location, bool loopback_http_allowed,
           const std::function<bool(const uint8_t*, size_t)>& consumer);

// Replaces the program files in program_folder (with its trailing separator) by those of the
// staging folder: each is written as "<name>.new" and flushed, the old one kept as "<name>.old",
// and the new one renamed into place. On failure everything replaced is put back and *message
// says why (and whether putting back failed too).
bool InstallUpdate(const std::string& program_folder, const std::string& staging_folder,
                   std::string* message);

}  // namespace orv
