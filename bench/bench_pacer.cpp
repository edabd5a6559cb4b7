// The frame pacer's rhythm: 600 frames that take no time of their own, paced by vblanks that a
// thread raises every 16667 us as the kernel's timer thread does, then by the pacer's timer alone
// (no vblanks). Prints the mean interval between frames and its jitter (standard deviation, and
// the largest distance from the mean); the goal is 16.67 ms with a jitter of a fraction of a
// millisecond.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/gpu/frame_end.h"
#include "core/gpu/nv2a.h"
#include "core/runtime/options.h"
#include "platform/platform.h"

namespace {

constexpr int kFrames = 600;
constexpr uint64_t kVblankPeriodUs = 16667;

double Milliseconds(uint64_t ticks) {
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

// Raises vblanks on the model's 60 Hz cadence until told to stop.
void RaiseVblanks(const std::atomic<bool>* stop) {
  const uint64_t frequency = plat::PerfFrequency();
  const uint64_t start = plat::PerfCounter();
  for (uint64_t n = 1; !stop->load(); ++n) {
    const uint64_t due = start + n * kVblankPeriodUs * frequency / 1000000;
    for (uint64_t now = plat::PerfCounter(); now < due; now = plat::PerfCounter()) {
      const uint64_t ms = (due - now) * 1000 / frequency;
      if (ms >= 2)
        plat::SleepMs(static_cast<uint32_t>(ms - 1));
      else
        plat::YieldThread();
    }
    orv::VblankTick();
  }
}

void Measure(const char* label) {
  std::vector<uint64_t> ends;
  ends.reserve(kFrames + 1);
  orv::RunPacer();  // the first frame only anchors
  ends.push_back(plat::PerfCounter());
  for (int i = 0; i < kFrames; ++i) {
    orv::RunPacer();
    ends.push_back(plat::PerfCounter());
  }
  double sum = 0, squares = 0, worst = 0;
  for (int i = 1; i <= kFrames; ++i) sum += Milliseconds(ends[i] - ends[i - 1]);
  const double mean = sum / kFrames;
  for (int i = 1; i <= kFrames; ++i) {
    const double d = Milliseconds(ends[i] - ends[i - 1]) - mean;
    squares += d * d;
    worst = std::fmax(worst, std::fabs(d));
  }
  std::printf("  %-16s mean %7.3f ms  jitter %6.3f ms (stddev)  %6.3f ms (largest)\n", label, mean,
              std::sqrt(squares / kFrames), worst);
}

}  // namespace

int main() {
  orv::SetDefaultOptions(&orv::g_options);
  orv::ResetNv2aForTesting(plat::PerfCounter, plat::PerfFrequency());
  orv::SetModelledForTesting(true);
  orv::SetShadowWord(orv::kPcrtcIntrEn0, 1);
  std::printf("pacer: interval between %d frames (target %.3f ms)\n", kFrames,
              kVblankPeriodUs / 1000.0);
  {
    std::atomic<bool> stop{false};
    std::thread vblanks(RaiseVblanks, &stop);
    Measure("vblank pacing");
    stop = true;
    vblanks.join();
  }
  orv::ResetFrameEndForTesting();
  orv::RunPacer();
  plat::SleepMs(150);  // vblanks have stopped for more than 1/10 s: the timer takes over
  Measure("timer pacing");
  return 0;
}
