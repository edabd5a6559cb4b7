// What mixing costs: 64 looping voices (16-bit, 8-bit and ADPCM, at assorted pitches) mixed in
// 5 ms blocks of 240 frames, as a fraction of the real time those blocks last. Below 1 the mixer
// keeps up; the audio thread has the rest of its processor for everything else.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/audio/apu.h"
#include "core/audio/apu_state.h"
#include "core/audio/mixer.h"
#include "core/audio/voice.h"
#include "core/image/address_space.h"
#include "core/runtime/options.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

using namespace orv;

constexpr uint32_t kVoices = 64;
constexpr uint32_t kBlockFrames = 240;  // 5 ms
constexpr uint32_t kBlocks = 2000;      // 10 s of sound
constexpr int kRounds = 3;              // the fastest round counts
// Offsets into the arena. The samples take kSamplePages x 4096 = 0x40000 bytes and so end at
// 0x80000, inside the 0x100000 bytes main commits; raise the commit if any of these grow past it.
constexpr uint32_t kTable = 0x10000, kSgeTable = 0x20000, kSamples = 0x40000;
constexpr uint32_t kSamplePages = 64;
constexpr uint32_t kLoopSamples = 8192;

void Method(uint32_t method, uint32_t value) {
  WriteApuRegister(kApuFrontEnd + method, value);
}

void SetUpVoices(uint8_t* arena) {
  WriteApuRegister(kApuVoiceTableRegister, kTable);
  WriteApuRegister(kApuScatterGatherBaseRegister, kSgeTable);
  // The index is set before each entry is written. Entry n points at kSamples + n x 4096, so voice
  // offsets run straight through the sample memory: base 0x20000 falls in entry 32, which is arena
  // offset 0x60000.
  for (uint32_t page = 0; page < kSamplePages; ++page) {
    Method(kMethodSetScatterGatherIndex, page);
    WriteApuRegister(kApuScatterGatherEntryRegister, kSamples + page * 4096);
  }
  int16_t* s16 = reinterpret_cast<int16_t*>(arena + kSamples);
  for (uint32_t n = 0; n < kLoopSamples; ++n)
    s16[n] = static_cast<int16_t>(8000 * std::sin(n * 0.05));
  for (uint32_t n = 0; n < 65536; ++n) arena[kSamples + 0x20000 + n] = static_cast<uint8_t>(n);
  // Index 0 is 16-bit, 1 is 8-bit and 2 is ADPCM, matching the bases below. Picking by v % 3 gives
  // 22, 21 and 21 voices.
  const uint32_t formats[3] = {(1u << 30) | (1u << 28), 0, 2u << 30};
  const uint32_t bases[3] = {0, 0x20000, 0x30000};
  for (uint32_t v = 0; v < kVoices; ++v) {
    // The methods down to the volumes carry no voice number, so the voice must be selected first;
    // it is switched on last, once its descriptor is complete.
    Method(kMethodSetCurrentVoice, v);
    Method(kMethodDescriptorWords + kVoiceFmt, formats[v % 3] | (1u << 25));
    Method(kMethodBa, bases[v % 3]);
    Method(kMethodLbo, 0);
    Method(kMethodEbo, kLoopSamples - 1);
    // The pitch is a signed 16-bit value in the upper half of the word. The unsigned subtraction
    // wraps and the cast keeps the low 16 bits: voice 0 gets -3000 (0xF448), voice 63 gets 3111.
    Method(kMethodPitch, static_cast<uint32_t>(static_cast<uint16_t>(v * 97 - 3000)) << 16);
    Method(kMethodVolumeWords, 0x0F000F00u);  // volumes 0 and 1 at 240, 6 and 7 silent
    Method(kMethodVolumeWords + 4, 0xFFFFFFFFu);
    Method(kMethodVolumeWords + 8, 0xFFFFFFFFu);
    Method(kMethodVoiceOn, v);
  }
}

}  // namespace

int main() {
  g_options.mute = true;
  auto* arena = static_cast<uint8_t*>(plat::Reserve(nullptr, 0x4000000, false));
  if (arena == nullptr || !plat::Commit(arena, 0x100000, plat::Protection::kReadWrite)) {
    std::printf("bench_mixer: no memory\n");
    return 1;
  }
  UseArenaForTesting(arena, 0);
  SetUpVoices(arena);
  std::vector<float> out(2 * kBlockFrames);
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t start = plat::PerfCounter();
    for (uint32_t block = 0; block < kBlocks; ++block) {
      // The clear and the lock are inside the timed span, so their cost counts as mixing.
      std::memset(out.data(), 0, out.size() * sizeof(float));
      AudioLock().Enter();
      MixVoices(out.data(), kBlockFrames);
      AudioLock().Leave();
    }
    const double seconds = static_cast<double>(plat::PerfCounter() - start) /
                           static_cast<double>(plat::PerfFrequency());
    // Interruptions only ever lengthen a round, so the shortest one is nearest to the mixer's own
    // cost.
    if (seconds < best) best = seconds;
  }
  const double sound_seconds = static_cast<double>(kBlocks) * kBlockFrames / kMixRate;
  std::printf("bench_mixer: %u voices, %u blocks of 5 ms: %.3f s for %.1f s of sound\n", kVoices,
              kBlocks, best, sound_seconds);
  // A best round of 0.5 s for 10 s of sound would print 0.0500 of real time and 250.0 us per
  // block.
  std::printf("bench_mixer: mixing costs %.4f of real time (%.1f us per 5 ms block)\n",
              best / sound_seconds, best / kBlocks * 1e6);
  return 0;
}
