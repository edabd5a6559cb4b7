// Memory dumps for developers: the game's writable memory to a file, and a few bytes as text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr uint32_t kRamDumpPiece = 65536;    // largest record
constexpr uint32_t kRamDumpStart = 0x10000;  // the walk starts at the game image
constexpr uint32_t kRamDumpLastAddress = 0x83FFFFFF;
constexpr uint32_t kRamDumpLargestRegion = 0x20000000;
constexpr uint32_t kGameImageRangeEnd = 0x1000000;
constexpr uint32_t kByteDumpLimit = 64;

// Writes every committed, writable region of the game image and of private memory up to
// kRamDumpLastAddress as records {address, length, bytes} (little-endian 32-bit words, no header),
// then logs the total. Returns 0, or -1 (without a log line) when the file cannot be created.
int DumpRam(const char* path);

// Up to 64 bytes at address as "%02x " each, "?? " for bytes that cannot be read.
void ByteDump(char* buffer, size_t size, uint32_t address, uint32_t count);

}  // namespace orv
