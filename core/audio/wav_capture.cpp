// The WAV file. Two streams on the one file: the data stream only ever appends (no seek, so
// captures beyond 2 GB work with every C library), the header stream only rewrites offsets 4 and
// 40. The data is flushed before the header names it: the header never claims more than the file
// holds.
#include "core/audio/wav_capture.h"

#include <cstring>

namespace orv {
namespace {

constexpr uint32_t kRiffSizeOffset = 4;
constexpr uint32_t kDataSizeOffset = 40;
// The RIFF size leaves out its own 8 leading bytes, so it counts the other 44 - 8 = 36 header
// bytes plus the data.
constexpr uint32_t kRiffSizeExtra = 36;

// Writes byte by byte, lowest first, so the header is little-endian whatever the host's byte
// order.
void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Clamps before narrowing: a plain cast would wrap a size past 32 bits to a small number.
uint32_t CappedDataBytes(uint64_t data_bytes) {
  return data_bytes > kWavLargestData ? kWavLargestData : static_cast<uint32_t>(data_bytes);
}

}  // namespace

void BuildWavHeader(uint64_t data_bytes, uint8_t header[kWavHeaderSize]) {
  const uint32_t data = CappedDataBytes(data_bytes);
  std::memcpy(header, "RIFF", 4);
  Put32(header + kRiffSizeOffset, data + kRiffSizeExtra);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);  // PCM
  Put16(header + 22, 2);  // channels
  Put32(header + 24, kWavRate);
  Put32(header + 28, kWavRate * kWavFrameBytes);
  Put16(header + 32, kWavFrameBytes);
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Put32(header + kDataSizeOffset, data);
}

bool OpenWavCapture(WavCapture* capture, const char* path) {
  *capture = WavCapture{};
  std::FILE* data = std::fopen(path, "wb");
  if (data == nullptr) return false;
  uint8_t header[kWavHeaderSize];
  BuildWavHeader(0, header);
  std::FILE* rewrite = nullptr;
  // The header has to reach the file before the second stream opens it. "r+b" needs an existing
  // file and, unlike "wb", does not truncate it.
  if (std::fwrite(header, 1, sizeof header, data) == sizeof header && std::fflush(data) == 0)
    rewrite = std::fopen(path, "r+b");
  if (rewrite == nullptr) {
    std::fclose(data);
    return false;
  }
  capture->data = data;
  capture->header = rewrite;
  return true;
}

bool WavCaptureOpen(const WavCapture& capture) {
  return capture.data != nullptr;
}

void AppendWavFrames(WavCapture* capture, const int16_t* samples, uint32_t frames) {
  if (capture->data == nullptr) return;
  uint64_t bytes = uint64_t{frames} * kWavFrameBytes;
  // data_bytes never passes the cap, so the subtraction cannot wrap. The cap is a multiple of 4,
  // so the shortened write still ends on a whole frame.
  if (capture->data_bytes + bytes > kWavLargestData) bytes = kWavLargestData - capture->data_bytes;
  if (bytes > 0) {
    const size_t written = std::fwrite(samples, 1, static_cast<size_t>(bytes), capture->data);
    // Only whole frames count after a short write: 10 bytes written add 8.
    capture->data_bytes += written - written % kWavFrameBytes;
  }
  // Counts the frames offered, not those written, so header updates keep their pace even at the
  // cap.
  capture->frames_since_sync += frames;
  if (capture->frames_since_sync >= kWavSyncFrames) SyncWavHeader(capture);
}

void SyncWavHeader(WavCapture* capture) {
  if (capture->data == nullptr) return;
  capture->frames_since_sync = 0;
  // When the flush fails, the header keeps its earlier, smaller sizes.
  if (std::fflush(capture->data) != 0) return;
  uint8_t header[kWavHeaderSize];
  BuildWavHeader(capture->data_bytes, header);
  if (std::fseek(capture->header, kRiffSizeOffset, SEEK_SET) == 0)
    std::fwrite(header + kRiffSizeOffset, 1, 4, capture->header);
  if (std::fseek(capture->header, kDataSizeOffset, SEEK_SET) == 0)
    std::fwrite(header + kDataSizeOffset, 1, 4, capture->header);
  std::fflush(capture->header);
}

void CloseWavCapture(WavCapture* capture) {
  if (capture->data == nullptr) return;
  // Needs both streams, so it runs before either is closed.
  SyncWavHeader(capture);
  std::fclose(capture->data);
  std::fclose(capture->header);
  capture->data = capture->header = nullptr;
}

}  // namespace orv
