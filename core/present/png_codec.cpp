// The PNG encoder and its reader: the encoder makes stored-block files, and the reader takes
// that layout back (for the frame regression runner), refusing anything else with the reason.
#include "core/present/png.h"

#include <cstring>

namespace orv {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColourTypeRgb = 2;
constexpr uint8_t kColourTypeRgba = 6;
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, no preset dictionary

// Entry n is the CRC remainder of the single byte n, least significant bit first, so that Crc32
// can take a byte per step instead of a bit. Entry 0x80 is shifted down to 1 in seven steps, and
// the eighth makes it 0xEDB88320.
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
  // The CRC covers the type and the data but not the length, so the start is taken after the
  // length is written.
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  PutBig32(out, Crc32(out->data() + start, out->size() - start));
}

// Filter byte 0 and R, G, B of each pixel; alpha is dropped.
std::vector<uint8_t> RawRows(const uint32_t* bgra, int width, int height) {
  std::vector<uint8_t> raw;
  // The size is exact: a 2 x 2 picture takes 2 * (1 + 6) = 14 bytes.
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

// Wraps the rows without compressing them. A stored block's length has 16 bits, so 100000 bytes
// become one block of 65535 and a last one of 34465. The do loop writes a final block even for
// empty input, as a deflate stream needs one.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z(kZlibHeader, kZlibHeader + 2);
  size_t done = 0;
  do {
    const size_t length = raw.size() - done < kStoredBlockMax ? raw.size() - done : kStoredBlockMax;
    const bool last = done + length == raw.size();
    // Bit 0 marks the last block and the two type bits above it are 0 for stored. Stored data ends
    // on a byte boundary, so each block header starts on a fresh byte.
    z.push_back(last ? 1 : 0);
    // The length and its complement are little-endian, unlike the big-endian Adler-32 at the end.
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

uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The chunks' IHDR fields and the IDAT bytes joined, each chunk's CRC checked.
const char* ReadChunks(const std::vector<uint8_t>& file, std::vector<uint8_t>* header,
                       std::vector<uint8_t>* zlib) {
  if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, 8) != 0)
    return "not a PNG file (no PNG signature)";
  for (size_t at = sizeof kSignature;;) {
    // 12 bytes are the length, type and CRC fields, the least a chunk can take. Since at never
    // passes the file size, the subtraction cannot wrap.
    if (file.size() - at < 12) return "truncated PNG file (no IEND chunk)";
    const uint32_t length = Big32(&file[at]);
    // Comparing with what remains, instead of adding length to at, keeps a huge length from
    // overflowing.
    if (file.size() - at - 12 < length) return "truncated PNG chunk";
    const uint8_t* type = &file[at + 4];
    const uint8_t* data = type + 4;
    if (Crc32(type, length + 4) != Big32(data + length)) return "PNG chunk with a wrong CRC";
    if (std::memcmp(type, "IHDR", 4) == 0) header->assign(data, data + length);
    // Image data may be split over several IDAT chunks, even in the middle of a deflate block, so
    // the bytes are joined before they are inflated.
    if (std::memcmp(type, "IDAT", 4) == 0) zlib->insert(zlib->end(), data, data + length);
    // Reading ends at IEND, and bytes after it are ignored.
    if (std::memcmp(type, "IEND", 4) == 0) return nullptr;
    at += 12 + length;
  }
}

// Inflates a zlib stream made only of stored blocks, and checks its Adler-32.
const char* InflateStored(const std::vector<uint8_t>& z, std::vector<uint8_t>* raw) {
  // Six bytes are the two-byte header and the Adler-32. The header must name deflate, be a
  // multiple of 31 as a 16-bit number (0x7801 is 31 * 991) and have no preset dictionary.
  if (z.size() < 6 || (z[0] & 0x0F) != 8 || ((z[0] << 8) | z[1]) % 31 != 0 || (z[1] & 0x20))
    return "PNG image data is not a plain zlib stream";
  size_t at = 2;
  for (bool last = false; !last;) {
    if (z.size() - at < 5) return "truncated PNG image data";
    const uint8_t block = z[at];
    last = (block & 1) != 0;
    if ((block >> 1) != 0)
      return "compressed PNG image data (only stored deflate blocks, as orv writes, are read)";
    const uint32_t length = z[at + 1] | (z[at + 2] << 8);
    const uint32_t check = z[at + 3] | (z[at + 4] << 8);
    // The second field must be the complement of the first: length 5 goes with 0xFFFA, and their
    // XOR is 0xFFFF.
    if ((length ^ check) != 0xFFFF) return "PNG stored block with a wrong length check";
    at += 5;
    if (z.size() - at < length) return "truncated PNG image data";
    raw->insert(raw->end(), z.begin() + at, z.begin() + at + length);
    at += length;
  }
  if (z.size() - at < 4 || Big32(&z[at]) != Adler32(raw->data(), raw->size()))
    return "PNG image data with a wrong Adler-32";
  return nullptr;
}

// Rows of filter type 0, 3 or 4 bytes a pixel, into 0xFFRRGGBB.
const char* UnpackRows(const std::vector<uint8_t>& raw, int width, int height, int channels,
                       std::vector<uint32_t>* argb) {
  const size_t row = 1 + static_cast<size_t>(width) * channels;
  // The size must match exactly, which keeps the row reads below within raw. A 3 x 2 RGB picture
  // needs 2 * (1 + 9) = 20 bytes.
  if (raw.size() != row * height) return "PNG image data of the wrong size";
  argb->resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* line = &raw[y * row];
    if (line[0] != 0) return "filtered PNG rows (only filter type 0, as orv writes, is read)";
    for (int x = 0; x < width; ++x) {
      // For RGBA the fourth byte is skipped, so the result is opaque whatever alpha the file
      // holds.
      const uint8_t* p = line + 1 + x * channels;
      (*argb)[static_cast<size_t>(y) * width + x] =
          0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }
  return nullptr;
}

}  // namespace

// The inversion on entry undoes the one on return, so passing an earlier result as crc continues
// it over the next piece of data. The default of 0 starts a new CRC.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const CrcTable table;  // built on first use
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// a is 1 plus the sum of the bytes and b the sum of the values of a, both modulo 65521. The single
// byte 0x61 gives 98 for both, so the result is 0x00620062.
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
  // The side limit also keeps the image data length well within the 32 bits of a chunk's length
  // field.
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

const char* DecodePng(const std::vector<uint8_t>& file, int* width, int* height,
                      std::vector<uint32_t>* argb) {
  std::vector<uint8_t> header, zlib, raw;
  // Each stage runs only when the one before it succeeded, and the first reason for refusal is
  // passed on unchanged.
  if (const char* error = ReadChunks(file, &header, &zlib)) return error;
  if (header.size() != 13) return "PNG file without a valid IHDR chunk";
  const uint32_t w = Big32(&header[0]), h = Big32(&header[4]);
  // The sides are checked while still unsigned, before they are cast to int and used for buffer
  // sizes.
  if (w < 1 || h < 1 || w > kPngMaxSide || h > kPngMaxSide) return "PNG picture of a refused size";
  const uint8_t depth = header[8], colour = header[9];
  if (depth != 8 || (colour != kColourTypeRgb && colour != kColourTypeRgba))
    return "PNG picture that is not 8-bit RGB or RGBA";
  if (header[10] != 0 || header[11] != 0 || header[12] != 0)
    return "interlaced or unknown-method PNG picture";
  if (const char* error = InflateStored(zlib, &raw)) return error;
  const int channels = colour == kColourTypeRgb ? 3 : 4;
  // width and height are written only after this succeeds, but argb may already have been resized
  // and partly filled when a later row is refused.
  if (const char* error = UnpackRows(raw, static_cast<int>(w), static_cast<int>(h), channels, argb))
    return error;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return nullptr;
}

}  // namespace orv
