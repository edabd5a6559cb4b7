// Verification of a game by its XBE certificate: is it an XBE, is it the supported game, which
// region and title does it carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

constexpr uint32_t kSupportedTitleId = 0x4B56002A;
constexpr uint32_t kXbeCheckBytes = 4096;  // the check reads no further into the file

struct XbeIdentity {
  bool valid;          // an XBE with a readable certificate
  bool recognised;     // the certificate identifies the supported game
  uint32_t title_id;   // 0 when not valid
  uint32_t region;     // the certificate's game region (bit 0: North America)
  char16_t title[41];  // up to 40 characters, trailing spaces removed, zero-terminated
  uint64_t file_size;  // filled only by the check of a file on disk
};

// Checks the start of an XBE already in memory.
XbeIdentity CheckXbeBytes(const uint8_t* data, size_t length);
// Reads the first 4096 bytes of the file and checks them; an unreadable file is not valid.
XbeIdentity CheckXbeFile(const char* path);

// The title as UTF-8.
std::string XbeTitleText(const XbeIdentity& identity);
// " (NTSC-U)" for North America, " (PAL)" otherwise.
const char* EditionSuffix(uint32_t region);
// The verification line for the game file at path: verified with its edition, not recognised
// with its title, not a valid XBE, or missing.
std::string GameVerificationLine(const char* game_path);

}  // namespace orv
