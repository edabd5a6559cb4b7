// A PNG reader for tests, written apart from the writer: bitwise CRC-32, a plain Adler-32 and an
// inflater that knows only stored blocks. It checks every field it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv_test {

// Decodes a PNG held in memory and names a field that breaks the rules in error, so a test can
// check a file without relying on the code that wrote it. DecodePng walks the chunks, checks each
// CRC and joins the IDAT data into one zlib stream. It then unpacks the stored blocks, compares
// the Adler-32 and strips the filter bytes into rgb. Look at error first: the other fields may
// already be filled when it is set.
struct DecodedPng {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB per pixel
  std::string error;          // empty when the file is sound
};

inline uint32_t BitwiseCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline uint32_t PlainAdler32(const std::vector<uint8_t>& data) {
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    // Reducing after each byte keeps both sums below 65521, so each fits its half of the result.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

inline uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline DecodedPng DecodePng(const std::vector<uint8_t>& file) {
  DecodedPng png;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    png.error = "signature";
    return png;
  }
  std::vector<uint8_t> zlib;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (at + 12 > file.size()) {
      png.error = "truncated chunk";
      return png;
    }
    const uint32_t length = Big32(&file[at]);
    if (at + 12 + length > file.size()) {
      png.error = "chunk length";
      return png;
    }
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const uint8_t* data = &file[at + 8];
    // The CRC covers the type and the data but not the length field, hence the start at byte 4 of
    // the chunk.
    if (BitwiseCrc32(&file[at + 4], length + 4) != Big32(data + length)) {
      png.error = "CRC of " + type;
      return png;
    }
    if (type == "IHDR") {
      png.width = Big32(data);
      png.height = Big32(data + 4);
      if (length != 13 || data[8] != 8 || data[9] != 2 || data[10] || data[11] || data[12]) {
        png.error = "IHDR fields";
        return png;
      }
    } else if (type == "IDAT") {
      zlib.insert(zlib.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
      if (at + 12 != file.size()) png.error = "bytes after IEND";
    }
    at += 12 + length;
  }
  // Six bytes are the header and the Adler-32 alone. The header must be a multiple of 31: 0x7801
  // is 30721, or 31 * 991.
  if (zlib.size() < 6 || (zlib[0] * 256 + zlib[1]) % 31 != 0 || (zlib[0] & 0x0F) != 8) {
    png.error = "zlib header";
    return png;
  }
  std::vector<uint8_t> raw;
  size_t at = 2;
  for (bool last = false; !last;) {
    // Five bytes precede the data: one for the final bit and the block type, two for the length,
    // two for its complement.
    if (at + 5 > zlib.size() || (zlib[at] & 0x06) != 0) {
      png.error = "not a stored block";
      return png;
    }
    last = zlib[at] & 1;
    const uint32_t len = zlib[at + 1] | (zlib[at + 2] << 8);
    const uint32_t nlen = zlib[at + 3] | (zlib[at + 4] << 8);
    if ((len ^ 0xFFFF) != nlen || at + 5 + len > zlib.size()) {
      png.error = "stored block length";
      return png;
    }
    raw.insert(raw.end(), zlib.begin() + at + 5, zlib.begin() + at + 5 + len);
    at += 5 + len;
  }
  // The size is compared first, so Big32 has its four bytes and nothing may follow the checksum.
  if (at + 4 != zlib.size() || Big32(&zlib[at]) != PlainAdler32(raw)) {
    png.error = "Adler-32";
    return png;
  }
  // One filter byte, then three bytes a pixel: a width of 2 gives 7.
  const size_t row = 1 + 3 * size_t{png.width};
  if (raw.size() != row * png.height) {
    png.error = "raw size";
    return png;
  }
  for (uint32_t y = 0; y < png.height; ++y) {
    if (raw[y * row] != 0) {
      png.error = "filter byte";
      return png;
    }
    for (uint32_t x = 0; x < png.width; ++x) {
      const uint8_t* p = &raw[y * row + 1 + 3 * x];
      png.rgb.push_back((uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]);
    }
  }
  return png;
}

}  // namespace orv_test
