// Audio output on Windows through waveOut: 64 headers, each with its own buffer, written in turn
// to the wave mapper; no callback, a header is free once the device has marked it done.
#include <windows.h>
#include <mmsystem.h>

#include <cstring>

#include "platform/audio.h"

namespace plat {

// Keeps one waveOut handle and a fixed set of buffers that the caller fills by index.
// WriteAudioBuffer copies samples into a buffer, prepares its header and queues it; the device
// marks the header done after playing it, and AudioBufferFree and AudioFramesQueued poll those
// flags. The device starts paused, so queued sound waits for RestartAudioDevice.
struct AudioDevice {
  HWAVEOUT handle;
  WAVEHDR headers[kAudioBuffers];
  int16_t buffers[kAudioBuffers][kAudioBufferFrames * 2];
};

namespace {

// Two channels of 16 bits: 2 * 2 = 4 bytes.
constexpr uint32_t kFrameBytes = 4;

// A header that is not prepared was never queued, or its write failed, so it counts as done. It is
// busy only while prepared and not yet marked done.
bool HeaderDone(const WAVEHDR& header) {
  return !(header.dwFlags & WHDR_PREPARED) || (header.dwFlags & WHDR_DONE);
}

}  // namespace

AudioDevice* OpenAudioDevice() {
  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof format);
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = kAudioRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = kFrameBytes;
  format.nAvgBytesPerSec = kAudioRate * kFrameBytes;
  HWAVEOUT handle = nullptr;
  if (waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
    return nullptr;
  AudioDevice* device = static_cast<AudioDevice*>(
      VirtualAlloc(nullptr, sizeof(AudioDevice), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (device == nullptr) {
    waveOutClose(handle);
    return nullptr;
  }
  device->handle = handle;
  // Done but not prepared: each buffer is free at once, and its first write skips the unprepare
  // step.
  for (WAVEHDR& header : device->headers) header.dwFlags = WHDR_DONE;
  waveOutPause(handle);  // playback starts once enough is queued
  return device;
}

const char* AudioDeviceKind() {
  return "waveOut";
}

// Counts whole buffers: one that is partly played still counts in full until the device marks it
// done.
uint32_t AudioFramesQueued(AudioDevice* device) {
  uint32_t frames = 0;
  for (const WAVEHDR& header : device->headers)
    if (!HeaderDone(header)) frames += header.dwBufferLength / kFrameBytes;
  return frames;
}

bool AudioBufferFree(AudioDevice* device, uint32_t index) {
  return index < kAudioBuffers && HeaderDone(device->headers[index]);
}

bool WriteAudioBuffer(AudioDevice* device, uint32_t index, const int16_t* samples,
                      uint32_t frames) {
  if (index >= kAudioBuffers) return false;
  if (frames > kAudioBufferFrames) frames = kAudioBufferFrames;
  WAVEHDR& header = device->headers[index];
  // Must come before the memset below, which wipes the flag that tells the header is still
  // prepared.
  if (header.dwFlags & WHDR_PREPARED)
    waveOutUnprepareHeader(device->handle, &header, sizeof header);
  std::memcpy(device->buffers[index], samples, frames * kFrameBytes);
  std::memset(&header, 0, sizeof header);
  header.lpData = reinterpret_cast<LPSTR>(device->buffers[index]);
  header.dwBufferLength = frames * kFrameBytes;
  if (waveOutPrepareHeader(device->handle, &header, sizeof header) != MMSYSERR_NOERROR) {
    header.dwFlags = WHDR_DONE;
    return false;
  }
  if (waveOutWrite(device->handle, &header, sizeof header) != MMSYSERR_NOERROR) {
    // The header was prepared but not queued, so it is released here and marked free for another
    // try.
    waveOutUnprepareHeader(device->handle, &header, sizeof header);
    header.dwFlags = WHDR_DONE;
    return false;
  }
  return true;
}

void PauseAudioDevice(AudioDevice* device) {
  waveOutPause(device->handle);
}

void RestartAudioDevice(AudioDevice* device) {
  waveOutRestart(device->handle);
}

}  // namespace plat
