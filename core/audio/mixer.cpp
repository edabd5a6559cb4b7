// The mix pass over the 256 voices. The inner loop is integer work: positions advance by a 32.32
// fixed-point step, samples come in 1/32768 units and gains in 1/2^24, summed in 64 bits; each
// output sample is converted to float once. The results are those of the float rules to well
// below what 16-bit output keeps, at a fraction of the cost where floating point is slow.
#include "core/audio/mixer.h"

#include <cmath>
#include <cstring>

#include "core/audio/apu_memory.h"
#include "core/audio/apu_state.h"
#include "core/audio/voice.h"
#include "core/kernel/guest_address.h"

namespace orv {
namespace {

constexpr uint32_t kLargestPass = 4800;
constexpr double kGainOne = 16777216.0;                  // 2^24
constexpr double kAccumulatorUnit = 1.0 / 549755813888;  // 2^-39: gain 2^24 times sample 2^15
constexpr double kPhaseOne = 4294967296.0;               // 2^32

int64_t g_accumulator[2 * kLargestPass];

int32_t FixedGain(float gain) {
  return static_cast<int32_t>(std::lround(static_cast<double>(gain) * kGainOne));
}

// Mixes one selected voice into the accumulator; the voice stops for the pass when it ends.
void MixVoice(uint32_t voice, uint32_t descriptor, int64_t* acc, uint32_t frames) {
  ApuState& s = Apu();
  VoiceRecord& record = s.voices[voice];
  const uint32_t fmt = AtomicLoad32(descriptor + kVoiceFmt);
  const uint32_t lbo = AtomicLoad32(descriptor + kVoiceLbo) & kVoicePositionMask;
  const uint32_t ebo = AtomicLoad32(descriptor + kVoiceEbo) & kVoicePositionMask;
  const uint32_t volume[3] = {AtomicLoad32(descriptor + kVoiceVolume),
                              AtomicLoad32(descriptor + kVoiceVolume + 4),
                              AtomicLoad32(descriptor + kVoiceVolume + 8)};
  const VoiceGains gains =
      ComputeVoiceGains(voice, AtomicLoad32(descriptor + kVoiceVbin), fmt, volume);
  const bool audible = VoiceAudible(gains, fmt, ebo);
  const bool stereo = (fmt & kVoiceFmtStereo) != 0;

  // The step per output frame and the phase as 32.32 fixed point.
  const double step = VoiceRate(AtomicLoad32(descriptor + kVoicePitch)) / kMixRate;
  const uint64_t fixed_step = static_cast<uint64_t>(step * kPhaseOne);
  const uint32_t step_whole = static_cast<uint32_t>(fixed_step >> 32);
  const uint32_t step_fraction = static_cast<uint32_t>(fixed_step);
  uint32_t fraction = static_cast<uint32_t>(record.phase * kPhaseOne);

  uint32_t position = AtomicLoad32(descriptor + kVoiceCbo) & kVoicePositionMask;
  bool ended = false;
  if (!audible) {
    // Nothing to hear: the whole pass in one advance, which loops and ends as frame steps would.
    const uint64_t total = (uint64_t{fraction} + uint64_t{step_fraction} * frames) >> 32;
    fraction = static_cast<uint32_t>(uint64_t{fraction} + uint64_t{step_fraction} * frames);
    const uint64_t k = uint64_t{step_whole} * frames + total;
    const Advance advance = AdvancePosition(
        position, k > kVoicePositionMask * 2ull ? kVoicePositionMask * 2 : static_cast<uint32_t>(k),
        fmt, lbo, ebo);
    position = advance.position;
    ended = advance.ended;
  } else {
    VoiceSource source;
    StartVoiceSource(&source, fmt, AtomicLoad32(descriptor + kVoiceBa), s.sge_base, &record.adpcm);
    const int64_t left0 = FixedGain(gains.left[0]), right0 = FixedGain(gains.right[0]);
    const int64_t left1 = FixedGain(gains.left[1]), right1 = FixedGain(gains.right[1]);
    for (uint32_t j = 0; j < frames; ++j) {
      const int32_t s0 = FetchVoiceSample(&source, 0, position);
      if (stereo) {
        const int32_t s1 = FetchVoiceSample(&source, 1, position);
        acc[2 * j] += left0 * s0 + left1 * s1;
        acc[2 * j + 1] += right0 * s0 + right1 * s1;
      } else {
        acc[2 * j] += left0 * s0;
        acc[2 * j + 1] += right0 * s0;
      }
      const uint32_t before = fraction;
      fraction += step_fraction;
      const uint32_t k = step_whole + (fraction < before ? 1 : 0);
      if (k == 0) continue;
      if (position + k <= ebo) {  // the common case: no end, no loop
        position += k;
        continue;
      }
      const Advance advance = AdvancePosition(position, k, fmt, lbo, ebo);
      position = advance.position;
      if (advance.ended) {
        ended = true;
        break;
      }
    }
  }
  record.phase = fraction / kPhaseOne;
  StoreVoicePosition(descriptor, position);
  if (ended) EndVoiceOnItsOwn(voice, descriptor);
}

}  // namespace

void MixVoices(float* out, uint32_t frames) {
  ForgetApuFailures();
  LimitApuQueries(kApuQueriesPerPass);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t count = frames - done < kLargestPass ? frames - done : kLargestPass;
    std::memset(g_accumulator, 0, sizeof(int64_t) * 2 * count);
    for (uint32_t voice = 0; voice < kVoiceCount; ++voice) {
      const uint32_t descriptor = SelectVoice(voice);
      if (descriptor != 0) MixVoice(voice, descriptor, g_accumulator, count);
    }
    float* at = out + 2 * done;
    for (uint32_t i = 0; i < 2 * count; ++i)
      at[i] += static_cast<float>(static_cast<double>(g_accumulator[i]) * kAccumulatorUnit);
    done += count;
  }
  UnlimitApuQueries();
}

}  // namespace orv
