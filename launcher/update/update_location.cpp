/*
 * Splits a manifest location into scheme, host, port and path, decides which schemes may be
 * fetched, and derives the archive's location from the manifest's. Fetch asks IsLocalLocation
 * first; only a location with "://" goes on to SplitLocation and then SchemeIsAllowed. Nothing is
 * kept between calls.
 */
#include "launcher/update/update_location.h"

#include <cctype>

namespace orv {

bool IsLocalLocation(const std::string& location) {
  return location.find("://") == std::string::npos;
}

bool SplitLocation(const std::string& location, Location* out) {
  size_t mark = location.find("://");
  if (mark == std::string::npos || mark == 0) return false;
  Location l;
  for (size_t i = 0; i < mark; ++i)
    l.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(location[i])));
  size_t host_start = mark + 3;
  size_t path_start = location.find('/', host_start);
  if (path_start == std::string::npos) path_start = location.size();
  std::string authority = location.substr(host_start, path_start - host_start);
  if (authority.find('@') != std::string::npos) return false;
  size_t colon = authority.find(':');
  l.host = authority.substr(0, colon);
  if (l.host.empty() || l.host.size() > kMaxLocationHost) return false;
  // Schemes other than http get 443 as well; SchemeIsAllowed refuses the unknown ones afterwards.
  l.port = l.scheme == "http" ? kHttpPort : kHttpsPort;
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    // At most five digits keep v at 99999 or less, so the sum cannot overflow before the range
    // check.
    if (port.empty() || port.size() > 5) return false;
    int v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return false;
    l.port = v;
  }
  l.path = path_start < location.size() ? location.substr(path_start) : "/";
  if (l.path.size() > kMaxLocationPath) return false;
  *out = l;
  return true;
}

bool SchemeIsAllowed(const Location& location, bool loopback_http_allowed) {
  if (location.scheme == "https") return true;
  return loopback_http_allowed && location.scheme == "http" && location.host == "127.0.0.1";
}

std::string ArchiveLocation(const std::string& manifest_location, const std::string& archive) {
  // For "a/b/orv.txt" the folder is "a/b/"; a bare file name gives an empty folder and so the bare
  // archive name.
  size_t last = manifest_location.find_last_of("/\\");
  std::string folder = last == std::string::npos ? "" : manifest_location.substr(0, last + 1);
  return folder + archive;
}

}  // namespace orv
