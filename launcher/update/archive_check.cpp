/*
 * Decides from tar's two listings whether an archive is accepted. Each listing is cut into lines,
 * then the long one is judged by entry type and the short one by name. A single bad line refuses
 * the whole archive.
 */
#include "launcher/update/archive_check.h"

#include <vector>

namespace orv {

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // A final newline adds no extra line, but a blank line in the middle is kept as an empty string,
  // which both checks refuse.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

bool MemberNameIsSafe(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t at = 0;
  // Using <= also visits the empty part after a trailing slash, as in "a/", which is how a folder
  // may be listed; empty parts are accepted.
  while (at <= name.size()) {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(at, end - at);
    if (part == ".." || part.find(':') != std::string::npos) return false;
    at = end + 1;
  }
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

bool ArchiveListingIsSafe(const std::string& verbose, const std::string& names) {
  std::vector<std::string> long_lines = Lines(verbose), short_lines = Lines(names);
  // An empty listing is refused too, so no output from tar never counts as a pass.
  if (long_lines.empty() || long_lines.size() != short_lines.size()) return false;
  for (const std::string& line : long_lines)
    if (line.empty() || (line[0] != '-' && line[0] != 'd')) return false;
  for (const std::string& name : short_lines)
    if (!MemberNameIsSafe(name)) return false;
  return true;
}

}  // namespace orv
