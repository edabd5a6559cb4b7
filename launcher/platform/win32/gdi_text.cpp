// Text on Windows: GDI fonts (memory fonts registered with AddFontMemResourceEx) drawn with
// TextOutW into a small white-on-black bitmap whose per-channel coverage is then blended into
// the canvas in the text colour, so ClearType's sub-pixel coverage survives.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/platform/text.h"

#include "platform/win32/utf16.h"

using win32_text::Narrow;
using win32_text::Wide;

namespace lplat {

namespace {

// Measures and draws text with GDI. CreateTextFont, TextFontHasGlyph and TextAdvance share this
// one memory device context, made on first use and kept for the process's life. Each selects its
// font and puts the old one back, because GDI must not delete a font that is still selected. The
// selected font is shared state, so these calls must not overlap across threads. DrawTextRun
// measures through TextAdvance but draws in a context of its own.
HDC MeasureDc() {
  static HDC dc = CreateCompatibleDC(nullptr);
  return dc;
}

std::wstring Utf16(const char32_t* text, size_t count) {
  std::wstring out;
  for (size_t i = 0; i < count; ++i) {
    char32_t c = text[i];
    // Characters beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

}  // namespace

struct TextFont {
  HFONT font;
  std::string face;
  TextFontMetrics metrics;
};

bool RegisterMemoryFont(const uint8_t* data, size_t size) {
  DWORD installed = 0;
  return AddFontMemResourceEx(const_cast<uint8_t*>(data), static_cast<DWORD>(size), nullptr,
                              &installed) != nullptr;
}

TextFont* CreateTextFont(const char* face, int em_pixels, int weight, int quality) {
  TextFont* f = new TextFont;
  std::wstring name = Wide(face);
  // A negative height asks for the em height rather than the cell height. Zero would mean GDI's
  // default size, hence the minimum of 1.
  f->font = CreateFontW(-std::max(em_pixels, 1), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                        static_cast<DWORD>(quality), DEFAULT_PITCH, name.c_str());
  HDC dc = MeasureDc();
  HGDIOBJ old = SelectObject(dc, f->font ? f->font : GetStockObject(DEFAULT_GUI_FONT));
  wchar_t chosen[LF_FACESIZE] = {0};
  // CreateFontW succeeds even for a face that is not installed, so the context is asked which face
  // it really selected.
  GetTextFaceW(dc, LF_FACESIZE, chosen);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  f->face = Narrow(chosen);
  f->metrics = TextFontMetrics{static_cast<int>(tm.tmHeight), static_cast<int>(tm.tmAscent),
                               static_cast<int>(tm.tmInternalLeading)};
  return f;
}

void DestroyTextFont(TextFont* font) {
  if (!font) return;
  if (font->font) DeleteObject(font->font);
  delete font;
}

std::string TextFontFace(const TextFont* font) {
  return font ? font->face : std::string();
}

bool TextFontHasGlyph(TextFont* font, char32_t ch) {
  // GetGlyphIndicesW looks up single UTF-16 units, so characters needing a surrogate pair are
  // reported as missing.
  if (!font || !font->font || ch >= 0x10000) return false;
  HDC dc = MeasureDc();
  HGDIOBJ old = SelectObject(dc, font->font);
  wchar_t c = static_cast<wchar_t>(ch);
  // 0xFFFF is also GDI's mark for a missing glyph, so a call that fails reads as no glyph.
  WORD index = 0xFFFF;
  GetGlyphIndicesW(dc, &c, 1, &index, GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  return index != 0xFFFF;
}

// Unlike the other calls that take a font, this one needs it to be non-null.
TextFontMetrics TextMetricsOf(TextFont* font) {
  return font->metrics;
}

int TextAdvance(TextFont* font, const char32_t* text, size_t count) {
  if (!font || count == 0) return 0;
  std::wstring w = Utf16(text, count);
  HDC dc = MeasureDc();
  HGDIOBJ old = SelectObject(dc, font->font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
  SelectObject(dc, old);
  return size.cx;
}

void DrawTextRun(TextFont* font, const PixelTarget& t, int x, int y, const char32_t* text,
                 size_t count, uint32_t colour) {
  if (!font || count == 0) return;
  std::wstring w = Utf16(text, count);
  int width = TextAdvance(font, text, count) + font->metrics.height;  // room for overhangs
  int height = font->metrics.height;
  // A margin on both sides for strokes that reach outside the cell. With height 20 and an advance
  // of 50, pad is 6, width 70 and the bitmap 82 pixels wide.
  int pad = font->metrics.height / 4 + 1;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width + 2 * pad;
  // A negative height makes the rows top-down like the canvas, so row 0 is the top of the cell.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    DeleteDC(dc);
    return;
  }
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, font->font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutW(dc, pad, 0, w.c_str(), static_cast<int>(w.size()));
  // GDI may queue drawing calls; the text must have landed before the bits are read directly.
  GdiFlush();
  const uint32_t* src = static_cast<const uint32_t*>(bits);
  int bw = width + 2 * pad;
  for (int row = 0; row < height; ++row) {
    int py = y + row;
    // These clip tests are the only bounds checks on the canvas, so the clip rectangle must lie
    // inside it.
    if (py < t.clip_top || py >= t.clip_bottom) continue;
    for (int col = 0; col < bw; ++col) {
      // Taking off pad puts the cell's left edge, not the margin's, at x.
      int px = x - pad + col;
      if (px < t.clip_left || px >= t.clip_right) continue;
      uint32_t cov = src[row * bw + col];
      if (!(cov & 0xFFFFFF)) continue;
      uint32_t& p = t.pixels[static_cast<long>(py) * t.width + px];
      uint32_t out = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        int a = (cov >> shift) & 0xFF, c = (colour >> shift) & 0xFF, o = (p >> shift) & 0xFF;
        // Adding 127 rounds to nearest: coverage 128 of colour 255 over 0 gives 32767 / 255 = 128.
        // Full coverage gives exactly the text colour.
        out |= static_cast<uint32_t>((a * c + (255 - a) * o + 127) / 255) << shift;
      }
      p = out;
    }
  }
  // Both old objects go back first, since the bitmap cannot be deleted while selected and the font
  // must stay deletable by DestroyTextFont.
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace lplat
