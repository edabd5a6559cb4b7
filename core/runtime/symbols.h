// Function names for the game's addresses, read from a comma-separated export (Ghidra CSV).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

struct XbeImage;

constexpr int kMaxSymbols = 8192;
constexpr size_t kSymbolNameCapacity = 64;  // 63 characters and the terminator
constexpr uint32_t kSymbolReach = 0x4000;   // farther than this from a symbol: no name
// Reading stops here: a full export of a game is a few MB, and the table keeps 8192 rows anyway.
constexpr size_t kSymbolFileMaxBytes = 32u << 20;

// Loads the symbol file into the process-wide table. Returns 0, or -1 when it cannot be read or is
// not a regular file (a FIFO or a device would never end).
int LoadSymbols(const char* path);

// " <name+0xOFF>" for the nearest symbol at or below address within reach, else "".
void SymbolSuffix(uint32_t address, char* buffer, size_t size);
// The name of that symbol alone, or null.
const char* SymbolName(uint32_t address);

int SymbolCount();

// The game's library sections in its reference build: known library code is found in the loaded
// image by relocating its reference address into the section of the same name and size.
struct ReferenceSection {
  const char* name;
  uint32_t start;
  uint32_t size;
};
constexpr int kReferenceSectionCount = 9;
extern const ReferenceSection kReferenceSections[kReferenceSectionCount];

// Index of the reference section containing address, or -1; and its name ("" for -1).
int ReferenceSectionOf(uint32_t address);
const char* ReferenceSectionName(int index);

// The loaded image's address for an address of the reference build: its section of the same
// name must have the reference size. False when there is no such section.
bool RelocateReferenceAddress(const XbeImage& image, uint32_t address, uint32_t* relocated);

}  // namespace orv
