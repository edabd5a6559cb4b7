/*
 * Turns the key=value text of a release manifest into fields, checks them, and parses and orders
 * version numbers. ParseReleaseManifest never reports failure: a missing or overlong value is
 * simply left empty. ValidateManifest must therefore run before the fields are used, because it is
 * the step that refuses empty or malformed ones. Both it and ParseVersion return false on bad
 * input and write their result only on success.
 */
#include "launcher/update/release_manifest.h"

#include <cstring>

namespace orv {

namespace {

constexpr size_t kMaxVersionDigits = 9;  // every component fits 32 bits

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLowerHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f');
}
// Digits, lower-case letters, "." and "-": the characters of version suffixes and archive names.
bool IsNameCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}
bool AllNameCharacters(const std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (!IsNameCharacter(text[i])) return false;
  return true;
}
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}
bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  // The length test comes first because text.size() - n would wrap round for a text shorter than
  // the suffix.
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool ArchiveNameIsValid(const std::string& name, const char* suffix) {
  size_t prefix_length = std::strlen(kReleaseArchivePrefix);
  size_t suffix_length = std::strlen(suffix);
  // Tested against both lengths together, so that the prefix and suffix can't overlap in a short
  // name.
  if (name.size() < prefix_length + suffix_length) return false;
  if (!StartsWith(name, kReleaseArchivePrefix) || !EndsWith(name, suffix)) return false;
  return AllNameCharacters(name, prefix_length, name.size() - suffix_length);
}

bool SizeIsValid(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so a long number is refused as soon as it goes over the limit.
    if (v > kMaxReleaseArchiveBytes) return false;
  }
  if (v == 0) return false;
  *bytes = v;
  return true;
}

bool DigestIsValid(const std::string& text) {
  if (text.size() != kDigestHexDigits) return false;
  for (char c : text)
    if (!IsLowerHex(c)) return false;
  return true;
}

// Printable characters that need no quoting anywhere the address is handed on.
bool IsPlainUrlCharacter(char c) {
  // Bytes above 0x7F fail whichever way char is signed: as negative numbers they are below 0x20,
  // as positive ones above 0x7F. Zero is refused here as well, which matters because strchr would
  // find it as the terminator.
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

bool NotesUrlIsValid(const std::string& url, bool loopback_http_allowed) {
  for (char c : url)
    if (!IsPlainUrlCharacter(c)) return false;
  const char* kHttps = "https://";
  if (StartsWith(url, kHttps)) return url.size() > std::strlen(kHttps);
  const char* kLoopback = "http://127.0.0.1";
  if (!loopback_http_allowed || !StartsWith(url, kLoopback)) return false;
  size_t n = std::strlen(kLoopback);
  // The prefix must be followed by the end, a port or a path; otherwise a longer host name that
  // merely begins with these digits would pass.
  return url.size() == n || url[n] == ':' || url[n] == '/';
}

}  // namespace

bool ParseVersion(const std::string& text, ReleaseVersion* out) {
  if (text.empty() || text.size() > kMaxVersionText || !IsDigit(text[0])) return false;
  size_t dash = text.find('-');
  size_t end = dash == std::string::npos ? text.size() : dash;
  ReleaseVersion v;
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t digits = 0;
    uint32_t n = 0;
    while (at < end && IsDigit(text[at])) {
      // Nine digits give at most 999999999, below the 32-bit limit of 4294967295, so n can't
      // overflow.
      if (++digits > kMaxVersionDigits) return false;
      n = n * 10 + static_cast<uint32_t>(text[at++] - '0');
    }
    if (digits == 0) return false;
    v.number[i] = n;
    if (i < 2) {
      if (at >= end || text[at] != '.') return false;
      ++at;
    }
  }
  if (at != end) return false;
  if (dash != std::string::npos) {
    // A dash needs something after it, so "1.2.3-" is refused.
    if (dash + 1 == text.size() || !AllNameCharacters(text, dash + 1, text.size())) return false;
    v.has_suffix = true;
    v.suffix = text.substr(dash + 1);
  }
  *out = v;
  return true;
}

int CompareVersions(const ReleaseVersion& a, const ReleaseVersion& b) {
  for (int i = 0; i < 3; ++i)
    if (a.number[i] != b.number[i]) return a.number[i] < b.number[i] ? -1 : 1;
  if (a.has_suffix != b.has_suffix) return a.has_suffix ? -1 : 1;  // a release beats its rc
  if (!a.has_suffix) return 0;
  // Suffixes are compared as text, character by character: 1.2.0-rc1 comes before 1.2.0-rc2, and
  // both before 1.2.0.
  int c = a.suffix.compare(b.suffix);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

ReleaseManifest ParseReleaseManifest(const char* text, size_t size) {
  ReleaseManifest m;
  const struct {
    const char* key;
    std::string ReleaseManifest::*field;
    size_t limit;
  } keys[] = {
      {"version", &ReleaseManifest::version, kMaxVersionText},
      {"zip", &ReleaseManifest::archive, kMaxArchiveName},
      {"size", &ReleaseManifest::size, kMaxSizeText},
      {"sha256", &ReleaseManifest::digest, kDigestHexDigits},
      {"notes", &ReleaseManifest::notes, kMaxNotesUrl},
  };
  size_t at = 0;
  while (at < size) {
    const char* line = text + at;
    // Searches are bounded by size, so text needs no terminating zero.
    const void* lf = std::memchr(line, '\n', size - at);
    size_t length = lf ? static_cast<size_t>(static_cast<const char*>(lf) - line) : size - at;
    // Moves past the whole line before the carriage return is cut from length, so the next line
    // starts in the right place.
    at += length + (lf ? 1 : 0);
    if (length && line[length - 1] == '\r') --length;
    // Splits at the first "=", so a value such as an address may contain more of them.
    const void* eq = std::memchr(line, '=', length);
    if (!eq) continue;
    size_t key_length = static_cast<size_t>(static_cast<const char*>(eq) - line);
    std::string key(line, key_length);
    std::string value(line + key_length + 1, length - key_length - 1);
    for (const auto& k : keys) {
      if (key != k.key) continue;
      // A repeated key replaces the earlier value. One over its limit becomes empty rather than
      // being cut short, so validation fails instead of working on half a value.
      m.*k.field = value.size() > k.limit ? std::string() : value;
    }
  }
  return m;
}

bool ValidateManifest(ReleaseManifest* m, const ManifestRules& rules) {
  ReleaseVersion version;
  uint64_t bytes = 0;
  if (!ParseVersion(m->version, &version)) return false;
  if (!ArchiveNameIsValid(m->archive, rules.archive_suffix)) return false;
  if (!SizeIsValid(m->size, &bytes)) return false;
  if (!DigestIsValid(m->digest)) return false;
  if (!NotesUrlIsValid(m->notes, rules.loopback_http_allowed)) return false;
  // Set only after all five checks pass, so a refused manifest keeps its previous size_bytes.
  m->size_bytes = bytes;
  return true;
}

}  // namespace orv
