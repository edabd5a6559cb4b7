// Voice arithmetic and sample reading.
#include "core/audio/voice.h"

#include <cmath>
#include <cstring>

#include "core/audio/apu_memory.h"
#include "core/kernel/guest_address.h"

namespace orv {
namespace {

// Turns the words of a voice descriptor into gains, a rate and positions, and reads the voice's
// samples from guest memory. The arithmetic keeps no state. Reading does: StartVoiceSource
// prepares a VoiceSource, and FetchVoiceSampleSlow finds pages through the scatter-gather table
// and leaves the last one in that source, where the inline FetchVoiceSample picks it up for the
// following PCM samples. ADPCM goes block by block through an AdpcmCache supplied by the caller.
// Memory that cannot be read yields samples of 0, not an error.
constexpr uint32_t kSilentVolume = 4095;
constexpr double kVolumeStep = 1280.0;  // attenuation units per factor of 10
constexpr double kPitchOctave = 4096.0;
constexpr float kCentreGain = 0.707f;
constexpr uint32_t kScatterGatherEntries = 0x10000;
constexpr uint32_t kScatterGatherEntrySize = 8;
constexpr uint32_t kPageOffsetMask = kApuPageSize - 1;
constexpr uint32_t kFirstFixedBinVoices = 64;  // voices whose first four bins are fixed
constexpr uint32_t kFixedBins[4] = {0, 1, 4, 5};
constexpr int kAdpcmLargestIndex = 88;

// Mix bins.
constexpr uint32_t kBinLeft = 0, kBinRight = 1, kBinCentre = 2, kBinHalfLeft = 4, kBinHalfRight = 5;

constexpr int16_t kAdpcmSteps[kAdpcmLargestIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kAdpcmIndexSteps[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The first six volumes take 5-bit fields of vbin, three per half word, so bit 15 is skipped; the
// last two take bits 0..4 and 5..9 of fmt. For voices below 64 the first four ignore vbin.
uint32_t VoiceBin(uint32_t voice, uint32_t vbin, uint32_t fmt, int i) {
  if (voice < kFirstFixedBinVoices && i < 4) return kFixedBins[i];
  static const int kVbinShift[6] = {0, 5, 10, 16, 21, 26};
  if (i < 6) return (vbin >> kVbinShift[i]) & 0x1F;
  return (fmt >> (i == 6 ? 0 : 5)) & 0x1F;
}

// The host address of the scatter-gather page, 0 when it cannot be read.
uint32_t ScatterGatherPage(uint32_t sge_base, uint32_t index) {
  if (index >= kScatterGatherEntries) return 0;
  // Summed in 64 bits so that a table near the top of the address space is refused instead of
  // wrapping to low addresses.
  const uint64_t entry = uint64_t{sge_base} + uint64_t{index} * kScatterGatherEntrySize;
  if (entry > 0xFFFFFFFFull) return 0;
  const uint32_t at = TranslateApuAddress(static_cast<uint32_t>(entry), 4, ApuAccess::kRead);
  if (at == 0) return 0;
  // The low 12 bits of the entry are not part of the page address. The whole page is translated at
  // once, so later reads inside it need no check of their own.
  const uint32_t page = AtomicLoad32(at) & ~kPageOffsetMask;
  return TranslateApuAddress(page, kApuPageSize, ApuAccess::kRead);
}

// The host address of size bytes at a scatter-gather address (not crossing a page), or 0.
uint32_t ScatterGatherBytes(VoiceSource* source, uint32_t address, uint32_t size) {
  // Neighbouring pages of the table can lie apart in host memory, so a span over the edge is
  // refused: offset 0xFFE with 4 bytes ends at 0x1002.
  if ((address & kPageOffsetMask) + size > kApuPageSize) return 0;
  const uint32_t page_plus_one = (address >> 12) + 1;
  if (source->page_plus_one != page_plus_one) {
    // Recorded even when the lookup fails; page_host 0 then answers for that page without a new
    // lookup for every sample.
    source->page_plus_one = page_plus_one;
    source->page_host = ScatterGatherPage(source->sge_base, address >> 12);
  }
  return source->page_host != 0 ? source->page_host + (address & kPageOffsetMask) : 0;
}

int32_t FetchPcm(VoiceSource* source, uint32_t channel, uint32_t position) {
  // Entry 2 is the ADPCM container, which FetchVoiceSampleSlow sends to FetchAdpcm instead.
  static const uint32_t kSizes[4] = {1, 2, 0, 4};
  const uint32_t size = kSizes[VoiceContainer(source->fmt)];
  // For 16-bit samples, two per frame, channel 1 at position 10 lies at ba + 2 * (1 + 2 * 10) = ba
  // + 42.
  const uint32_t address =
      source->ba + size * (channel + VoiceSamplesPerFrame(source->fmt) * position);
  const uint32_t at = ScatterGatherBytes(source, address, size);
  if (at == 0) return 0;
  uint32_t raw = 0;
  std::memcpy(&raw, At(at), size);
  return ConvertPcmSample(raw, VoiceSampleFormat(source->fmt));
}

// Reads the block's words; false when one of them cannot be read.
bool ReadAdpcmBlock(VoiceSource* source, uint32_t block, uint32_t channels, uint32_t* words) {
  const uint32_t bytes = kAdpcmBlockBytes * channels;
  const uint64_t start = uint64_t{source->ba} + uint64_t{block} * bytes;
  if (start + bytes > 0xFFFFFFFFull) return false;
  // Each word is looked up by itself, because blocks of 36 or 72 bytes do not divide a page evenly
  // and can straddle two.
  for (uint32_t i = 0; i < bytes / 4; ++i) {
    const uint32_t at = ScatterGatherBytes(source, static_cast<uint32_t>(start) + 4 * i, 4);
    if (at == 0) return false;
    words[i] = Load32(At(at));
  }
  return true;
}

int32_t FetchAdpcm(VoiceSource* source, uint32_t channel, uint32_t position) {
  AdpcmCache* cache = source->adpcm;
  const uint32_t block = position / kAdpcmSamplesPerBlock;
  // The cache is keyed by block and base address, since StartVoiceSource does not clear it.
  // Position 130 is sample 2 of block 2.
  if (cache->block_plus_one != block + 1 || cache->base != source->ba) {
    const uint32_t channels = VoiceChannels(source->fmt);
    uint32_t words[2 * kAdpcmBlockBytes / 4];
    if (!ReadAdpcmBlock(source, block, channels, words)) return 0;  // not cached: may come
    DecodeAdpcmBlock(words, channels, cache->samples);
    cache->block_plus_one = block + 1;
    cache->base = source->ba;
  }
  return cache->samples[channel][position % kAdpcmSamplesPerBlock];
}

}  // namespace

// Volumes 0..5 sit two to a word, in bits 4..15 and 20..31. Volumes 6 and 7 are pieced together
// from the nibbles left over, word 2 giving the highest: low nibbles 1, 2, 3 in words 0, 1, 2 make
// 0x321.
uint32_t VoiceVolume(const uint32_t volume_words[3], int i) {
  if (i < 6) {
    const uint32_t word = volume_words[i / 2];
    return (i % 2 == 0 ? word >> 4 : word >> 20) & 0xFFF;
  }
  const uint32_t shift = i == 6 ? 0 : 16;
  return ((volume_words[2] >> shift) & 0xF) << 8 | ((volume_words[1] >> shift) & 0xF) << 4 |
         ((volume_words[0] >> shift) & 0xF);
}

// Volume 0 gives 1.0, 1280 gives 0.1 and 385 about 0.5.
float VolumeGain(uint32_t volume) {
  if (volume >= kSilentVolume) return 0.0f;
  return static_cast<float>(std::pow(10.0, -static_cast<double>(volume) / kVolumeStep));
}

VoiceGains ComputeVoiceGains(uint32_t voice, uint32_t vbin, uint32_t fmt,
                             const uint32_t volume_words[3]) {
  VoiceGains gains = {};
  const bool stereo = (fmt & kVoiceFmtStereo) != 0;
  for (int i = 0; i < 8; ++i) {
    const float g = VolumeGain(VoiceVolume(volume_words, i));
    if (g == 0.0f) continue;
    // In a stereo voice the even volumes apply to the first channel and the odd ones to the
    // second; a mono voice puts all eight on pair 0.
    const int pair = stereo ? i % 2 : 0;
    switch (VoiceBin(voice, vbin, fmt, i)) {
      case kBinLeft:
        gains.left[pair] += g;
        break;
      case kBinRight:
        gains.right[pair] += g;
        break;
      case kBinCentre:
        // 0.707 is about the square root of one half, so the centre keeps its power when split
        // over two sides. Volumes sent to the same side add up, and a gain can exceed 1.
        gains.left[pair] += kCentreGain * g;
        gains.right[pair] += kCentreGain * g;
        break;
      case kBinHalfLeft:
        gains.left[pair] += g / 2;
        break;
      case kBinHalfRight:
        gains.right[pair] += g / 2;
        break;
      default:
        break;
    }
  }
  return gains;
}

bool GainsSilent(const VoiceGains& gains) {
  return gains.left[0] == 0.0f && gains.left[1] == 0.0f && gains.right[0] == 0.0f &&
         gains.right[1] == 0.0f;
}

// Pitch 0 gives 48000, 4096 gives 96000 and -4096 gives 24000.
double VoiceRate(uint32_t pitch_word) {
  const int16_t pitch = static_cast<int16_t>(pitch_word >> 16);
  return std::exp2(pitch / kPitchOctave) * kMixRate;
}

bool VoiceAudible(const VoiceGains& gains, uint32_t fmt, uint32_t ebo) {
  if (GainsSilent(gains)) return false;
  // Only looping voices are silenced by a short end: ebo 255 masks to 0, 256 does not.
  return !((fmt & kVoiceFmtLoop) && (ebo & kShortestAudibleLoop) == 0);
}

Advance AdvancePosition(uint32_t position, uint32_t k, uint32_t fmt, uint32_t lbo, uint32_t ebo) {
  // 64 bits keep the sum from wrapping. ebo itself is still a valid position, so landing on it
  // does not end the voice.
  const uint64_t q = uint64_t{position} + k;
  if (q <= ebo) return Advance{static_cast<uint32_t>(q), false};
  if ((fmt & kVoiceFmtLoop) && ebo >= lbo) {
    // The loop is [lbo, ebo]: its length counts from the loop start.
    const uint64_t length = uint64_t{ebo} - lbo + 1;
    // With lbo 100, ebo 199 and position 195, a step of 10 gives q = 205 and (205 - 199 - 1) % 100
    // = 5, so position 105. The modulo also covers steps longer than the loop, and the check ebo
    // >= lbo keeps length above zero.
    return Advance{static_cast<uint32_t>(lbo + (q - ebo - 1) % length), false};
  }
  return Advance{ebo, true};
}

void DecodeAdpcmBlock(const uint32_t* words, uint32_t channels, int16_t out[2][kAdpcmDecoded]) {
  for (uint32_t c = 0; c < channels && c < 2; ++c) {
    const uint32_t header = words[c];
    int32_t predictor = static_cast<int16_t>(header & 0xFFFF);
    int index = static_cast<int>((header >> 16) & 0xFF);
    // The header byte can hold up to 255, which would index past the step table.
    if (index > kAdpcmLargestIndex) index = kAdpcmLargestIndex;
    out[c][0] = static_cast<int16_t>(predictor);
    uint32_t n = 1;
    for (uint32_t group = 0; group < 8; ++group) {
      // Groups alternate between the channels after the headers: in stereo, group 2 of channel 1
      // is word 2 + 4 + 1 = 7.
      const uint32_t word = words[channels + group * channels + c];
      for (uint32_t nibble = 0; nibble < 8; ++nibble) {
        const uint32_t code = (word >> (4 * nibble)) & 0xF;
        const int32_t step = kAdpcmSteps[index];
        // Each shift truncates on its own. At index 0 the step is 7, so code 7 adds 0 + 1 + 3 + 7
        // = 11 and raises the index by 8; code 15 subtracts 11 and moves the index alike.
        int32_t difference = step >> 3;
        if (code & 1) difference += step >> 2;
        if (code & 2) difference += step >> 1;
        if (code & 4) difference += step;
        predictor += (code & 8) ? -difference : difference;
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32768) predictor = -32768;
        index += kAdpcmIndexSteps[code];
        if (index < 0) index = 0;
        if (index > kAdpcmLargestIndex) index = kAdpcmLargestIndex;
        out[c][n++] = static_cast<int16_t>(predictor);
      }
    }
  }
}

void StartVoiceSource(VoiceSource* source, uint32_t fmt, uint32_t ba, uint32_t sge_base,
                      AdpcmCache* adpcm) {
  static const uint32_t kSizes[4] = {1, 2, 0, 4};
  // A pcm_size of 0 keeps FetchVoiceSample off its inline path. The page starts as none, so the
  // first fetch looks it up in the table afresh.
  const bool fast = !(fmt & kVoiceFmtNoData) && VoiceContainer(fmt) != kContainerAdpcm;
  *source = VoiceSource{fmt,
                        ba & kVoicePositionMask,
                        sge_base,
                        VoiceChannels(fmt),
                        fast ? kSizes[VoiceContainer(fmt)] : 0,
                        VoiceSampleFormat(fmt),
                        VoiceSamplesPerFrame(fmt),
                        0,
                        0,
                        adpcm};
}

int32_t FetchVoiceSampleSlow(VoiceSource* source, uint32_t channel, uint32_t position) {
  if (source->fmt & kVoiceFmtNoData) return 0;
  // Asking a mono voice for channel 1 returns its only channel; the clamp also keeps the index
  // into the two decoded ADPCM channels in range.
  if (channel >= source->channels) channel = source->channels - 1;
  if (VoiceContainer(source->fmt) == kContainerAdpcm) return FetchAdpcm(source, channel, position);
  return FetchPcm(source, channel, position);
}

}  // namespace orv
