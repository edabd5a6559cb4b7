// What a software-mode frame costs the presenter: converting a 720 x 480 picture of each kind
// into the shared picture, and writing it as PNG (what --debug-shots 1 adds to every frame).
// Each figure is the median of several rounds.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "core/present/picture.h"
#include "core/present/png.h"
#include "platform/platform.h"

namespace {

constexpr int kWidth = 720, kHeight = 480;
constexpr int kRounds = 7;

double Seconds(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

using bench::Median;

template <typename Work>
double PerSecond(int repeats, Work work) {
  std::vector<double> rates;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t started = plat::PerfCounter();
    for (int i = 0; i < repeats; ++i) work();
    rates.push_back(repeats / Seconds(plat::PerfCounter() - started));
  }
  return Median(rates);
}

}  // namespace

int main() {
  std::vector<uint32_t> source(kWidth * kHeight);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint32_t>(i * 2654435761u);
  std::vector<uint32_t> picture(kWidth * kHeight);
  struct Kind {
    const char* name;
    int kind, pitch;
  } kinds[] = {
      {"32-bit", orv::kPicture32, kWidth * 4},
      {"32-bit, opaque", orv::kPicture32Opaque, kWidth * 4},
      {"R5G6B5", orv::kPictureR5G6B5, kWidth * 2},
  };
  std::printf("720x480 pictures converted per second (median of %d rounds):\n", kRounds);
  for (const Kind& k : kinds) {
    const double rate = PerSecond(60, [&] {
      orv::ConvertPicture(source.data(), kWidth, kHeight, k.pitch, k.kind, picture.data());
    });
    std::printf("  %-16s %8.0f\n", k.name, rate);
  }
  const std::string path = std::string(P_tmpdir) + "/orv-bench-present.png";
  const double files =
      PerSecond(10, [&] { orv::WritePng(path.c_str(), picture.data(), kWidth, kHeight); });
  std::printf("720x480 PNG files written per second: %.1f\n", files);
  plat::DeleteFileAt(path.c_str());
  return 0;
}
