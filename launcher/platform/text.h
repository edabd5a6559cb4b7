// Glyphs from the system's text engine (GDI on Windows, FreeType on Linux), drawn into the
// canvas's pixels. Everything about layout (wrapping, alignment, spacing) is above this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lplat {

struct TextFont;

// Registers a font file held in memory for this process (kept for the process's life).
bool RegisterMemoryFont(const uint8_t* data, size_t size);

// A font of the face at a character height (em, without internal leading) in pixels. Never null:
// a face the system does not have gives its default face, whose name then differs.
// quality: 4 antialiased, 5 ClearType (Linux draws both as grey antialiasing).
TextFont* CreateTextFont(const char* face, int em_pixels, int weight, int quality);
void DestroyTextFont(TextFont* font);
// The face name the system actually chose (UTF-8).
std::string TextFontFace(const TextFont* font);
// Whether the font itself (not a fallback face) has a glyph for the character.
bool TextFontHasGlyph(TextFont* font, char32_t ch);

struct TextFontMetrics {
  int height;  // cell height: ascent + descent
  int ascent;
  int internal_leading;  // height - em
};
TextFontMetrics TextMetricsOf(TextFont* font);

// Advance width in pixels of the characters.
int TextAdvance(TextFont* font, const char32_t* text, size_t count);

struct PixelTarget {
  uint32_t* pixels;  // 0x00RRGGBB, top-down
  int width, height;
  int clip_left, clip_top, clip_right, clip_bottom;
};
// Draws the characters with the cell's top-left at (x, y), transparent background.
void DrawTextRun(TextFont* font, const PixelTarget& target, int x, int y, const char32_t* text,
                 size_t count, uint32_t colour);

}  // namespace lplat
