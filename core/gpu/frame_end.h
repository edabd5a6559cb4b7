// The end of a frame (FLIP_STALL): RAM snapshots, the picture handed to the presenter or the
// renderer's flip, screenshots, frame statistics; the pacer that holds the game at the rate of
// the vertical blank; the GPU model's side of each vblank: the watchdog report when frames stop,
// the vblank gap statistics and the stall rescue of a Direct3D sleeping while the GPU is idle.
#pragma once

#include <cstdint>

#include "platform/wait.h"

namespace orv {

constexpr uint32_t kWatchdogVblanks = 180;     // 3 s without a FLIP_STALL
constexpr uint32_t kStallRescueVblanks = 6;    // the same idle wait seen this long
constexpr uint32_t kStallRescueLogLines = 20;  // of each kind
constexpr uint32_t kDeviceWatchdogBytes = 7640;
constexpr uint32_t kDeviceBlockOnTimeTarget = 0x1A00;
constexpr uint32_t kPresentWidth = 720;
constexpr uint32_t kF10Key = 0x79;
constexpr uint32_t kDebugPathCapacity = 260;

// From the graphics engine, inside the kick, under the pusher lock.
void FlipStall();
// After a guest MMIO store (software mode) or a kick on the render thread (OpenGL mode): runs the
// pacer when a frame end asked for it.
void PacerChance();
// From the register model's vblank tick, on the kernel's timer thread.
void VblankHook(uint32_t vblank_count);

uint32_t FrameNumber();  // frames completed
uint32_t FlipStallCount();
bool FirstFrameComplete();

// The OpenGL renderer's flip: presents the frame and, given a path, writes it there as a PNG;
// returns 0 when a picture was written. Set once when the renderer starts: the frame end then
// flips instead of handing the rasteriser's picture to the presenter.
using RendererFlip = int (*)(const char* screenshot_path);
void SetRendererFlip(RendererFlip flip);

// The pacer itself (skipped with --no-pacing), for the pacing-pending flag's consumers and tests.
void RunPacer();

// Counters and times for the summaries and the perf line (performance-counter ticks).
struct FrameStatistics {
  uint64_t worst_frame, worst_frame_draws;  // the longest frame and its draw-and-clear time
  uint32_t frames_over_25ms;
  uint64_t worst_vblank_gap;
  uint32_t vblank_gaps_over_20ms;
  uint64_t present, pacing;  // time spent presenting and pacing
};
FrameStatistics FrameStats();
// Returns the interval's statistics and starts a new interval.
FrameStatistics TakeFrameStats();

struct StallRescueCounters {
  uint32_t kicks, waits_woken;
};
StallRescueCounters StallRescueCounts();

// Whether FLIP_STALL n takes a RAM snapshot: F10 pressed since the previous FLIP_STALL (f10_was
// holds the key's state then, and is updated), or n in the --dump-ram list.
bool RamSnapshotDue(const char* list, uint32_t n, bool f10_now, bool* f10_was);
// Parses a --dump-ram list ("2400,3000", "0x10"): whether frame is one of its numbers.
bool InDumpList(const char* list, uint32_t frame);
// "<log path without extension>-ram-%06u.bin" into out; false when it does not fit.
bool RamSnapshotPath(const char* log_path, uint32_t frame, char* out, uint32_t size);

// Shows the rasteriser's presentable surface through present (the presenter's PresentPicture):
// 32-bit surfaces as they lie in guest memory, 16- and 8-bit ones converted. False, with a log
// line the first time, for formats without a picture; false for a surface whose rows do not fit
// its pitch or whose bytes do not all translate.
using PictureSink = int (*)(const void* pixels, int width, int height, int pitch, int kind);
struct PresentableSurface;
bool PresentSurface(const PresentableSurface& surface, PictureSink present);

// Converts a row of pixels of a surface colour format (bits 0..3 of SET_SURFACE_FORMAT) to
// 32-bit BGRA with opaque alpha; false for formats the presenter cannot show.
bool ConvertSurfaceRow(uint32_t format, const uint8_t* source, uint32_t width, uint32_t* out);
// Bytes per pixel of a surface colour format (0 for formats with no picture).
uint32_t SurfaceBytesPerPixel(uint32_t format);

// Between the frame end's files: the pacer's (pacer.cpp) vblank event and pacing time, the
// watchdog report and the stall rescue check (watchdog.cpp) that the vblank hook runs.
plat::WaitObject* VblankEvent();
uint64_t PacingTicks();
uint64_t TakePacingTicks();
void WriteWatchdogReport(uint32_t vblank_count);
void StallRescueCheck(uint32_t vblank_count);
void ResetPacerForTesting();
void ResetStallRescueForTesting();

// Tests: a fresh state (counters, pacer, watchdog, stall rescue).
void ResetFrameEndForTesting();

}  // namespace orv
