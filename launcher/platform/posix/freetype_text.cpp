// Text on Linux: FreeType renders the faces registered from memory (and, as the system's
// default face, DejaVu Sans when it is installed) into the canvas. A character the font lacks is
// taken from the first other registered face that has it, as the system's font linking does.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/platform/text.h"

namespace lplat {

namespace {

struct FaceFile {
  std::vector<uint8_t> bytes;
  std::string family;  // the face name the system knows it by
};

FT_Library g_library = nullptr;
std::vector<FaceFile>& Files() {
  static std::vector<FaceFile> files;
  return files;
}
bool g_default_tried = false;
int g_default_index = -1;

bool Library() {
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  return g_library != nullptr;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int AddFile(std::vector<uint8_t> bytes) {
  if (!Library()) return -1;
  FT_Face face;
  if (FT_New_Memory_Face(g_library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face))
    return -1;
  std::string family = face->family_name ? face->family_name : "";
  FT_Done_Face(face);
  Files().push_back(FaceFile{std::move(bytes), family});
  return static_cast<int>(Files().size()) - 1;
}

int DefaultFace() {
  if (!g_default_tried) {
    g_default_tried = true;
    const char* candidates[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
    for (const char* path : candidates) {
      std::FILE* f = std::fopen(path, "rb");
      if (!f) continue;
      std::vector<uint8_t> bytes;
      uint8_t buffer[65536];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
      std::fclose(f);
      g_default_index = AddFile(std::move(bytes));
      if (g_default_index >= 0) break;
    }
  }
  return g_default_index;
}

}  // namespace

// A rendered glyph, kept per font so that a repaint does not rasterise text again.
struct CachedGlyph {
  long advance = 0;  // 26.6 fixed point
  int left = 0, top = 0;
  int width = 0, rows = 0;
  std::vector<uint8_t> coverage;
};

struct TextFont {
  std::unordered_map<char32_t, CachedGlyph> glyphs;
  int file = -1;
  int em = 0;
  FT_Face face = nullptr;
  std::vector<std::pair<int, FT_Face>> others;  // fallback faces, opened on first need
  TextFontMetrics metrics{};
};

bool RegisterMemoryFont(const uint8_t* data, size_t size) {
  return AddFile(std::vector<uint8_t>(data, data + size)) >= 0;
}

static FT_Face OpenFace(int file, int em) {
  FT_Face face = nullptr;
  const FaceFile& f = Files()[static_cast<size_t>(file)];
  if (FT_New_Memory_Face(g_library, f.bytes.data(), static_cast<FT_Long>(f.bytes.size()), 0, &face))
    return nullptr;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(em, 1)));
  return face;
}

TextFont* CreateTextFont(const char* face_name, int em_pixels, int /*weight*/, int /*quality*/) {
  TextFont* font = new TextFont;
  font->em = std::max(em_pixels, 1);
  std::string wanted = Lower(face_name ? face_name : "");
  int default_face = DefaultFace();
  for (size_t i = 0; i < Files().size(); ++i)
    if (static_cast<int>(i) != default_face && Lower(Files()[i].family) == wanted)
      font->file = static_cast<int>(i);
  if (font->file < 0) font->file = default_face;
  if (font->file >= 0) font->face = OpenFace(font->file, font->em);
  if (font->face) {
    const FT_Size_Metrics& m = font->face->size->metrics;
    int ascent = static_cast<int>((m.ascender + 63) >> 6);
    int descent = static_cast<int>((-m.descender + 63) >> 6);
    font->metrics.ascent = ascent;
    font->metrics.height = ascent + descent;
    font->metrics.internal_leading = std::max(0, font->metrics.height - font->em);
  } else {
    font->metrics = TextFontMetrics{font->em, font->em, 0};
  }
  return font;
}

void DestroyTextFont(TextFont* font) {
  if (!font) return;
  if (font->face) FT_Done_Face(font->face);
  for (auto& other : font->others)
    if (other.second) FT_Done_Face(other.second);
  delete font;
}

std::string TextFontFace(const TextFont* font) {
  if (!font || font->file < 0) return "";
  return Files()[static_cast<size_t>(font->file)].family;
}

bool TextFontHasGlyph(TextFont* font, char32_t ch) {
  return font && font->face && FT_Get_Char_Index(font->face, ch) != 0;
}

TextFontMetrics TextMetricsOf(TextFont* font) {
  return font->metrics;
}

// The face that draws ch: the font's own, else the first registered face that has the glyph.
static FT_Face FaceFor(TextFont* font, char32_t ch, FT_UInt* index) {
  if (font->face && (*index = FT_Get_Char_Index(font->face, ch)) != 0) return font->face;
  if (font->others.empty()) {
    for (size_t i = 0; i < Files().size(); ++i)
      if (static_cast<int>(i) != font->file) font->others.push_back({static_cast<int>(i), nullptr});
  }
  for (auto& other : font->others) {
    if (!other.second) other.second = OpenFace(other.first, font->em);
    if (other.second && (*index = FT_Get_Char_Index(other.second, ch)) != 0) return other.second;
  }
  *index = 0;
  return font->face;
}

static const CachedGlyph& GlyphOf(TextFont* font, char32_t ch) {
  auto found = font->glyphs.find(ch);
  if (found != font->glyphs.end()) return found->second;
  CachedGlyph& g = font->glyphs[ch];
  FT_UInt index;
  FT_Face face = FaceFor(font, ch, &index);
  if (!face || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) return g;
  FT_GlyphSlot slot = face->glyph;
  g.advance = slot->advance.x;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(slot->bitmap.width);
  g.rows = static_cast<int>(slot->bitmap.rows);
  g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
  for (int row = 0; row < g.rows; ++row)
    std::memcpy(&g.coverage[static_cast<size_t>(row) * g.width],
                slot->bitmap.buffer + static_cast<long>(row) * slot->bitmap.pitch,
                static_cast<size_t>(g.width));
  return g;
}

int TextAdvance(TextFont* font, const char32_t* text, size_t count) {
  if (!font || !font->face) return 0;
  long total = 0;
  for (size_t i = 0; i < count; ++i) total += GlyphOf(font, text[i]).advance;
  return static_cast<int>((total + 32) >> 6);
}

void DrawTextRun(TextFont* font, const PixelTarget& t, int x, int y, const char32_t* text,
                 size_t count, uint32_t colour) {
  if (!font || !font->face) return;
  long pen = static_cast<long>(x) << 6;
  int baseline = y + font->metrics.ascent;
  int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  for (size_t i = 0; i < count; ++i) {
    const CachedGlyph& glyph = GlyphOf(font, text[i]);
    int gx = static_cast<int>((pen + 32) >> 6) + glyph.left;
    int gy = baseline - glyph.top;
    for (int row = 0; row < glyph.rows; ++row) {
      int py = gy + row;
      if (py < t.clip_top || py >= t.clip_bottom) continue;
      const uint8_t* src = &glyph.coverage[static_cast<size_t>(row) * glyph.width];
      uint32_t* dst = t.pixels + static_cast<long>(py) * t.width;
      for (int col = 0; col < glyph.width; ++col) {
        int px = gx + col;
        int a = src[col];
        if (!a || px < t.clip_left || px >= t.clip_right) continue;
        uint32_t old = dst[px];
        int orr = (old >> 16) & 0xFF, og = (old >> 8) & 0xFF, ob = old & 0xFF;
        dst[px] = static_cast<uint32_t>(((a * r + (255 - a) * orr + 127) / 255) << 16 |
                                        ((a * g + (255 - a) * og + 127) / 255) << 8 |
                                        ((a * b + (255 - a) * ob + 127) / 255));
      }
    }
    pen += glyph.advance;
  }
}

}  // namespace lplat
