// One APU voice: the layout of its descriptor in guest memory, its gains, its rate, how its
// position advances and loops, and how its PCM or ADPCM samples are read through the
// scatter-gather table.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kVoiceCount = 256;
constexpr uint32_t kVoiceDescriptorSize = 128;
constexpr uint32_t kMixRate = 48000;

// Descriptor words.
constexpr uint32_t kVoiceVbin = 0x00;
constexpr uint32_t kVoiceFmt = 0x04;
constexpr uint32_t kVoiceBa = 0x20;
constexpr uint32_t kVoiceLbo = 0x24;
constexpr uint32_t kVoiceState = 0x54;
constexpr uint32_t kVoiceCbo = 0x58;
constexpr uint32_t kVoiceEbo = 0x5C;
constexpr uint32_t kVoiceVolume = 0x60;  // three words
constexpr uint32_t kVoicePitch = 0x7C;

constexpr uint32_t kVoicePositionMask = 0xFFFFFF;  // ba, lbo, cbo, ebo: bits 0..23

// State word bits.
constexpr uint32_t kVoiceStatePaused = 1u << 18;
constexpr uint32_t kVoiceStateNew = 1u << 20;  // set at voice on, cleared at every pass
constexpr uint32_t kVoiceStateActive = 1u << 21;

// Format word bits.
constexpr uint32_t kVoiceFmtNoData = 1u << 24;
constexpr uint32_t kVoiceFmtLoop = 1u << 25;
constexpr uint32_t kVoiceFmtStereo = 1u << 27;
constexpr uint32_t kContainerAdpcm = 2;
constexpr uint32_t kShortestAudibleLoop = 0xFFFF00;  // a loop needs ebo above 255

inline uint32_t VoiceContainer(uint32_t fmt) {
  return fmt >> 30;
}
inline uint32_t VoiceSampleFormat(uint32_t fmt) {
  return (fmt >> 28) & 3;
}
inline uint32_t VoiceSamplesPerFrame(uint32_t fmt) {
  return ((fmt >> 16) & 0x1F) + 1;
}
inline uint32_t VoiceChannels(uint32_t fmt) {
  return (fmt & kVoiceFmtStereo) ? 2 : 1;
}

// Volume i (0..7) of the three volume words: an attenuation of 12 bits.
uint32_t VoiceVolume(const uint32_t volume_words[3], int i);
// 10^(-volume / 1280); 0 from 4095 up.
float VolumeGain(uint32_t volume);

// Gains of one voice for a pass: pair 0 for its first channel's samples, pair 1 for the second
// channel of a stereo voice.
struct VoiceGains {
  float left[2];
  float right[2];
};
VoiceGains ComputeVoiceGains(uint32_t voice, uint32_t vbin, uint32_t fmt,
                             const uint32_t volume_words[3]);
bool GainsSilent(const VoiceGains& gains);

// Samples per second at the pitch word: 2^(pitch / 4096) * 48000, pitch the signed top half.
double VoiceRate(uint32_t pitch_word);

// Whether a voice is mixed at all (advanced it is in any case).
bool VoiceAudible(const VoiceGains& gains, uint32_t fmt, uint32_t ebo);

// Moves position on by k samples. Past ebo a looping voice (ebo >= lbo) wraps into [lbo, ebo];
// any other voice ends, at ebo.
struct Advance {
  uint32_t position;
  bool ended;
};
Advance AdvancePosition(uint32_t position, uint32_t k, uint32_t fmt, uint32_t lbo, uint32_t ebo);

// ADPCM: 64 samples per block, 36 bytes per channel; decoded blocks hold 65 samples.
constexpr uint32_t kAdpcmSamplesPerBlock = 64;
constexpr uint32_t kAdpcmBlockBytes = 36;
constexpr uint32_t kAdpcmDecoded = 65;
// Decodes one block given as its 32-bit words (9 per channel; the channels' headers first, then
// their 4-byte groups interleaved).
void DecodeAdpcmBlock(const uint32_t* words, uint32_t channels, int16_t out[2][kAdpcmDecoded]);

struct AdpcmCache {
  uint32_t block_plus_one;  // 0 for none
  uint32_t base;
  int16_t samples[2][kAdpcmDecoded];
};

// Where a voice's samples come from during one pass. The page found last is kept.
struct VoiceSource {
  uint32_t fmt;
  uint32_t ba;
  uint32_t sge_base;    // physical
  uint32_t channels;    // 1 or 2
  uint32_t pcm_size;    // bytes per PCM sample; 0 for ADPCM or no data (no fast path)
  uint32_t pcm_format;  // sample format of a PCM voice
  uint32_t samples_per_frame;
  uint32_t page_plus_one;  // scatter-gather page number + 1 of page_host, 0 for none
  uint32_t page_host;      // host address of that page, 0 when it cannot be read
  AdpcmCache* adpcm;
};
void StartVoiceSource(VoiceSource* source, uint32_t fmt, uint32_t ba, uint32_t sge_base,
                      AdpcmCache* adpcm);

// Samples are read in units of 1/32768 (16 bits: the low bits of 24- and 32-bit samples are
// below what the output keeps).
inline int32_t ConvertPcmSample(uint32_t raw, uint32_t format) {
  switch (format) {
    case 0:
      return (static_cast<int32_t>(raw & 0xFF) - 128) * 256;
    case 1:
      return static_cast<int16_t>(raw);
    case 2:
      return static_cast<int32_t>(raw << 8) >> 16;  // 24 bits, sign-extended
    default:
      return static_cast<int32_t>(raw) >> 16;
  }
}

// The general case of FetchVoiceSample: ADPCM, a new page, silence.
int32_t FetchVoiceSampleSlow(VoiceSource* source, uint32_t channel, uint32_t position);

// Sample of the channel (clamped to the voice's channels) at the position; 0 when the voice has
// no data or its memory cannot be read. Callers hold the audio lock.
inline int32_t FetchVoiceSample(VoiceSource* source, uint32_t channel, uint32_t position) {
  const uint32_t size = source->pcm_size;
  if (size != 0 && channel < source->channels) {
    // Bounded: ba < 2^24, position < 2^24, at most 32 samples of 4 bytes per frame: below 2^32.
    const uint32_t address = source->ba + size * (channel + source->samples_per_frame * position);
    const uint32_t offset = address & 0xFFF;
    if ((address >> 12) + 1 == source->page_plus_one && source->page_host != 0 &&
        offset + size <= 0x1000) {
      const uint8_t* at =
          reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(source->page_host + offset));
      uint32_t raw = at[0];
      if (size >= 2) raw |= static_cast<uint32_t>(at[1]) << 8;
      if (size == 4) raw |= static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
      return ConvertPcmSample(raw, source->pcm_format);
    }
  }
  return FetchVoiceSampleSlow(source, channel, position);
}

}  // namespace orv
