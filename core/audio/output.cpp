// The audio thread, the submit rules of the output queue, the mixing statistics and the summary.
#include "core/audio/output.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "core/audio/apu.h"
#include "core/audio/apu_state.h"
#include "core/audio/mixer.h"
#include "core/audio/wav_capture.h"
#include "core/exec/threads.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/profiler.h"
#include "core/runtime/runs_folder.h"
#include "core/runtime/stop.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace orv {
namespace {

// Runs the sound output from its start to its closing summary. StartAudioOutput opens the WAV
// capture if one is asked for and starts a thread, which picks the device or the clock as its sink
// and then tops up the queue in 10 ms passes: mix, submit, account, append to the capture.
// SubmitFrames reaches the sink through function pointers, so the queue rules are the same for
// both. The thread and WriteAudioSummary share one OutputState: passes and the closing of the
// capture exclude each other through the audio lock, while the two atomics are used outside it as
// well.
constexpr uint32_t kAudioThreadStack = 256 * 1024;
// 4800 / 480 = 10 passes, enough to fill an empty queue to its target in one wake.
constexpr uint32_t kPassesPerWake = kQueueTargetFrames / kMixFrames;
constexpr int kSummaryLockTries = 500;  // of 1 ms each
constexpr size_t kModeTextSize = 64;

enum class OutputMode : uint32_t { kUnused, kPlaying, kNoDevice };

// started and device have no initializer; they begin as false and null because the one instance,
// in Output(), is static and so zeroed first.
struct OutputState {
  bool started;
  std::atomic<OutputMode> mode{OutputMode::kUnused};
  plat::AudioDevice* device;
  ClockSink clock;
  OutputQueue queue;
  WavCapture capture;
  std::atomic<bool> capture_closing{false};
  MixStatistics statistics;
  float mix_buffer[kMixFrames * 2];
  int16_t pcm[kMixFrames * 2];
};

OutputState& Output() {
  static OutputState state;
  return state;
}

// ---- the device as a sink ----

uint32_t DeviceQueued(void* context) {
  return plat::AudioFramesQueued(static_cast<plat::AudioDevice*>(context));
}
bool DeviceBufferFree(void* context, uint32_t index) {
  return plat::AudioBufferFree(static_cast<plat::AudioDevice*>(context), index);
}
bool DeviceWrite(void* context, uint32_t index, const int16_t* samples, uint32_t frames) {
  return plat::WriteAudioBuffer(static_cast<plat::AudioDevice*>(context), index, samples, frames);
}
void DevicePause(void* context) {
  plat::PauseAudioDevice(static_cast<plat::AudioDevice*>(context));
}
void DeviceRestart(void* context) {
  plat::RestartAudioDevice(static_cast<plat::AudioDevice*>(context));
}

// ---- the clock as a sink ----

uint64_t ClockConsumed(ClockSink* clock) {
  uint64_t consumed = clock->consumed_before;
  if (clock->resumed_at != 0) {
    const uint64_t ticks = plat::PerfCounter() - clock->resumed_at;
    const uint64_t frequency = plat::PerfFrequency();
    // Whole seconds and the remainder are converted apart, so that ticks times the rate cannot
    // overflow on a long run. At 10,000,000 ticks per second, 25,000,000 ticks give 2 * 48000 +
    // 24000 = 120000 frames.
    consumed +=
        ticks / frequency * plat::kAudioRate + ticks % frequency * plat::kAudioRate / frequency;
  }
  // Time runs on after the last written frame, so the count is capped at written; without the cap
  // the subtraction in ClockQueued would wrap below zero.
  return consumed < clock->written ? consumed : clock->written;
}
uint32_t ClockQueued(void* context) {
  ClockSink* clock = static_cast<ClockSink*>(context);
  return static_cast<uint32_t>(clock->written - ClockConsumed(clock));
}
bool ClockBufferFree(void* context, uint32_t index) {
  ClockSink* clock = static_cast<ClockSink*>(context);
  // A buffer is free once consumption reaches the running total noted when it was written. Unused
  // buffers hold 0 and are free from the start.
  return ClockConsumed(clock) >= clock->buffer_end[index % plat::kAudioBuffers];
}
bool ClockWrite(void* context, uint32_t index, const int16_t*, uint32_t frames) {
  ClockSink* clock = static_cast<ClockSink*>(context);
  clock->written += frames;
  clock->buffer_end[index % plat::kAudioBuffers] = clock->written;
  return true;
}
void ClockPause(void* context) {
  ClockSink* clock = static_cast<ClockSink*>(context);
  // Must come before resumed_at is cleared, since ClockConsumed needs it to count the time since
  // the last restart.
  clock->consumed_before = ClockConsumed(clock);
  clock->resumed_at = 0;
}
void ClockRestart(void* context) {
  ClockSink* clock = static_cast<ClockSink*>(context);
  // A restart while running keeps the old start time; replacing it would lose the frames consumed
  // since then.
  if (clock->resumed_at == 0) clock->resumed_at = plat::PerfCounter();
}

// ---- the audio thread ----

// Mixes 10 ms at a time until 100 ms are queued. Under the audio lock.
void MixWhileShort(OutputState& out) {
  const AudioSink& sink = out.queue.sink;
  // The bound limits how long one wake can hold the audio lock, even if the sink drains while
  // mixing goes on.
  for (uint32_t pass = 0; pass < kPassesPerWake; ++pass) {
    const uint32_t queued = sink.queued_frames(sink.context);
    if (queued >= kQueueTargetFrames) return;
    // MixVoices adds to the buffer, so the previous pass has to be wiped.
    std::memset(out.mix_buffer, 0, sizeof out.mix_buffer);
    MixVoices(out.mix_buffer, kMixFrames);
    const uint32_t dropped = out.queue.frames_dropped;
    SubmitFrames(&out.queue, out.mix_buffer, kMixFrames);
    // Accounted and captured even when SubmitFrames dropped the frames: the voices have already
    // advanced past them, and the capture would otherwise have a gap.
    AccountMixedFrames(&out.statistics, out.mix_buffer, kMixFrames);
    if (WavCaptureOpen(out.capture) && !out.capture_closing.load()) {
      for (uint32_t i = 0; i < kMixFrames * 2; ++i) out.pcm[i] = ToPcm16(out.mix_buffer[i]);
      AppendWavFrames(&out.capture, out.pcm, kMixFrames);
    }
    if (out.queue.frames_dropped != dropped) return;  // no room: again after the sleep
  }
}

uint32_t AudioThreadMain(void*) {
  OutputState& out = Output();
  // Opened here, off the first processor: the system's own audio threads inherit that.
  plat::AudioDevice* device = g_options.mute ? nullptr : plat::OpenAudioDevice();
  AudioLock().Enter();
  AudioSink sink;
  if (device != nullptr) {
    out.device = device;
    out.mode.store(OutputMode::kPlaying);
    sink =
        AudioSink{device, DeviceQueued, DeviceBufferFree, DeviceWrite, DevicePause, DeviceRestart};
  } else {
    if (!g_options.mute) out.mode.store(OutputMode::kNoDevice);
    if (!WavCaptureOpen(out.capture)) {  // nothing to mix for: the tick times the voices
      AudioLock().Leave();
      return 0;
    }
    sink = MakeClockSink(&out.clock);
  }
  // The sink starts paused to match the queue's playing == false; SubmitFrames restarts it once 80
  // ms are queued.
  ResetOutputQueue(&out.queue, sink);
  sink.pause(sink.context);
  // Set only when a sink is ready. On the early return above it stays unset, and the tick goes on
  // advancing the voices by time.
  SetVoicesMixed(true);
  AudioLock().Leave();
  // Once the run is stopping, the stop's own work (suspending threads for its report) must not
  // be counted as the game's underruns, and the capture ends where the run did.
  while (!IsStopping()) {
    if (AudioLock().TryEnter()) {  // never blocks the game's register writes
      MixWhileShort(out);
      AudioLock().Leave();
    }
    // Sleeps after a failed TryEnter too; a full queue of 100 ms covers about 20 such sleeps of 5
    // ms.
    plat::SleepMs(kAudioThreadSleepMs);
  }
  return 0;
}

void StartAudioThread() {
  uint32_t error = 0;
  plat::Thread* thread =
      plat::CreateSuspendedThread(AudioThreadMain, nullptr, kAudioThreadStack, &error);
  if (thread == nullptr) {
    LogLine("apu: could not start the audio thread (%lu)", static_cast<unsigned long>(error));
    if (!g_options.mute) Output().mode.store(OutputMode::kNoDevice);
    return;
  }
  // The thread is still suspended here, so its processor, priority and profiler entry are settled
  // before AudioThreadMain opens the device.
  KeepOffFirstProcessor(thread);
  plat::SetThreadPriority(thread, plat::kPriorityTimeCritical);
  RegisterProfiledThread(thread, "audio");
  plat::ResumeThread(thread);
}

void ModeText(OutputMode mode, char* text, size_t size) {
  switch (mode) {
    case OutputMode::kPlaying:
      std::snprintf(text, size, "%s 48 kHz", plat::AudioDeviceKind());
      return;
    case OutputMode::kNoDevice:
      std::snprintf(text, size, "no device");
      return;
    default:
      std::snprintf(text, size, "unused");
  }
}

// Gives up after 500 tries, at least about half a second, so that a lock whose holder no longer
// runs cannot hang the stop.
bool TakeAudioLockForSummary() {
  for (int i = 0; i < kSummaryLockTries; ++i) {
    if (AudioLock().TryEnter()) return true;
    plat::SleepMs(1);
  }
  return false;
}

}  // namespace

int16_t ToPcm16(float sample) {
  // The negated test catches NaN as well as values below -1, because comparisons with NaN are
  // false. The result spans -32767 to 32767: -3.0 gives -32767 and 0.5 gives 16383.
  if (!(sample >= -1.0f)) sample = sample != sample ? 0.0f : -1.0f;  // NaN plays as silence
  if (sample > 1.0f) sample = 1.0f;
  return static_cast<int16_t>(sample * 32767.0f);
}

void ResetOutputQueue(OutputQueue* queue, const AudioSink& sink) {
  *queue = OutputQueue{sink, 0, false, 0, 0};
}

uint32_t SubmitFrames(OutputQueue* queue, const float* frames, uint32_t count) {
  const AudioSink& sink = queue->sink;
  if (count > plat::kAudioBufferFrames) count = plat::kAudioBufferFrames;
  const uint32_t queued = sink.queued_frames(sink.context);
  // An empty queue while playing is an underrun. The sink is paused until 80 ms have built up
  // again, rather than restarted for a single short buffer.
  if (queue->playing && queued == 0) {  // ran dry
    sink.pause(sink.context);
    ++queue->flushes;
    queue->playing = false;
  }
  // The buffers are used strictly in turn, so a busy one means a drop even if others are free.
  // next_buffer stays put and the next call tries the same one. With 480 frames, 11520 queued
  // still fit and 11521 do not.
  if (!sink.buffer_free(sink.context, queue->next_buffer) || queued + count > kQueueLimitFrames) {
    queue->frames_dropped += count;
    return queue->next_buffer;
  }
  int16_t samples[plat::kAudioBufferFrames * 2];
  for (uint32_t i = 0; i < count * 2; ++i) samples[i] = ToPcm16(frames[i]);
  sink.write_buffer(sink.context, queue->next_buffer, samples, count);
  queue->next_buffer = (queue->next_buffer + 1) % plat::kAudioBuffers;
  // queued was read before the write, hence the added count. From empty, passes of 480 frames
  // restart the sink on the eighth: 3360 + 480 = 3840.
  if (!queue->playing && queued + count >= kPlaybackStartFrames) {
    sink.restart(sink.context);
    queue->playing = true;
  }
  return queue->next_buffer;
}

AudioSink MakeClockSink(ClockSink* clock) {
  *clock = ClockSink{};
  return AudioSink{clock, ClockQueued, ClockBufferFree, ClockWrite, ClockPause, ClockRestart};
}

// Measures the mix before ToPcm16 clamps it, so a peak above 1 shows clipping. The squares cover
// both channels, which is why the summary divides by twice the frames.
void AccountMixedFrames(MixStatistics* statistics, const float* frames, uint32_t count) {
  statistics->frames_mixed += count;
  for (uint32_t j = 0; j < count; ++j) {
    if (std::fabs(frames[2 * j]) > kSignalThreshold) ++statistics->frames_with_signal;
    for (uint32_t c = 0; c < 2; ++c) {
      const float magnitude = std::fabs(frames[2 * j + c]);
      if (magnitude > statistics->peak) statistics->peak = magnitude;
      statistics->sum_of_squares += static_cast<double>(magnitude) * magnitude;
    }
  }
}

void StartAudioOutput() {
  OutputState& out = Output();
  if (out.started) return;
  // Set before anything can fail, so later calls do not retry a failed capture or thread.
  out.started = true;
  if (g_options.mute && !g_options.audio_wav) return;
  if (g_options.audio_wav) {
    const std::string path = AudioCapturePath(g_options.log_path);
    if (!OpenWavCapture(&out.capture, path.c_str()))
      LogLine("apu: could not create the WAV capture %s", path.c_str());
  }
  if (g_options.mute && !WavCaptureOpen(out.capture)) return;
  StartAudioThread();
}

void WriteAudioSummary() {
  OutputState& out = Output();
  const ApuCounters counters = ReadApuCounters();
  char mode[kModeTextSize];
  ModeText(out.mode.load(), mode, sizeof mode);
  // Dropped frames and flushes are the audio thread's; a torn read costs nothing here.
  LogLine(
      "apu: %u VOICE_ON, %u voices ended on their own, %u free-voice notices (%u lost); audio %s, "
      "%u frames dropped, %u flushed",
      counters.voice_ons, counters.ended_on_their_own, counters.notices_delivered,
      counters.notices_lost, mode, out.queue.frames_dropped, out.queue.flushes);
  // The capture is completed only once the audio thread has stopped appending to it.
  out.capture_closing.store(true);
  // Passes that begin after capture_closing is set no longer append, so the file can be closed as
  // soon as the lock is held. Without the lock it is left open, as a pass may still be writing to
  // it.
  const bool locked = TakeAudioLockForSummary();
  if (locked) CloseWavCapture(&out.capture);
  const MixStatistics statistics = out.statistics;
  if (locked) AudioLock().Leave();
  // Also keeps the RMS below from dividing by zero.
  if (statistics.frames_mixed == 0) return;
  LogLine(
      "apu: %.1f s mixed, %.1f s with signal; peak %.3f, RMS %.4f",
      static_cast<double>(statistics.frames_mixed) / kMixRate,
      static_cast<double>(statistics.frames_with_signal) / kMixRate,
      static_cast<double>(statistics.peak),
      std::sqrt(statistics.sum_of_squares / (static_cast<double>(statistics.frames_mixed) * 2)));
}

}  // namespace orv
