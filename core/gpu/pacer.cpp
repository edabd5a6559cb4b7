// The frame pacer: at most one frame per vblank while vblanks arrive, one per 1/60 s of the
// performance counter when they do not (the game has not enabled them), nothing with --no-pacing.
#include <atomic>

#include "core/gpu/frame_end.h"
#include "core/gpu/nv2a.h"
#include "core/runtime/options.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr uint32_t kVblankWaitStepMs = 2;

// Guarded by the pacer's own lock: two threads that each end a frame are paced one after the
// other, each to a slot of its own.
struct Pacer {
  uint32_t count_at_last_pacing = 0;
  uint32_t last_seen_count = 0;
  uint64_t last_seen_time = 0;  // 0: no time remembered
  uint64_t next_due = 0;        // timer pacing; 0: not anchored
};

Pacer g_pacer;
std::atomic<uint64_t> g_pacing_ticks{0};

plat::Lock& PacerLock() {
  static plat::Lock* lock = new plat::Lock;
  return *lock;
}

// Sleeps in whole milliseconds that end one millisecond early, then yields until the due time.
void WaitUntil(uint64_t due) {
  const uint64_t frequency = plat::PerfFrequency();
  for (uint64_t now = plat::PerfCounter(); now < due; now = plat::PerfCounter()) {
    const uint64_t ms = (due - now) * 1000 / frequency;
    if (ms < 2)
      plat::YieldThread();
    else
      plat::SleepMs(static_cast<uint32_t>(ms - 1));
  }
}

}  // namespace

plat::WaitObject* VblankEvent() {
  static plat::WaitObject* event = plat::CreateWaitEvent(false, false);
  return event;
}

void RunPacer() {
  if (g_options.no_pacing) return;
  PacerLock().Enter();
  Pacer& p = g_pacer;
  const uint64_t frequency = plat::PerfFrequency();
  const uint64_t start = plat::PerfCounter();
  const uint32_t count = VblankCount();
  if (count != p.last_seen_count || p.last_seen_time == 0) {
    p.last_seen_count = count;
    p.last_seen_time = start;
  }
  if (start - p.last_seen_time >= frequency / 10) {
    // Vblanks have stopped (or never started): the performance counter gives the slots.
    if (p.next_due == 0 || start > p.next_due + frequency / 10) p.next_due = start;
    p.next_due += frequency / 60;
    WaitUntil(p.next_due);
  } else {
    const uint64_t give_up = start + frequency / 20;
    while (VblankCount() == p.count_at_last_pacing && plat::PerfCounter() < give_up)
      plat::WaitForObject(VblankEvent(), kVblankWaitStepMs, false);
    p.next_due = 0;
  }
  p.count_at_last_pacing = VblankCount();
  g_pacing_ticks += plat::PerfCounter() - start;
  PacerLock().Leave();
}

uint64_t PacingTicks() {
  return g_pacing_ticks.load();
}

uint64_t TakePacingTicks() {
  return g_pacing_ticks.exchange(0);
}

void ResetPacerForTesting() {
  g_pacer = Pacer();
  g_pacing_ticks = 0;
}

}  // namespace orv
