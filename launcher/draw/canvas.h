// The canvas: one 32-bit top-down picture (0x00RRGGBB) that the whole interface is drawn into,
// and the pixel primitives that draw on it. Primitives take logical units of the 1240 x 700
// layout at 96 DPI and scale them to the canvas's DPI; they clip to the canvas and ignore empty
// rectangles.
#pragma once

#include <cstdint>
#include <vector>

namespace orv {

struct Canvas {
  int dpi = 96;
  int width = 0;  // device pixels
  int height = 0;
  std::vector<uint32_t> pixels;
  // Clip of text drawing in device pixels (the whole canvas when not set).
  int clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
};

// a * b / c rounded half away from zero, as the system's MulDiv.
int MulDiv(int a, int b, int c);

// Makes a canvas of 1240 x 700 logical units at dpi (at least 72), cleared to black.
void ResetCanvas(Canvas* canvas, int dpi);
int ToDevice(const Canvas& canvas, int logical);  // MulDiv(v, dpi, 96)
int ToLogical(const Canvas& canvas, int device);  // MulDiv(v, 96, dpi)

// Blends colour c over the pixel at opacity a (0 to 255).
uint32_t BlendPixel(uint32_t old, uint32_t c, int a);
// Mixes a toward b by t / 256 (t from 0 to 256), per channel.
uint32_t MixColour(uint32_t a, uint32_t b, int t);

void FillRect(Canvas* canvas, int x, int y, int w, int h, uint32_t colour);
void BlendRect(Canvas* canvas, int x, int y, int w, int h, uint32_t colour, int opacity);
void FrameRect(Canvas* canvas, int x, int y, int w, int h, uint32_t colour, int opacity);
void HRule(Canvas* canvas, int x, int y, int w);
void VRule(Canvas* canvas, int x, int y, int h);
// Rounded rectangle with a vertical gradient from top to bottom colour; thickness 0 fills.
void RoundRect(Canvas* canvas, float x, float y, float w, float h, float radius, uint32_t top,
               uint32_t bottom, float thickness, int opacity);
void Dot(Canvas* canvas, float cx, float cy, float radius, uint32_t colour, int opacity);
// An anti-aliased capsule from (x0, y0) to (x1, y1), width in logical units.
void Line(Canvas* canvas, float x0, float y0, float x1, float y1, float width, uint32_t colour);
// A downward "v" 8 wide and 4 tall with its top-left at (x, y).
void Chevron(Canvas* canvas, float x, float y, uint32_t colour);
// Scales an 8-bit mask bilinearly into the logical rectangle and blends colour through it.
void DrawMask(Canvas* canvas, const uint8_t* mask, int mask_w, int mask_h, int x, int y, int w,
              int h, uint32_t colour, int opacity);

// Clip for text drawing (logical rectangle), and back to the whole canvas.
void SetClip(Canvas* canvas, int x, int y, int w, int h);
void ClearClip(Canvas* canvas);

}  // namespace orv
