// Game art: the archive reader, the bundle walk, the conversions into the launcher's palette, the
// worker that loads it all, and the pictures made from the results.
#include "launcher/art/game_art.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "launcher/import/import_paths.h"
#include "launcher/platform/shell.h"
#include "platform/platform.h"
#include "platform/storage.h"
#include "platform/worker.h"
#include "texture/texture_format.h"

namespace orv {

namespace {

// The header is the magic and the entry count; an entry is a 32-bit offset and a 32-bit size.
constexpr uint32_t kAfsHeaderBytes = 8;
constexpr uint32_t kAfsEntryBytes = 8;
// The magic, the total size and the header size take 12 bytes, where the resource headers begin.
// The minimum of 16 leaves room for at least one word of them.
constexpr uint32_t kXprMinHeaderSize = 16;
constexpr uint32_t kXprFirstHeader = 12;
// Four float edges, a 32-bit texture number and two 16-bit sizes: 16 + 4 + 4 bytes.
constexpr uint32_t kSpriteRecordBytes = 24;
constexpr int kMaxSpriteRecords = 64;
// Sprite edges are texture coordinates; anything this far outside 0 to 1 is not a sprite.
constexpr float kSpriteEdgeLimit = 4.0f;
constexpr uint32_t kEmblemFirstTexture = 4;
constexpr uint32_t kEmblemLastTexture = 63;
// The same colour twice: 0x13, 0x11, 0x0F are 19, 17, 15. The packed form fills pixels outside an
// image and the floats are blended with, so a change to one alone would show as an edge.
constexpr uint32_t kBase = 0x13110F;
constexpr float kBaseR = 19, kBaseG = 17, kBaseB = 15;

// Index of (x, y) in rows of width elements.
size_t Index(int y, int width, int x) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// Assembles little-endian bytes one by one, so p needs no alignment.
uint32_t Read32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
float ReadFloat(const uint8_t* p) {
  uint32_t bits = Read32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// An S-curve from 0 to 1 with flat ends: 0.25 gives 0.156 and 0.5 gives 0.5. Outside 0 to 1 it
// does not level off, so callers clamp first.
float Smooth(float x) {
  return x * x * (3 - 2 * x);
}
float Clamp01(float x) {
  return x < 0 ? 0 : x > 1 ? 1 : x;
}
// Drops the fraction, which is why callers add 0.5 to round.
int ClampByte(float v) {
  return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v);
}
uint32_t Rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Random access to an archive, in memory or on disk.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual uint64_t Size() const = 0;
  virtual bool Read(uint64_t offset, void* out, size_t n) = 0;
};

class MemorySource : public ArchiveSource {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t n) override {
    // Compares n with what is left after offset, since offset + n could wrap around.
    if (offset > size_ || n > size_ - offset) return false;
    std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Borrows the file handle; ReadAfsEntry opens it and closes it.
class FileSource : public ArchiveSource {
 public:
  FileSource(plat::StorageFile* file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t n) override {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      uint32_t got = 0;
      // Pieces of at most 1 MiB keep the length within 32 bits. A short read is continued from
      // where it stopped, and a read of 0 bytes counts as failure, or the loop would never end.
      uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(n, 1u << 20));
      if (!plat::ReadFileAt(file_, offset, p, chunk, &got) || got == 0) return false;
      p += got;
      offset += got;
      n -= got;
    }
    return true;
  }

 private:
  plat::StorageFile* file_;
  uint64_t size_;
};

// A name shorter than the field must be followed by a zero byte, so "demo" does not match
// "demo.spr". A name that fills the field has no terminator to look for.
bool NameMatches(const uint8_t* record, const char* name, size_t length) {
  if (std::memcmp(record, name, length) != 0) return false;
  return length == kAfsNameBytes || record[length] == 0;
}

// Walks the archive's tables; every offset and size is checked in 64-bit arithmetic.
int LocateEntry(ArchiveSource* src, const char* name, uint64_t* offset, uint64_t* size) {
  // A null name is treated as an empty one. The upper limit also keeps NameMatches inside the name
  // field.
  size_t length = name ? std::strlen(name) : 0;
  if (length == 0 || length > kAfsNameBytes) return kArtBadName;
  const uint64_t file_size = src->Size();
  uint8_t header[kAfsHeaderBytes];
  if (file_size < kAfsHeaderBytes || !src->Read(0, header, sizeof header)) return kArtBadMagic;
  if (std::memcmp(header, "AFS\0", 4) != 0) return kArtBadMagic;
  uint32_t count = Read32(header + 4);
  // This limit bounds both tables before any memory is taken for them.
  if (count == 0 || count > kAfsMaxCount) return kArtBadCount;
  // The entries and, right after them, the name table's location.
  uint64_t table_bytes = (uint64_t{count} + 1) * kAfsEntryBytes;
  // Two entries need 3 * 8 = 24 table bytes, so the file must hold at least 32.
  if (kAfsHeaderBytes + table_bytes > file_size) return kArtTablePastEnd;
  std::vector<uint8_t> table(static_cast<size_t>(table_bytes));
  if (!src->Read(kAfsHeaderBytes, table.data(), table.size())) return kArtReadFailed;
  // The pair after the last entry has the same layout as an entry, but describes the name table.
  uint64_t names_offset = Read32(&table[count * kAfsEntryBytes]);
  uint64_t names_size = Read32(&table[count * kAfsEntryBytes + 4]);
  uint64_t names_needed = uint64_t{count} * kAfsNameRecordBytes;
  // The name table may be larger than its records need; only the needed part is read.
  if (names_size < names_needed || names_offset + names_size > file_size) return kArtNamesPastEnd;
  std::vector<uint8_t> names(static_cast<size_t>(names_needed));
  if (!src->Read(names_offset, names.data(), names.size())) return kArtReadFailed;
  for (uint32_t i = 0; i < count; ++i) {
    // Names and entries run in parallel, so record i names entry i. The first match wins, and a
    // bad offset or size ends the search rather than trying a later duplicate.
    if (!NameMatches(&names[size_t{i} * kAfsNameRecordBytes], name, length)) continue;
    uint64_t at = Read32(&table[size_t{i} * kAfsEntryBytes]);
    uint64_t bytes = Read32(&table[size_t{i} * kAfsEntryBytes + 4]);
    // Checked before ReadAfsEntry sizes its buffer, so a damaged entry cannot ask for a huge
    // allocation.
    if (bytes == 0 || bytes > kAfsMaxEntryBytes) return kArtEntryTooLarge;
    if (at + bytes > file_size) return kArtEntryPastEnd;
    *offset = at;
    *size = bytes;
    return kArtOk;
  }
  return kArtNoEntry;
}

// The texture header number n: its resource index, or -1.
int TextureIndex(const XprBundle& bundle, uint32_t n) {
  uint32_t seen = 0;
  for (size_t i = 0; i < bundle.resources.size(); ++i) {
    if (bundle.resources[i].type != kXprTypeTexture) continue;
    if (seen++ == n) return static_cast<int>(i);
  }
  return -1;
}

bool TextureExists(const XprBundle& bundle, uint32_t n) {
  return TextureIndex(bundle, n) >= 0;
}

// Bilinear sample of colour pixels at (x, y) in pixel-centre coordinates, clamped at the edges;
// channels as floats 0-255.
void SampleColour(const ArtImage& img, float x, float y, float rgb[3]) {
  // After the clamps x0 and y0 lie inside the image. The neighbours are limited too, so on the
  // last column x1 equals x0 and the blend returns that pixel.
  x = std::clamp(x, 0.0f, static_cast<float>(img.width - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(img.height - 1));
  int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
  float fx = x - x0, fy = y - y0;
  const uint32_t* p = img.colour.data();
  uint32_t c00 = p[Index(y0, img.width, x0)];
  uint32_t c10 = p[Index(y0, img.width, x1)];
  uint32_t c01 = p[Index(y1, img.width, x0)];
  uint32_t c11 = p[Index(y1, img.width, x1)];
  for (int k = 0; k < 3; ++k) {
    // Shifts of 16, 8 and 0 pick red, green and blue.
    int shift = 16 - 8 * k;
    float a = (c00 >> shift) & 0xFF, b = (c10 >> shift) & 0xFF;
    float c = (c01 >> shift) & 0xFF, d = (c11 >> shift) & 0xFF;
    float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    rgb[k] = top + (bottom - top) * fy;
  }
}

// Backgrounds are laid out in a space of 1240 by 700 whatever the canvas size. The half puts the
// sample at the pixel's centre: column 1 of 2480 lies at 1.5 * 1240 / 2480 = 0.75.
float LogicalX(int column, int width) {
  return (column + 0.5f) * 1240.0f / width;
}
float LogicalY(int row, int height) {
  return (row + 0.5f) * 700.0f / height;
}

}  // namespace

const char* ArtErrorText(int code) {
  switch (code) {
    case kArtOk:
      return "ok";
    case kArtNoFile:
      return "cannot be opened";
    case kArtBadMagic:
      return "not an AFS archive";
    case kArtBadCount:
      return "entry count out of range";
    case kArtTablePastEnd:
      return "entry table past the end of the file";
    case kArtNamesPastEnd:
      return "name table past the end of the file";
    case kArtNoEntry:
      return "no such entry";
    case kArtEntryPastEnd:
      return "entry past the end of the file";
    case kArtEntryTooLarge:
      return "entry empty or larger than 16 MiB";
    case kArtReadFailed:
      return "read failed";
    case kArtBadName:
      return "bad entry name";
    case kArtNoMemory:
      return "out of memory";
    default:
      return "unknown error";
  }
}

int FindAfsEntry(const uint8_t* archive, uint64_t archive_size, const char* name, uint64_t* offset,
                 uint64_t* size) {
  // A null archive gets size 0 and so fails as kArtBadMagic without being read. The outputs are
  // written only on kArtOk.
  MemorySource src(archive, archive ? archive_size : 0);
  return LocateEntry(&src, name, offset, size);
}

int ReadAfsEntry(const char* archive_path, const char* name, std::vector<uint8_t>* out) {
  out->clear();
  plat::StorageFile* file = plat::OpenFileForReading(archive_path);
  uint64_t file_size = 0;
  if (!file) return kArtNoFile;
  if (!plat::StorageFileSize(file, &file_size)) {
    plat::CloseStorageFile(file);
    return kArtReadFailed;
  }
  FileSource src(file, file_size);
  uint64_t offset = 0, size = 0;
  int result;
  // Both the tables and the entry itself allocate. Catching the failure here lets the file be
  // closed below on every path.
  try {
    result = LocateEntry(&src, name, &offset, &size);
    if (result == kArtOk) {
      out->resize(static_cast<size_t>(size));
      if (!src.Read(offset, out->data(), out->size())) {
        out->clear();
        result = kArtReadFailed;
      }
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    result = kArtNoMemory;
  }
  plat::CloseStorageFile(file);
  return result;
}

// The result points into data and copies only the list of headers, so data must outlive the
// bundle. False means the fixed header is bad; a damaged resource list still returns true with
// what was found before the damage.
bool ParseXprBundle(const uint8_t* data, uint64_t size, XprBundle* out) {
  *out = XprBundle{};
  if (!data || size < kXprMinHeaderSize || std::memcmp(data, "XPR0", 4) != 0) return false;
  uint32_t total = Read32(data + 4), header_size = Read32(data + 8);
  // Bytes after total are allowed and ignored. Later bounds checks use total, not the buffer's
  // size.
  if (header_size < kXprMinHeaderSize || total < header_size || total > size) return false;
  out->data = data;
  out->size = total;
  out->header_size = header_size;
  uint64_t at = kXprFirstHeader;
  for (uint32_t visited = 0; visited < kXprMaxHeaders && at + 4 <= header_size; ++visited) {
    uint32_t word = Read32(data + at);
    if (word == kXprEnd) break;
    // A user data block is this word, a length n and n bytes, so the walk moves on by n + 8. Only
    // the first block is kept; SpriteRect reads its records from it.
    if (word == kXprUserData) {
      if (at + 8 > header_size) break;
      uint64_t n = Read32(data + at + 4);
      if (at + 8 + n > header_size) break;
      if (!out->user_data) {
        out->user_data = data + at + 8;
        out->user_data_size = static_cast<uint32_t>(n);
      }
      at += n + 8;
      continue;
    }
    // The type is in bits 16 to 18: 0x00040001 gives 4. The length depends on it, and a wrong
    // length would make the walk read the middle of a header as the next one.
    uint32_t type = (word >> 16) & 7;
    uint32_t length = type == kXprTypeTexture ? 20 : type == 2 ? 24 : 12;
    if (at + length > header_size) break;
    out->resources.push_back(XprResource{type, static_cast<uint32_t>(at)});
    at += length;
  }
  return true;
}

bool FetchTexture(const XprBundle& bundle, uint32_t n, uint32_t format, uint32_t width,
                  uint32_t height, std::vector<uint8_t>* rgba) {
  rgba->clear();
  // rgba has been cleared and is filled only by the swap at the end, so every failure leaves it
  // empty.
  int index = TextureIndex(bundle, n);
  if (index < 0) return false;
  const uint8_t* header = bundle.data + bundle.resources[static_cast<size_t>(index)].offset;
  uint32_t format_word = Read32(header + 12);
  // The format is the second byte of the format word.
  if (((format_word >> 8) & 0xFF) != format) return false;
  TextureDescription d;
  if (DecodeTexture(format_word, 0, 0, false, &d) != 0) return false;
  // The size must match exactly, because callers index the pixels with the width and height they
  // asked for. Textures with more than one face are refused.
  if (d.width != width || d.height != height || d.faces != 1) return false;
  // Data offsets in the headers count from the end of the header area, not from the start of the
  // bundle.
  uint64_t data_at = uint64_t{bundle.header_size} + Read32(header + 4);
  // The first test keeps the subtraction from wrapping below zero.
  if (data_at > bundle.size || bundle.size - data_at < d.source_total) return false;
  const uint8_t* palette = nullptr;
  size_t palette_size = 0;
  size_t next = static_cast<size_t>(index) + 1;
  // A palette belongs to the texture only when it is the very next resource.
  if (next < bundle.resources.size() && bundle.resources[next].type == kXprTypePalette) {
    const uint8_t* ph = bundle.data + bundle.resources[next].offset;
    uint64_t palette_at = uint64_t{bundle.header_size} + Read32(ph + 4);
    // The top two bits of the palette header halve the entry count: 0 to 3 mean 256, 128, 64 and
    // 32 entries.
    uint64_t bytes = uint64_t{256u >> (Read32(ph) >> 30)} * kPaletteEntryBytes;
    // A palette that runs past the bundle is passed on as null instead of failing here.
    if (palette_at + bytes <= bundle.size) {
      palette = bundle.data + palette_at;
      palette_size = static_cast<size_t>(bytes);
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(d.dest_total));
  if (ConvertTexture(bundle.data + data_at, static_cast<size_t>(d.source_total), palette,
                     palette_size, &d, out.data(), out.size()) != 0)
    return false;
  out.resize(size_t{width} * height * 4);  // level 0 comes first
  rgba->swap(out);
  return true;
}

// Returns the rectangle of the first usable record for texture n, or the whole image when there is
// none, so callers get something to crop in either case.
PixelRect SpriteRect(const XprBundle& bundle, uint32_t n, int w, int h) {
  PixelRect whole{0, 0, w, h};
  if (!bundle.user_data) return whole;
  int records = std::min<int>(kMaxSpriteRecords, bundle.user_data_size / kSpriteRecordBytes);
  for (int i = 0; i < records; ++i) {
    const uint8_t* r = bundle.user_data + Index(i, kSpriteRecordBytes, 0);
    float edge[4];
    for (int k = 0; k < 4; ++k) edge[k] = ReadFloat(r + 4 * k);
    uint32_t texture = Read32(r + 16);
    // The edges are fractions of the size stored in the record itself: 0, 0, 0.625, 1 with 1024 by
    // 512 gives the rectangle 0, 0, 640, 512.
    int size_w = Read16(r + 20), size_h = Read16(r + 22);
    bool sane = size_w != 0 && size_h != 0;
    for (float e : edge) sane = sane && std::isfinite(e) && std::fabs(e) <= kSpriteEdgeLimit;
    // The list has no count of its own, so the first record that makes no sense is taken as its
    // end.
    if (!sane) break;
    auto pixel = [](float edge_value, int size) {
      // Rounds to the nearest pixel and clamps while still a double, so the cast to int stays in
      // range.
      double v = std::floor(static_cast<double>(edge_value) * size + 0.5);
      return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(size)));
    };
    PixelRect p{pixel(edge[0], size_w), pixel(edge[1], size_h), pixel(edge[2], size_w),
                pixel(edge[3], size_h)};
    if (p.x0 >= p.x1 || p.y0 >= p.y1) break;
    // The rectangle must also fit the image that was really decoded; ColourImage does not check
    // its bounds.
    if (texture == n && p.x1 <= w && p.y1 <= h) return p;
  }
  return whole;
}

// Copies the rectangle and drops alpha. r must lie inside the image, and width is that of the full
// image, since it is the source's row stride.
ArtImage ColourImage(const std::vector<uint8_t>& rgba, int width, const PixelRect& r) {
  ArtImage img;
  img.width = r.x1 - r.x0;
  img.height = r.y1 - r.y0;
  img.colour.resize(Index(img.width, img.height, 0));
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = &rgba[(Index(r.y0 + y, width, r.x0 + x)) * 4];
      img.colour[Index(y, img.width, x)] = Rgb(p[0], p[1], p[2]);
    }
  return img;
}

// Turns a coloured picture into coverage for DrawMask, which supplies the colour. Opaque white and
// opaque black both become 255; strong red is reduced to its brightness, so pure red gives 0.299 *
// 255 + 0.5, stored as 76.
ArtImage InkMask(const std::vector<uint8_t>& rgba, int width, int height) {
  ArtImage img;
  img.width = width;
  img.height = height;
  img.mask.resize(Index(width, height, 0));
  for (size_t i = 0; i < img.mask.size(); ++i) {
    float r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2], a = rgba[i * 4 + 3];
    // Alpha below 55 percent counts as empty and above 90 percent as solid, with a smooth step
    // between.
    float alpha = Smooth(Clamp01((a / 255 - 0.55f) / 0.35f));
    // Redness is how far red exceeds green. It starts to count at 0.25 and counts fully at 0.6.
    float d = r > g ? (r - g) / 255 : 0;
    float red = Smooth(Clamp01((d - 0.25f) / 0.35f));
    float lum = (0.299f * r + 0.587f * g + 0.114f * b) / 255;
    float m = alpha * (1 - red * (1 - lum)) * 255 + 0.5f;
    img.mask[i] = static_cast<uint8_t>(std::clamp(m, 0.0f, 255.0f));
  }
  return img;
}

// Cuts the mask at the first nearly empty row below the text, which removes whatever is drawn
// further down. Rows are summed from the top, so largest is the strongest row so far and not that
// of the whole mask.
void TrimSecondLine(ArtImage* mask) {
  int first = -1;
  uint64_t largest = 0;
  for (int y = 0; y < mask->height; ++y) {
    uint64_t sum = 0;
    for (int x = 0; x < mask->width; ++x) sum += mask->mask[Index(y, mask->width, x)];
    if (sum && first < 0) first = y;
    largest = std::max(largest, sum);
    // A gap is a row under a twentieth of the strongest: with 10000 as the largest, 499 is a gap
    // and 500 is not. The first three rows from the top of the text are exempt, as their edges are
    // faint too.
    if (first < 0 || y <= first + 2 || sum * 20 >= largest) continue;
    bool below = false;
    for (size_t i = Index(y + 1, mask->width, 0); i < mask->mask.size(); ++i)
      below = below || mask->mask[i] != 0;
    // With nothing below the gap the mask is left as it is. Either way the search ends at the
    // first gap.
    if (below) {
      // The width stays the same, so shrinking the vector drops whole rows from the end; height
      // and mask must change together.
      mask->height = y;
      mask->mask.resize(Index(y, mask->width, 0));
    }
    return;
  }
}

// Maps a colour to a warm grey scale that keeps a little of its hue. Black comes out as 19, 17,
// 15, the page's base colour, so dark parts of the art merge with the page.
uint32_t InkGrade(uint32_t colour) {
  float r = ((colour >> 16) & 0xFF) / 255.0f, g = ((colour >> 8) & 0xFF) / 255.0f,
        b = (colour & 0xFF) / 255.0f;
  float lum = 0.587f * g + 0.299f * r + 0.114f * b;
  // Brightness from 0.04 to 0.92 is stretched to the full range.
  float l = Clamp01((lum - 0.04f) / 0.88f);
  float m = std::pow(Smooth(l), 1.15f);
  // Red must lead both other channels by more than 0.14 to count; a lead of about 0.47 counts
  // fully.
  float red = Clamp01((r - std::max(g, b) - 0.14f) * 3);
  float u = 0.6f * m + 0.4f;
  // Each channel keeps 14 percent of its distance from grey, on top of a ramp from the base colour
  // to a light paper tone.
  float r1 = (r - lum) * 0.14f + m * 0.7315294f + 0.07450981f;
  float g1 = (g - lum) * 0.14f + m * 0.71239215f + 0.06666667f;
  float b1 = (b - lum) * 0.14f + m * 0.662902f + 0.05882353f;
  // Red areas move up to 80 percent of the way to the red 210, 63, 47, scaled by u. As u is at
  // least 0.4, dark reds stay visible.
  r1 += (u * 0.8235294f - r1) * red * 0.8f;
  g1 += (u * 0.24705882f - g1) * red * 0.8f;
  b1 += (u * 0.18431373f - b1) * red * 0.8f;
  return Rgb(ClampByte(r1 * 255 + 0.5f), ClampByte(g1 * 255 + 0.5f), ClampByte(b1 * 255 + 0.5f));
}

namespace {

// A null flag means that the load cannot be cancelled.
bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load();
}

void Missing(std::vector<std::string>* lines, const char* piece) {
  lines->push_back(std::string("orv-launcher: game art: ") + piece + " not available\n");
}

void Why(std::vector<std::string>* lines, const char* what, const char* why) {
  lines->push_back(std::string("orv-launcher: game art: ") + what + ": " + why + "\n");
}

// A piece that cannot get its memory is missing, like any other.
template <typename Make>
bool WithMemory(Make make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ColourSlot(const XprBundle& bundle, uint32_t n, uint32_t w, uint32_t h, bool crop,
                ArtImage* slot) {
  // The slot is assigned only after everything has succeeded, so a failed piece leaves it empty,
  // which is how LoadGameArt finds out what is missing.
  return WithMemory([&] {
    std::vector<uint8_t> rgba;
    if (!FetchTexture(bundle, n, kP8Format, w, h, &rgba)) return false;
    PixelRect whole{0, 0, static_cast<int>(w), static_cast<int>(h)};
    *slot =
        ColourImage(rgba, static_cast<int>(w),
                    crop ? SpriteRect(bundle, n, static_cast<int>(w), static_cast<int>(h)) : whole);
    return true;
  });
}

bool MaskSlot(const XprBundle& bundle, uint32_t n, uint32_t w, uint32_t h, ArtImage* slot) {
  return WithMemory([&] {
    std::vector<uint8_t> rgba;
    if (!FetchTexture(bundle, n, kP8Format, w, h, &rgba)) return false;
    *slot = InkMask(rgba, static_cast<int>(w), static_cast<int>(h));
    return true;
  });
}

bool EmblemSlot(const XprBundle& bundle, ArtImage* slot) {
  // The emblem has no fixed number: the first texture from 4 on that is a 512 by 512 image in the
  // expected format is taken. Texture numbers have no holes, so the first missing one ends the
  // search.
  for (uint32_t n = kEmblemFirstTexture; n <= kEmblemLastTexture && TextureExists(bundle, n); ++n)
    if (ColourSlot(bundle, n, 512, 512, false, slot)) return true;
  return false;
}

// Reads one bundle out of the archive; on failure says why.
bool ReadBundle(const std::string& archive, const char* entry, std::vector<uint8_t>* bytes,
                XprBundle* bundle, std::vector<std::string>* lines) {
  int result = ReadAfsEntry(archive.c_str(), entry, bytes);
  if (result != kArtOk) {
    Why(lines, (std::string("demo.afs: ") + entry).c_str(), ArtErrorText(result));
    return false;
  }
  if (!WithMemory([&] { return ParseXprBundle(bytes->data(), bytes->size(), bundle); })) {
    Why(lines, entry, "not an XPR0 bundle");
    return false;
  }
  return true;
}

}  // namespace

void LoadGameArt(const std::string& folder, ArtImage slots[kArtSlots],
                 const std::atomic<bool>* cancel, std::vector<std::string>* lines) {
  // Cleared first, so that an early return leaves empty slots and not old pictures.
  for (int i = 0; i < kArtSlots; ++i) slots[i] = ArtImage{};
  std::string archive = JoinUnder(folder.c_str(), "demo.afs");
  std::vector<uint8_t> bytes;
  XprBundle bundle;
  if (Cancelled(cancel)) return;
  if (ReadBundle(archive, "demo.spr", &bytes, &bundle, lines)) {
    // The flag is tested before each piece, so a cancelled load ends after the piece in hand and
    // EndWorker's join stays short.
    if (!Cancelled(cancel)) ColourSlot(bundle, 0, 1024, 512, true, &slots[kSlotKeyArt0]);
    if (!Cancelled(cancel)) ColourSlot(bundle, 1, 1024, 512, true, &slots[kSlotKeyArt1]);
    if (!Cancelled(cancel)) EmblemSlot(bundle, &slots[kSlotEmblem]);
    if (!Cancelled(cancel)) MaskSlot(bundle, 2, 512, 256, &slots[kSlotLogo]);
    // Trimmed only when the mask was made.
    if (!Cancelled(cancel) && MaskSlot(bundle, 3, 512, 128, &slots[kSlotLogoSecondLine]))
      TrimSecondLine(&slots[kSlotLogoSecondLine]);
  }
  if (Cancelled(cancel)) return;
  // Reuses the buffer, which ends the life of the first bundle's pointers. The slots filled so far
  // own their pixels and are not affected.
  if (ReadBundle(archive, "titlebg.spr", &bytes, &bundle, lines) && !Cancelled(cancel))
    ColourSlot(bundle, 1, 512, 512, true, &slots[kSlotTitleBackground]);
  // A cancelled load reports nothing, as its empty slots do not mean that the pieces are missing.
  if (Cancelled(cancel)) return;
  if (slots[kSlotKeyArt0].empty()) Missing(lines, "key art");
  if (slots[kSlotKeyArt1].empty()) Missing(lines, "key art");
  if (slots[kSlotEmblem].empty()) Missing(lines, "emblem");
  if (slots[kSlotLogo].empty()) Missing(lines, "logo");
  if (slots[kSlotLogoSecondLine].empty()) Missing(lines, "logo OSTREL");
  if (slots[kSlotTitleBackground].empty()) Missing(lines, "title background");
}

// ---- the loader
// -----------------------------------------------------------------------------------

namespace {

// State shared by the window thread and the worker. folder and notify are written only while no
// worker runs, so the worker reads them without the lock; slots may be read only while done is
// true.
struct Loader {
  plat::Worker* worker = nullptr;
  std::atomic<bool> cancel{false};
  // Starts true: with no load running there is nothing to wait for, and the empty slots can be
  // queried.
  std::atomic<bool> done{true};
  std::atomic<uint32_t> generation{0};
  ArtImage slots[kArtSlots];
  std::string folder;
  void (*notify)() = nullptr;
};

// Never destroyed: a worker may still be reading when the process ends.
Loader& g_loader = *new Loader;

plat::Lock& SlotLock() {
  static plat::Lock* lock = new plat::Lock;  // made once, on first use
  return *lock;
}

void ArtWorker(void*) {
  // Loads into a local array, so the shared slots change in one step at the end and a cancelled
  // load leaves no trace in them.
  ArtImage found[kArtSlots];
  std::vector<std::string> lines;
  LoadGameArt(g_loader.folder, found, &g_loader.cancel, &lines);
  for (const std::string& line : lines) lplat::DebugText(line);
  SlotLock().Enter();
  bool cancelled = g_loader.cancel.load();
  if (!cancelled)
    for (int i = 0; i < kArtSlots; ++i) g_loader.slots[i] = std::move(found[i]);
  // The generation moves before done is set, so whoever sees done also sees the new number. A
  // cancelled load goes through both steps too.
  g_loader.generation.fetch_add(1);
  g_loader.done.store(true);
  SlotLock().Leave();
  // Called after the lock is released and done is set, so the receiver finds the results ready to
  // take.
  if (!cancelled && g_loader.notify) g_loader.notify();
}

// The order matters: cancel, join, clear, and only then lower the flag. Lowered before the join,
// the old worker could go on loading and publish art of the previous folder.
void EndWorker() {
  g_loader.cancel.store(true);
  if (g_loader.worker) plat::JoinWorker(g_loader.worker);
  g_loader.worker = nullptr;
  SlotLock().Enter();
  for (ArtImage& slot : g_loader.slots) slot = ArtImage{};
  SlotLock().Leave();
  g_loader.cancel.store(false);
}

}  // namespace

void StartGameArt(const std::string& folder, void (*notify)()) {
  EndWorker();
  // Must come before the worker starts; set afterwards it could overwrite the done of a quick
  // worker, and the load would never seem to finish.
  g_loader.done.store(false);
  g_loader.folder = folder.substr(0, 259);
  g_loader.notify = notify;
  g_loader.worker = plat::StartWorker(ArtWorker, nullptr);
  // Without a worker nobody else would set done, and WaitForGameArt would sit out its whole
  // timeout. The slots stay empty.
  if (!g_loader.worker) g_loader.done.store(true);
}

void StopGameArt() {
  EndWorker();
  // Clearing the art is a change as well, so it gets its own generation.
  g_loader.generation.fetch_add(1);
  g_loader.done.store(true);
}

bool GameArtDone() {
  return g_loader.done.load();
}

uint32_t GameArtGeneration() {
  return g_loader.generation.load();
}

// Null covers a bad number, a load still running and an empty slot. The pointer refers to the
// shared slot, so it must not be kept across StartGameArt or StopGameArt, which clear the slots.
const ArtImage* ArtSlot(int n) {
  if (n < 0 || n >= kArtSlots || !g_loader.done.load()) return nullptr;
  const ArtImage& slot = g_loader.slots[n];
  return slot.empty() ? nullptr : &slot;
}

// ---- what the launcher shows
// ----------------------------------------------------------------------

std::vector<uint32_t> EmblemIcon(const ArtImage& emblem, int s) {
  std::vector<uint32_t> icon(Index(s, s, 0), 0);
  if (emblem.colour.empty() || s <= 0) return icon;
  // The crop is given for a 512-pixel image and scales with it: centre 214, 164 and half side 126,
  // so columns 88 to 339 and rows 38 to 289.
  int cx = emblem.width * 214 / 512, cy = emblem.height * 164 / 512;
  int half = emblem.width * 126 / 512;
  int side = 2 * half;
  for (int oy = 0; oy < s; ++oy)
    for (int ox = 0; ox < s; ++ox) {
      // The box of source pixels that falls on this icon pixel.
      int x0 = cx - half + ox * side / s, x1 = cx - half + (ox + 1) * side / s;
      int y0 = cy - half + oy * side / s, y1 = cy - half + (oy + 1) * side / s;
      // An icon larger than the crop would get boxes without any pixel, so each box is at least
      // one pixel wide and high.
      x1 = std::max(x1, x0 + 1);
      y1 = std::max(y1, y0 + 1);
      uint32_t sum[3] = {0, 0, 0}, count = 0;
      for (int y = std::max(y0, 0); y < std::min(y1, emblem.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, emblem.width); ++x) {
          uint32_t p = emblem.colour[Index(y, emblem.width, x)];
          sum[0] += (p >> 16) & 0xFF;
          sum[1] += (p >> 8) & 0xFF;
          sum[2] += p & 0xFF;
          ++count;
        }
      if (!count) continue;
      int c[3];
      // The average is brightened by a quarter and limited: 100 becomes 125, and 220 would be 275
      // and becomes 255.
      for (int k = 0; k < 3; ++k) c[k] = std::min<uint32_t>(255, sum[k] / count * 5 / 4);
      icon[Index(oy, s, ox)] = Rgb(c[0], c[1], c[2]);
    }
  return icon;
}

// Works out the slide from the clock alone, with no state kept between frames. Missing images are
// left out of the turn; a single one is shown without fading.
Slideshow SlideshowAt(float t, const bool available[3]) {
  int images[3], count = 0;
  for (int i = 0; i < 3; ++i)
    if (available[i]) images[count++] = i;
  Slideshow show;
  if (count == 0) return show;
  if (count == 1) {
    show.current = images[0];
    return show;
  }
  const float cycle = kSlideHoldSeconds + kSlideFadeSeconds;
  t = std::max(t, 0.0f);
  // Whole cycles passed, modulo the number of images. With images 0 and 2, position 1 shows image
  // 2, and the next wraps around to 0.
  int position = static_cast<int>(std::fmod(std::floor(t / cycle), static_cast<float>(count)));
  show.current = images[position];
  show.next = images[(position + 1) % count];
  float within = std::fmod(t, cycle);
  // The weight of the next image stays 0 during the hold and rises smoothly during the fade that
  // ends the cycle.
  show.weight = within > kSlideHoldSeconds
                    ? Smooth(Clamp01((within - kSlideHoldSeconds) / kSlideFadeSeconds))
                    : 0.0f;
  return show;
}

// The emblem may be the image leaving or the one arriving: with a weight of 0.25 it counts 0.75 in
// the first case and 0.25 in the second.
float EmblemWeight(const Slideshow& show) {
  float w = 0;
  if (show.current == kSlotEmblem) w += 1 - show.weight;
  if (show.next == kSlotEmblem) w += show.weight;
  return w;
}

void BuildEmblemBackground(const ArtImage& emblem, int width, int height, uint32_t* out) {
  float scale = 540.0f / emblem.height;  // logical units per image pixel
  // Centred on x = 910 and 540 units high from y = 44; a square emblem therefore starts at 910 -
  // 270 = 640.
  float left = 910 - emblem.width * scale / 2, top = 44;
  for (int row = 0; row < height; ++row) {
    float y = LogicalY(row, height);
    for (int col = 0; col < width; ++col) {
      float x = LogicalX(col, width);
      float u = (x - left) / scale, v = (y - top) / scale;
      uint32_t& p = out[Index(row, width, col)];
      if (u < 0 || v < 0 || u >= emblem.width || v >= emblem.height) {
        p = kBase;
        continue;
      }
      float rgb[3];
      // u and v measure from the image's edge, while SampleColour counts from the centre of the
      // first pixel, half a pixel further in.
      SampleColour(emblem, u - 0.5f, v - 0.5f, rgb);
      // The emblem is added to the base colour, so its black surroundings equal the page outside
      // it and no border shows.
      p = Rgb(ClampByte(rgb[0] + kBaseR + 0.5f), ClampByte(rgb[1] + kBaseG + 0.5f),
              ClampByte(rgb[2] + kBaseB + 0.5f));
    }
  }
}

namespace {

ArtImage Graded(const ArtImage& img) {
  ArtImage graded = img;
  for (uint32_t& p : graded.colour) p = InkGrade(p);
  return graded;
}

float MixChannel(float base, float over, float weight) {
  return base + (over - base) * weight;
}

}  // namespace

void BuildKeyArtBackground(const ArtImage& art, int width, int height, uint32_t* out) {
  // Graded once per image pixel before sampling, on a copy, because the slot is drawn from again
  // when the backgrounds are rebuilt.
  ArtImage graded = Graded(art);
  float scale = 660.0f / art.height;
  // The point at 52 percent of the picture's width is placed at x = 870.
  float left = 870 - art.width * 0.52f * scale, top = 40;
  for (int row = 0; row < height; ++row) {
    float y = LogicalY(row, height);
    float yy = y / 700;
    // Vertical weight: fades in over the top 16 percent, 112 units, and falls from 1 to 0.35 over
    // the bottom fifth.
    float vy = Smooth(Clamp01(yy / 0.16f)) * (1 - 0.65f * Smooth(Clamp01((yy - 0.8f) / 0.2f)));
    for (int col = 0; col < width; ++col) {
      float x = LogicalX(col, width);
      float u = (x - left) / scale, v = (y - top) / scale;
      uint32_t& p = out[Index(row, width, col)];
      if (u < 0 || v < 0 || u >= art.width || v >= art.height) {
        p = kBase;
        continue;
      }
      float rgb[3];
      SampleColour(graded, u - 0.5f, v - 0.5f, rgb);
      // Across the page the art is absent up to x = 372 and full from about 818, which keeps the
      // left side plain. The second factor softens the picture's own left edge over 160 units.
      float w = Smooth(Clamp01((x / 1240 - 0.3f) / 0.36f)) * Smooth(Clamp01((x - left) / 160)) * vy;
      p = Rgb(ClampByte(MixChannel(kBaseR, rgb[0], w) + 0.5f),
              ClampByte(MixChannel(kBaseG, rgb[1], w) + 0.5f),
              ClampByte(MixChannel(kBaseB, rgb[2], w) + 0.5f));
    }
  }
}

// Blends into the pixels already in glow, so that buffer must hold the finished glow before the
// call. Pixels outside the column or the picture keep their value.
void AddTitleBackground(const ArtImage& title, int width, int height, uint32_t* glow) {
  ArtImage graded = Graded(title);
  constexpr float kColumnRight = 310, kColumnTop = 64, kColumnHeight = 636;
  float scale = kColumnHeight / title.height;
  // Centres the picture in a column 310 wide. A square one is 636 wide, so left is -163 and both
  // sides are cut off.
  float left = (kColumnRight - title.width * scale) / 2;
  for (int row = 0; row < height; ++row) {
    float y = LogicalY(row, height);
    if (y <= kColumnTop) continue;
    for (int col = 0; col < width; ++col) {
      float x = LogicalX(col, width);
      // x only grows along a row, so the rest of it lies outside the column too.
      if (x >= kColumnRight) break;
      float u = (x - left) / scale, v = (y - kColumnTop) / scale;
      if (u < 0 || v < 0 || u >= title.width || v >= title.height) continue;
      float rgb[3];
      SampleColour(graded, u - 0.5f, v - 0.5f, rgb);
      // At most 7 percent of the picture shows; it fades to nothing between x = 230 and 310, so
      // the column has no visible edge.
      float w = 0.07f * (1 - Smooth(Clamp01((x - 230) / 80)));
      uint32_t& p = glow[Index(row, width, col)];
      p = Rgb(ClampByte(MixChannel((p >> 16) & 0xFF, rgb[0], w) + 0.5f),
              ClampByte(MixChannel((p >> 8) & 0xFF, rgb[1], w) + 0.5f),
              ClampByte(MixChannel(p & 0xFF, rgb[2], w) + 0.5f));
    }
  }
}

}  // namespace orv
