// The output queue's submit rules against a fake device, the sample conversion, the mixing
// statistics, and the WAV capture's header and file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/output.h"
#include "core/audio/wav_capture.h"
#include "scratch.h"

namespace orv {
namespace {

// A device whose queue the test sets; it records what it is asked to do.
struct FakeDevice {
  uint32_t queued = 0;
  bool busy[64] = {};
  std::vector<uint32_t> written;  // buffer index of each write
  std::vector<int16_t> last_samples;
  int pauses = 0, restarts = 0;
};
uint32_t FakeQueued(void* c) {
  return static_cast<FakeDevice*>(c)->queued;
}
bool FakeFree(void* c, uint32_t index) {
  return !static_cast<FakeDevice*>(c)->busy[index];
}
bool FakeWrite(void* c, uint32_t index, const int16_t* samples, uint32_t frames) {
  auto* d = static_cast<FakeDevice*>(c);
  d->written.push_back(index);
  d->last_samples.assign(samples, samples + 2 * frames);
  d->queued += frames;
  return true;
}
void FakePause(void* c) {
  ++static_cast<FakeDevice*>(c)->pauses;
}
void FakeRestart(void* c) {
  ++static_cast<FakeDevice*>(c)->restarts;
}

TEST(AudioOutput, SamplesAreClampedScaledAndTruncated) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 32767},   {-1.5f, -32767},     {1.0f, 32767},
               {-1.0f, -32767}, {0.5f, 16383},       {-0.5f, -16383},
               {0.00002f, 0},   {-0.99999f, -32766}, {0.0f / 0.0f, 0}};
  for (const auto& c : cases) EXPECT_EQ(ToPcm16(c.in), c.out) << c.in;
}

TEST(AudioOutput, PlaybackStartsAt80MsQueuedAndPausesWhenDry) {
  FakeDevice device;
  OutputQueue queue;
  ResetOutputQueue(&queue,
                   AudioSink{&device, FakeQueued, FakeFree, FakeWrite, FakePause, FakeRestart});
  std::vector<float> frames(2 * kMixFrames, 0.25f);
  // Eight passes of 480 are 3840 frames, 80 ms: the device starts with the eighth.
  for (int pass = 1; pass <= 8; ++pass) {
    SubmitFrames(&queue, frames.data(), kMixFrames);
    EXPECT_EQ(device.restarts, pass == 8 ? 1 : 0) << pass;
  }
  EXPECT_TRUE(queue.playing);
  EXPECT_EQ(device.written, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(device.last_samples[0], 8191);
  // The device plays everything: the next submit finds it dry, pauses it and counts a flush.
  device.queued = 0;
  SubmitFrames(&queue, frames.data(), kMixFrames);
  EXPECT_EQ(device.pauses, 1);
  EXPECT_EQ(queue.flushes, 1u);
  EXPECT_FALSE(queue.playing);
  EXPECT_EQ(queue.frames_dropped, 0u);
}

TEST(AudioOutput, FramesBeyond250MsOrForABusyBufferAreDropped) {
  FakeDevice device;
  OutputQueue queue;
  ResetOutputQueue(&queue,
                   AudioSink{&device, FakeQueued, FakeFree, FakeWrite, FakePause, FakeRestart});
  std::vector<float> frames(2 * kMixFrames, 0.0f);
  device.queued = 12000 - kMixFrames;  // exactly 250 ms with these frames: taken
  SubmitFrames(&queue, frames.data(), kMixFrames);
  EXPECT_EQ(queue.frames_dropped, 0u);
  SubmitFrames(&queue, frames.data(), kMixFrames);  // one frame more than 250 ms
  EXPECT_EQ(queue.frames_dropped, kMixFrames);
  device.queued = 0;
  device.busy[1] = true;  // the next buffer has not been played yet
  EXPECT_EQ(SubmitFrames(&queue, frames.data(), kMixFrames), 1u);
  EXPECT_EQ(queue.frames_dropped, 2 * kMixFrames);
  EXPECT_EQ(device.written.size(), 1u);
  // The buffers are used in turn, wrapping after 64.
  device.busy[1] = false;
  for (int i = 0; i < 64; ++i) {
    device.queued = 0;
    SubmitFrames(&queue, frames.data(), kMixFrames);
  }
  EXPECT_EQ(device.written.back(), 0u);
}

TEST(AudioOutput, StatisticsCountSignalPeakAndSquares) {
  MixStatistics statistics = {};
  const float frames[] = {0.5f, -0.75f, 0.0005f, 0.25f, -0.002f, 0.0f};
  AccountMixedFrames(&statistics, frames, 3);
  EXPECT_EQ(statistics.frames_mixed, 3u);
  EXPECT_EQ(statistics.frames_with_signal, 2u);  // by the left sample only
  EXPECT_FLOAT_EQ(statistics.peak, 0.75f);
  EXPECT_NEAR(statistics.sum_of_squares, 0.25 + 0.5625 + 0.00000025 + 0.0625 + 0.000004, 1e-9);
}

uint32_t Word(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

TEST(WavCapture, HeaderFieldsAndCappedSizes) {
  const struct {
    uint64_t data;
    uint32_t field;
  } cases[] = {
      {0, 0},
      {192000, 192000},
      {0xFFFFFFD8ull, 0xFFFFFFD8u},
      {0xFFFFFFDCull, 0xFFFFFFD8u},              // would make the RIFF size wrap
      {5ull * 1024 * 1024 * 1024, 0xFFFFFFD8u},  // 5 GB
  };
  for (const auto& c : cases) {
    uint8_t h[kWavHeaderSize];
    BuildWavHeader(c.data, h);
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    EXPECT_EQ(Word(h + 4), c.field + 36) << c.data;
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Word(h + 16), 16u);
    EXPECT_EQ(Word(h + 20), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(Word(h + 24), 48000u);
    EXPECT_EQ(Word(h + 28), 192000u);
    EXPECT_EQ(Word(h + 32), 4u | 16u << 16);  // block align 4, 16 bits
    EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    EXPECT_EQ(Word(h + 40), c.field) << c.data;
  }
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
  }
  return bytes;
}

TEST(WavCapture, OneSecondMakesAFileOf192044BytesValidAtEveryStep) {
  orv_test::ScratchFolder scratch;
  const std::string path = scratch / "run.log-audio.wav";
  WavCapture capture;
  ASSERT_TRUE(OpenWavCapture(&capture, path.c_str()));
  std::vector<int16_t> samples(2 * kMixFrames);
  for (uint32_t pass = 0; pass < 100; ++pass) {
    for (uint32_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(pass * 1000 + i);
    AppendWavFrames(&capture, samples.data(), kMixFrames);
    if (pass == 49) {
      // Half a second in, without a close: the header already names what the file holds.
      const std::vector<uint8_t> partial = ReadBytes(path);
      ASSERT_GE(partial.size(), kWavHeaderSize);
      EXPECT_EQ(Word(partial.data() + 40), 50u * kMixFrames * 4);
      EXPECT_LE(Word(partial.data() + 40) + 44, partial.size());
    }
  }
  CloseWavCapture(&capture);
  const std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_EQ(file.size(), 44u + 192000u);
  EXPECT_EQ(Word(file.data() + 40), 192000u);
  EXPECT_EQ(Word(file.data() + 4), 192036u);
  // The last pass's samples, left first.
  int16_t last[2];
  std::memcpy(last, file.data() + 44 + 99 * kMixFrames * 4, 4);
  EXPECT_EQ(last[0], static_cast<int16_t>(99000));
  EXPECT_EQ(last[1], static_cast<int16_t>(99001));
}

TEST(WavCapture, AFileThatCannotBeCreatedIsNotWritten) {
  WavCapture capture;
  EXPECT_FALSE(OpenWavCapture(&capture, "/nonexistent-folder/x/run.log-audio.wav"));
  EXPECT_FALSE(WavCaptureOpen(capture));
  int16_t samples[4] = {};
  AppendWavFrames(&capture, samples, 2);  // harmless
  CloseWavCapture(&capture);
}

}  // namespace
}  // namespace orv
