// Stop control: the reasons a run ends with, the one stop routine every end goes through, and the
// watcher loop that the start-up thread runs while the game plays.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

enum class StopReason : int {
  kOk = 0,
  kUsage = 1,
  kUnimplemented = 2,
  kCrash = 3,
  kMaxCalls = 4,
  kTimeout = 5,
  kGuestExit = 6,
};

const char* StopReasonName(int code);  // "OK" ... "GUEST_EXIT", "?" outside 0 to 6

// Ends the run: STOP line, summaries, END line, a line on standard error, and the process ends
// with the reason's code. A second caller sleeps until the first has ended the process.
[[noreturn]] void Stop(StopReason reason, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

bool IsStopping();

// How long the summaries of a stop may take: past it the process ends with the stop's reason and
// says so on standard error. Every wait inside the summaries is shorter. Tests set a shorter one.
constexpr uint32_t kStopDeadlineMs = 20000;
void SetStopDeadline(uint32_t ms);

// For a thread that finds a stop in progress: lets the stopper's report suspend it and waits for
// the process to end.
[[noreturn]] void WaitForStopToEnd();

// Summary blocks, written by the stop routine in this order. Subsystems register a writer as
// they start; a block without a writer is skipped.
enum class SummaryBlock { kProfiler, kGpu, kThreads, kKernelCalls, kInput, kAudio, kCount };
using SummaryWriter = void (*)();
void SetSummaryWriter(SummaryBlock block, SummaryWriter writer);

// Hooks the watcher asks; until their subsystems exist they answer as a run without them would.
struct WatcherHooks {
  bool (*guest_threads_alive)();       // any non-internal guest thread not yet finished
  bool (*window_closed_by_user)();     // the presenter's close flag
  void (*update_kernel_tick_count)();  // refreshes the kernel's tick-count variable
};
void SetWatcherHooks(const WatcherHooks& hooks);

// The idle clock: tick count of the last kernel call. A kernel call only notes that it happened
// (no clock read on the call path); the watcher sets the clock when it sees the note.
void ResetIdleClock();
extern std::atomic<uint32_t> g_kernel_called;  // a kernel call since the watcher last looked
inline void NoteKernelCall() {
  // Read first: the line stays shared between processors while calls keep coming.
  if (g_kernel_called.load(std::memory_order_relaxed) == 0)
    g_kernel_called.store(1, std::memory_order_relaxed);
}

// Watches the run until a stop; never returns.
[[noreturn]] void WatchRun();

}  // namespace orv
