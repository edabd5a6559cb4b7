// The periodic performance lines. Every source keeps a run-long total; an interval is the
// difference between the totals at two perf lines, so no owner needs to reset anything but the
// worst-value statistics, which are taken (and restarted) here.
#include "core/gpu/perf_lines.h"

#include <cstdio>

#include "core/exec/threads.h"
#include "core/gl/renderer.h"
#include "core/gpu/fixups.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pusher.h"
#include "core/kernel/dispatch.h"
#include "core/kernel/exports.h"
#include "core/kernel/waits.h"
#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr uint32_t kDeviceVblankEvent = 0x1DBC;  // the KEVENT the game's D3D waits on
constexpr size_t kTextCapacity = 1024;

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
// The run-long totals at the start of an interval.
struct Marks {
  uint64_t time;
  uint32_t flip_stalls, kicks, begin_end, data_words, bulk_words, kernel_calls;
  uint64_t mmio, mmio_time, one_exception, log_time, draw, clear;
  PusherTimes pusher;
};

struct PerfLines {
  bool started = false;
  Marks marks = {};
  char last[kPerfLineCapacity] = {};
};
PerfLines g_perf;

Marks TakeMarks(uint32_t flip_stalls) {
  Marks m;
  m.time = plat::PerfCounter();
  m.flip_stalls = flip_stalls;
  m.kicks = KickCount();
  m.begin_end = BeginEndCount();
  m.data_words = DataWordCount();
  m.bulk_words = GraphicsStatistics().bulk_words;
  m.kernel_calls = KernelCallCount();
  m.mmio = TotalMmioAccesses();
  m.mmio_time = MmioTime();
  m.one_exception = OneExceptionAccesses();
  m.log_time = LogWriteTime();
  m.draw = DrawTicks();
  m.clear = ClearTicks();
  m.pusher = PusherTimeTotals();
  return m;
}

// The guest's waits on its D3D device's vblank event since the previous call (0 without a
// device, and at the first call for a device).
uint32_t VblankEventWaits() {
  const uint32_t device = D3dDevice();
  return device != 0 ? ObserveStartedWaits(device + kDeviceVblankEvent) : 0;
}

// Starts an interval: the marks, and every read-and-reset source emptied.
void StartInterval(uint32_t n) {
  g_perf.marks = TakeMarks(n);
  TakeFrameStats();
  CallSiteReport(nullptr, 0, 0);
  AccountThreadCpu(0, nullptr, 0);
  VblankEventWaits();
  WriteOpenGlPerfText(nullptr, 0, 1);
}

double Ms(uint64_t ticks, double frames) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(plat::PerfFrequency()) / frames;
}

PerfFigures Figures(const Marks& a, const Marks& b, const FrameStatistics& stats) {
  const double n = b.flip_stalls > a.flip_stalls ? b.flip_stalls - a.flip_stalls : 1;
  const double seconds = Ms(b.time - a.time, 1) / 1000.0;
  PerfFigures f = {};
  f.first_frame = a.flip_stalls;
  f.last_frame = b.flip_stalls;
  f.fps = seconds > 0 ? n / seconds : 0;
  f.ms_per_frame = Ms(b.time - a.time, n);
  // The present happens inside the kick calls only in software mode; in OpenGL mode those calls
  // only queue, and the render thread presents.
  const uint64_t put_calls = b.pusher.put_calls - a.pusher.put_calls;
  const uint64_t inside = SoftwareMode() ? stats.present : 0;
  f.pusher = Ms(put_calls > inside ? put_calls - inside : 0, n);
  f.draw = Ms(b.draw - a.draw, n);
  f.clear = Ms(b.clear - a.clear, n);
  f.present = Ms(stats.present, n);
  f.pacing = Ms(stats.pacing, n);
  f.log = Ms(b.log_time - a.log_time, n);
  f.kernel_calls = (b.kernel_calls - a.kernel_calls) / n;
  f.mmio = static_cast<double>(b.mmio - a.mmio) / n;
  f.kicks = (b.kicks - a.kicks) / n;
  f.primitives = (b.begin_end - a.begin_end) / n;
  f.words = (b.data_words - a.data_words) / n;
  f.bulk_words = (b.bulk_words - a.bulk_words) / n;
  f.pb_run = Ms(b.pusher.parse - a.pusher.parse, n);
  f.kick_body = Ms(b.pusher.kick - a.pusher.kick, n);
  f.lock = Ms(b.pusher.lock_wait - a.pusher.lock_wait, n);
  f.pgl_call = Ms(b.pusher.kick_calls - a.pusher.kick_calls, n);
  f.worst_frame = Ms(stats.worst_frame, 1);
  f.worst_frame_draws = Ms(stats.worst_frame_draws, 1);
  f.frames_over_25ms = stats.frames_over_25ms;
  f.worst_vblank_gap = Ms(stats.worst_vblank_gap, 1);
  f.vblank_gaps_over_20ms = stats.vblank_gaps_over_20ms;
  return f;
}

void LogGameLines(const Marks& a, const Marks& b) {
  const uint32_t n = b.flip_stalls - a.flip_stalls;
  char threads[kTextCapacity], waits[kTextCapacity];
  AccountThreadCpu(n, threads, sizeof threads);
  CallSiteReport(waits, sizeof waits, n);
  LogLine(
      "%sperf game: %s; %.2f waits per frame on the vblank event; MMIO %.2f ms per frame "
      "(%.0f of the accesses in one exception)",
      kDetailPrefix, threads, static_cast<double>(VblankEventWaits()) / n,
      Ms(b.mmio_time - a.mmio_time, n), static_cast<double>(b.one_exception - a.one_exception) / n);
  LogLine("%sperf wait: %s", kDetailPrefix, waits);
  char renderer[kTextCapacity];
  if (WriteOpenGlPerfText(renderer, sizeof renderer, n)) LogLine("%s%s", kDetailPrefix, renderer);
}

// The "perf:" line of a set of figures.
void FormatPerfLine(const PerfFigures& f, char* text, size_t size) {
  std::snprintf(text, size,
                "perf: frames %u-%u: %.1f real fps, %.2f ms/frame; per frame: pusher %.2f ms "
                "(draw %.2f, clear %.2f), present %.2f, pacing %.2f, log %.2f ms; %.0f kernel "
                "calls, %.0f MMIO, %.1f kicks, %.0f primitives, %.0f words (%.0f in bulk); pb_run "
                "%.2f ms, kick_body %.2f ms, lock %.2f ms, pgl_call %.2f ms; worst frame %.1f ms "
                "(draws %.1f ms), %u over 25 ms; worst vblank gap %.1f ms, %ld over 20 ms",
                f.first_frame, f.last_frame, f.fps, f.ms_per_frame, f.pusher, f.draw, f.clear,
                f.present, f.pacing, f.log, f.kernel_calls, f.mmio, f.kicks, f.primitives, f.words,
                f.bulk_words, f.pb_run, f.kick_body, f.lock, f.pgl_call, f.worst_frame,
                f.worst_frame_draws, f.frames_over_25ms, f.worst_vblank_gap,
                f.vblank_gaps_over_20ms);
}

}  // namespace

void PerfLineChance(uint32_t n) {
  if (n == 0 || n % kPerfLineEvery != 0) return;
  if (!g_perf.started) {
    g_perf.started = true;
    StartInterval(n);
    return;
  }
  const Marks now = TakeMarks(n);
  const Marks before = g_perf.marks;
  FormatPerfLine(Figures(before, now, TakeFrameStats()), g_perf.last, sizeof g_perf.last);
  LogLine("%s%s", kDetailPrefix, g_perf.last);
  LogGameLines(before, now);
  g_perf.marks = TakeMarks(n);  // the lines' own logging belongs to the next interval
}

const char* LastPerfLine() {
  return g_perf.last;
}

void ResetPerfLinesForTesting() {
  g_perf = PerfLines{};
}

}  // namespace orv
