/*
 * Does the work due at the end of a frame and at each vertical blank. FlipStall takes snapshots,
 * presents the picture through the renderer's flip or PresentSurface, times the frame and then
 * raises the frame number. It does not wait for pacing itself: EndFrame sets g_pacing_pending, and
 * PacerChance or the next EndFrame takes the flag with an exchange, so one request gives one wait.
 * VblankHook runs on the timer thread with its own state in g_vblank, and watches the flip count
 * to notice a game that has stopped finishing frames.
 */
#include "core/gpu/frame_end.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/gpu/debug_pictures.h"
#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/perf_lines.h"
#include "core/gpu/pgraph_log.h"
#include "core/gpu/pusher.h"
#include "core/gpu/rasteriser.h"
#include "core/kernel/guest_address.h"
#include "core/present/presenter.h"
#include "core/runtime/dumps.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr int kPictureKindOpaque32 = 2;  // 32-bit pixels, alpha forced to opaque
constexpr uint32_t kVblankLogFirst = 3;
// Software mode pictures the surface at the first frames and then every hundredth.
constexpr uint32_t kFramePicturesFirst = 10;
// With the first ten, the pictured frame ends are 1 to 10, then 100, 200 and so on.
constexpr uint32_t kFramePicturesEvery = 100;
constexpr uint32_t kVblankLogEvery = 60;
constexpr uint32_t kConvertedRowsLimit = 4096;  // rows of a converted (non 32-bit) picture
constexpr uint32_t kFormatCount = 16;

// Colour formats of SET_SURFACE_FORMAT bits 0..3.
constexpr uint32_t kFormatX1R5G5B5 = 1, kFormatR5G6B5 = 3;  // 2: X1R5G5B5 too
constexpr uint32_t kFormatX8R8G8B8Z = 4, kFormatA8R8G8B8 = 8, kFormatB8 = 9;

// Written by the frame end under the pusher lock; the counts are atomics because the vblank hook
// and register reads look at them from other threads.
struct FrameEnd {
  // Raised at the start of FlipStall, while frame rises at its end; in between, the two differ by
  // one.
  std::atomic<uint32_t> flip_stalls{0};
  std::atomic<uint32_t> frame{0};
  std::atomic<bool> first_frame_complete{false};
  bool f10_down = false;
  uint64_t previous_flip = 0;  // 0: no FLIP_STALL yet
  uint64_t draws_at_previous = 0;
  // The longest time between two flips, with the drawing time of that same frame rather than the
  // largest drawing time seen.
  uint64_t worst_frame = 0, worst_frame_draws = 0;
  uint32_t frames_over_25ms = 0;
  std::atomic<uint64_t> present{0};
  // One flag per format, so each refused format is logged once and not at every frame.
  bool refused_format[kFormatCount] = {};
  bool refused_size = false;
  std::vector<uint32_t> converted;  // the picture of a surface that is not 32-bit
};

// The vblank hook's own (timer thread); the gap statistics are atomics because the perf line
// resets them from the thread that ends frames.
struct VblankSide {
  uint64_t previous_hook = 0;
  std::atomic<uint64_t> worst_gap{0};
  std::atomic<uint32_t> gaps_over_20ms{0};
  bool watch_armed = false;
  // The flip count last seen and the vblank at which it last changed.
  uint32_t watched_flip_stalls = 0, watched_vblank = 0;
  bool reported = false;
};

FrameEnd g_frame;
VblankSide g_vblank;
// Null means software mode's path: the presenter's window shows the surface instead.
RendererFlip g_flip = nullptr;
std::atomic<bool> g_pacing_pending{false};

// An atomic maximum. A failed exchange reloads current, so the loop also ends when another thread
// has stored something at least as large.
void RaiseToAtLeast(std::atomic<uint64_t>& value, uint64_t candidate) {
  uint64_t current = value.load();
  while (candidate > current && !value.compare_exchange_weak(current, candidate)) {
  }
}

void TakeRamSnapshot(uint32_t n) {
  if (!RamSnapshotDue(g_options.dump_ram.c_str(), n, PresenterKeyDown(kF10Key), &g_frame.f10_down))
    return;
  char path[kDebugPathCapacity];
  if (RamSnapshotPath(g_options.log_path, n, path, sizeof path)) DumpRam(path);
}

// "<log base>-shot-%05u.png" when --debug-shots asks for frame n; false otherwise.
bool DebugShotPath(uint32_t n, char* path, size_t size) {
  // The test for 0 must come first, as it guards the remainder. A setting of 60 picks frames 60,
  // 120, 180 and so on.
  if (g_options.debug_shots == 0 || n % g_options.debug_shots != 0) return false;
  const char* base = PgraphLogBase();
  if (base[0] == '\0') return false;
  int written = std::snprintf(path, size, "%s-shot-%05u.png", base, n);
  // A name that was cut short counts as no shot, so no file is written under a wrong name.
  return written >= 0 && static_cast<size_t>(written) < size;
}

void SaveDebugShot(uint32_t n) {
  char path[kDebugPathCapacity];
  if (!DebugShotPath(n, path, sizeof path)) return;
  char result[kDebugPathCapacity];
  if (SavePicture(path, result, sizeof result) == 0)
    LogLine("%sgfx: capture of frame %u -> %s (%.1f fps)", kDetailPrefix, n, path,
            PresenterFrameRate());
}

// OpenGL mode: the renderer presents, with a debug shot or the user's pending screenshot.
void Flip(uint32_t n) {
  char path[kDebugPathCapacity];
  const bool debug_shot = DebugShotPath(n, path, sizeof path);
  // The request is not taken when a debug shot is due, so the user's screenshot stays pending for
  // a later frame instead of being lost.
  const bool user_shot = !debug_shot && TakeScreenshotRequest(path, sizeof path);
  if (!debug_shot && !user_shot) {
    g_flip(nullptr);
    return;
  }
  const int result = g_flip(path);
  // A failed debug shot stays silent; a failure is logged when the user asked for the picture.
  if (result != 0 && user_shot)
    LogLine("%sgfx: could not save the screenshot %s", kDetailPrefix, path);
  else if (result == 0)
    LogLine("%sgfx: capture of frame %u -> %s (%.1f fps, GL)", kDetailPrefix, n, path,
            PresenterFrameRate());
}

void EndFrame(uint32_t n) {
  if (g_pacing_pending.exchange(false)) RunPacer();  // the previous frame's wait, not yet taken
  // Read after the pacer's wait, so the present time does not include pacing.
  const uint64_t present_start = plat::PerfCounter();
  // OpenGL mode presents through the renderer's flip; software mode shows the rasteriser's
  // picture in the presenter's window.
  if (g_flip != nullptr) {
    Flip(n);
  } else if (PresenterRunning()) {
    PresentableSurface surface = {};
    if (LastPresentableSurface(&surface)) PresentSurface(surface, PresentPicture);
    SaveDebugShot(n);
  }
  // Includes the time spent saving a shot, since the shots are taken inside the measured span.
  g_frame.present += plat::PerfCounter() - present_start;
  // The wait is left for later, so the guest can go on until PacerChance or the next frame end
  // takes it.
  g_pacing_pending.store(true);
}

void TimeFrame() {
  const uint64_t now = plat::PerfCounter();
  // A running total of ticks; the drawing time of one frame is the difference between two flips.
  const uint64_t draws = DrawAndClearTicks();
  // The first flip has no predecessor, so it sets the starting point and measures nothing.
  if (g_frame.previous_flip != 0) {
    const uint64_t frame_time = now - g_frame.previous_flip;
    if (frame_time > g_frame.worst_frame) {
      g_frame.worst_frame = frame_time;
      g_frame.worst_frame_draws = draws - g_frame.draws_at_previous;
    }
    // A fortieth of a second is 25 ms.
    if (frame_time > plat::PerfFrequency() / 40) ++g_frame.frames_over_25ms;
  }
  g_frame.previous_flip = now;
  g_frame.draws_at_previous = draws;
}

// Reports once when the flip count has stood still for kWatchdogVblanks vblanks. Any change of the
// count starts the wait again and allows a new report.
void Watchdog(uint32_t v) {
  VblankSide& w = g_vblank;
  const uint32_t flip_stalls = g_frame.flip_stalls.load();
  if (!w.watch_armed || flip_stalls != w.watched_flip_stalls) {
    w.watch_armed = true;
    w.watched_flip_stalls = flip_stalls;
    w.watched_vblank = v;
    w.reported = false;
    return;
  }
  // A count of 0 means no frame has ended yet, so a long start-up is not reported. The unsigned
  // subtraction stays right when the vblank number wraps.
  if (w.reported || flip_stalls == 0 || v - w.watched_vblank < kWatchdogVblanks) return;
  w.reported = true;
  WriteWatchdogReport(v);
}

void MeasureVblankGap() {
  const uint64_t now = plat::PerfCounter();
  if (g_vblank.previous_hook != 0) {
    const uint64_t gap = now - g_vblank.previous_hook;
    RaiseToAtLeast(g_vblank.worst_gap, gap);
    // A fiftieth of a second is 20 ms.
    if (gap > plat::PerfFrequency() / 50) g_vblank.gaps_over_20ms.fetch_add(1);
  }
  g_vblank.previous_hook = now;
}

}  // namespace

void FlipStall() {
  // n counts from 1 and the frame number from 0, so the first call has n = 1 and ends frame 0.
  const uint32_t n = g_frame.flip_stalls.fetch_add(1) + 1;
  FlushPendingLine();
  TakeRamSnapshot(n);
  EndFrame(n);
  TimeFrame();
  // Comes after TimeFrame, so a perf line written here already covers the frame that just ended.
  PerfLineChance(n);
  const uint32_t frame = g_frame.frame.load();
  if (SoftwareMode() && (n <= kFramePicturesFirst || n % kFramePicturesEvery == 0)) {
    char label[48];
    std::snprintf(label, sizeof label, "FLIP_STALL of frame %u", frame);
    WriteFramePicture(label);
  }
  if (InTraceWindow(frame))
    PgraphPrint("==== end of frame %u (FLIP_STALL): %u BEGIN_END, %u DRAW_ARRAYS, %u clears\n",
                frame, BeginEndCount(), DrawArraysCount(), ClearCount());
  g_frame.first_frame_complete.store(true);
  g_frame.frame.store(frame + 1);
}

void PacerChance() {
  // A plain load first: every guest MMIO store comes through here.
  if (!g_pacing_pending.load(std::memory_order_relaxed)) return;
  // The exchange decides who waits: of several threads that saw the flag, one gets true and runs
  // the pacer.
  if (g_pacing_pending.exchange(false)) RunPacer();
}

void VblankHook(uint32_t v) {
  StallRescueCheck(v);
  Watchdog(v);
  MeasureVblankGap();
  // Set before the returns below, which concern logging alone, so waiting threads are woken at
  // every vblank.
  plat::SetWaitEvent(VblankEvent());
  // Vblanks 1 to 3 are logged, then 60, 120 and so on.
  if (v > kVblankLogFirst && v % kVblankLogEvery != 0) return;
  if (!PusherLock().TryEnter()) return;  // a kick is running: the timer thread never waits
  PgraphPrint("~~ vblank %u (frame %u)\n", v, g_frame.frame.load());
  FlushPgraphLogFile();  // the run ends without closing the file
  PusherLock().Leave();
}

uint32_t FrameNumber() {
  return g_frame.frame.load(std::memory_order_relaxed);
}

uint32_t FlipStallCount() {
  return g_frame.flip_stalls.load(std::memory_order_relaxed);
}

bool FirstFrameComplete() {
  return g_frame.first_frame_complete.load(std::memory_order_relaxed);
}

// Reads the figures and leaves them running; TakeFrameStats is the variant that starts a new
// measuring period.
FrameStatistics FrameStats() {
  return FrameStatistics{g_frame.worst_frame,
                         g_frame.worst_frame_draws,
                         g_frame.frames_over_25ms,
                         g_vblank.worst_gap.load(),
                         g_vblank.gaps_over_20ms.load(),
                         g_frame.present.load(),
                         PacingTicks()};
}

FrameStatistics TakeFrameStats() {
  // The copy must come before the resets, or the caller would get zeros.
  FrameStatistics stats = FrameStats();
  g_frame.worst_frame = g_frame.worst_frame_draws = 0;
  g_frame.frames_over_25ms = 0;
  g_vblank.worst_gap.store(0);
  g_vblank.gaps_over_20ms.store(0);
  g_frame.present.store(0);
  TakePacingTicks();
  return stats;
}

// Shows kPresentWidth pixels of each row, whatever width the surface states. Returns false when
// the format, size or memory cannot be used, or when the sink reports failure.
bool PresentSurface(const PresentableSurface& s, PictureSink present) {
  // The mask keeps the format below 16, so it can index refused_format.
  uint32_t format = s.format & (kFormatCount - 1);
  uint32_t bytes = SurfaceBytesPerPixel(format);
  if (bytes == 0) {
    if (!g_frame.refused_format[format])
      LogLine(
          "gfx: the presentable surface has colour format %u, which cannot be shown; its "
          "frames are not presented",
          format);
    g_frame.refused_format[format] = true;
    return false;
  }
  uint64_t length = uint64_t{s.height} * s.pitch;
  const uint8_t* pixels = nullptr;
  // A pitch too small for a full row would make the last row run past the translated length, and a
  // length beyond 32 bits would be cut by the cast.
  if (s.height != 0 && s.pitch >= kPresentWidth * bytes && length <= 0xFFFFFFFFull)
    pixels = TranslateGpuAddress(s.address, static_cast<uint32_t>(length));
  if (pixels == nullptr) return false;
  // 32-bit pixels go to the sink straight from game memory with the surface's own pitch, without a
  // copy.
  if (bytes == 4)
    return present(pixels, kPresentWidth, static_cast<int>(s.height), static_cast<int>(s.pitch),
                   kPictureKindOpaque32) == 0;
  // Bounds the conversion buffer, whose size follows a height set by the game.
  if (s.height > kConvertedRowsLimit) {
    if (!g_frame.refused_size)
      LogLine(
          "gfx: the presentable surface of colour format %u has %u rows, more than %u; its "
          "frames are not presented",
          format, s.height, kConvertedRowsLimit);
    g_frame.refused_size = true;
    return false;
  }
  // The buffer is kept between frames, so a surface of constant size allocates once. Its rows are
  // packed, hence the pitch of kPresentWidth * 4 below.
  g_frame.converted.resize(size_t{kPresentWidth} * s.height);
  for (uint32_t y = 0; y < s.height; ++y)
    ConvertSurfaceRow(format, pixels + size_t{y} * s.pitch, kPresentWidth,
                      &g_frame.converted[size_t{y} * kPresentWidth]);
  return present(g_frame.converted.data(), kPresentWidth, static_cast<int>(s.height),
                 static_cast<int>(kPresentWidth * 4), kPictureKindOpaque32) == 0;
}

void SetRendererFlip(RendererFlip flip) {
  g_flip = flip;
}

bool RamSnapshotDue(const char* list, uint32_t n, bool f10_now, bool* f10_was) {
  // Reacts to the press and not to the held key: held over three frames, F10 gives one snapshot.
  // The old state must be updated on each call for this to work.
  const bool pressed = f10_now && !*f10_was;
  *f10_was = f10_now;
  return pressed || InDumpList(list, n);
}

// Reads a comma-separated list such as "10,250,900" and stops at the first number equal to frame.
// A null list matches nothing.
bool InDumpList(const char* list, uint32_t frame) {
  if (list == nullptr) return false;
  for (const char* p = list; *p != '\0';) {
    const char* comma = std::strchr(p, ',');
    size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    char number[32];
    // Empty items are skipped, and so are items too long for the buffer with its terminator.
    if (length > 0 && length < sizeof number) {
      std::memcpy(number, p, length);
      number[length] = '\0';
      if (ParseOptionNumber(number) == frame) return true;
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return false;
}

bool RamSnapshotPath(const char* log_path, uint32_t frame, char* out, uint32_t size) {
  std::string base = log_path;
  size_t dot = base.find_last_of('.');
  // "logs/orv.log" loses its extension and gives "logs/orv-ram-000012.bin" for frame 12, while
  // "logs.d/orv" keeps its dot because a slash follows it.
  if (dot != std::string::npos && base.find_first_of("/\\", dot) == std::string::npos)
    base.resize(dot);  // an extension, not a dot in a folder's name
  int written = std::snprintf(out, size, "%s-ram-%06u.bin", base.c_str(), frame);
  return written >= 0 && static_cast<uint32_t>(written) < size;
}

// Callers use 0 as the sign that a format cannot be shown, so a new format must be added here and
// in ConvertSurfaceRow.
uint32_t SurfaceBytesPerPixel(uint32_t format) {
  if (format >= kFormatX1R5G5B5 && format <= kFormatR5G6B5) return 2;
  if (format >= kFormatX8R8G8B8Z && format <= kFormatA8R8G8B8) return 4;
  if (format == kFormatB8) return 1;
  return 0;  // G8B8 and the values with no colour surface
}

// Writes width opaque pixels to out, which must have room for them. For a format without a size it
// returns false and leaves out untouched.
bool ConvertSurfaceRow(uint32_t format, const uint8_t* source, uint32_t width, uint32_t* out) {
  constexpr uint32_t kOpaque = 0xFF000000;
  switch (SurfaceBytesPerPixel(format)) {
    case 4:
      for (uint32_t x = 0; x < width; ++x) out[x] = Load32(source + 4 * x) | kOpaque;
      return true;
    case 2:
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t p = Load16(source + 2 * x), r, g, b;
        if (format == kFormatR5G6B5) {
          // Red needs no mask, since a 16-bit value shifted by 11 leaves five bits. 0xF800 becomes
          // 0xFFFF0000.
          r = (p >> 11) * 255 / 31, g = ((p >> 5) & 63) * 255 / 63, b = (p & 31) * 255 / 31;
        } else {
          // Bit 15 is unused here and is masked away, so 0x7C00 and 0xFC00 both give full red.
          r = ((p >> 10) & 31) * 255 / 31, g = ((p >> 5) & 31) * 255 / 31, b = (p & 31) * 255 / 31;
        }
        out[x] = kOpaque | (r << 16) | (g << 8) | b;
      }
      return true;
    case 1:
      for (uint32_t x = 0; x < width; ++x) out[x] = kOpaque | source[x] * 0x010101u;
      return true;
    default:
      return false;
  }
}

void ResetFrameEndForTesting() {
  ResetPerfLinesForTesting();
  // The fields are reset one by one because a struct with atomic members cannot be assigned. The
  // conversion buffer keeps its contents, as it is refilled before use.
  g_frame.flip_stalls = 0;
  g_frame.frame = 0;
  g_frame.first_frame_complete = false;
  g_frame.f10_down = false;
  g_frame.previous_flip = g_frame.draws_at_previous = 0;
  g_frame.worst_frame = g_frame.worst_frame_draws = 0;
  g_frame.frames_over_25ms = 0;
  g_frame.present = 0;
  std::memset(g_frame.refused_format, 0, sizeof g_frame.refused_format);
  g_frame.refused_size = false;
  g_vblank.previous_hook = 0;
  g_vblank.worst_gap = 0;
  g_vblank.gaps_over_20ms = 0;
  g_vblank.watch_armed = g_vblank.reported = false;
  g_vblank.watched_flip_stalls = g_vblank.watched_vblank = 0;
  g_pacing_pending = false;
  g_flip = nullptr;
  ResetPacerForTesting();
  ResetStallRescueForTesting();
}

}  // namespace orv
