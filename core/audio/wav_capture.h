// The WAV capture: 48 kHz 16-bit stereo PCM after a 44-byte header. The header's sizes follow the
// data now and then while the capture runs, so that a run stopped at any moment leaves a valid
// file, and are completed when the capture closes. Sizes that no longer fit the header's 32-bit
// fields are capped, and the capture stops growing there.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orv {

constexpr uint32_t kWavHeaderSize = 44;
constexpr uint32_t kWavRate = 48000;
constexpr uint32_t kWavFrameBytes = 4;
// The largest data size whose RIFF size (data + 36) still fits 32 bits, whole frames.
constexpr uint32_t kWavLargestData = 0xFFFFFFD8;
constexpr uint32_t kWavSyncFrames = 4800;  // the header follows the data every 100 ms

// The 44 header bytes for data_bytes of samples (capped).
void BuildWavHeader(uint64_t data_bytes, uint8_t header[kWavHeaderSize]);

struct WavCapture {
  std::FILE* data;    // appends
  std::FILE* header;  // rewrites the size fields
  uint64_t data_bytes;
  uint32_t frames_since_sync;
};

// Creates the file with an empty header. False when it cannot be created (nothing is written).
bool OpenWavCapture(WavCapture* capture, const char* path);
bool WavCaptureOpen(const WavCapture& capture);
// Appends interleaved 16-bit frames.
void AppendWavFrames(WavCapture* capture, const int16_t* samples, uint32_t frames);
// Brings the header's sizes up to the data written so far.
void SyncWavHeader(WavCapture* capture);
// Completes the header and closes the file.
void CloseWavCapture(WavCapture* capture);

}  // namespace orv
