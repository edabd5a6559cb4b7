// The round trip of an event handoff between two guest threads: one sets an event with KeSetEvent
// and waits for the answer with KeWaitForSingleObject, the other does the reverse, both through
// the kernel's entry stubs as the game calls them (logged calls capped, as in a long run). For
// comparison, the same ping-pong on the platform's events alone.
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/exports.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "platform/wait.h"

namespace {

constexpr uint32_t kRoundTrips = 20000;

alignas(4) uint8_t g_ping[16], g_pong[16];
std::atomic<uint64_t> g_ticks{0};
std::atomic<int> g_finished{0};

const void* Stub(uint32_t ordinal) {
  return orv::ExportDescriptorOf(ordinal)->entry_stub;
}

// The game's way of calling the kernel: standard-call arguments pushed right to left.
inline void SetEvent(uint8_t* event) {
  asm volatile("push $0\n\tpush $0\n\tpush %1\n\tcall *%0"
               :
               : "r"(Stub(orv::kOrdKeSetEvent)), "r"(event)
               : "eax", "ecx", "edx", "memory");
}
inline void Wait(uint8_t* event) {
  asm volatile("push $0\n\tpush $0\n\tpush $0\n\tpush $0\n\tpush %1\n\tcall *%0"
               :
               : "r"(Stub(orv::kOrdKeWaitForSingleObject)), "r"(event)
               : "eax", "ecx", "edx", "memory");
}

__attribute__((stdcall)) void Pinger(uint32_t) {
  const uint64_t start = plat::PerfCounter();
  for (uint32_t i = 0; i < kRoundTrips; ++i) {
    SetEvent(g_ping);
    Wait(g_pong);
  }
  g_ticks = plat::PerfCounter() - start;
  g_finished.fetch_add(1);
}

__attribute__((stdcall)) void Ponger(uint32_t) {
  for (uint32_t i = 0; i < kRoundTrips; ++i) {
    Wait(g_ping);
    SetEvent(g_pong);
  }
  g_finished.fetch_add(1);
}

double Microseconds(uint64_t ticks, uint32_t count) {
  return static_cast<double>(ticks) * 1e6 / static_cast<double>(plat::PerfFrequency()) / count;
}

// The same handoff on two host threads and the platform's auto-reset events.
double HostRoundTrip() {
  struct Pair {
    plat::WaitObject* ping;
    plat::WaitObject* pong;
  } pair{plat::CreateWaitEvent(false, false), plat::CreateWaitEvent(false, false)};
  uint32_t error = 0;
  plat::Thread* ponger = plat::CreateSuspendedThread(
      [](void* argument) -> uint32_t {
        Pair* p = static_cast<Pair*>(argument);
        for (uint32_t i = 0; i < kRoundTrips; ++i) {
          plat::WaitForObject(p->ping, plat::kWaitForever, false);
          plat::SetWaitEvent(p->pong);
        }
        return 0;
      },
      &pair, 256 * 1024, &error);
  plat::ResumeThread(ponger);
  const uint64_t start = plat::PerfCounter();
  for (uint32_t i = 0; i < kRoundTrips; ++i) {
    plat::SetWaitEvent(pair.ping);
    plat::WaitForObject(pair.pong, plat::kWaitForever, false);
  }
  return Microseconds(plat::PerfCounter() - start, kRoundTrips);
}

uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

int main() {
  orv::SetDefaultOptions(&orv::g_options);
  orv::g_options.max_calls = 0;
  orv::g_options.log_cap = 1;  // past the cap, as in a long run: calls are only counted
  std::string log =
      (std::filesystem::temp_directory_path() / "orv-bench-event-handoff.log").string();
  if (orv::OpenLog(log.c_str()) != 0 || orv::BuildKernelExportTable() != 0) {
    fprintf(stderr, "bench_event_handoff: cannot set up the log or the export table\n");
    return 1;
  }
  uint32_t ping[3] = {Address(g_ping), 1, 0}, pong[3] = {Address(g_pong), 1, 0};
  orv::KernelImplementationOf(orv::kOrdKeInitializeEvent)(ping);  // synchronization events
  orv::KernelImplementationOf(orv::kOrdKeInitializeEvent)(pong);

  const uint32_t ponger = Address(reinterpret_cast<const void*>(&Ponger));
  const uint32_t pinger = Address(reinterpret_cast<const void*>(&Pinger));
  if (!orv::CreateGuestThread(ponger, 0, 0, 0, 0, false, false, false) ||
      !orv::CreateGuestThread(pinger, 0, 0, 0, 0, false, false, false)) {
    fprintf(stderr, "bench_event_handoff: cannot create the guest threads\n");
    return 1;
  }
  while (g_finished.load() < 2) plat::SleepMs(5);
  const double guest_us = Microseconds(g_ticks.load(), kRoundTrips);
  const double host_us = HostRoundTrip();
  orv::FlushLog();

  printf("event handoff round trip between two threads (%u round trips):\n", kRoundTrips);
  printf("  KeSetEvent / KeWaitForSingleObject, guest threads  %8.2f us\n", guest_us);
  printf("  platform events alone, host threads                 %8.2f us\n", host_us);
  std::filesystem::remove(log);
  return 0;
}
