// What the texture cache costs a stage: a hit (the texture already validated this frame) against
// hashing the same texture's bytes, which is what a frame without the write watch's help costs
// (a revalidation by hash is measured too), for 64x64 and 512x512 swizzled A8R8G8B8 textures.
// Each figure is the median of several rounds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "core/gl/block_hash.h"
#include "core/gl/renderer_state.h"
#include "core/gl/texture_cache.h"
#include "core/gl/textures.h"
#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

constexpr int kRounds = 5;
constexpr uint32_t kRamhtOffset = 0x10000;
constexpr uint32_t k3dHandle = 0xBEEF0097, kMemoryHandle = 0xBEEF0C01;
constexpr uint32_t k3dInstance = 0x1010, kMemoryInstance = 0x1030;
constexpr uint32_t kMemoryBytes = 0x00400000;
constexpr uint32_t kMethodTextureDmaA = 0x0184;
constexpr uint32_t kA8R8G8B8 = 0x06;

uint8_t* g_arena;
uint8_t* g_memory;
orv::MethodShadow* g_shadow;

void Store32(uint8_t* at, uint32_t value) {
  std::memcpy(at, &value, 4);
}

double Nanoseconds(uint64_t ticks, int count) {
  return 1e9 * static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency()) / count;
}

using bench::Median;

void SetUpObjects() {
  orv::SetShadowWord(orv::kRamhtRegister, 0x100);
  orv::SetShadowWord(orv::kChannelRegister, 0);
  Store32(orv::InstanceMemory(k3dInstance, 12), 0x97);
  orv::WriteDmaObject(kMemoryInstance, static_cast<uint32_t>(g_memory - g_arena), kMemoryBytes - 1);
  orv::WriteRamhtEntry(kRamhtOffset, 0, k3dHandle, k3dInstance);
  orv::WriteRamhtEntry(kRamhtOffset, 1, kMemoryHandle, kMemoryInstance);
  orv::BindObject(0, k3dHandle);
  orv::MethodWord(0, kMethodTextureDmaA, kMemoryHandle, false);
}

// Stage 0 samples a square swizzled texture of 2^log2 pixels a side at the start of the memory.
void SetStage(uint32_t log2) {
  const uint32_t format =
      1u | (2u << 4) | (kA8R8G8B8 << 8) | (1u << 16) | (log2 << 20) | (log2 << 24);
  g_shadow->methods[orv::kMethodTextureOffset >> 2] = 0;
  g_shadow->methods[orv::kMethodTextureFormat >> 2] = format;
}

// Nanoseconds per call of step, as the median of the rounds.
template <typename Step>
double Time(int calls, Step step) {
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t started_at = plat::PerfCounter();
    for (int i = 0; i < calls; ++i) step();
    rounds.push_back(Nanoseconds(plat::PerfCounter() - started_at, calls));
  }
  return Median(rounds);
}

void Report(uint32_t log2) {
  const uint32_t side = 1u << log2;
  const size_t bytes = static_cast<size_t>(side) * side * 4;
  SetStage(log2);
  orv::StageTexture t;
  orv::LookUpTexture(*g_shadow, 0, &t);  // converted and uploaded once
  const int calls = log2 < 8 ? 20000 : 2000;
  const double hit = Time(calls, [&] { orv::LookUpTexture(*g_shadow, 0, &t); });
  volatile uint64_t sink = 0;
  const double hash = Time(calls, [&] { sink = sink + orv::BlockHash(g_memory, bytes, 0); });
  // Without the write watch every new frame hashes the texture again (and keeps it).
  const bool watch = orv::g_gl.write_watch;
  orv::g_gl.write_watch = false;
  const double revalidation = Time(calls / 10, [&] {
    ++orv::g_gl.frame_index;
    orv::LookUpTexture(*g_shadow, 0, &t);
  });
  orv::g_gl.write_watch = watch;
  std::printf(
      "%4ux%-4u hit %8.0f ns, hash of its %7zu bytes %10.0f ns (%.0fx a hit), "
      "revalidation by hash %10.0f ns\n",
      side, side, hit, bytes, hash, hash / hit, revalidation);
}

}  // namespace

int main() {
  static char log_path[] = ORV_BENCH_WORK_DIR "/bench_texture_cache.log";
  if (orv::OpenLog(log_path) != 0) return 1;
  g_arena = static_cast<uint8_t*>(plat::Reserve(nullptr, orv::kArenaSize, false));
  if (g_arena == nullptr) return 1;
  orv::UseArenaForTesting(g_arena, 0);
  g_memory = static_cast<uint8_t*>(orv::ArenaAllocate(kMemoryBytes, 0x1000, 0, 0));
  orv::SetDefaultOptions(&orv::g_options);
  if (g_memory == nullptr ||
      orv::StartGraphicsEngine(ORV_BENCH_WORK_DIR "/bench_texture_cache-pgraph.log") != 0)
    return 1;
  for (uint32_t i = 0; i < kMemoryBytes; ++i) g_memory[i] = static_cast<uint8_t>(i * 2654435761u);
  orv::g_gl.config.scale = 1.0f;
  orv::ResetShadowDefaults(&orv::g_gl.shadow);
  if (orv::StartRendererHere(nullptr) != 0) {
    std::printf("texture cache: no OpenGL context here (needs EGL, or a window on Windows)\n");
    return 0;
  }
  g_shadow = new orv::MethodShadow;
  orv::ResetShadowDefaults(g_shadow);
  SetUpObjects();
  Report(6);
  Report(9);
  return 0;
}
