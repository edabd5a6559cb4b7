/*
 * Ends a run once, for whichever thread asks first, and watches for reasons to end it. WatchRun
 * polls the hooks, the elapsed time and the idle clock, and calls Stop when one of them gives a
 * reason. Stop claims a flag, arms a deadline, runs the registered summary writers and terminates
 * the process with the reason's code. The flag, deadline and clock are atomic; the writers and
 * hooks are plain globals without a lock.
 */
#include "core/runtime/stop.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace orv {
namespace {

constexpr uint32_t kWatchPeriodMs = 5;
constexpr size_t kStopMessageBuffer = 1024;

std::atomic<uint32_t> g_stopping{0};
std::atomic<uint32_t> g_stop_deadline_ms{kStopDeadlineMs};
// Zero is no usable start: without ResetIdleClock or a noted kernel call, idle time would count
// from tick 0.
std::atomic<uint32_t> g_idle_clock{0};
SummaryWriter g_summaries[static_cast<int>(SummaryBlock::kCount)];

bool NoThreadsAlive() {
  return false;
}
bool WindowNeverClosed() {
  return false;
}
void NoTickCount() {}

// With these defaults WatchRun stops on its first pass, because no guest thread counts as alive.
WatcherHooks g_hooks = {NoThreadsAlive, WindowNeverClosed, NoTickCount};

}  // namespace

std::atomic<uint32_t> g_kernel_called{0};

const char* StopReasonName(int code) {
  static const char* const kNames[] = {"OK",        "USAGE",   "UNIMPLEMENTED", "CRASH",
                                       "MAX_CALLS", "TIMEOUT", "GUEST_EXIT"};
  return code >= 0 && code <= 6 ? kNames[code] : "?";
}

bool IsStopping() {
  return g_stopping.load() != 0;
}

void SetSummaryWriter(SummaryBlock block, SummaryWriter writer) {
  g_summaries[static_cast<int>(block)] = writer;
}

void SetWatcherHooks(const WatcherHooks& hooks) {
  g_hooks = hooks;
}

void ResetIdleClock() {
  g_idle_clock.store(plat::TickCountMs());
}

void SetStopDeadline(uint32_t ms) {
  g_stop_deadline_ms = ms;
}

void WaitForStopToEnd() {
  // The first stopper's thread report may want to suspend this thread: it must be able to.
  plat::AllowSuspensionOfCurrentThread();
  for (;;) plat::SleepMs(1000);
}

void Stop(StopReason reason, const char* format, ...) {
  // A summary writer that calls Stop again also ends up here and sleeps until the deadline ends
  // the process.
  if (g_stopping.exchange(1) != 0) WaitForStopToEnd();  // the first stopper ends the process
  char message[kStopMessageBuffer];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);

  const int code = static_cast<int>(reason);
  const std::string text = std::string("orv-loader: STOP ") + StopReasonName(code) + ": " +
                           message + "\nlog: " + g_options.log_path + "\n";
  // Whatever a summary waits for, the run ends with its reason.
  const uint32_t deadline_ms = g_stop_deadline_ms.load();
  char late[kStopMessageBuffer + 256];
  // snprintf returns the length the whole text needs, which a long log path can push past the
  // buffer; the clamp below then passes 1279 characters.
  const int late_size =
      snprintf(late, sizeof late, "%sorv-loader: the stop summary did not finish within %u s\n",
               text.c_str(), deadline_ms / 1000);
  // Armed before the log is touched, so a blocked write counts against the deadline too.
  plat::EndProcessAfter(
      deadline_ms, static_cast<uint32_t>(code), late,
      late_size > 0 ? std::min(static_cast<size_t>(late_size), sizeof late - 1) : 0);
  LogLine("%s", "");
  LogLine("==== STOP %s (%d) at %.3f s: %s", StopReasonName(code), code, SecondsSinceStart(),
          message);
  // Each block reaches the file before the next begins: a block that never ends leaves the
  // others readable.
  FlushLog();
  for (SummaryWriter writer : g_summaries) {
    if (writer == nullptr) continue;
    writer();
    FlushLog();
  }
  LogLine("==== END");
  FlushLog();

  plat::WriteStderr(text.data(), text.size());
  plat::TerminateProcess(static_cast<uint32_t>(code));
}

void WatchRun() {
  uint32_t start = plat::TickCountMs();
  for (;;) {
    plat::SleepMs(kWatchPeriodMs);
    g_hooks.update_kernel_tick_count();
    uint32_t now = plat::TickCountMs();
    if (!g_hooks.guest_threads_alive()) break;
    if (g_options.window_mode != WindowMode::kNone && g_hooks.window_closed_by_user())
      Stop(StopReason::kOk, "window closed by the user");
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (g_options.timeout_s != 0 && now - start > g_options.timeout_s * uint64_t{1000})
      Stop(StopReason::kTimeout, "--timeout of %u s expired", g_options.timeout_s);
    // The idle clock is the watch at which a kernel call was last seen (one watch period fine).
    if (g_kernel_called.exchange(0) != 0) g_idle_clock.store(now);
    // ResetIdleClock on another thread can store a tick later than now. Signed, that gives say -3
    // ms and is ignored; unsigned it would be 4294967293 and pass for a long idle time.
    const int32_t idle_ms = static_cast<int32_t>(now - g_idle_clock.load());
    if (g_options.idle_s != 0 && idle_ms > 0 && idle_ms > g_options.idle_s * int64_t{1000})
      Stop(StopReason::kTimeout,
           "%u s without kernel calls (wait loop, blocked thread or long computation)",
           g_options.idle_s);
    if ((now - start) % 1000 < kWatchPeriodMs) FlushLog();
  }
  Stop(StopReason::kOk, "the entry point and all Xbox threads finished");
}

}  // namespace orv
