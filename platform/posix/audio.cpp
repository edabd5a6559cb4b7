// Audio output on Linux through SDL's queued audio. The queue plays in order, so a buffer is done
// once the frames played reach its end.
#include "platform/audio.h"

#include <SDL.h>

#include <cstring>

namespace plat {

struct AudioDevice {
  SDL_AudioDeviceID id;
  uint64_t written;                    // frames queued since the device opened
  uint64_t buffer_end[kAudioBuffers];  // written count at the end of each buffer
};

namespace {

constexpr uint32_t kFrameBytes = 4;
constexpr uint16_t kDeviceFrames = 1024;  // SDL's own buffer: about 21 ms

uint64_t FramesPlayed(AudioDevice* device) {
  const uint64_t queued = SDL_GetQueuedAudioSize(device->id) / kFrameBytes;
  return queued < device->written ? device->written - queued : 0;
}

}  // namespace

AudioDevice* OpenAudioDevice() {
  // The process handles its own signals; SDL must not take SIGINT or SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = static_cast<int>(kAudioRate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = kDeviceFrames;
  SDL_AudioSpec have;
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  AudioDevice* device = new AudioDevice();
  device->id = id;
  return device;  // SDL opens devices paused
}

const char* AudioDeviceKind() {
  return "SDL";
}

uint32_t AudioFramesQueued(AudioDevice* device) {
  return SDL_GetQueuedAudioSize(device->id) / kFrameBytes;
}

bool AudioBufferFree(AudioDevice* device, uint32_t index) {
  return index < kAudioBuffers && FramesPlayed(device) >= device->buffer_end[index];
}

bool WriteAudioBuffer(AudioDevice* device, uint32_t index, const int16_t* samples,
                      uint32_t frames) {
  if (index >= kAudioBuffers) return false;
  if (frames > kAudioBufferFrames) frames = kAudioBufferFrames;
  if (SDL_QueueAudio(device->id, samples, frames * kFrameBytes) != 0) return false;
  device->written += frames;
  device->buffer_end[index] = device->written;
  return true;
}

void PauseAudioDevice(AudioDevice* device) {
  SDL_PauseAudioDevice(device->id, 1);
}

void RestartAudioDevice(AudioDevice* device) {
  SDL_PauseAudioDevice(device->id, 0);
}

}  // namespace plat
