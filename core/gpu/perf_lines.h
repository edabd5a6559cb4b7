// The GPU model's periodic performance lines: every 300th FLIP_STALL, what a frame cost over the
// last interval (the pusher, draws, clears, present, pacing, logging, kernel calls, MMIO, kicks,
// words), what the game's threads did, and in OpenGL mode the renderer's own line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr uint32_t kPerfLineEvery = 300;  // FLIP_STALLs
constexpr size_t kPerfLineCapacity = 480;

// Called by every FLIP_STALL (n = FLIP_STALLs so far): at each 300th, the first call only starts
// the interval and each later one logs the interval's lines and starts the next.
void PerfLineChance(uint32_t n);
// The last "perf:" line's text ("" before the first): the summary's last measurement.
const char* LastPerfLine();

// Tests: no interval started, no last line.
void ResetPerfLinesForTesting();

}  // namespace orv
