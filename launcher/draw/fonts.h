// The thirteen font slots with their fall-backs, the embedded faces, and the text primitives
// that draw with them into the canvas.
#pragma once

#include <string>

#include "launcher/draw/canvas.h"

namespace lplat {
struct TextFont;
}

namespace orv {

constexpr int kFontSlots = 13;
constexpr int kKanjiSlot = 12;

struct FontSlotDef {
  const char* face;
  int size;  // tenths of a logical pixel
  int weight;
  int quality;
  const char* fallback;
};
extern const FontSlotDef kFontSlotDefs[kFontSlots];

struct FontSet {
  int dpi = 0;
  lplat::TextFont* slot[kFontSlots] = {};
  std::string face[kFontSlots];  // the face each slot received
  bool kanji = false;
  lplat::TextFont* seal = nullptr;  // the seal's font, kept per pixel size
  int seal_pixels = 0;
  std::string seal_face;
};

// The canvas and its fonts: what every drawing function works on.
struct Surface {
  Canvas canvas;
  FontSet fonts;
};

// Registers the five embedded faces once per process.
void RegisterEmbeddedFaces();
// Recreates the canvas and every font for the DPI.
void SetSurfaceDpi(Surface* surface, int dpi);
void ReleaseFonts(FontSet* fonts);

// Text layout flags, as the system's text drawing names them.
enum TextFlag : unsigned {
  kTextLeft = 0,
  kTextCenter = 1,
  kTextRight = 2,
  kTextVCenter = 4,
  kTextWordBreak = 16,
  kTextSingleLine = 32,
  kTextEndEllipsis = 0x8000,
};

std::u32string DecodeUtf8(const std::string& text);
std::string EncodeUtf8(const std::u32string& text);

// Draws text in a slot and colour into a logical rectangle; returns the logical height used.
int TextBox(Surface* s, int slot, const std::string& text, int x, int y, int w, int h,
            uint32_t colour, unsigned flags);
// One line with letter spacing, vertically centred in h; returns its logical width.
int SpacedText(Surface* s, int slot, const std::string& text, int x, int y, int h, float spacing,
               uint32_t colour);
int TextWidth(Surface* s, int slot, const std::string& text);
int SpacedWidth(Surface* s, int slot, const std::string& text, float spacing);
// Lowers the spacing in steps of 0.02 while the text is wider than width, never below 0.08.
bool FitSpacing(Surface* s, int slot, const std::string& text, int width, float* spacing);
// Upper case, as the system's upper-casing does for the languages of the interface.
std::string Caps(const std::string& text);
// Each character 24 units below the previous one, slot 12, accent; nothing without kanji.
void VerticalKanji(Surface* s, const std::string& text, int x, int y);
// The emblem: "龍" in the first brush or mincho face available, and a small square.
void DrawSeal(Surface* s, int x, int y, int size, uint32_t glyph_colour, uint32_t square_colour);
// Logical height of a slot's cell.
int LineHeight(Surface* s, int slot);

}  // namespace orv
