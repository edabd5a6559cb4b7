// The system's audio output for the core: 48 kHz, 16-bit stereo, fed with buffers that are played
// in the order they are written. Windows: waveOut with 64 headers. Linux: an SDL audio device
// whose queue stands in for the headers.
#pragma once

#include <cstdint>

namespace plat {

constexpr uint32_t kAudioBuffers = 64;
constexpr uint32_t kAudioBufferFrames = 4800;
constexpr uint32_t kAudioRate = 48000;

struct AudioDevice;

// Opens the default output device, paused. Null when there is none (or no audio system at all).
AudioDevice* OpenAudioDevice();
// What the summary calls the device: "waveOut" or "SDL".
const char* AudioDeviceKind();

// Frames written but not yet played.
uint32_t AudioFramesQueued(AudioDevice* device);
// Whether buffer index (0..63) has been played (all are, before their first use).
bool AudioBufferFree(AudioDevice* device, uint32_t index);
// Copies up to kAudioBufferFrames interleaved frames into the buffer and queues it. False when the
// system refused it (the frames are lost and the buffer stays free).
bool WriteAudioBuffer(AudioDevice* device, uint32_t index, const int16_t* samples, uint32_t frames);
void PauseAudioDevice(AudioDevice* device);
void RestartAudioDevice(AudioDevice* device);

}  // namespace plat
