// Audio output: an audio thread mixes 10 ms at a time and keeps about 100 ms queued on the
// system's audio device (waveOut on Windows, SDL on Linux) at 48 kHz, 16-bit stereo; optionally
// every mixed frame also goes to the WAV capture. With --mute or without a device nothing plays:
// the APU tick then advances the voices by time, unless a capture is asked for, which the audio
// thread then mixes at the pace of the clock.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kMixFrames = 480;             // one pass: 10 ms
constexpr uint32_t kQueueTargetFrames = 4800;    // mixing stops at 100 ms queued
constexpr uint32_t kQueueLimitFrames = 12000;    // 250 ms: newer frames are dropped
constexpr uint32_t kPlaybackStartFrames = 3840;  // 80 ms queued start a paused device
constexpr uint32_t kAudioThreadSleepMs = 5;
constexpr float kSignalThreshold = 0.001f;

// Where the submitted frames go: a device, the clock (no device, capture only) or a test's fake.
// Buffers are the device's 64 headers, used in turn.
struct AudioSink {
  void* context;
  uint32_t (*queued_frames)(void* context);
  bool (*buffer_free)(void* context, uint32_t index);
  // False when the buffer could not be handed over (the frames are lost).
  bool (*write_buffer)(void* context, uint32_t index, const int16_t* samples, uint32_t frames);
  void (*pause)(void* context);
  void (*restart)(void* context);
};

// The submit side of the output, a state record of its own so that tests drive it directly.
struct OutputQueue {
  AudioSink sink;
  uint32_t next_buffer;
  bool playing;
  uint32_t frames_dropped;
  uint32_t flushes;
};
void ResetOutputQueue(OutputQueue* queue, const AudioSink& sink);
// Hands at most 4800 frames to the sink as one buffer, or drops them; returns the next buffer.
uint32_t SubmitFrames(OutputQueue* queue, const float* frames, uint32_t count);

// A float sample as the device and the capture take it: clamped to [-1, 1], times 32767,
// truncated.
int16_t ToPcm16(float sample);

// A sink that consumes 48000 frames per second of the clock while it is not paused.
struct ClockSink {
  uint64_t written;
  uint64_t consumed;
  uint64_t resumed_at;  // performance counter at the last restart, 0 while paused
  uint64_t consumed_before;
  uint64_t buffer_end[64];
};
AudioSink MakeClockSink(ClockSink* clock);

// Called by the APU tick, under the audio lock, on its first pass with a voice table.
void StartAudioOutput();

// The audio summary of the stop, with the WAV capture completed.
void WriteAudioSummary();

// Mixing statistics, updated after every pass.
struct MixStatistics {
  uint64_t frames_mixed;
  uint64_t frames_with_signal;
  float peak;
  double sum_of_squares;
};
void AccountMixedFrames(MixStatistics* statistics, const float* frames, uint32_t count);

}  // namespace orv
