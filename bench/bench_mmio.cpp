// Trapped NV2A register accesses per second in this process: reads and writes completed in one
// exception (the decoded fast path) against the same accesses through the single step (the slow
// switch), in one run. The two take turns in rounds, and each reports its median round.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "core/exec/exceptions.h"
#include "core/gpu/nv2a.h"
#include "core/image/xbe.h"
#include "core/runtime/log.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kPlainRegister = 0xFD0A0010;
constexpr int kRounds = 9;
constexpr int kAccessesPerRound = 4000;  // half reads, half writes

double AccessesPerSecond(bool slow) {
  orv::SetMmioSlowForTesting(slow);
  volatile uint32_t* word = reinterpret_cast<volatile uint32_t*>(kPlainRegister);
  const uint64_t started = plat::PerfCounter();
  for (int i = 0; i < kAccessesPerRound / 2; ++i) *word = *word + 1;
  const uint64_t ticks = plat::PerfCounter() - started;
  return kAccessesPerRound * static_cast<double>(plat::PerfFrequency()) /
         static_cast<double>(ticks);
}

using bench::Median;

}  // namespace

int main() {
  const std::string log = std::string(P_tmpdir) + "/orv-bench-mmio.log";
  if (orv::OpenLog(log.c_str()) != 0) return 1;
  orv::XbeImage image = {};
  if (!orv::InstallExceptionHandler(image)) return 1;
  orv::StartGpuModel((std::string(P_tmpdir) + "/orv-bench-mmio-pgraph.log").c_str());
  std::vector<double> fast, slow;
  for (int round = 0; round < kRounds; ++round) {
    fast.push_back(AccessesPerSecond(false));
    slow.push_back(AccessesPerSecond(true));
  }
  std::printf("trapped register accesses per second (median of %d rounds of %d):\n", kRounds,
              kAccessesPerRound);
  std::printf("  one exception (decoded): %10.0f\n", Median(fast));
  std::printf("  single step (slow path): %10.0f\n", Median(slow));
  return 0;
}
