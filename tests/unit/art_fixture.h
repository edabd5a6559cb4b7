// Writers for the game art's files, made by the tests from pixels they choose: swizzled P8
// textures with their palettes, XPR0 bundles with a sprite table, and AFS archives. They follow
// the published layouts and share no code with the launcher's reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace art_fixture {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutFloat(Bytes* b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(b, v);
}
inline void Set32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t Log2(uint32_t v) {
  uint32_t n = 0;
  while ((1u << n) < v) ++n;
  return n;
}

// The NV2A's swizzled address of (x, y): bits of x and y interleaved from the lowest, x first,
// the longer side's extra bits on top.
inline uint32_t SwizzledIndex(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  uint32_t lw = Log2(w), lh = Log2(h), out = 0, bit = 0;
  for (uint32_t i = 0; i < lw || i < lh; ++i) {
    if (i < lw) out |= ((x >> i) & 1u) << bit++;
    if (i < lh) out |= ((y >> i) & 1u) << bit++;
  }
  return out;
}

struct Texture {
  uint32_t format = 0x0B;  // P8
  uint32_t width = 0, height = 0;
  Bytes data;                     // as stored (swizzled)
  std::vector<uint32_t> palette;  // 0xAARRGGBB, stored B, G, R, A; empty for none
  uint32_t data_offset_bias = 0;  // added to the stored data offset (damage)
  int64_t data_offset = -1;       // stored instead, when not negative (damage)
  uint32_t palette_offset_bias = 0;
};

// A P8 texture whose index at (x, y) is index(x, y), with a palette.
inline Texture P8Texture(uint32_t w, uint32_t h, const std::function<uint8_t(int, int)>& index,
                         const std::vector<uint32_t>& palette) {
  Texture t;
  t.width = w;
  t.height = h;
  t.data.assign(size_t{w} * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      t.data[SwizzledIndex(x, y, w, h)] = index(static_cast<int>(x), static_cast<int>(y));
  t.palette = palette;
  t.palette.resize(256, 0);
  return t;
}

inline uint32_t FormatWord(uint32_t code, uint32_t w, uint32_t h) {
  return 1u | 2u << 4 | code << 8 | 1u << 16 | Log2(w) << 20 | Log2(h) << 24;
}

struct Sprite {
  float left, top, right, bottom;
  uint32_t texture;
  uint16_t width, height;
};

// An XPR0 bundle: the sprite table as its user data, then each texture's header followed by its
// palette's header, then the data.
inline Bytes Bundle(const std::vector<Texture>& textures, const std::vector<Sprite>& sprites) {
  Bytes headers;
  Put32(&headers, 0x80000000u);
  Put32(&headers, static_cast<uint32_t>(sprites.size() * 24));
  for (const Sprite& s : sprites) {
    PutFloat(&headers, s.left);
    PutFloat(&headers, s.top);
    PutFloat(&headers, s.right);
    PutFloat(&headers, s.bottom);
    Put32(&headers, s.texture);
    Put16(&headers, s.width);
    Put16(&headers, s.height);
  }
  Bytes data;
  for (const Texture& t : textures) {
    uint32_t offset = static_cast<uint32_t>(data.size());
    data.insert(data.end(), t.data.begin(), t.data.end());
    Put32(&headers, 0x00040001u);  // texture, one reference
    Put32(&headers,
          t.data_offset >= 0 ? static_cast<uint32_t>(t.data_offset) : offset + t.data_offset_bias);
    Put32(&headers, 0);
    Put32(&headers, FormatWord(t.format, t.width, t.height));
    Put32(&headers, 0);
    if (t.palette.empty()) continue;
    uint32_t palette_offset = static_cast<uint32_t>(data.size());
    for (uint32_t c : t.palette) {
      data.push_back(static_cast<uint8_t>(c));
      data.push_back(static_cast<uint8_t>(c >> 8));
      data.push_back(static_cast<uint8_t>(c >> 16));
      data.push_back(static_cast<uint8_t>(c >> 24));
    }
    Put32(&headers, 0x00030001u);  // palette of 256 entries
    Put32(&headers, palette_offset + t.palette_offset_bias);
    Put32(&headers, 0);
  }
  Put32(&headers, 0xFFFFFFFFu);
  while (headers.size() % 16 != 4) headers.push_back(0);
  uint32_t header_size = static_cast<uint32_t>(12 + headers.size());
  Bytes out{'X', 'P', 'R', '0'};
  Put32(&out, static_cast<uint32_t>(header_size + data.size()));
  Put32(&out, header_size);
  out.insert(out.end(), headers.begin(), headers.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

struct Entry {
  std::string name;
  Bytes data;
};

// An AFS archive: header, entry table, name-table location, entries on 2 KiB boundaries, names.
inline Bytes Archive(const std::vector<Entry>& entries) {
  auto align = [](Bytes* b) { b->resize((b->size() + 2047) / 2048 * 2048, 0); };
  Bytes out{'A', 'F', 'S', 0};
  Put32(&out, static_cast<uint32_t>(entries.size()));
  size_t table = out.size();
  out.resize(table + (entries.size() + 1) * 8, 0);
  align(&out);
  for (size_t i = 0; i < entries.size(); ++i) {
    Set32(&out, table + i * 8, static_cast<uint32_t>(out.size()));
    Set32(&out, table + i * 8 + 4, static_cast<uint32_t>(entries[i].data.size()));
    out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    align(&out);
  }
  Set32(&out, table + entries.size() * 8, static_cast<uint32_t>(out.size()));
  Set32(&out, table + entries.size() * 8 + 4, static_cast<uint32_t>(entries.size() * 48));
  for (const Entry& e : entries) {
    Bytes record(48, 0);
    std::memcpy(record.data(), e.name.data(), std::min<size_t>(e.name.size(), 32));
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

// ---- the pictures the tests choose
// ----------------------------------------------------------------

// Key art: a 16 x 8 grid of cells, each its own palette colour.
inline uint8_t KeyArtIndex(int x, int y) {
  return static_cast<uint8_t>(x / 64 + (y / 64) * 16);
}
inline uint32_t KeyArtColour(int index, int which) {
  return 0xFF000000u | static_cast<uint32_t>(index) << 16 |
         static_cast<uint32_t>(255 - index) << 8 | static_cast<uint32_t>(which ? 0xA0 : 0x40);
}
// Emblem and title background: a bright disc on dark ground.
inline uint8_t DiscIndex(int x, int y, int cx, int cy, int r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r ? 1 : 0;
}
// Logo: an opaque white band; second line: a word, a blank band, and other marks under it.
constexpr int kLogoTop = 64, kLogoBottom = 192;
constexpr int kWordTop = 10, kWordBottom = 50, kMarksTop = 90, kMarksBottom = 100;

inline Bytes DemoSpr() {
  std::vector<uint32_t> key0(256), key1(256);
  for (int i = 0; i < 256; ++i) {
    key0[i] = KeyArtColour(i, 0);
    key1[i] = KeyArtColour(i, 1);
  }
  std::vector<uint32_t> logo{0x00000000u, 0xFFFFFFFFu};
  std::vector<uint32_t> emblem{0xFF102030u, 0xFFE0C080u};
  std::vector<Texture> t;
  t.push_back(P8Texture(1024, 512, KeyArtIndex, key0));
  t.push_back(P8Texture(1024, 512, KeyArtIndex, key1));
  t.push_back(P8Texture(
      512, 256, [](int, int y) { return y >= kLogoTop && y < kLogoBottom; }, logo));
  t.push_back(P8Texture(
      512, 128,
      [](int x, int y) {
        return (y >= kWordTop && y < kWordBottom) || (y >= kMarksTop && y < kMarksBottom && x < 40);
      },
      logo));
  // Number 4 is P8 but not 512 x 512: the emblem is the next one.
  t.push_back(P8Texture(
      256, 256, [](int, int) { return 1; }, emblem));
  t.push_back(P8Texture(
      512, 512, [](int x, int y) { return DiscIndex(x, y, 219, 164, 100); }, emblem));
  // Key art 0 is cropped to (128, 128)-(896, 512); key art 1 is shown whole.
  std::vector<Sprite> sprites{{0.125f, 0.25f, 0.875f, 1.0f, 0, 1024, 512}};
  return Bundle(t, sprites);
}

inline Bytes TitleBgSpr() {
  std::vector<uint32_t> colours{0xFF000000u, 0xFFFFFFFFu};
  std::vector<Texture> t;
  t.push_back(P8Texture(
      64, 64, [](int, int) { return 0; }, colours));
  t.push_back(P8Texture(
      512, 512, [](int x, int) { return x < 256; }, colours));
  std::vector<Sprite> sprites{{0.0f, 0.0f, 1.0f, 1.0f, 1, 512, 512}};
  return Bundle(t, sprites);
}

inline Bytes DemoAfs() {
  return Archive(
      {{"demo.spr", DemoSpr()}, {"other.bin", Bytes(100, 7)}, {"titlebg.spr", TitleBgSpr()}});
}

}  // namespace art_fixture
