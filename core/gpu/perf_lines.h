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

// The interval's figures, per frame unless named otherwise (all times in milliseconds).
struct PerfFigures {
  uint32_t first_frame, last_frame;
  double fps, ms_per_frame;
  double pusher, draw, clear, present, pacing, log;
  double kernel_calls, mmio, kicks, primitives, words, bulk_words;
  double pb_run, kick_body, lock, pgl_call;
  double worst_frame, worst_frame_draws;
  uint32_t frames_over_25ms;
  double worst_vblank_gap;
  long vblank_gaps_over_20ms;
};
// The "perf:" line of a set of figures.
void FormatPerfLine(const PerfFigures& f, char* text, size_t size);

void ResetPerfLinesForTesting();

}  // namespace orv
