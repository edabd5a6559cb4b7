// Where the manifest and the archive come from: splitting a location, which schemes may be
// fetched, and the archive's location beside the manifest.
#pragma once

#include <string>

namespace orv {

constexpr size_t kMaxLocationHost = 255;
constexpr size_t kMaxLocationPath = 2047;
constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 80;

struct Location {
  std::string scheme;  // lower case
  std::string host;
  int port = 0;
  std::string path;  // from the first "/" on ("/" when there is none)
};

// A location without "://" is a local file.
bool IsLocalLocation(const std::string& location);
// Splits "scheme://host[:port][/path]". False for an empty host, a bad port, a user part, or a
// host or path over their limits.
bool SplitLocation(const std::string& location, Location* out);
// https always; plain http only to 127.0.0.1, and only for a manifest given on the command line.
bool SchemeIsAllowed(const Location& location, bool loopback_http_allowed);
// The archive's location: the manifest's up to and including its last "/" or "\", then the name.
std::string ArchiveLocation(const std::string& manifest_location, const std::string& archive);

}  // namespace orv
