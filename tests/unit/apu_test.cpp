// The APU model and its mixer, driven through its registers and methods over a test arena. The
// expected samples are worked out here from the sample values written and the hardware's rules,
// never taken from the model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/audio/apu.h"
#include "core/audio/apu_memory.h"
#include "core/audio/apu_state.h"
#include "core/audio/mixer.h"
#include "core/audio/voice.h"
#include "core/exec/exceptions.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/options.h"
#include "platform/memory.h"

namespace orv {
namespace {

constexpr uint32_t kCommitted = 0x100000;  // the first MiB of the test arena
constexpr uint32_t kTable = 0x10000;       // physical
constexpr uint32_t kSgeTable = 0x20000;
constexpr uint32_t kSamplePages = 0x30000;  // scatter-gather page n is at kSamplePages + n * 4096
constexpr uint32_t kUncommitted = 0x200000;
constexpr uint32_t kSilent = 4095;

uint8_t* TestArena() {
  static uint8_t* arena = [] {
    auto* base = static_cast<uint8_t*>(plat::Reserve(nullptr, 0x4000000, false));
    plat::Commit(base, kCommitted, plat::Protection::kReadWrite);
    return base;
  }();
  return arena;
}

// The three volume words holding volumes 0..7 (6 and 7 spread over the low nibbles).
struct VolumeWords {
  uint32_t words[3];
};
VolumeWords Volumes(const uint32_t v[8]) {
  VolumeWords w;
  for (int i = 0; i < 3; ++i) {
    const uint32_t nibble6 = (v[6] >> (4 * i)) & 0xF, nibble7 = (v[7] >> (4 * i)) & 0xF;
    const uint32_t even = i < 3 ? v[2 * i] : 0, odd = v[2 * i + 1];
    w.words[i] = (odd << 20) | (nibble7 << 16) | (even << 4) | nibble6;
  }
  return w;
}
VolumeWords OnlyVolumes(uint32_t v0, uint32_t v1) {
  const uint32_t v[8] = {v0, v1, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent};
  return Volumes(v);
}

struct VoiceSetup {
  uint32_t fmt;
  uint32_t ba, lbo, cbo, ebo;
  int16_t pitch;
  VolumeWords volume;
  uint32_t vbin;
};

class ApuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_options.mute = true;  // the tick would start a real output otherwise
    g_options.audio_wav = false;
    arena_ = TestArena();
    std::memset(arena_, 0, kCommitted);
    UseArenaForTesting(arena_, 0);
    ResetApuForTesting();
    WriteApuRegister(kApuVoiceTableRegister, kTable);
    WriteApuRegister(kApuScatterGatherBaseRegister, kSgeTable);
    // Scatter-gather pages 0..15, through the entry methods as the game writes them.
    for (uint32_t page = 0; page < 16; ++page) MapPage(page, kSamplePages + page * 4096);
  }

  void MapPage(uint32_t page, uint32_t physical) {
    Method(kMethodSetScatterGatherIndex, page);
    WriteApuRegister(kApuScatterGatherEntryRegister, physical | 0x123);  // low bits ignored
  }
  void Method(uint32_t method, uint32_t value) { WriteApuRegister(kApuFrontEnd + method, value); }

  uint8_t* Descriptor(uint32_t voice) { return arena_ + kTable + voice * kVoiceDescriptorSize; }
  uint32_t Field(uint32_t voice, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, Descriptor(voice) + offset, 4);
    return value;
  }
  void SetField(uint32_t voice, uint32_t offset, uint32_t value) {
    std::memcpy(Descriptor(voice) + offset, &value, 4);
  }
  // Bytes at a scatter-gather address (inside the mapped pages).
  uint8_t* Sg(uint32_t address) { return arena_ + kSamplePages + address; }

  // Writes the descriptor through the methods, as the game's audio library does.
  void Setup(uint32_t voice, const VoiceSetup& v) {
    Method(kMethodSetCurrentVoice, voice);
    Method(kMethodDescriptorWords + kVoiceVbin, v.vbin);
    Method(kMethodDescriptorWords + kVoiceFmt, v.fmt);
    Method(kMethodBa, v.ba);
    Method(kMethodLbo, v.lbo);
    Method(kMethodCbo, v.cbo);
    Method(kMethodEbo, v.ebo);
    Method(kMethodPitch, static_cast<uint32_t>(static_cast<uint16_t>(v.pitch)) << 16);
    for (int i = 0; i < 3; ++i) Method(kMethodVolumeWords + 4 * i, v.volume.words[i]);
  }

  std::vector<float> Mix(uint32_t frames) {
    std::vector<float> out(frames * 2, 0.0f);
    AudioLock().Enter();
    MixVoices(out.data(), frames);
    AudioLock().Leave();
    return out;
  }

  uint8_t* arena_;
};

constexpr uint32_t kFmtS16 = (1u << 30) | (1u << 28);
constexpr uint32_t kFmtU8 = 0;
constexpr uint32_t kFmtS24 = (3u << 30) | (2u << 28);
constexpr uint32_t kFmtS32 = (3u << 30) | (3u << 28);
constexpr uint32_t kFmtAdpcm = 2u << 30;
constexpr uint32_t kFmtLoop = 1u << 25;
constexpr uint32_t kFmtStereo = (1u << 27) | (1u << 16);  // two samples per frame

TEST(VoiceArithmetic, AdvanceEndsAndLoops) {
  struct Case {
    uint32_t position, k, fmt, lbo, ebo;
    uint32_t expected;
    bool ended;
  } cases[] = {
      {50, 1, 0, 0, 50, 50, true},                 // ebo equal to cbo: ends at once
      {40, 5, 0, 0, 50, 45, false},                // inside
      {48, 5, 0, 0, 50, 50, true},                 // past the end, stays at ebo
      {195, 10, kFmtLoop, 100, 199, 105, false},   // wraps into [100, 199]
      {199, 1, kFmtLoop, 100, 199, 100, false},    // the sample after ebo is lbo
      {195, 305, kFmtLoop, 100, 199, 100, false},  // three times round
      {10, 30, kFmtLoop, 30, 20, 20, true},        // a loop ending before its start cannot loop
  };
  for (const Case& c : cases) {
    const Advance a = AdvancePosition(c.position, c.k, c.fmt, c.lbo, c.ebo);
    EXPECT_EQ(a.position, c.expected) << c.position << "+" << c.k;
    EXPECT_EQ(a.ended, c.ended) << c.position << "+" << c.k;
  }
}

TEST(VoiceArithmetic, VolumesPitchesAndBins) {
  const struct {
    uint32_t volume;
    float gain;
  } volumes[] = {{0, 1.0f}, {1280, 0.1f}, {2560, 0.01f}, {640, 0.316228f}, {4095, 0.0f}};
  for (const auto& v : volumes) EXPECT_NEAR(VolumeGain(v.volume), v.gain, 1e-5) << v.volume;

  const struct {
    int16_t pitch;
    double rate;
  } pitches[] = {{0, 48000}, {-4096, 24000}, {4096, 96000}, {-2048, 48000 / std::sqrt(2.0)}};
  for (const auto& p : pitches)
    EXPECT_NEAR(VoiceRate(static_cast<uint32_t>(static_cast<uint16_t>(p.pitch)) << 16), p.rate,
                1e-6);

  const uint32_t all[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t v[8] = {1280, 2560, 0, kSilent, kSilent, kSilent, 0, 1280};
  const struct {
    uint32_t voice, vbin, fmt;
    VolumeWords volume;
    float left0, right0, left1, right1;
  } bins[] = {
      // Voices below 64: volumes 0..3 go to bins 0, 1, 4, 5 whatever vbin says.
      {0, 0xFFFFFFFF, 0, OnlyVolumes(0, 0), 1.0f, 1.0f, 0, 0},
      {5, 0, 0, Volumes(v), 0.1f + 0.5f + 1.0f + 0.1f, 0.01f, 0, 0},
      // Voice 64 and up: vbin decides; bin 2 is 0.707 on both sides.
      {64, 2, 0, OnlyVolumes(0, kSilent), 0.707f, 0.707f, 0, 0},
      {64, 2u | (1u << 5), 0, OnlyVolumes(1280, 0), 0.0707f, 0.0707f + 1.0f, 0, 0},
      // A stereo voice: odd volumes go to the second channel's pair.
      {0, 0, kFmtStereo, OnlyVolumes(0, 0), 1.0f, 0, 0, 1.0f},
      // Unknown bins add nothing; every volume at once on bin 0 and 1.
      {70, 0x1F | (0x1F << 5), 0, OnlyVolumes(0, 0), 0, 0, 0, 0},
      {70, 0, 0, Volumes(all), 8.0f, 0, 0, 0},
  };
  for (const auto& b : bins) {
    const VoiceGains g = ComputeVoiceGains(b.voice, b.vbin, b.fmt, b.volume.words);
    EXPECT_NEAR(g.left[0], b.left0, 1e-4) << b.voice << " " << b.vbin;
    EXPECT_NEAR(g.right[0], b.right0, 1e-4) << b.voice << " " << b.vbin;
    EXPECT_NEAR(g.left[1], b.left1, 1e-4) << b.voice << " " << b.vbin;
    EXPECT_NEAR(g.right[1], b.right1, 1e-4) << b.voice << " " << b.vbin;
  }
}

// IMA ADPCM by its definition: the step and index tables rebuilt from their published recurrence
// would be circular, so the reference here is an encoder whose reconstruction the decoder must
// reproduce sample for sample.
struct ImaEncoder {
  int predictor = 0, index = 0;
  static int Step(int index) {
    static const int kSteps[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    return kSteps[index];
  }
  uint32_t Encode(int sample) {
    const int step = Step(index);
    int diff = sample - predictor;
    uint32_t code = diff < 0 ? 8 : 0;
    if (diff < 0) diff = -diff;
    int delta = step >> 3;
    if (diff >= step) code |= 4, diff -= step, delta += step;
    if (diff >= step >> 1) code |= 2, diff -= step >> 1, delta += step >> 1;
    if (diff >= step >> 2) code |= 1, delta += step >> 2;
    predictor += (code & 8) ? -delta : delta;
    predictor = predictor > 32767 ? 32767 : predictor < -32768 ? -32768 : predictor;
    static const int kIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    index += kIndex[code & 7];
    index = index < 0 ? 0 : index > 88 ? 88 : index;
    return code;
  }
};

// One block per channel of 65 samples from source(channel, n); returns its words and, in
// reconstructed, what a decoder must give back.
std::vector<uint32_t> EncodeBlock(int channels, int (*source)(int, int), int reconstructed[2][65]) {
  std::vector<uint32_t> words(9 * channels, 0);
  for (int c = 0; c < channels; ++c) {
    ImaEncoder e;
    e.predictor = source(c, 0);
    e.index = 20 + 10 * c;
    words[c] = static_cast<uint16_t>(e.predictor) | (static_cast<uint32_t>(e.index) << 16);
    reconstructed[c][0] = e.predictor;
    for (int n = 1; n <= 64; ++n) {
      const uint32_t code = e.Encode(source(c, n));
      const int group = (n - 1) / 8, nibble = (n - 1) % 8;
      words[channels + group * channels + c] |= code << (4 * nibble);
      reconstructed[c][n] = e.predictor;
    }
  }
  return words;
}

int SineSource(int channel, int n) {
  return static_cast<int>(20000 * std::sin(0.3 * n + channel));
}

TEST(VoiceArithmetic, AdpcmBlocksDecodeAsTheirEncoderReconstructs) {
  for (int channels = 1; channels <= 2; ++channels) {
    int reconstructed[2][65];
    const std::vector<uint32_t> words = EncodeBlock(channels, SineSource, reconstructed);
    int16_t decoded[2][kAdpcmDecoded];
    DecodeAdpcmBlock(words.data(), channels, decoded);
    for (int c = 0; c < channels; ++c)
      for (int n = 0; n < 65; ++n) ASSERT_EQ(decoded[c][n], reconstructed[c][n]) << c << " " << n;
  }
  // By hand: predictor 100, index 0 (step 7); code 7 adds 0 + 7 + 3 + 1 = 11, index -> 8 (step
  // 16); code 0xF subtracts 2 + 16 + 8 + 4 = 30.
  const uint32_t words[9] = {100, 0x000000F7};
  int16_t decoded[2][kAdpcmDecoded];
  DecodeAdpcmBlock(words, 1, decoded);
  EXPECT_EQ(decoded[0][0], 100);
  EXPECT_EQ(decoded[0][1], 111);
  EXPECT_EQ(decoded[0][2], 81);
  // An index above 88 is clamped rather than read past the table.
  const uint32_t clamped[9] = {0x00FF0000, 0x7};
  DecodeAdpcmBlock(clamped, 1, decoded);
  EXPECT_EQ(decoded[0][1], 32767);
}

TEST_F(ApuTest, MonoPcmPlaysEachSampleOnceAtPitchZeroThenEnds) {
  for (int i = 0; i < 100; ++i) {
    const int16_t sample = static_cast<int16_t>(i * 300 - 15000);
    std::memcpy(Sg(2 * i), &sample, 2);
  }
  Setup(0, VoiceSetup{kFmtS16, 0, 0, 0, 99, 0, OnlyVolumes(0, 0), 0});
  Method(kMethodVoiceOn, 0);
  EXPECT_EQ(Field(0, kVoiceState) & (kVoiceStateActive | kVoiceStateNew),
            kVoiceStateActive | kVoiceStateNew);
  const std::vector<float> out = Mix(120);
  for (int j = 0; j < 100; ++j) {
    const float expected = static_cast<float>(j * 300 - 15000) / 32768.0f;
    ASSERT_FLOAT_EQ(out[2 * j], expected) << j;
    ASSERT_FLOAT_EQ(out[2 * j + 1], expected) << j;
  }
  for (int j = 100; j < 120; ++j) ASSERT_EQ(out[2 * j], 0.0f) << j;
  EXPECT_EQ(Field(0, kVoiceState) & (kVoiceStateActive | kVoiceStateNew), 0u);
  EXPECT_EQ(Field(0, kVoiceCbo) & kVoicePositionMask, 99u);
  EXPECT_FALSE(ApuVoicePlaying(0));
  const ApuCounters counters = ReadApuCounters();
  EXPECT_EQ(counters.voice_ons, 1u);
  EXPECT_EQ(counters.ended_on_their_own, 1u);
  EXPECT_TRUE(ApuNoticesPending());
}

TEST_F(ApuTest, EverySampleFormatAndPitch) {
  struct Case {
    uint32_t fmt;
    uint32_t size;
    uint32_t raw;
    float value;
  } cases[] =
      {
          {kFmtU8, 1, 0xC0, 0.5f},         {kFmtU8, 1, 0x00, -1.0f},
          {kFmtS16, 2, 0x8000, -1.0f},     {kFmtS16, 2, 0x4000, 0.5f},
          {kFmtS24, 4, 0x00C00000, -0.5f},  // sign-extended from bit 23
          {kFmtS24, 4, 0xFF200000, 0.25f},  // the top byte is ignored
          {kFmtS32, 4, 0xC0000000, -0.5f},
      };
  for (const Case& c : cases) {
    SetUp();
    // Sample n holds raw for even n and 0 for odd n; at half rate each plays twice.
    for (uint32_t n = 0; n < 8; n += 2) std::memcpy(Sg(n * c.size), &c.raw, c.size);
    Setup(0, VoiceSetup{c.fmt, 0, 0, 0, 7, -4096, OnlyVolumes(0, kSilent), 0});
    Method(kMethodVoiceOn, 0);
    const std::vector<float> out = Mix(8);
    const float zero = c.fmt == kFmtU8 ? -1.0f : 0.0f;  // an unsigned 0 byte is -1
    for (int j = 0; j < 8; ++j) {
      const float expected = (j / 2) % 2 == 0 ? c.value : zero;
      ASSERT_FLOAT_EQ(out[2 * j], expected) << std::hex << c.raw << " frame " << j;
      ASSERT_EQ(out[2 * j + 1], 0.0f);  // volume 1 silent: nothing on the right
    }
  }
}

TEST_F(ApuTest, StereoChannelsAdditiveVoicesAndLoopsWithoutAGap) {
  // Voice 1: stereo 16-bit, left 0.25, right -0.5 at every frame, looping over [256, 511].
  for (int n = 0; n < 512; ++n) {
    const int16_t pair[2] = {8192, -16384};
    std::memcpy(Sg(4 * n), pair, 4);
  }
  Setup(1, VoiceSetup{kFmtS16 | kFmtStereo | kFmtLoop, 0, 256, 500, 511, 0, OnlyVolumes(0, 0), 0});
  // Voice 2: mono 8-bit at 0x7000 in scatter-gather space, 0.5, on the centre bin (voice 64 up
  // uses vbin; voice 2 has its first bins fixed, so volume 4 on bin 2 is used).
  for (int n = 0; n < 64; ++n) *Sg(0x7000 + n) = 0xC0;
  const uint32_t v[8] = {kSilent, kSilent, kSilent, kSilent, 0, kSilent, kSilent, kSilent};
  Setup(2, VoiceSetup{kFmtU8, 0x7000, 0, 0, 63, 0, Volumes(v), 2u << 21});
  Method(kMethodVoiceOn, 1);
  Method(kMethodVoiceOn, 2);
  const std::vector<float> out = Mix(64);
  for (int j = 0; j < 64; ++j) {
    ASSERT_FLOAT_EQ(out[2 * j], 0.25f + 0.707f * 0.5f) << j;
    ASSERT_FLOAT_EQ(out[2 * j + 1], -0.5f + 0.707f * 0.5f) << j;
  }
  // 64 frames from 500 round the loop: 564 is 52 past 511, so 256 + 52.
  EXPECT_EQ(Field(1, kVoiceCbo) & kVoicePositionMask, 308u);
  EXPECT_TRUE(ApuVoicePlaying(1));
}

TEST_F(ApuTest, AdpcmVoicePlaysItsDecodedBlocksInTurn) {
  int reconstructed[2][65];
  int first[2][65];
  const std::vector<uint32_t> block0 = EncodeBlock(1, SineSource, first);
  const std::vector<uint32_t> block1 = EncodeBlock(
      1, [](int c, int n) { return -SineSource(c, n) / 2; }, reconstructed);
  std::memcpy(Sg(0x100), block0.data(), 36);
  std::memcpy(Sg(0x100 + 36), block1.data(), 36);
  Setup(3, VoiceSetup{kFmtAdpcm, 0x100, 0, 0, 127, 0, OnlyVolumes(0, kSilent), 0});
  Method(kMethodVoiceOn, 3);
  const std::vector<float> out = Mix(128);
  for (int j = 0; j < 64; ++j) ASSERT_FLOAT_EQ(out[2 * j], first[0][j] / 32768.0f) << j;
  for (int j = 0; j < 64; ++j)
    ASSERT_FLOAT_EQ(out[2 * (64 + j)], reconstructed[0][j] / 32768.0f) << j;
}

TEST_F(ApuTest, HostileDescriptorsReadAsSilence) {
  for (int n = 0; n < 8192; ++n) *Sg(n) = 0xFF;
  struct Case {
    const char* what;
    uint32_t fmt, ba, ebo;
    uint32_t page, physical;  // pages remapped before the voice plays: from 0 all, else one
  } cases[] = {
      {"page outside committed memory", kFmtS16, 0, 0xFFFFFF, 0, kUncommitted},
      {"page far above the arena", kFmtS16, 0, 0xFFFFFF, 0, 0xFFFFF000},
      {"sample data flagged absent", kFmtS16 | kVoiceFmtNoData, 0, 0xFFFFFF, 1, kSamplePages},
      {"sample across a page end", kFmtS32, 0xFFE, 0, 1, kSamplePages + 4096},
      {"absurd frame size and position", kFmtS32 | (31u << 16), 0xFFFFFF, 0xFFFFFF, 1,
       kSamplePages},
      {"adpcm block in uncommitted memory", kFmtAdpcm, 0, 0xFFFFFF, 0, kUncommitted},
  };
  for (const Case& c : cases) {
    SetUp();
    for (int n = 0; n < 8192; ++n) *Sg(n) = 0xFF;
    // Every page the voice can reach at its pitch in one pass, or the one given.
    for (uint32_t page = c.page; page < (c.page == 0 ? 16u : c.page + 1); ++page)
      MapPage(page, c.physical);
    const int16_t pitch = c.ebo == 0 ? 0 : 32767;
    Setup(0, VoiceSetup{c.fmt, c.ba, 0, 0, c.ebo, pitch, OnlyVolumes(0, 0), 0});
    Method(kMethodVoiceOn, 0);
    const std::vector<float> out = Mix(480);
    for (float sample : out) ASSERT_EQ(sample, 0.0f) << c.what;
  }
  // A voice table in uncommitted memory: methods and mixing leave it alone.
  SetUp();
  WriteApuRegister(kApuVoiceTableRegister, kUncommitted);
  Method(kMethodSetCurrentVoice, 0);
  Method(kMethodDescriptorWords + kVoiceFmt, kFmtS16);
  Method(kMethodVoiceOn, 0);
  for (float sample : Mix(480)) ASSERT_EQ(sample, 0.0f);
  // A table above the last valid one is none at all.
  WriteApuRegister(kApuVoiceTableRegister, 0x03FF8100);
  EXPECT_EQ(ApuVoiceTable(), 0u);
}

TEST_F(ApuTest, MethodsWriteTheCurrentDescriptorKeepingTheGamesBits) {
  SetField(4, kVoicePitch, 0x0000ABCD);
  SetField(4, kVoiceBa, 0x7F000000);
  SetField(4, kVoiceCbo, 0x5A000010);
  Method(kMethodSetCurrentVoice, 4);
  Method(kMethodPitch, 0x12345678);
  Method(kMethodBa, 0xEE123456);
  Method(kMethodCbo, 0x00000020);
  Method(kMethodVolumeWords + 8, 0xCAFEF00D);
  EXPECT_EQ(Field(4, kVoicePitch), 0x1234ABCDu);
  EXPECT_EQ(Field(4, kVoiceBa), 0x7F123456u);
  EXPECT_EQ(Field(4, kVoiceCbo), 0x5A000020u);
  EXPECT_EQ(Field(4, kVoiceVolume + 8), 0xCAFEF00Du);
  // A current voice of 256 or more writes nothing.
  Method(kMethodSetCurrentVoice, 0x100);
  Method(kMethodPitch, 0);
  EXPECT_EQ(Field(4, kVoicePitch), 0x1234ABCDu);
  // A voice number with any of bits 8..15 set is ignored.
  Method(kMethodVoiceOn, 0x104);
  EXPECT_FALSE(ApuVoicePlaying(4));
  EXPECT_EQ(ReadApuCounters().voice_ons, 0u);
  // Pause sets and clears state bit 18 when the descriptor's first word is set.
  SetField(4, kVoiceVbin, 1);
  Method(kMethodVoicePause, (1u << 18) | 4);
  EXPECT_NE(Field(4, kVoiceState) & kVoiceStatePaused, 0u);
  Method(kMethodVoiceOn, 4);  // voice on clears it
  EXPECT_EQ(Field(4, kVoiceState) & kVoiceStatePaused, 0u);
}

uint32_t g_delivered[8];
uint32_t g_delivered_count;
void RecordDelivery() {
  AudioInterruptState state;
  ReadApuInterruptState(&state);
  if (state.delivering && state.status == 17 && state.values[0] == 0x8000 && g_delivered_count < 8)
    g_delivered[g_delivered_count++] = state.values[1];
  // The routine may write registers: the delivery holds no lock here.
  WriteApuRegister(kApuFrontEnd + kMethodSetCurrentVoice, 9);
}

TEST_F(ApuTest, NoticesQueueOncePerVoiceAndAreDeliveredInOrder) {
  g_delivered_count = 0;
  Setup(7, VoiceSetup{kFmtS16, 0, 0, 0, 1000, 0, OnlyVolumes(0, 0), 0});
  Method(kMethodVoiceOn, 7);
  Method(kMethodVoiceOn, 5);
  Method(kMethodVoiceOff, 7);
  Method(kMethodVoiceRelease, 7);  // already pending: not queued again
  Method(kMethodVoiceRelease, 5);
  EXPECT_EQ(Field(7, kVoiceState) & (kVoiceStateActive | kVoiceStateNew), 0u);
  DeliverApuNotices(RecordDelivery);
  ASSERT_EQ(g_delivered_count, 2u);
  EXPECT_EQ(g_delivered[0], 7u);
  EXPECT_EQ(g_delivered[1], 5u);
  EXPECT_EQ(ReadApuCounters().notices_delivered, 2u);
  EXPECT_FALSE(ApuNoticesPending());
  AudioInterruptState after;
  ReadApuInterruptState(&after);
  EXPECT_FALSE(after.delivering);
  EXPECT_EQ(after.status, 0u);
  // Delivered notices can be queued again.
  Method(kMethodVoiceOff, 7);
  EXPECT_TRUE(ApuNoticesPending());
}

TEST_F(ApuTest, TickAdvancesUnmixedVoicesByTimeAndEndsThemOnTime) {
  // 4800 samples at half rate last 0.2 s: ticks of 50 ms end the voice at the fourth.
  Setup(0, VoiceSetup{kFmtS16, 0, 0, 0, 4799, -4096, OnlyVolumes(0, 0), 0});
  Method(kMethodVoiceOn, 0);
  ApuTick(10.0);
  for (int i = 1; i <= 3; ++i) {
    ApuTick(10.0 + 0.05 * i);
    EXPECT_EQ(Field(0, kVoiceCbo) & kVoicePositionMask, static_cast<uint32_t>(1200 * i)) << i;
    EXPECT_TRUE(ApuVoicePlaying(0));
  }
  ApuTick(10.2);
  EXPECT_FALSE(ApuVoicePlaying(0));
  EXPECT_EQ(ReadApuCounters().ended_on_their_own, 1u);
  // A long gap counts as 0.1 s at most.
  SetUp();
  Setup(0, VoiceSetup{kFmtS16, 0, 0, 0, 100000, 0, OnlyVolumes(0, 0), 0});
  Method(kMethodVoiceOn, 0);
  ApuTick(1.0);
  ApuTick(31.0);
  EXPECT_EQ(Field(0, kVoiceCbo) & kVoicePositionMask, 4800u);
}

TEST_F(ApuTest, MailboxIsClearedForTheGamesDspHandshake) {
  // The mailbox pointer names a word that holds a page; the mailbox is at page + 0x810.
  const uint32_t pointer_word = 0x50000, page = 0x60000;
  std::memcpy(arena_ + pointer_word, &page, 4);
  const uint32_t busy = 0xDEAD;
  std::memcpy(arena_ + page + 0x810, &busy, 4);
  Apu().mailbox.store(pointer_word);
  ApuTick(1.0);
  uint32_t now;
  std::memcpy(&now, arena_ + page + 0x810, 4);
  EXPECT_EQ(now, 0u);
  // A mailbox in memory that is not there is left alone.
  Apu().mailbox.store(kUncommitted);
  ApuTick(2.0);
}

TEST_F(ApuTest, AddressesAreTranslatedThroughTheArenaAndCheckedForCommitment) {
  const uint32_t base = Address(arena_);
  const struct {
    uint32_t physical, length;
    ApuAccess access;
    uint32_t expected;  // 0: refused
  } cases[] = {
      {0x1000, 4, ApuAccess::kRead, base + 0x1000},  // the arena's real base, not 0x80000000
      {kCommitted - 4, 4, ApuAccess::kWrite, base + kCommitted - 4},
      {kCommitted - 2, 4, ApuAccess::kRead, 0},  // runs into uncommitted pages
      {kUncommitted, 4, ApuAccess::kRead, 0},
      {0x1000, 4097, ApuAccess::kRead, 0},  // longer than a page
      {0x1000, 0, ApuAccess::kRead, 0},
      {0xFFFFFFFE, 4, ApuAccess::kRead, 0},  // wraps
  };
  for (const auto& c : cases)
    EXPECT_EQ(TranslateApuAddress(c.physical, c.length, c.access), c.expected)
        << std::hex << c.physical;
  // A page given back by the game after it was found: the memory services change the
  // generation, and the cached region no longer vouches for it.
  EXPECT_NE(TranslateApuAddress(0xF0000, 4, ApuAccess::kRead), 0u);
  plat::PagesError error;
  ASSERT_TRUE(plat::FreePages(arena_ + 0xF0000, 0x10000, plat::kMemDecommit, &error));
  IncrementMemoryGeneration();
  EXPECT_EQ(TranslateApuAddress(0xF0000, 4, ApuAccess::kRead), 0u);
  EXPECT_NE(TranslateApuAddress(0x1000, 4, ApuAccess::kRead), 0u);
  ASSERT_TRUE(plat::Commit(arena_ + 0xF0000, 0x10000, plat::Protection::kReadWrite));
  // Read-only memory can be read but not written.
  ASSERT_TRUE(plat::Protect(arena_ + 0xE0000, 0x1000, plat::Protection::kReadOnly));
  IncrementMemoryGeneration();
  EXPECT_NE(TranslateApuAddress(0xE0000, 4, ApuAccess::kRead), 0u);
  EXPECT_EQ(TranslateApuAddress(0xE0000, 4, ApuAccess::kWrite), 0u);
  ASSERT_TRUE(plat::Protect(arena_ + 0xE0000, 0x1000, plat::Protection::kReadWrite));
  IncrementMemoryGeneration();
}

TEST_F(ApuTest, TheModelsDescriptorUpdatesNeverUndoTheGamesOwn) {
  // The game counts in the top byte of cbo and in bit 0 of the state word with locked adds while
  // the mixer stores positions and clears state bits of the same words: no count may be lost.
  for (int n = 0; n < 4096; ++n) *Sg(n) = 0x11;
  Setup(0, VoiceSetup{kFmtS16 | kFmtLoop, 0, 0, 0, 1023, 0, OnlyVolumes(0, 0), 0});
  Method(kMethodVoiceOn, 0);
  constexpr uint32_t kCounts = 20000;
  std::atomic<bool> done{false};
  std::thread game([&] {
    auto* cbo = reinterpret_cast<uint32_t*>(Descriptor(0) + kVoiceCbo);
    auto* state = reinterpret_cast<uint32_t*>(Descriptor(0) + kVoiceState);
    for (uint32_t i = 0; i < kCounts; ++i) {
      __atomic_fetch_add(cbo, 1u << 24, __ATOMIC_SEQ_CST);
      __atomic_fetch_xor(state, 1u, __ATOMIC_SEQ_CST);
    }
    done.store(true);
  });
  uint32_t passes = 0;
  while (!done.load() || passes < 10) {
    Mix(48);
    ++passes;
  }
  game.join();
  EXPECT_EQ(Field(0, kVoiceCbo) >> 24, kCounts % 256);
  EXPECT_EQ(Field(0, kVoiceState) & 1u, kCounts % 2);
  EXPECT_NE(Field(0, kVoiceState) & kVoiceStateActive, 0u);
}

}  // namespace
}  // namespace orv
