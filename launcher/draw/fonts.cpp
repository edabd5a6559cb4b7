/*
 * Chooses a font for each text slot at the current DPI and measures, wraps and draws UTF-8 text
 * with it on the surface's canvas. SetSurfaceDpi comes first, since it rebuilds both the canvas
 * and the slots that the text functions use; embedded faces should be registered before it,
 * because a slot's face is settled when the slot is created. Text is decoded to code points and
 * laid out in device pixels, and the results are converted back to layout units. The seal's font
 * is kept apart from the slots and made when DrawSeal first needs it.
 */
#include "launcher/draw/fonts.h"

#include <algorithm>
#include <cmath>

#include "launcher/draw/embedded_fonts.h"
#include "launcher/draw/theme.h"
#include "launcher/platform/text.h"

namespace orv {

// The row number is the slot number, so rows must keep their order. Sizes are tenths of a layout
// unit: 140 is 14 pixels at 96 DPI, and at 120 DPI 140 * 120 / 960 = 17.5 rounds to 18. A null
// fallback keeps whatever face the platform supplied.
const FontSlotDef kFontSlotDefs[kFontSlots] = {
    {"Consolas", 120, 400, 5, nullptr},
    {"Josefin Sans", 140, 300, 5, "Segoe UI Light"},
    {"Josefin Sans", 125, 300, 5, "Segoe UI Light"},
    {"Josefin Sans", 105, 600, 5, "Segoe UI Semibold"},
    {"Josefin Sans", 110, 600, 5, "Segoe UI Semibold"},
    {"Josefin Sans", 160, 300, 5, "Segoe UI Light"},
    {"Josefin Sans", 880, 100, 4, "Segoe UI Light"},
    {"Josefin Sans", 420, 100, 4, "Segoe UI Light"},
    {"Josefin Sans", 540, 100, 4, "Segoe UI Light"},
    {"Josefin Sans", 150, 600, 4, "Segoe UI Semibold"},
    {"Josefin Sans", 1280, 100, 4, "Segoe UI Light"},
    {"Josefin Sans", 210, 300, 4, "Segoe UI Light"},
    {"Shippori Mincho B1", 160, 600, 4, "Yu Mincho"},
};

namespace {

// Ignores case; the unsigned char casts matter because std::tolower is undefined for negative
// values.
bool SameFace(const std::string& a, const char* b) {
  std::string x = a, y = b;
  for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return x == y;
}

const char* StyleSuffix(int weight) {
  switch (weight) {
    case 600:
      return " SemiBold";
    case 100:
      return " Thin";
    case 300:
      return " Light";
    default:
      return nullptr;
  }
}

// Tries the family at its weight, then the family with the style in its name, then the fallback.
// The face obtained may differ from the one requested, so each attempt is judged by its reported
// name. Rejected fonts are destroyed here, and the returned one belongs to the caller.
lplat::TextFont* CreateSlot(const FontSlotDef& def, int em, std::string* chosen, bool* kanji) {
  lplat::TextFont* f = lplat::CreateTextFont(def.face, em, def.weight, def.quality);
  *chosen = lplat::TextFontFace(f);
  if (SameFace(*chosen, def.face)) return f;
  const char* suffix = StyleSuffix(def.weight);
  if (suffix) {
    std::string styled = std::string(def.face) + suffix;
    // The style is already in the name, as in "Josefin Sans Light", so the weight asked for is the
    // regular 400.
    lplat::TextFont* g = lplat::CreateTextFont(styled.c_str(), em, 400, def.quality);
    if (SameFace(lplat::TextFontFace(g), styled.c_str())) {
      lplat::DestroyTextFont(f);
      *chosen = lplat::TextFontFace(g);
      return g;
    }
    lplat::DestroyTextFont(g);
  }
  if (def.fallback) {
    lplat::DestroyTextFont(f);
    f = lplat::CreateTextFont(def.fallback, em, def.weight, def.quality);
    *chosen = lplat::TextFontFace(f);
    // Only the kanji slot passes a flag. If neither Mincho fallback is found the flag is cleared,
    // and VerticalKanji then draws nothing.
    if (kanji && !SameFace(*chosen, "Yu Mincho")) {
      lplat::DestroyTextFont(f);
      f = lplat::CreateTextFont("MS Mincho", em, 600, 4);
      *chosen = lplat::TextFontFace(f);
      if (!SameFace(*chosen, "MS Mincho")) *kanji = false;
    }
  }
  return f;
}

// Holds a raw pointer into the pixel vector and a copy of the clip, so it is built anew for each
// draw and must not be kept across ResetCanvas or a clip change.
lplat::PixelTarget Target(Canvas* c) {
  return lplat::PixelTarget{c->pixels.data(), c->width,      c->height,     c->clip_left,
                            c->clip_top,      c->clip_right, c->clip_bottom};
}

int Advance(Surface* s, int slot, const std::u32string& text) {
  return lplat::TextAdvance(s->fonts.slot[slot], text.data(), text.size());
}

}  // namespace

void RegisterEmbeddedFaces() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const EmbeddedFont& font : kEmbeddedFonts) lplat::RegisterMemoryFont(font.data, font.size);
}

// Clears the handles so that a later release cannot destroy them twice; zeroing seal_pixels makes
// DrawSeal look for its font again.
void ReleaseFonts(FontSet* fonts) {
  for (auto& f : fonts->slot) {
    lplat::DestroyTextFont(f);
    f = nullptr;
  }
  lplat::DestroyTextFont(fonts->seal);
  fonts->seal = nullptr;
  fonts->seal_pixels = 0;
}

void SetSurfaceDpi(Surface* s, int dpi) {
  ResetCanvas(&s->canvas, dpi);
  ReleaseFonts(&s->fonts);
  // Taken from the canvas, not the argument, because ResetCanvas raises low values to 72.
  s->fonts.dpi = s->canvas.dpi;
  // CreateSlot only ever clears this flag, so it must be set before the loop.
  s->fonts.kanji = true;
  for (int i = 0; i < kFontSlots; ++i) {
    const FontSlotDef& def = kFontSlotDefs[i];
    int em = MulDiv(def.size, s->canvas.dpi, 960);
    s->fonts.slot[i] =
        CreateSlot(def, em, &s->fonts.face[i], i == kKanjiSlot ? &s->fonts.kanji : nullptr);
  }
}

// The lead byte gives the length: C3 A9 becomes (3 << 6) | 0x29 = U+00E9. A stray continuation
// byte or a sequence cut off by the end of the text yields U+FFFD and consumes one byte, so the
// loop always moves on.
std::u32string DecodeUtf8(const std::string& t) {
  std::u32string out;
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    char32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80)
      cp = c;
    else if ((c & 0xE0) == 0xC0 && i + 1 < t.size())
      cp = ((c & 0x1F) << 6) | (t[i + 1] & 0x3F), n = 2;
    else if ((c & 0xF0) == 0xE0 && i + 2 < t.size())
      cp = ((c & 0x0F) << 12) | ((t[i + 1] & 0x3F) << 6) | (t[i + 2] & 0x3F), n = 3;
    else if ((c & 0xF8) == 0xF0 && i + 3 < t.size())
      cp = ((c & 0x07) << 18) | ((t[i + 1] & 0x3F) << 12) | ((t[i + 2] & 0x3F) << 6) |
           (t[i + 3] & 0x3F),
      n = 4;
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string EncodeUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80)
      out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Works on code points because an accented letter takes several UTF-8 bytes. Latin-1 capitals sit
// 32 below their small letters, so U+00E9 becomes U+00C9; the division sign U+00F7 lies in that
// range but is no letter. Characters outside both ranges stay unchanged.
std::string Caps(const std::string& text) {
  std::u32string u = DecodeUtf8(text);
  for (char32_t& c : u) {
    if (c >= 'a' && c <= 'z')
      c -= 32;
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
      c -= 32;
  }
  return EncodeUtf8(u);
}

int LineHeight(Surface* s, int slot) {
  return ToLogical(s->canvas, lplat::TextMetricsOf(s->fonts.slot[slot]).height);
}

int TextWidth(Surface* s, int slot, const std::string& text) {
  return ToLogical(s->canvas, Advance(s, slot, DecodeUtf8(text)));
}

// Letter gap in device pixels, as a fraction of the font height without internal leading: 20
// pixels at 0.08 give 1.6, rounded to 2.
static int ExtraSpace(Surface* s, int slot, float spacing) {
  lplat::TextFontMetrics m = lplat::TextMetricsOf(s->fonts.slot[slot]);
  return static_cast<int>((m.height - m.internal_leading) * spacing + 0.5f);
}

static int SpacedDeviceWidth(Surface* s, int slot, const std::u32string& u, float spacing) {
  // Gaps lie only between letters, so empty text would otherwise count minus one gap.
  if (u.empty()) return 0;
  return Advance(s, slot, u) + static_cast<int>(u.size() - 1) * ExtraSpace(s, slot, spacing);
}

int SpacedWidth(Surface* s, int slot, const std::string& text, float spacing) {
  return ToLogical(s->canvas, SpacedDeviceWidth(s, slot, DecodeUtf8(text), spacing));
}

// Tightens the spacing in steps of 0.02 down to 0.08, such as 0.12, 0.10, 0.08, and leaves the
// last value in *spacing. False means that the text is too wide even then; a spacing that starts
// below 0.08 is not changed.
bool FitSpacing(Surface* s, int slot, const std::string& text, int width, float* spacing) {
  while (SpacedWidth(s, slot, text, *spacing) > width && *spacing > 0.08f)
    *spacing = std::max(0.08f, *spacing - 0.02f);
  return SpacedWidth(s, slot, text, *spacing) <= width;
}

int SpacedText(Surface* s, int slot, const std::string& text, int x, int y, int h, float spacing,
               uint32_t colour) {
  std::u32string u = DecodeUtf8(text);
  lplat::TextFont* f = s->fonts.slot[slot];
  lplat::TextFontMetrics m = lplat::TextMetricsOf(f);
  int extra = ExtraSpace(s, slot, spacing);
  int px = ToDevice(s->canvas, x);
  int top = ToDevice(s->canvas, y), bottom = ToDevice(s->canvas, y + h);
  int py = top + (bottom - top - m.height) / 2;
  for (size_t i = 0; i < u.size(); ++i) {
    lplat::DrawTextRun(f, Target(&s->canvas), px, py, &u[i], 1, colour);
    // The pen stays in device pixels, so no rounding to layout units builds up from letter to
    // letter.
    px += lplat::TextAdvance(f, &u[i], 1) + extra;
  }
  return ToLogical(s->canvas, SpacedDeviceWidth(s, slot, u, spacing));
}

int TextBox(Surface* s, int slot, const std::string& text, int x, int y, int w, int h,
            uint32_t colour, unsigned flags) {
  lplat::TextFont* f = s->fonts.slot[slot];
  lplat::TextFontMetrics m = lplat::TextMetricsOf(f);
  int left = ToDevice(s->canvas, x), right = ToDevice(s->canvas, x + w);
  int top = ToDevice(s->canvas, y), bottom = ToDevice(s->canvas, y + h);
  int width = right - left;
  std::u32string u = DecodeUtf8(text);
  std::vector<std::u32string> lines;
  if (flags & kTextWordBreak) {
    std::u32string line;
    size_t i = 0;
    // Greedy wrapping: a word joins the line if the result still fits. The bound includes u.size()
    // so that an empty last word is handled too, for which substr is still valid. A word wider
    // than the box gets a line of its own and is not split.
    while (i <= u.size()) {
      size_t j = i;
      while (j < u.size() && u[j] != U' ' && u[j] != U'\n') ++j;
      std::u32string word = u.substr(i, j - i);
      std::u32string candidate = line.empty() ? word : line + U' ' + word;
      if (!line.empty() && lplat::TextAdvance(f, candidate.data(), candidate.size()) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      // A newline ends the line even when it is empty, so two in a row leave a blank line.
      if (j < u.size() && u[j] == U'\n') {
        lines.push_back(line);
        line.clear();
      }
      i = j + 1;
    }
    if (!line.empty()) lines.push_back(line);
  } else {
    lines.push_back(u);
  }
  if ((flags & kTextEndEllipsis) && !(flags & kTextWordBreak)) {
    std::u32string& line = lines[0];
    if (lplat::TextAdvance(f, line.data(), line.size()) > width) {
      // Drops characters until the rest fits with the ellipsis; if nothing fits, the ellipsis
      // alone remains.
      while (!line.empty()) {
        line.pop_back();
        std::u32string t = line + U"…";
        if (lplat::TextAdvance(f, t.data(), t.size()) <= width) break;
      }
      line += U"…";
    }
  }
  int py = top;
  if ((flags & kTextVCenter) && (flags & kTextSingleLine)) py = top + (bottom - top - m.height) / 2;
  Canvas& c = s->canvas;
  // The clip is narrowed only vertically, so a last line that fits partly is cut at the box while
  // wide text may run past its sides. The caller's clip is put back after drawing.
  int saved[4] = {c.clip_left, c.clip_top, c.clip_right, c.clip_bottom};
  c.clip_top = std::max(c.clip_top, top);
  c.clip_bottom = std::min(c.clip_bottom, bottom);
  int used = 0;
  for (const std::u32string& line : lines) {
    // Lines starting below the box are neither drawn nor counted in the returned height, but a cut
    // line counts in full.
    if (py >= bottom) break;
    int lw = lplat::TextAdvance(f, line.data(), line.size());
    int px = left;
    if (flags & kTextCenter)
      px = left + (width - lw) / 2;
    else if (flags & kTextRight)
      px = right - lw;
    lplat::DrawTextRun(f, Target(&c), px, py, line.data(), line.size(), colour);
    py += m.height;
    used += m.height;
  }
  c.clip_left = saved[0];
  c.clip_top = saved[1];
  c.clip_right = saved[2];
  c.clip_bottom = saved[3];
  return ToLogical(c, used);
}

// Stacks one character per box at a pitch of 24 units, so the third sits at y + 48; the boxes are
// 30 high and overlap by 6.
void VerticalKanji(Surface* s, const std::string& text, int x, int y) {
  if (!s->fonts.kanji) return;
  std::u32string u = DecodeUtf8(text);
  for (size_t i = 0; i < u.size(); ++i)
    TextBox(s, kKanjiSlot, EncodeUtf8(u.substr(i, 1)), x, y + static_cast<int>(i) * 24, 40, 30,
            kAccent, kTextLeft | kTextSingleLine);
}

void DrawSeal(Surface* s, int x, int y, int size, uint32_t glyph_colour, uint32_t square_colour) {
  Canvas& c = s->canvas;
  int side = ToDevice(c, size);
  int em = side * 86 / 100;
  // One size is cached at a time, and another em size triggers a new search. The size is recorded
  // even when no face qualifies, so a failed search is not repeated on every paint.
  if (s->fonts.seal_pixels != em) {
    lplat::DestroyTextFont(s->fonts.seal);
    s->fonts.seal = nullptr;
    s->fonts.seal_face.clear();
    for (const char* face : {"Yuji Boku", "Shippori Mincho B1 SemiBold", "Yu Mincho"}) {
      lplat::TextFont* f = lplat::CreateTextFont(face, em, 400, 4);
      // The glyph is checked as well as the name, since a face may match and still lack this
      // character.
      if (SameFace(lplat::TextFontFace(f), face) && lplat::TextFontHasGlyph(f, U'龍')) {
        s->fonts.seal = f;
        s->fonts.seal_face = face;
        break;
      }
      lplat::DestroyTextFont(f);
    }
    s->fonts.seal_pixels = em;
  }
  int m = side * 14 / 100;
  int left = ToDevice(c, x), top = ToDevice(c, y);
  if (s->fonts.seal) {
    const char32_t dragon = U'龍';
    lplat::TextFontMetrics tm = lplat::TextMetricsOf(s->fonts.seal);
    int gw = lplat::TextAdvance(s->fonts.seal, &dragon, 1);
    // The glyph is centred in a box slightly smaller than the seal, which moves it up and left
    // from the corner square: a side of 50 gives m = 7 and a box of 47 by 48.
    int box_w = side - m / 2, box_h = side - m / 3;
    lplat::DrawTextRun(s->fonts.seal, Target(&c), left + (box_w - gw) / 2,
                       top + (box_h - tm.height) / 2, &dragon, 1, glyph_colour);
  }
  // The square fills the last m pixels of the seal both ways, 43 to 49 for a side of 50. It is
  // written opaquely and bounded by the canvas, not by the text clip.
  for (int py = std::max(0, top + side - m); py < std::min(c.height, top + side); ++py)
    for (int px = std::max(0, left + side - m); px < std::min(c.width, left + side); ++px)
      c.pixels[static_cast<size_t>(py) * c.width + px] = square_colour & 0xFFFFFF;
}

}  // namespace orv
