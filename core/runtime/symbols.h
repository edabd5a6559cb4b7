// Function names for the game's addresses, read from a comma-separated export (Ghidra CSV).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr int kMaxSymbols = 8192;
constexpr size_t kSymbolNameCapacity = 64;  // 63 characters and the terminator
constexpr uint32_t kSymbolReach = 0x4000;   // farther than this from a symbol: no name

// Loads the symbol file into the process-wide table. Returns 0, or -1 when it cannot be read.
int LoadSymbols(const char* path);

// " <name+0xOFF>" for the nearest symbol at or below address within reach, else "".
void SymbolSuffix(uint32_t address, char* buffer, size_t size);

int SymbolCount();

}  // namespace orv
