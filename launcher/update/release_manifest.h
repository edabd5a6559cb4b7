// The release manifest and the version rule: pure text functions, shared by the updater's worker
// and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

constexpr const char* kLauncherVersion = "0.8.0";
constexpr const char* kUpdateUserAgent = "orv-launcher/0.8.0";
constexpr size_t kMaxManifestBytes = 4096;
constexpr uint64_t kMaxReleaseArchiveBytes = 64ull * 1024 * 1024;
constexpr const char* kReleaseArchivePrefix = "orv-port-v";

// The longest value of each key; a longer one is stored as empty.
constexpr size_t kMaxVersionText = 31;
constexpr size_t kMaxArchiveName = 95;
constexpr size_t kMaxSizeText = 23;
constexpr size_t kDigestHexDigits = 64;
constexpr size_t kMaxNotesUrl = 255;

struct ReleaseManifest {
  std::string version;      // `version`
  std::string archive;      // `zip`
  std::string size;         // `size`, as written
  std::string digest;       // `sha256`
  std::string notes;        // `notes`
  uint64_t size_bytes = 0;  // the size once validated
};

struct ReleaseVersion {
  uint32_t number[3] = {0, 0, 0};
  std::string suffix;  // after the "-", empty when there is none
  bool has_suffix = false;
};

// Three dot-separated numbers of 1 to 9 digits, optionally "-" and a suffix of digits, lower-case
// letters, "." and "-"; 31 characters at most.
bool ParseVersion(const std::string& text, ReleaseVersion* out);
// Negative, zero or positive as a is older, the same as or newer than b.
int CompareVersions(const ReleaseVersion& a, const ReleaseVersion& b);

// Reads exactly size bytes of text (a larger text must be refused before, by the fetch).
// Lines end in LF or CR LF; "key=value"; unknown keys and lines without "=" are skipped; the
// last of repeated keys wins.
ReleaseManifest ParseReleaseManifest(const char* text, size_t size);

// What a manifest may point at. archive_suffix is this system's ("-win32.zip",
// "-linux-i386.tar.gz"); plain http release notes are allowed only on the loopback address, for
// a manifest given on the command line.
struct ManifestRules {
  const char* archive_suffix;
  bool loopback_http_allowed;
};
// Validates every field and fills size_bytes. False when any field breaks its rule.
bool ValidateManifest(ReleaseManifest* m, const ManifestRules& rules);

}  // namespace orv
