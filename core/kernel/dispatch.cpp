/*
 * Carries a kernel call from the guest to its implementation and keeps the call counts, log lines
 * and timings that describe the run. DispatchKernelCall marks the guest thread as inside the
 * kernel around Dispatch, which numbers the call, finds its descriptor and implementation, runs it
 * or the unimplemented path, then logs the result and checks the call limit. Timings gather in a
 * fixed hash table that threads update without a lock, while CallSiteReport takes the growth since
 * the previous report under its own lock. The closing summary reads the per-ordinal counters that
 * Dispatch raised.
 */
#include "core/kernel/dispatch.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/exec/threads.h"
#include "core/kernel/exports.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/stop.h"
#include "core/runtime/symbols.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr size_t kSymbolSuffixBuffer = 96;

// A call site's statistics. The key is claimed once by compare-and-swap and the description
// published after it; the counts only grow, so a sample takes no lock. The report keeps what it
// has already reported and shows the difference, which empties the counts without writing them.
struct CallSiteEntry {
  std::atomic<uint32_t> key;        // 0: empty
  std::atomic<uint32_t> described;  // 1 once the fields below are written
  int thread_number;
  uint32_t ordinal;
  uint32_t call_site;
  std::atomic<uint32_t> calls;
  std::atomic<uint64_t> ticks;
  uint32_t reported_calls;  // the report's own, under its lock
  uint64_t reported_ticks;
};

// What the report takes from an entry.
struct CallSiteTotals {
  int thread_number;
  uint32_t ordinal;
  uint32_t call_site;
  uint32_t calls;
  uint64_t ticks;
};

// Indexed by ordinal, so an ordinal must be checked against kMaxOrdinal before it is used here.
std::atomic<uint32_t> g_call_count_by_ordinal[kOrdinalSlots];
std::atomic<uint32_t> g_kernel_call_count{0};
// 0 until a call without an implementation arrives.
std::atomic<uint32_t> g_first_unimplemented{0};

CallSiteEntry g_call_sites[kCallSiteSlots];
plat::Lock g_call_site_report_lock;  // one report at a time; samples never take it

// The argument words as the log shows them: small values in decimal, the rest as addresses.
void FormatArguments(const ExportDescriptor& descriptor, const uint32_t* args, char* text) {
  size_t length = 0;
  text[0] = 0;
  for (uint32_t i = 0; i < descriptor.argument_count; ++i) {
    // Tested before each word, so the buffer must have room past the limit for one more word of up
    // to 12 characters and the terminator. snprintf returns the untruncated length, and a cut word
    // would push length beyond the buffer.
    if (length >= kArgumentTextWordLimit) break;
    // The words 5 and 0x1234 come out as "5, 0x00001234".
    const char* format = args[i] <= 9 ? (i ? ", %u" : "%u") : (i ? ", 0x%08X" : "0x%08X");
    length += snprintf(text + length, kArgumentTextBuffer - length, format, args[i]);
  }
  if (descriptor.kind == ExportKind::kVariableArguments) {
    const char* more = length ? ", ..." : "...";
    if (length + strlen(more) < kArgumentTextBuffer) strcpy(text + length, more);
  }
}

uint64_t RunUnimplemented(const ExportDescriptor& descriptor, uint32_t number, int thread_number,
                          const uint32_t* args, uint32_t call_site) {
  char arguments[kArgumentTextBuffer];
  FormatArguments(descriptor, args, arguments);
  LogLine("[%lu] T%d @%08X %u %s(%s) -> NOT IMPLEMENTED", static_cast<unsigned long>(number),
          thread_number, call_site, descriptor.ordinal, descriptor.name, arguments);
  uint32_t none = 0;
  // Succeeds only while the value is still 0, so the first ordinal stays even when several threads
  // get here together.
  g_first_unimplemented.compare_exchange_strong(none, descriptor.ordinal);
  if (g_options.lenient) return 0;
  // Stop must not return, as no return statement follows it.
  Stop(StopReason::kUnimplemented, "first unimplemented call: %u %s(%s) from 0x%08X",
       descriptor.ordinal, descriptor.name, arguments, call_site);
}

// Finds the call site's entry by linear probing from the key's home slot, claiming the first empty
// one if the key is not there yet. Only the key is compared, so calls with equal keys share an
// entry. When the table is full and the key absent, the sample is dropped.
inline void AddSample(int thread_number, uint32_t ordinal, uint32_t call_site, uint64_t ticks) {
  uint32_t key = CallSiteKey(call_site, ordinal, thread_number);
  uint32_t slot = CallSiteSlot(key);
  for (uint32_t probe = 0; probe < kCallSiteSlots; ++probe) {
    CallSiteEntry& entry = g_call_sites[slot];
    uint32_t found = entry.key.load(std::memory_order_acquire);
    // If another thread claims the slot first, the exchange puts that thread's key into found. The
    // comparison below then either uses the entry, when it is the same key, or probes on.
    if (found == 0 && entry.key.compare_exchange_strong(found, key)) {
      entry.thread_number = thread_number;
      entry.ordinal = ordinal;
      entry.call_site = call_site;
      // Only the claiming thread writes the plain fields; this release store pairs with the
      // report's acquire load, so the report sees them complete.
      entry.described.store(1, std::memory_order_release);
      found = key;
    }
    if (found == key) {
      // Another thread may count here before the description is published. The report passes over
      // the entry until then, and the counts wait in it.
      entry.calls.fetch_add(1, std::memory_order_relaxed);
      entry.ticks.fetch_add(ticks, std::memory_order_relaxed);
      return;
    }
    slot = (slot + 1) % kCallSiteSlots;
  }
}

// Runs the implementation with the thread's current-call fields naming this call; calls nest when
// an implementation runs game code that calls the kernel again.
uint64_t RunImplementation(KernelImplementation implementation, GuestThread* thread,
                           uint32_t ordinal, uint32_t* args, uint32_t call_site) {
  // Without a guest thread there are no current-call fields to set and no thread number to sample
  // under.
  if (!thread) return implementation(args);
  uint32_t saved_ordinal = thread->current_call_ordinal;
  uint32_t saved_site = thread->current_call_site;
  thread->current_call_ordinal = ordinal;
  thread->current_call_site = call_site;
  uint64_t result;
  if (thread->internal) {
    result = implementation(args);
  } else {
    // The time measured includes kernel calls nested in this one, which also add samples of their
    // own.
    uint64_t before = plat::PerfCounter();
    result = implementation(args);
    AddSample(thread->number, ordinal, call_site, plat::PerfCounter() - before);
  }
  // Puts back the outer call's fields, so that after a nested call the thread again names the call
  // it is still in.
  thread->current_call_ordinal = saved_ordinal;
  thread->current_call_site = saved_site;
  return result;
}

// Past its export's log cap a call writes no line, except every 100000th; decided inline, as it is
// the common case of a long run.
inline bool PastLogCap(uint32_t per_export) {
  // A cap of 0 means no cap. With a cap of 100, calls 1 to 100 are logged, then silence until a
  // count divisible by kEveryNthCallLogged.
  uint32_t cap = g_options.log_cap;
  return cap != 0 && per_export > cap && per_export % kEveryNthCallLogged != 0;
}

// Written at most once per export in a run: the counts come from fetch_add, so just one call gets
// the number cap + 1.
void LogCapNote(const ExportDescriptor& descriptor) {
  LogLine("%s%s: more than %lu calls; from here on they are only counted", kDetailPrefix,
          descriptor.name, static_cast<unsigned long>(g_options.log_cap));
}

// Runs after the implementation has returned, so nested calls appear in the log before the outer
// call despite its lower number, and an argument word the implementation changed shows its new
// value.
void LogResult(const ExportDescriptor& descriptor, uint32_t number, int thread_number,
               const uint32_t* args, uint32_t call_site, uint64_t result) {
  char arguments[kArgumentTextBuffer];
  FormatArguments(descriptor, args, arguments);
  char suffix[kSymbolSuffixBuffer];
  SymbolSuffix(call_site, suffix, sizeof suffix);
  uint32_t low = static_cast<uint32_t>(result);
  uint32_t high = static_cast<uint32_t>(result >> 32);
  if (high != 0) {
    LogLine("[%lu] T%d @%08X %u %s(%s) -> 0x%08X%08X%s", static_cast<unsigned long>(number),
            thread_number, call_site, descriptor.ordinal, descriptor.name, arguments, high, low,
            suffix);
  } else {
    LogLine("[%lu] T%d @%08X %u %s(%s) -> 0x%08X%s", static_cast<unsigned long>(number),
            thread_number, call_site, descriptor.ordinal, descriptor.name, arguments, low, suffix);
  }
}

uint64_t Dispatch(GuestThread* thread, uint32_t ordinal, uint32_t* args, uint32_t call_site) {
  const ExportDescriptor* descriptor = ExportDescriptorOf(ordinal);
  // fetch_add returns the old value, so the first call is number 1.
  uint32_t number = g_kernel_call_count.fetch_add(1) + 1;
  KernelImplementation implementation = KernelImplementationOf(ordinal);
  NoteKernelCall();
  uint32_t per_export =
      ordinal <= kMaxOrdinal ? g_call_count_by_ordinal[ordinal].fetch_add(1) + 1 : 0;
  // Comes after the counting, so the call that ends the run is included in the total, and before
  // the first use of descriptor.
  if (!descriptor)
    Stop(StopReason::kUnimplemented, "unknown ordinal %u (from 0x%08X)", ordinal, call_site);

  int thread_number = thread ? thread->number : 0;
  // Returns from here in a lenient run, so the log cap and the call limit below apply only to
  // implemented calls.
  if (!implementation) return RunUnimplemented(*descriptor, number, thread_number, args, call_site);

  uint64_t result = RunImplementation(implementation, thread, ordinal, args, call_site);
  if (g_options.log_detail != LogDetail::kMinimal) {
    if (!PastLogCap(per_export))
      LogResult(*descriptor, number, thread_number, args, call_site, result);
    else if (per_export == g_options.log_cap + 1)
      LogCapNote(*descriptor);
  }
  // Uses >= because the call with the exact number may not get here: with a limit of 1000 and call
  // 1000 unimplemented in a lenient run, call 1001 stops it.
  if (g_options.max_calls != 0 && number >= g_options.max_calls)
    Stop(StopReason::kMaxCalls, "--max-calls %lu reached",
         static_cast<unsigned long>(g_options.max_calls));
  return result;
}

// Appends to a report buffer; false once the buffer is full.
bool Append(char* text, size_t size, size_t* length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool Append(char* text, size_t size, size_t* length, const char* format, ...) {
  if (*length + 1 >= size) return false;
  va_list args;
  va_start(args, format);
  int written = vsnprintf(text + *length, size - *length, format, args);
  va_end(args);
  if (written < 0) return false;
  // vsnprintf returns the length it wanted, not what it wrote. With size 10, length 6 and 5
  // wanted, the text was cut at 9 characters, so length becomes 9 and the text stays terminated.
  if (*length + written >= size) {
    *length = size - 1;
    return false;
  }
  *length += written;
  return true;
}

}  // namespace

uint64_t DispatchKernelCall(uint32_t ordinal, uint32_t* args, uint32_t call_site) {
  GuestThread* thread = CurrentGuestThread();
  if (thread) EnterKernel(thread);
  uint64_t result = Dispatch(thread, ordinal, args, call_site);
  // Leaving may block here while a suspension of this thread is pending.
  if (thread) LeaveKernel(thread);
  return result;
}

uint32_t KernelCallCount() {
  return g_kernel_call_count.load();
}

uint32_t CallCountOf(uint32_t ordinal) {
  return ordinal <= kMaxOrdinal ? g_call_count_by_ordinal[ordinal].load() : 0;
}

uint32_t FirstUnimplementedOrdinal() {
  return g_first_unimplemented.load();
}

void AddCallSiteSample(int thread_number, uint32_t ordinal, uint32_t call_site, uint64_t ticks) {
  AddSample(thread_number, ordinal, call_site, ticks);
}

// Writes one line with the total kernel time and the costliest call sites since the previous
// report, and returns its length. frames is the divisor for the averages, so it should cover the
// same span.
size_t CallSiteReport(char* text, size_t size, uint32_t frames) {
  CallSiteTotals top[kCallSiteTopCount];
  int top_count = 0;
  uint64_t total_ticks = 0;
  g_call_site_report_lock.Enter();
  for (CallSiteEntry& entry : g_call_sites) {
    if (entry.described.load(std::memory_order_acquire) == 0) continue;
    uint32_t calls = entry.calls.load(std::memory_order_relaxed);
    uint64_t ticks = entry.ticks.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 3 is 5 calls. A
    // sample landing between the two loads is split over two reports, but not lost.
    CallSiteTotals since_last{entry.thread_number, entry.ordinal, entry.call_site,
                              calls - entry.reported_calls, ticks - entry.reported_ticks};
    entry.reported_calls = calls;
    entry.reported_ticks = ticks;
    // Sums over every described entry, so the total also covers sites that do not make the list.
    total_ticks += since_last.ticks;
    // Larger totals first; an entry already listed stays ahead of an equal one.
    int position = 0;
    while (position < top_count && top[position].ticks >= since_last.ticks) ++position;
    if (position < kCallSiteTopCount) {
      if (top_count < kCallSiteTopCount) ++top_count;
      // Shifts from the end to open the position; in a full list this overwrites the last and
      // smallest entry.
      for (int i = top_count - 1; i > position; --i) top[i] = top[i - 1];
      top[position] = since_last;
    }
  }
  g_call_site_report_lock.Leave();

  size_t length = 0;
  // Checked only after the pass above, so even a call without a buffer or frames moves the
  // baselines, and the next report starts from here.
  if (!text || size == 0 || frames == 0) return 0;
  text[0] = 0;
  double ms_per_tick = 1000.0 / static_cast<double>(plat::PerfFrequency());
  if (!Append(text, size, &length, "Xbox threads inside kernel calls %.2f ms per frame:",
              static_cast<double>(total_ticks) * ms_per_tick / frames))
    return length;
  for (int i = 0; i < top_count; ++i) {
    const CallSiteTotals& entry = top[i];
    if (entry.ticks == 0) continue;
    if (!Append(text, size, &length, " T%d %s@%08X %.2f (%.1f calls)", entry.thread_number,
                ExportName(entry.ordinal), entry.call_site,
                static_cast<double>(entry.ticks) * ms_per_tick / frames,
                static_cast<double>(entry.calls) / frames))
      break;
  }
  return length;
}

void WriteKernelCallSummary() {
  LogLine("summary: %lu kernel calls; %u exports implemented in total",
          static_cast<unsigned long>(KernelCallCount()), ImplementedCount());
  int distinct = 0, distinct_implemented = 0;
  // Walks by ordinal, so the lines come out in ordinal order, not by call count.
  for (uint32_t ordinal = 0; ordinal <= kMaxOrdinal; ++ordinal) {
    uint32_t calls = g_call_count_by_ordinal[ordinal].load();
    if (calls == 0) continue;
    bool implemented = IsImplemented(ordinal);
    ++distinct;
    if (implemented) ++distinct_implemented;
    LogLine("  %8lu  %3u %-36s %s", static_cast<unsigned long>(calls), ordinal, ExportName(ordinal),
            implemented ? "" : "NOT IMPLEMENTED");
  }
  LogLine("summary: %d distinct functions called (%d implemented)", distinct, distinct_implemented);
  uint32_t first = FirstUnimplementedOrdinal();
  if (first != 0)
    LogLine("summary: first unimplemented: %lu %s", static_cast<unsigned long>(first),
            ExportName(first));
}

// The lock keeps out only reports. Samples and counts take no lock, so no kernel call should be
// running while this clears the tables.
void ResetKernelDispatch() {
  for (auto& count : g_call_count_by_ordinal) count.store(0);
  g_kernel_call_count.store(0);
  g_first_unimplemented.store(0);
  g_call_site_report_lock.Enter();
  for (CallSiteEntry& entry : g_call_sites) {
    entry.key.store(0);
    entry.described.store(0);
    entry.calls.store(0);
    entry.ticks.store(0);
    entry.reported_calls = 0;
    entry.reported_ticks = 0;
  }
  g_call_site_report_lock.Leave();
}

}  // namespace orv
