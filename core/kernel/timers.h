// Kernel timers, the DPC queue and the kernel's one internal thread, which fires timers, runs
// DPCs, produces the 60 Hz vblank and delivers the vblank and audio interrupts, lets the audio
// model advance and checks the memory watches, at least every 16 ms.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kTimerSlots = 256;
constexpr uint32_t kDpcQueueCapacity = 1024;
constexpr uint32_t kDpcRunCapacity = kDpcQueueCapacity + kTimerSlots;
constexpr uint32_t kDpcThreadStack = 0x10000;
constexpr uint64_t kVblankPeriodUs = 16667;     // 60 Hz
constexpr uint64_t kVblankLateLimitUs = 50001;  // later than this restarts the cadence
constexpr uint64_t kLongestTimerWaitMs = 16;

// The TLS size the timer thread is created with (the XBE's, since it runs the game's routines).
// Called once at start, before any guest thread.
void PrepareTimerThread(uint32_t tls_size);
// Starts the timer thread on first need; stops the run with CRASH if it cannot be created.
void EnsureTimerThread();
bool TimerThreadStarted();
// Wakes the timer thread for a pass now.
void WakeTimerThread();

// The next vblank time from the one that was scheduled, at now: the cadence is kept from the
// scheduled time while the vblank is less than kVblankLateLimitUs late, else restarted from now.
uint64_t NextVblankTime(uint64_t scheduled_us, uint64_t now_us);

// One timer table entry, and its step at a pass: whether it fires now. A periodic entry moves on
// by its period, to now + period when that is still not in the future (no burst of missed
// periods); a one-shot entry is deactivated when it fires.
struct TimerEntry {
  uint32_t timer;  // guest KTIMER
  uint64_t due_ms;
  uint32_t period_ms;
  bool active;
};
bool StepTimerEntry(TimerEntry* entry, uint64_t now_ms);

// Milliseconds and microseconds of the performance counter.
uint64_t KernelNowMs();
uint64_t KernelNowUs();

// Hooks of the GPU model: whether its vblank interrupt is enabled, and raising a vblank (counted,
// pending bit set) with the answer whether its interrupts are enabled. Without hooks no vblank is
// produced.
struct GpuVblankHooks {
  bool (*vblank_enabled)();
  bool (*raise_vblank)();
};
void SetGpuVblankHooks(const GpuVblankHooks& hooks);

// Hooks of the audio model: its tick on every pass, whether notifications wait, and their
// delivery, which calls RaiseAudioInterrupt once per notification.
struct AudioHooks {
  void (*tick)();
  bool (*notifications_pending)();
  void (*deliver_notifications)();
};
void SetAudioHooks(const AudioHooks& hooks);
void RaiseAudioInterrupt();

}  // namespace orv
