// What a kernel call costs through its entry stub, logged and past the log cap, against a plain
// function call and against the floor that every kernel call must pay: the two clock reads that
// time it for the call-site statistics and the counter updates of the call log and the
// statistics. All measured in one run, on a guest thread, as a game thread calls.
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "core/exec/threads.h"
#include "core/kernel/exports.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/platform.h"

namespace {

#define STDCALL __attribute__((stdcall))

constexpr uint32_t kOrdinal = orv::kOrdKeQueryBasePriorityThread;  // one argument, standard call
constexpr uint32_t kLoggedCalls = 50000;
constexpr uint32_t kCallsPerRound = 50000;
constexpr int kRounds = 10;  // the fastest round counts: other load on the machine only adds
constexpr double kCappedGoal = 1.5;  // times the floor

uint64_t DoNothing(uint32_t*) {
  return 0;
}

STDCALL __attribute__((noinline)) uint32_t PlainFunction(uint32_t value) {
  asm volatile("" ::: "memory");
  return value;
}

// The floor: what the dispatcher cannot leave out of a timed call, with the same kinds of
// counters (the global and per-export call counts, a call site's count and ticks).
std::atomic<uint32_t> g_floor_calls, g_floor_export_calls, g_floor_site_calls;
std::atomic<uint64_t> g_floor_site_ticks;

STDCALL __attribute__((noinline)) uint32_t FloorOfAKernelCall(uint32_t value) {
  g_floor_calls.fetch_add(1);
  g_floor_export_calls.fetch_add(1);
  uint64_t before = plat::PerfCounter();
  asm volatile("" ::: "memory");  // the implementation would run here
  uint64_t ticks = plat::PerfCounter() - before;
  g_floor_site_calls.fetch_add(1, std::memory_order_relaxed);
  g_floor_site_ticks.fetch_add(ticks, std::memory_order_relaxed);
  return value;
}

// Calls a one-argument standard-call routine the way game code does.
inline void CallStdcall(const void* routine, uint32_t argument) {
  asm volatile("push %1\n\tcall *%0"
               :
               : "r"(routine), "r"(argument)
               : "eax", "ecx", "edx", "memory");
}

double NanosecondsPerCall(const void* routine, uint32_t calls) {
  uint64_t start = plat::PerfCounter();
  for (uint32_t i = 0; i < calls; ++i) CallStdcall(routine, i);
  uint64_t ticks = plat::PerfCounter() - start;
  return static_cast<double>(ticks) * 1e9 / static_cast<double>(plat::PerfFrequency()) / calls;
}

void KeepFastest(double* best, double candidate) {
  if (*best == 0 || candidate < *best) *best = candidate;
}

struct Costs {
  double plain_ns, floor_ns, logged_ns, capped_ns;
};

// Runs on a guest thread, so that the calls are timed for the call-site statistics.
void STDCALL Measure(Costs* costs) {
  const void* stub = orv::ExportDescriptorOf(kOrdinal)->entry_stub;
  const void* plain = reinterpret_cast<const void*>(&PlainFunction);
  const void* floor_routine = reinterpret_cast<const void*>(&FloorOfAKernelCall);
  orv::g_options.log_cap = 0;  // every call writes its line
  costs->logged_ns = NanosecondsPerCall(stub, kLoggedCalls);
  orv::g_options.log_cap = 1;  // from here on calls are only counted
  // Rounds interleaved, so that the floor and the call see the same load.
  for (int round = 0; round < kRounds; ++round) {
    KeepFastest(&costs->plain_ns, NanosecondsPerCall(plain, kCallsPerRound));
    KeepFastest(&costs->floor_ns, NanosecondsPerCall(floor_routine, kCallsPerRound));
    KeepFastest(&costs->capped_ns, NanosecondsPerCall(stub, kCallsPerRound));
  }
}

}  // namespace

int main() {
  orv::SetDefaultOptions(&orv::g_options);
  orv::g_options.max_calls = 0;
  std::string log = (std::filesystem::temp_directory_path() / "orv-bench-kernel-call.log").string();
  snprintf(orv::g_options.log_path, sizeof orv::g_options.log_path, "%s", log.c_str());
  if (orv::OpenLog(log.c_str()) != 0 || orv::BuildKernelExportTable() != 0) {
    fprintf(stderr, "bench_kernel_call: cannot set up the log or the export table\n");
    return 1;
  }
  orv::SetKernelImplementation(kOrdinal, DoNothing);

  Costs costs{};
  orv::GuestThread* thread = orv::CreateGuestThread(
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Measure)),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&costs)), 0, 0, 0, false, false, false);
  if (!thread) {
    fprintf(stderr, "bench_kernel_call: cannot create the guest thread\n");
    return 1;
  }
  while (thread->finished.load() == 0) plat::SleepMs(10);
  orv::FlushLog();

  const double capped_to_floor = costs.capped_ns / costs.floor_ns;
  printf(
      "kernel call through its entry stub on a guest thread (one argument, trivial "
      "implementation):\n");
  printf("  plain function call   %8.1f ns\n", costs.plain_ns);
  printf("  floor of every call   %8.1f ns  (two clock reads, four counter updates)\n",
         costs.floor_ns);
  printf("  logged kernel call    %8.1f ns  (%.0fx plain)\n", costs.logged_ns,
         costs.logged_ns / costs.plain_ns);
  printf("  capped kernel call    %8.1f ns  (%.0fx plain, %.2fx the floor; goal %.1fx: %s)\n",
         costs.capped_ns, costs.capped_ns / costs.plain_ns, capped_to_floor, kCappedGoal,
         capped_to_floor <= kCappedGoal ? "met" : "NOT MET");
  std::filesystem::remove(log);
  return 0;
}
