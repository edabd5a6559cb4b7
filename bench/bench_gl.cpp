// What the OpenGL renderer costs a frame: the present of a 720 x 480 guest surface (with the
// read-back that hands a context without a window its picture) at scale 1 and 2, and the
// write-watch harvest with 1, 16 and 64 MiB of the watched memory written in the frame (with the
// write faults that mark the pages). Each figure is the median of several rounds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "core/gl/renderer_state.h"
#include "platform/exceptions.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

constexpr int kRounds = 7;
constexpr uint32_t kSurfaceAddress = 0x00100000;
constexpr size_t kWatchedBytes = 64u << 20;

double Milliseconds(uint64_t ticks) {
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

using bench::Median;

// One scale a process: the renderer's objects are sized by the scale when they are made.
void BenchPresent(float scale) {
  orv::g_gl.config.scale = scale;
  orv::ResetShadowDefaults(&orv::g_gl.shadow);
  if (orv::StartRendererHere(nullptr) != 0) {
    std::printf("present: no OpenGL context here (needs EGL, or a window on Windows)\n");
    return;
  }
  if (orv::GetSurface(orv::kSurfaceColor, kSurfaceAddress, 720 * 4, 720, 480, 8, false) ==
      nullptr) {
    std::printf("present: no surface\n");
    return;
  }
  orv::g_gl.target.last_presentable = kSurfaceAddress;
  orv::FlipFrame(nullptr);  // first use: shader and texture set-up
  std::vector<double> per_frame;
  for (int round = 0; round < kRounds; ++round) {
    constexpr int kFrames = 10;
    const uint64_t started_at = plat::PerfCounter();
    for (int i = 0; i < kFrames; ++i) orv::FlipFrame(nullptr);
    per_frame.push_back(Milliseconds(plat::PerfCounter() - started_at) / kFrames);
  }
  std::printf("present at scale %.0f: %.3f ms a frame\n", static_cast<double>(scale),
              Median(per_frame));
}

plat::ExceptionDisposition PassOn(plat::ExceptionRecord*, plat::CpuContext*) {
  return plat::ExceptionDisposition::kContinueSearch;
}

void BenchHarvest() {
  plat::InstallFirstExceptionHandler(PassOn);
  auto* base = static_cast<volatile uint8_t*>(plat::Reserve(nullptr, kWatchedBytes, true));
  if (base == nullptr ||
      !plat::Commit(const_cast<uint8_t*>(base), kWatchedBytes, plat::Protection::kReadWrite)) {
    std::printf("harvest: no memory\n");
    return;
  }
  static uint32_t offsets[kWatchedBytes / plat::kPageSize];
  void* watched = const_cast<uint8_t*>(base);
  plat::WrittenPages(watched, kWatchedBytes, offsets, kWatchedBytes / plat::kPageSize);
  for (size_t mib : {size_t{1}, size_t{16}, size_t{64}}) {
    std::vector<double> writes, harvests;
    for (int round = 0; round < kRounds; ++round) {
      const uint64_t started_at = plat::PerfCounter();
      for (size_t at = 0; at < (mib << 20); at += plat::kPageSize) base[at] = 1;
      const uint64_t written_at = plat::PerfCounter();
      const long count =
          plat::WrittenPages(watched, kWatchedBytes, offsets, kWatchedBytes / plat::kPageSize);
      const uint64_t harvested_at = plat::PerfCounter();
      if (count < 0) {
        std::printf("harvest: no write watch here\n");
        return;
      }
      writes.push_back(Milliseconds(written_at - started_at));
      harvests.push_back(Milliseconds(harvested_at - written_at));
    }
    std::printf("write watch, %2u MiB written a frame: harvest %.3f ms, first writes %.3f ms\n",
                static_cast<unsigned>(mib), Median(harvests), Median(writes));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "present") {
    BenchPresent(static_cast<float>(std::atof(argv[2])));
    return 0;
  }
  BenchHarvest();
  std::fflush(stdout);
  for (const char* scale : {"1", "2"}) {
    const std::string command = std::string(argv[0]) + " present " + scale;
    if (std::system(command.c_str()) != 0) std::printf("present at scale %s: failed\n", scale);
  }
  return 0;
}
