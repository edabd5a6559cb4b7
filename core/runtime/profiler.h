// The sampling profiler (--profile): the render and audio threads sampled about a thousand times
// a second, and at the stop the hottest places of each — the instruction the thread was at (the
// leaf) and the first return address into the core on its stack (the caller) — in
// <log>-profile.txt. Guest threads are not sampled.
#pragma once

#include <cstdint>

namespace plat {
struct Thread;
}

namespace orv {

constexpr uint32_t kProfiledThreads = 16;
constexpr uint32_t kProfileTableEntries = 131072;

// Starts sampling when --profile is set (the report is then the stop's first summary block).
void StartProfiler();
// A thread to sample, with its name; nothing without --profile, or once 16 are registered (then
// logged). The thread must live until the report.
void RegisterProfiledThread(plat::Thread* thread, const char* name);
// Stops sampling and writes the report (the stop's summary block; also for tests).
void WriteProfileReport();

}  // namespace orv
