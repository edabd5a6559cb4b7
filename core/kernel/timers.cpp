// Timers, DPCs and the kernel's timer and DPC thread.
#include "core/kernel/timers.h"

#include <atomic>
#include <cstring>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/interrupts.h"
#include "core/kernel/kernel.h"
#include "core/kernel/objects.h"
#include "core/kernel/time.h"
#include "core/kernel/waits.h"
#include "core/runtime/stop.h"
#include "core/runtime/watches.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace orv {

namespace {

// Runs the game's timers, deferred routines, vertical blank and audio notifications from one guest
// thread. The services change the timer table and DPC queue under g_timer_lock and wake that
// thread; TimerPass then collects what is due under the lock, releases it, and calls the game's
// code at dispatch level. Each pass returns the time until the next deadline, which
// TimerThreadMain uses as its wait. The thread is created on the first timer or DPC request, so
// PrepareTimerThread must have run before.
constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr uint64_t kMicrosecondsPerMs = 1000;

// The timer lock guards the timer table and the DPC queue; routines of the game never run with it
// held.
plat::Lock g_timer_lock;
// A slot is free when its entry is not active; its other fields may then be stale.
TimerEntry g_timers[kTimerSlots];
uint32_t g_dpc_queue[kDpcQueueCapacity];
uint32_t g_dpc_count;

std::atomic<bool> g_started{false};
plat::Lock g_start_lock;
plat::Event g_wake(false, false);
uint32_t g_tls_size;
uint64_t g_next_vblank_us;  // the timer thread's own

// The hooks are null until set, and the timer thread may load them while another thread sets them.
// Each is loaded into a local before its test and call, so both see the same pointer.
std::atomic<bool (*)()> g_vblank_enabled{nullptr};
std::atomic<bool (*)()> g_raise_vblank{nullptr};
std::atomic<void (*)()> g_audio_tick{nullptr};
std::atomic<bool (*)()> g_audio_pending{nullptr};
std::atomic<void (*)()> g_audio_deliver{nullptr};

// Takes queued DPCs into the run list while both have room. Called with the timer lock held.
void TakeQueuedDpcs(uint32_t* run, uint32_t* run_count) {
  uint32_t taken = 0;
  while (taken < g_dpc_count && *run_count < kDpcRunCapacity)
    run[(*run_count)++] = g_dpc_queue[taken++];
  // What did not fit in the run list moves to the front and keeps its order for the next take.
  std::memmove(g_dpc_queue, g_dpc_queue + taken, (g_dpc_count - taken) * sizeof *g_dpc_queue);
  g_dpc_count -= taken;
}

void FireTimer(uint32_t timer) {
  SetGuestSignal(timer, HostObjectFor(timer));
}

// One pass of the timer thread; returns how long to wait for the next.
uint32_t TimerPass() {
  const uint64_t now = KernelNowMs();
  uint32_t run[kDpcRunCapacity];
  uint32_t run_count = 0;
  // Starts at the longest wait allowed; each active timer and the vertical blank can only bring it
  // nearer.
  uint64_t deadline = now + kLongestTimerWaitMs;

  g_timer_lock.Enter();
  // DPCs queued earlier enter the list first, so they run ahead of those of timers expiring in
  // this pass.
  TakeQueuedDpcs(run, &run_count);
  for (TimerEntry& entry : g_timers) {
    if (!entry.active) continue;
    if (StepTimerEntry(&entry, now)) {
      FireTimer(entry.timer);
      const uint32_t dpc = AtomicLoad32(entry.timer + kTimerDpc);
      if (dpc != 0 && run_count < kDpcRunCapacity) run[run_count++] = dpc;
    }
    // Comes after the step, so a periodic timer counts with its new due time and a finished
    // one-shot no longer counts.
    if (entry.active && entry.due_ms < deadline) deadline = entry.due_ms;
  }
  g_timer_lock.Leave();

  if (void (*tick)() = g_audio_tick.load()) tick();

  const uint32_t vblank = VblankInterrupt();
  bool (*vblank_enabled)() = g_vblank_enabled.load();
  const bool vblank_on =
      InterruptConnected(vblank) && vblank_enabled != nullptr && vblank_enabled();
  const bool vblank_due = vblank_on && KernelNowUs() >= g_next_vblank_us;
  bool (*audio_pending)() = g_audio_pending.load();
  const bool audio_due =
      InterruptConnected(AudioInterrupt()) && audio_pending != nullptr && audio_pending();

  // The level is raised only when this pass has found work, and is lowered once after the last
  // routine.
  const bool raised = run_count > 0 || audio_due || vblank_due;
  const uint8_t old_irql = raised ? RaiseIrql(kDispatchLevel) : 0;

  if (vblank_due) {
    // The schedule moves on before the interrupt is raised, so it advances even when the hook is
    // null or returns false.
    g_next_vblank_us = NextVblankTime(g_next_vblank_us, KernelNowUs());
    bool (*raise_vblank)() = g_raise_vblank.load();
    if (raise_vblank != nullptr && raise_vblank()) RunInterruptServiceRoutine(vblank);
  }
  if (vblank_on) {
    // Rounded up to whole milliseconds: 16,667 us becomes 17 ms. Rounding down would wake the
    // thread at 16 ms, before the blank is due, and make it run idle passes until then.
    const uint64_t vblank_ms = (g_next_vblank_us + kMicrosecondsPerMs - 1) / kMicrosecondsPerMs;
    if (vblank_ms < deadline) deadline = vblank_ms;
  }
  if (audio_due) {
    if (void (*deliver)() = g_audio_deliver.load()) deliver();
  }

  // The interrupt routines above may have queued DPCs; this second take lets them run in the same
  // pass. If some still do not fit, setting the event makes the coming wait return at once.
  g_timer_lock.Enter();
  TakeQueuedDpcs(run, &run_count);
  if (g_dpc_count > 0) g_wake.Set();
  g_timer_lock.Leave();

  for (uint32_t i = 0; i < run_count; ++i) {
    const uint32_t dpc = run[i];
    g_timer_lock.Enter();
    // Cleared before the routine runs, so that the routine can queue its own DPC again. The lock
    // is needed because KeInsertQueueDpc tests and sets the same flag.
    AtomicStore8(dpc + kDpcInserted, 0);
    g_timer_lock.Leave();
    const uint32_t routine = AtomicLoad32(dpc + kDpcRoutine);
    if (routine == 0) continue;
    const uint32_t arguments[4] = {dpc, AtomicLoad32(dpc + kDpcContext),
                                   AtomicLoad32(dpc + kDpcArgument1),
                                   AtomicLoad32(dpc + kDpcArgument2)};
    // Called without the timer lock, so the routine may itself set timers or queue DPCs.
    OrvCallRoutine(routine, 4, arguments);
  }
  if (raised) LowerIrql(old_irql);

  CheckWatches();

  // The clock is read again because the routines took time; a deadline already passed gives a wait
  // of 0.
  const uint64_t after = KernelNowMs();
  return deadline > after ? static_cast<uint32_t>(deadline - after) : 0;
}

// The thread's start routine, called on its Xbox stack like any guest thread's.
__attribute__((stdcall)) void TimerThreadMain(uint32_t) {
  for (;;) g_wake.Wait(TimerPass());
}

}  // namespace

uint64_t KernelNowMs() {
  return ScaleCount(plat::PerfCounter(), plat::PerfFrequency(), kMillisecondsPerSecond);
}

uint64_t KernelNowUs() {
  return ScaleCount(plat::PerfCounter(), plat::PerfFrequency(), kMicrosecondsPerSecond);
}

// Keeps to the old schedule when only a little late, so small delays do not add up, and otherwise
// starts again from now. The difference is unsigned: a schedule still ahead of now wraps to a huge
// value and also starts again from now.
uint64_t NextVblankTime(uint64_t scheduled_us, uint64_t now_us) {
  const uint64_t base = now_us - scheduled_us < kVblankLateLimitUs ? scheduled_us : now_us;
  return base + kVblankPeriodUs;
}

bool StepTimerEntry(TimerEntry* entry, uint64_t now_ms) {
  if (!entry->active || entry->due_ms > now_ms) return false;
  if (entry->period_ms == 0) {
    entry->active = false;
    return true;
  }
  // Adding the period to the old due time avoids drift: due at 100 with period 10 and seen at 104,
  // the next is 110. Seen at 125, 110 is already past, so the next is 135 and the missed periods
  // give one firing in all.
  entry->due_ms += entry->period_ms;
  if (entry->due_ms <= now_ms) entry->due_ms = now_ms + entry->period_ms;
  return true;
}

// Only saves the size; EnsureTimerThread reads it when it creates the thread, so a later call has
// no effect on that thread.
void PrepareTimerThread(uint32_t tls_size) {
  g_tls_size = tls_size;
}

bool TimerThreadStarted() {
  return g_started.load();
}

void EnsureTimerThread() {
  // A quick exit without the lock for the usual case. The flag is tested again under the lock, so
  // that two first callers create one thread.
  if (g_started.load()) return;
  g_start_lock.Enter();
  if (!g_started.load()) {
    const uint32_t start = Address(reinterpret_cast<const void*>(&TimerThreadMain));
    GuestThread* thread =
        CreateGuestThread(start, 0, 0, kDpcThreadStack, g_tls_size, true, false, true);
    if (thread == nullptr) {
      g_start_lock.Leave();
      Stop(StopReason::kCrash, "could not create the DPC thread");
    }
    // Priority and the started flag are set before the thread is resumed, so its first pass
    // already runs with both in place.
    plat::SetThreadPriority(thread->host, plat::kPriorityTimeCritical);
    g_started.store(true);
    plat::ResumeThread(thread->host);
  }
  g_start_lock.Leave();
}

void WakeTimerThread() {
  g_wake.Set();
}

void SetGpuVblankHooks(const GpuVblankHooks& hooks) {
  g_vblank_enabled.store(hooks.vblank_enabled);
  g_raise_vblank.store(hooks.raise_vblank);
}

void SetAudioHooks(const AudioHooks& hooks) {
  g_audio_tick.store(hooks.tick);
  g_audio_pending.store(hooks.notifications_pending);
  g_audio_deliver.store(hooks.deliver_notifications);
}

void RaiseAudioInterrupt() {
  RunInterruptServiceRoutine(AudioInterrupt());
}

// ---- services -----------------------------------------------------------------------------------

namespace {

// (timer, due time low, due time high, period, dpc)
uint64_t SetTimer(uint32_t timer, int64_t due_time, uint32_t period, uint32_t dpc) {
  const uint32_t due_ms = DueTimeMs(due_time);
  EnsureTimerThread();
  g_timer_lock.Enter();
  TimerEntry* entry = nullptr;
  // An active timer reuses its own slot, so setting it again replaces the old due time and does
  // not add a second entry.
  for (TimerEntry& candidate : g_timers) {
    if (candidate.active && candidate.timer == timer) {
      entry = &candidate;
      break;
    }
  }
  const bool was_active = entry != nullptr;
  for (uint32_t i = 0; i < kTimerSlots && entry == nullptr; ++i)
    if (!g_timers[i].active) entry = &g_timers[i];
  // Signal, DPC, period and entry change under one hold of the lock, so a pass cannot fire the
  // timer halfway through.
  SetSignalState(timer, 0);
  AtomicStore32(timer + kTimerDpc, dpc);
  AtomicStore32(timer + kTimerPeriod, period);
  plat::ResetWaitEvent(HostObjectFor(timer));
  if (entry != nullptr) *entry = TimerEntry{timer, KernelNowMs() + due_ms, period, true};
  g_timer_lock.Leave();
  // The thread may be asleep until a later deadline; waking it makes it work out its wait with
  // this timer included.
  WakeTimerThread();
  return was_active ? 1 : 0;
}

// Joined as unsigned and then read as signed: high 0xFFFFFFFF with low 0xFFFFD8F0 gives -10000.
int64_t DueTime(uint32_t low, uint32_t high) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// (timer, due time, dpc)
uint64_t KeSetTimer(uint32_t* args) {
  return SetTimer(args[0], DueTime(args[1], args[2]), 0, args[3]);
}

// (timer, due time, period, dpc)
uint64_t KeSetTimerEx(uint32_t* args) {
  return SetTimer(args[0], DueTime(args[1], args[2]), args[3], args[4]);
}

// (timer)
uint64_t KeCancelTimer(uint32_t* args) {
  // SetTimer starts the thread before it arms anything, so without the thread there is nothing to
  // cancel.
  if (!TimerThreadStarted()) return 0;
  bool cancelled = false;
  g_timer_lock.Enter();
  for (TimerEntry& entry : g_timers) {
    if (entry.active && entry.timer == args[0]) {
      // The signal state stays as it is, and a DPC that a pass has already collected still runs.
      entry.active = false;
      cancelled = true;
    }
  }
  g_timer_lock.Leave();
  return cancelled ? 1 : 0;
}

// (timer, type)
uint64_t KeInitializeTimerEx(uint32_t* args) {
  const uint32_t timer = args[0];
  std::memset(At(timer), 0, kTimerBytes);
  // Only the lowest bit of the type argument counts, so 3 selects the same type as 1.
  InitializeHeader(timer, static_cast<uint8_t>((args[1] & 1) | kNotificationTimer), kTimerWords, 0);
  RefreshHostObject(timer);
  return 0;
}

// (dpc, deferred routine, deferred context)
uint64_t KeInitializeDpc(uint32_t* args) {
  const uint32_t dpc = args[0];
  // Also clears the inserted flag, without which KeInsertQueueDpc could refuse the new DPC.
  std::memset(At(dpc), 0, kDpcBytes);
  const uint16_t type = kDpcObjectType;
  std::memcpy(At(dpc + kDpcType), &type, sizeof type);
  AtomicStore32(dpc + kDpcRoutine, args[1]);
  AtomicStore32(dpc + kDpcContext, args[2]);
  return 0;
}

// (dpc, system argument 1, system argument 2)
uint64_t KeInsertQueueDpc(uint32_t* args) {
  const uint32_t dpc = args[0];
  EnsureTimerThread();
  g_timer_lock.Enter();
  // A DPC already in the queue is not added twice: the call returns 0 and the arguments of the
  // first insertion stay.
  const bool queued = AtomicLoad8(dpc + kDpcInserted) == 0 && g_dpc_count < kDpcQueueCapacity;
  if (queued) {
    AtomicStore8(dpc + kDpcInserted, 1);
    AtomicStore32(dpc + kDpcArgument1, args[1]);
    AtomicStore32(dpc + kDpcArgument2, args[2]);
    g_dpc_queue[g_dpc_count++] = dpc;
  }
  g_timer_lock.Leave();
  WakeTimerThread();
  return queued ? 1 : 0;
}

// (dpc)
uint64_t KeRemoveQueueDpc(uint32_t* args) {
  if (!TimerThreadStarted()) return 0;
  const uint32_t dpc = args[0];
  bool removed = false;
  g_timer_lock.Enter();
  for (uint32_t i = 0; i < g_dpc_count; ++i) {
    if (g_dpc_queue[i] != dpc) continue;
    // The last entry fills the gap, so order is not kept: removing B from A, B, C, D leaves A, D,
    // C.
    g_dpc_queue[i] = g_dpc_queue[--g_dpc_count];
    AtomicStore8(dpc + kDpcInserted, 0);
    removed = true;
    break;
  }
  g_timer_lock.Leave();
  return removed ? 1 : 0;
}

const KernelRegistration kTimerRegistrations[] = {
    {kOrdKeCancelTimer, KeCancelTimer},
    {kOrdKeInitializeDpc, KeInitializeDpc},
    {kOrdKeInitializeTimerEx, KeInitializeTimerEx},
    {kOrdKeInsertQueueDpc, KeInsertQueueDpc},
    {kOrdKeRemoveQueueDpc, KeRemoveQueueDpc},
    {kOrdKeSetTimer, KeSetTimer},
    {kOrdKeSetTimerEx, KeSetTimerEx},
};

}  // namespace

const KernelFamily kTimerServices = {
    kTimerRegistrations,
    static_cast<int>(sizeof kTimerRegistrations / sizeof *kTimerRegistrations)};

}  // namespace orv
