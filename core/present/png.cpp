#include "core/present/png.h"

#include <cstdio>
#include <cstring>

#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColourTypeRgb = 2;
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, no preset dictionary
constexpr char kPartSuffix[] = ".part";

struct CrcTable {
  uint32_t entries[256];
  CrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};

void PutBig32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  PutBig32(out, Crc32(out->data() + start, out->size() - start));
}

// Filter byte 0 and R, G, B of each pixel; alpha is dropped.
std::vector<uint8_t> RawRows(const uint32_t* bgra, int width, int height) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const uint32_t* row = bgra + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      raw.push_back(static_cast<uint8_t>(row[x] >> 16));
      raw.push_back(static_cast<uint8_t>(row[x] >> 8));
      raw.push_back(static_cast<uint8_t>(row[x]));
    }
  }
  return raw;
}

std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z(kZlibHeader, kZlibHeader + 2);
  size_t done = 0;
  do {
    const size_t length = raw.size() - done < kStoredBlockMax ? raw.size() - done : kStoredBlockMax;
    const bool last = done + length == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(length));
    z.push_back(static_cast<uint8_t>(length >> 8));
    z.push_back(static_cast<uint8_t>(~length));
    z.push_back(static_cast<uint8_t>(~length >> 8));
    z.insert(z.end(), raw.begin() + done, raw.begin() + done + length);
    done += length;
  } while (done < raw.size());
  PutBig32(&z, Adler32(raw.data(), raw.size()));
  return z;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const CrcTable table;  // built on first use
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  while (size > 0) {
    // 5552 bytes is the longest run whose sums cannot pass 32 bits before the modulus.
    size_t run = size < 5552 ? size : 5552;
    size -= run;
    while (run-- > 0) {
      a += *data++;
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
  }
  return (b << 16) | a;
}

int EncodePng(const uint32_t* bgra, int width, int height, std::vector<uint8_t>* out) {
  if (bgra == nullptr || width < 1 || height < 1 || width > kPngMaxSide || height > kPngMaxSide)
    return -1;
  out->assign(kSignature, kSignature + sizeof kSignature);
  std::vector<uint8_t> header;
  PutBig32(&header, static_cast<uint32_t>(width));
  PutBig32(&header, static_cast<uint32_t>(height));
  const uint8_t rest[5] = {8, kColourTypeRgb, 0, 0, 0};  // depth, colour, compression, filter, lace
  header.insert(header.end(), rest, rest + 5);
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", StoredZlib(RawRows(bgra, width, height)));
  PutChunk(out, "IEND", std::vector<uint8_t>());
  return 0;
}

int WritePng(const char* path, const uint32_t* bgra, int width, int height) {
  if (path == nullptr || path[0] == '\0') return -1;
  std::vector<uint8_t> file;
  if (EncodePng(bgra, width, height, &file) != 0) return -1;
  // A cut name would write somewhere else than asked: refuse it.
  if (strlen(path) + sizeof kPartSuffix > kPngPathCapacity) {
    LogLine("gfx: the PNG %s is not written: its temporary name would pass %u characters", path,
            static_cast<unsigned>(kPngPathCapacity - 1));
    return -1;
  }
  char part[kPngPathCapacity];
  snprintf(part, sizeof part, "%s%s", path, kPartSuffix);
  FILE* stream = fopen(part, "wb");
  if (stream == nullptr) return -1;
  bool written = fwrite(file.data(), 1, file.size(), stream) == file.size();
  written = fclose(stream) == 0 && written;
  if (written && plat::ReplaceFileWith(part, path)) return 0;
  plat::DeleteFileAt(part);
  return -1;
}

}  // namespace orv
