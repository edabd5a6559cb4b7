// What the console says about itself: the region it was sold in (from the game's certificate),
// the user's widescreen choice, the EEPROM settings and the kernel's exported variables.
#pragma once

#include <cstdint>

namespace orv {

// Set once at start from the XBE certificate: true for a North American console, else PAL.
void SetConsoleRegion(bool ntsc);
bool ConsoleIsNtsc();

// Fills the storage of the kernel's data exports with the console's values. Called once after
// the export table is built, before the image is mapped.
void SetKernelVariables();

// The AV pack's video flags for the region, with the widescreen bit when chosen.
uint32_t VideoStandardFlags();

}  // namespace orv
