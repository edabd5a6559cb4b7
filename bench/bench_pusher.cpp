// Method words parsed per second: a large push buffer of vertex runs and state methods kicked
// through the pusher in software mode (the graphics engine collecting the vertex words, nothing
// logged), against a plain loop that reads the same words. Vertex runs arrive as bulk runs.
#include <cstdio>
#include <cstring>

#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pusher.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/options.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kBufferBytes = 16u << 20;  // 4 Mi words, the most one kick takes
constexpr uint32_t kPushObject = 0x1000;
constexpr int kRounds = 8;

uint32_t Header(uint32_t subchannel, uint32_t method, uint32_t count, bool non_increasing) {
  return (non_increasing ? 0x40000000u : 0) | (count << 18) | (subchannel << 13) | method;
}

// Frames as a game draws them: some state methods, then long INLINE_ARRAY runs. Returns PUT.
uint32_t FillPushBuffer(uint8_t* buffer) {
  uint32_t at = 0, value = 1;
  auto word = [&](uint32_t w) {
    orv::Store32(buffer + at, w);
    at += 4;
  };
  while (at + 4 * 2200 <= kBufferBytes - 4 * 16) {
    word(Header(0, 0x1D90, 4, false));  // four increasing state words
    for (int i = 0; i < 4; ++i) word(value++);
    word(Header(0, 0x1818, 2047, true));
    for (int i = 0; i < 2047; ++i) word(value++);
  }
  return at;
}

double Seconds(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

}  // namespace

int main() {
  orv::SetDefaultOptions(&orv::g_options);
  orv::g_options.pgraph_frames = 0;  // no frame in the trace window: nothing formatted
  auto* arena = static_cast<uint8_t*>(plat::Reserve(nullptr, orv::kArenaSize, false));
  if (arena == nullptr) {
    fprintf(stderr, "bench_pusher: cannot reserve an arena\n");
    return 1;
  }
  orv::UseArenaForTesting(arena, 0);
  auto* buffer = static_cast<uint8_t*>(orv::ArenaAllocate(kBufferBytes, 0x1000, 0, 0));
  if (buffer == nullptr) {
    fprintf(stderr, "bench_pusher: cannot allocate the push buffer\n");
    return 1;
  }
  const uint32_t put = FillPushBuffer(buffer);
  const uint32_t words = put / 4;
  // The push buffer's DMA object: physical base 0 of the arena, 16 MiB.
  uint8_t* object = orv::InstanceMemory(kPushObject, orv::kDmaObjectBytes);
  orv::Store32(object, 0x3D);
  orv::Store32(object + 4, kBufferBytes - 1);
  orv::Store32(object + 8, static_cast<uint32_t>(buffer - arena) | 3);

  uint64_t pusher_ticks = 0, loop_ticks = 0;
  uint32_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    uint64_t start = plat::PerfCounter();
    orv::KickFifo(kPushObject / 16, 0, put);
    pusher_ticks += plat::PerfCounter() - start;

    start = plat::PerfCounter();
    const volatile uint32_t* w = reinterpret_cast<const uint32_t*>(buffer);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i) sum += w[i];
    loop_ticks += plat::PerfCounter() - start;
    sink += sum;
  }
  const double total = static_cast<double>(words) * kRounds;
  const double pusher_rate = total / Seconds(pusher_ticks);
  const double loop_rate = total / Seconds(loop_ticks);
  printf("pusher: %u words per kick, %d kicks (software mode, engine counting only)\n", words,
         kRounds);
  printf("  pusher      %10.1f million words/s\n", pusher_rate / 1e6);
  printf("  plain loop  %10.1f million words/s\n", loop_rate / 1e6);
  printf("  ratio       %10.2f (plain loop / pusher)\n", loop_rate / pusher_rate);
  printf("  data words counted %u, pb errors %u (check %u)\n", orv::DataWordCount(),
         orv::Pusher().errors, sink & 1);
  return 0;
}
