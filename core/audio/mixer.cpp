// The mix pass over the 256 voices.
#include "core/audio/mixer.h"

#include "core/audio/apu_memory.h"
#include "core/audio/apu_state.h"
#include "core/audio/voice.h"
#include "core/kernel/guest_address.h"

namespace orv {
namespace {

// Mixes one selected voice into out; the voice stops for the pass when it ends.
void MixVoice(uint32_t voice, uint32_t descriptor, float* out, uint32_t frames) {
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
  const double step = VoiceRate(AtomicLoad32(descriptor + kVoicePitch)) / kMixRate;

  VoiceSource source;
  StartVoiceSource(&source, fmt, AtomicLoad32(descriptor + kVoiceBa), s.sge_base, &record.adpcm);
  uint32_t position = AtomicLoad32(descriptor + kVoiceCbo) & kVoicePositionMask;
  double phase = record.phase;
  for (uint32_t j = 0; j < frames; ++j) {
    if (audible) {
      const float s0 = FetchVoiceSample(&source, 0, position);
      const float s1 = stereo ? FetchVoiceSample(&source, 1, position) : 0.0f;
      out[2 * j] += gains.left[0] * s0 + gains.left[1] * s1;
      out[2 * j + 1] += gains.right[0] * s0 + gains.right[1] * s1;
    }
    phase += step;
    const uint32_t k = static_cast<uint32_t>(phase);
    if (k == 0) continue;
    phase -= k;
    const Advance advance = AdvancePosition(position, k, fmt, lbo, ebo);
    position = advance.position;
    if (advance.ended) {
      StoreVoicePosition(descriptor, position);
      EndVoiceOnItsOwn(voice, descriptor);
      record.phase = phase;
      return;
    }
  }
  record.phase = phase;
  StoreVoicePosition(descriptor, position);
}

}  // namespace

void MixVoices(float* out, uint32_t frames) {
  ForgetApuFailures();
  for (uint32_t voice = 0; voice < kVoiceCount; ++voice) {
    const uint32_t descriptor = SelectVoice(voice);
    if (descriptor != 0) MixVoice(voice, descriptor, out, frames);
  }
}

}  // namespace orv
