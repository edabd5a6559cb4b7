// Verification of a game by its XBE certificate.
#include "launcher/import/xbe_identity.h"

#include <cstring>

#include "core/image/xbe.h"
#include "platform/storage.h"

namespace orv {

namespace {

constexpr size_t kXbeCheckMinimum = kXbeCertificateOffset + 4;              // 284 bytes
constexpr uint32_t kCertificateCheckedSize = kCertGameRegionOffset + 4;     // 164 bytes
constexpr uint32_t kCertificateOffsetLimit = 0u - kCertificateCheckedSize;  // 0xFFFFFF5C
constexpr uint32_t kNorthAmericaRegion = 1u << 0;

uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

bool ContainsIgnoringCase(const char16_t* text, const char* word) {
  size_t word_length = std::strlen(word);
  for (const char16_t* start = text; *start; ++start) {
    size_t i = 0;
    while (i < word_length && start[i] && Upper(start[i]) == static_cast<char16_t>(word[i])) ++i;
    if (i == word_length) return true;
  }
  return false;
}

}  // namespace

XbeIdentity CheckXbeBytes(const uint8_t* data, size_t length) {
  XbeIdentity identity{};
  if (length < kXbeCheckMinimum || Read32(data) != kXbeMagic) return identity;
  uint32_t base = Read32(data + kXbeBaseOffset);
  uint32_t certificate = Read32(data + kXbeCertificateOffset);
  if (certificate < base) return identity;
  uint32_t offset = certificate - base;
  if (offset >= kCertificateOffsetLimit || offset + kCertificateCheckedSize > length) {
    return identity;
  }
  const uint8_t* cert = data + offset;
  size_t count = 0;
  while (count < kCertTitleNameChars) {
    const uint8_t* p = cert + kCertTitleNameOffset + count * 2;
    char16_t c = static_cast<char16_t>(p[0] | p[1] << 8);
    if (c == 0) break;
    identity.title[count++] = c;
  }
  while (count > 0 && identity.title[count - 1] == u' ') --count;
  identity.title[count] = 0;
  identity.region = Read32(cert + kCertGameRegionOffset);
  identity.title_id = Read32(cert + kCertTitleIdOffset);
  identity.valid = true;
  identity.recognised =
      identity.title_id == kSupportedTitleId || (ContainsIgnoringCase(identity.title, "DUMARO") &&
                                                 ContainsIgnoringCase(identity.title, "OSTREL"));
  return identity;
}

XbeIdentity CheckXbeFile(const char* path) {
  XbeIdentity identity{};
  plat::StorageFile* file = plat::OpenFileForReading(path);
  if (!file) return identity;
  uint64_t size = 0;
  uint8_t head[kXbeCheckBytes];
  uint32_t have = 0;
  bool read = plat::StorageFileSize(file, &size);
  while (read && have < kXbeCheckBytes) {
    uint32_t got = 0;
    read = plat::ReadFileAt(file, have, head + have, kXbeCheckBytes - have, &got);
    if (got == 0) break;
    have += got;
  }
  plat::CloseStorageFile(file);
  if (!read) return identity;
  identity = CheckXbeBytes(head, have);
  identity.file_size = size;
  return identity;
}

std::string XbeTitleText(const XbeIdentity& identity) {
  std::string out;
  for (const char16_t* p = identity.title; *p; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);  // a surrogate pair
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // half of a pair
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

const char* EditionSuffix(uint32_t region) {
  return (region & kNorthAmericaRegion) ? " (NTSC-U)" : " (PAL)";
}

std::string GameVerificationLine(const char* game_path) {
  plat::EntryKind kind = plat::KindOfEntry(game_path);
  if (kind == plat::EntryKind::Missing) return "The game file is missing";
  XbeIdentity identity = CheckXbeFile(game_path);
  if (!identity.valid) return "default.xbe is not a valid Xbox executable";
  if (identity.recognised) {
    return std::string("Verified: this is Kirrel Dumaro Ostrel") + EditionSuffix(identity.region);
  }
  return "Not recognised as Kirrel Dumaro Ostrel (" + XbeTitleText(identity) + ")";
}

}  // namespace orv
