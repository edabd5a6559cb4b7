/*
 * Scales shapes from layout units to device pixels and blends them pixel by pixel into the
 * canvas's array. ResetCanvas has to run first, because it sets the DPI, size and storage that the
 * rest relies on. Integer rectangles round their edges through MulDiv, while rounded shapes, dots
 * and lines keep float coordinates and turn the distance from a pixel centre to the shape's edge
 * into coverage. The clip fields are set here but do not limit these primitives, which stop only
 * at the canvas bounds.
 */
#include "launcher/draw/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "launcher/draw/theme.h"

namespace orv {

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  bool negative = (p < 0) != (c < 0);
  // Half the divisor is added to the magnitude and the sign is put back afterwards: 2 * 120 / 96 =
  // 2.5 gives (240 + 48) / 96 = 3, and -2 gives -3. The product is 64-bit, so it cannot overflow
  // before the division.
  long long q = (std::llabs(p) + std::llabs(static_cast<long long>(c)) / 2) /
                std::llabs(static_cast<long long>(c));
  return static_cast<int>(negative ? -q : q);
}

void ResetCanvas(Canvas* canvas, int dpi) {
  canvas->dpi = std::max(dpi, 72);
  canvas->width = MulDiv(kLayoutWidth, canvas->dpi, 96);
  canvas->height = MulDiv(kLayoutHeight, canvas->dpi, 96);
  canvas->pixels.assign(static_cast<size_t>(canvas->width) * canvas->height, 0);
  // The clip is taken from width and height, so this must follow their assignment.
  ClearClip(canvas);
}

int ToDevice(const Canvas& canvas, int logical) {
  return MulDiv(logical, canvas.dpi, 96);
}
int ToLogical(const Canvas& canvas, int device) {
  return MulDiv(device, 96, canvas.dpi);
}

uint32_t BlendPixel(uint32_t old, uint32_t c, int a) {
  if (a >= 255) return c & 0xFFFFFF;
  if (a <= 0) return old;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t cc = (c >> shift) & 0xFF, oc = (old >> shift) & 0xFF;
    // Adding 127 rounds to nearest: opacity 64 of 200 over 100 gives (12800 + 19100 + 127) / 255 =
    // 125.
    out |= ((a * cc + (255 - a) * oc + 127) / 255) << shift;
  }
  return out;
}

uint32_t MixColour(uint32_t a, uint32_t b, int t) {
  t = std::clamp(t, 0, 256);
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    // The channels are signed because cb - ca may be negative; t = 256 lands exactly on b.
    int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= static_cast<uint32_t>(ca + (cb - ca) * t / 256) << shift;
  }
  return out;
}

namespace {

// Half-open in device pixels: right and bottom are the first column and row outside.
struct DeviceRect {
  int left, top, right, bottom;
};

// Scales the edges rather than the size, so rectangles sharing a logical edge also meet on the
// canvas: at 120 DPI units 1 to 2 become pixels 1 to 3, and a neighbour at 2 starts at 3. A
// rectangle wholly off the canvas comes back with its edges crossed, which callers must treat as
// empty.
DeviceRect Scaled(const Canvas& c, int x, int y, int w, int h) {
  DeviceRect r{ToDevice(c, x), ToDevice(c, y), ToDevice(c, x + w), ToDevice(c, y + h)};
  // Below 96 DPI a one-unit rule can round to nothing; it keeps one pixel instead.
  if (w > 0 && r.right <= r.left) r.right = r.left + 1;
  if (h > 0 && r.bottom <= r.top) r.bottom = r.top + 1;
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, c.width);
  r.bottom = std::min(r.bottom, c.height);
  return r;
}

void BlendDevice(Canvas* c, int px, int py, uint32_t colour, int opacity) {
  if (px < 0 || py < 0 || px >= c->width || py >= c->height) return;
  uint32_t& p = c->pixels[static_cast<size_t>(py) * c->width + px];
  p = BlendPixel(p, colour, opacity);
}

}  // namespace

void FillRect(Canvas* c, int x, int y, int w, int h, uint32_t colour) {
  if (w <= 0 || h <= 0) return;
  DeviceRect r = Scaled(*c, x, y, w, h);
  for (int py = r.top; py < r.bottom; ++py)
    std::fill(c->pixels.begin() + static_cast<long>(py) * c->width + r.left,
              c->pixels.begin() + static_cast<long>(py) * c->width + std::max(r.left, r.right),
              colour & 0xFFFFFF);
}

void BlendRect(Canvas* c, int x, int y, int w, int h, uint32_t colour, int opacity) {
  if (w <= 0 || h <= 0 || opacity <= 0) return;
  DeviceRect r = Scaled(*c, x, y, w, h);
  for (int py = r.top; py < r.bottom; ++py) {
    uint32_t* row = &c->pixels[static_cast<size_t>(py) * c->width];
    for (int px = r.left; px < r.right; ++px) row[px] = BlendPixel(row[px], colour, opacity);
  }
}

void FrameRect(Canvas* c, int x, int y, int w, int h, uint32_t colour, int opacity) {
  if (w <= 0 || h <= 0) return;
  BlendRect(c, x, y, w, 1, colour, opacity);
  BlendRect(c, x, y + h - 1, w, 1, colour, opacity);
  // The sides leave out the first and last unit, which the top and bottom rules already cover;
  // blending the corners twice would make them stronger in a translucent frame.
  BlendRect(c, x, y + 1, 1, h - 2, colour, opacity);
  BlendRect(c, x + w - 1, y + 1, 1, h - 2, colour, opacity);
}

void HRule(Canvas* c, int x, int y, int w) {
  BlendRect(c, x, y, w, 1, kInk, kRuleOpacity);
}
void VRule(Canvas* c, int x, int y, int h) {
  BlendRect(c, x, y, 1, h, kInk, kRuleOpacity);
}

void RoundRect(Canvas* c, float x, float y, float w, float h, float radius, uint32_t top,
               uint32_t bottom, float thickness, int opacity) {
  if (w <= 0 || h <= 0 || opacity <= 0) return;
  float s = c->dpi / 96.0f;
  float left = x * s, topy = y * s, dw = w * s, dh = h * s;
  // The radius is held to half the shorter side, so an oversized one gives a pill or circle; Dot
  // draws its disc by asking for exactly that half.
  float r = std::min({radius * s, dw / 2, dh / 2});
  float t = thickness * s;
  float cx = left + dw / 2, cy = topy + dh / 2;
  float hx = dw / 2 - r, hy = dh / 2 - r;
  int x0 = std::max(0, static_cast<int>(std::floor(left))),
      x1 = std::min(c->width, static_cast<int>(std::ceil(left + dw)));
  int y0 = std::max(0, static_cast<int>(std::floor(topy))),
      y1 = std::min(c->height, static_cast<int>(std::ceil(topy + dh)));
  int gradient_height = std::max(1, y1 - static_cast<int>(std::floor(topy)));
  for (int py = y0; py < y1; ++py) {
    uint32_t colour = top;
    if (top != bottom)
      colour =
          MixColour(top, bottom, (py - static_cast<int>(std::floor(topy))) * 256 / gradient_height);
    float qy = std::fabs(py + 0.5f - cy) - hy;
    for (int px = x0; px < x1; ++px) {
      float qx = std::fabs(px + 0.5f - cx) - hx;
      float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
      // Signed distance from the pixel centre to the rounded edge, negative inside: the distance
      // to the inner box (half-size hx by hy) less the corner radius.
      float d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
      // A centre right on the edge gets half coverage, which smooths the outline over about one
      // pixel.
      float coverage = std::min(1.0f, 0.5f - d);
      // An outline lies inside the edge: with t = 1.4, d = -1 gives 0.9 and d = -2 gives -0.1,
      // which is skipped.
      if (t > 0) coverage = std::min(coverage, d + 0.5f + t);
      if (coverage <= 0) continue;
      BlendDevice(c, px, py, colour, static_cast<int>(opacity * coverage + 0.5f));
    }
  }
}

void Dot(Canvas* c, float cx, float cy, float radius, uint32_t colour, int opacity) {
  RoundRect(c, cx - radius, cy - radius, 2 * radius, 2 * radius, radius, colour, colour, 0,
            opacity);
}

void Line(Canvas* c, float x0, float y0, float x1, float y1, float width, uint32_t colour) {
  float s = c->dpi / 96.0f;
  float ax = x0 * s, ay = y0 * s, bx = x1 * s, by = y1 * s, half = width * s / 2;
  int left = std::max(0, static_cast<int>(std::floor(std::min(ax, bx) - half - 1)));
  int right = std::min(c->width, static_cast<int>(std::ceil(std::max(ax, bx) + half + 1)));
  int top = std::max(0, static_cast<int>(std::floor(std::min(ay, by) - half - 1)));
  int bottom = std::min(c->height, static_cast<int>(std::ceil(std::max(ay, by) + half + 1)));
  float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  for (int py = top; py < bottom; ++py)
    for (int px = left; px < right; ++px) {
      float qx = px + 0.5f - ax, qy = py + 0.5f - ay;
      // Position of the nearest point on the segment, clamped to its ends, which makes the caps
      // round. A zero-length line has no direction to divide by and becomes a dot.
      float t = len2 > 0 ? std::clamp((qx * dx + qy * dy) / len2, 0.0f, 1.0f) : 0.0f;
      float ex = qx - t * dx, ey = qy - t * dy;
      float coverage = std::clamp(0.5f - (std::sqrt(ex * ex + ey * ey) - half), 0.0f, 1.0f);
      if (coverage > 0) BlendDevice(c, px, py, colour, static_cast<int>(255 * coverage + 0.5f));
    }
}

void Chevron(Canvas* c, float x, float y, uint32_t colour) {
  Line(c, x, y, x + 4, y + 4, 1.4f, colour);
  Line(c, x + 4, y + 4, x + 8, y, 1.4f, colour);
}

void DrawMask(Canvas* c, const uint8_t* mask, int mw, int mh, int x, int y, int w, int h,
              uint32_t colour, int opacity) {
  if (w <= 0 || h <= 0 || mw <= 0 || mh <= 0) return;
  int left = ToDevice(*c, x), top = ToDevice(*c, y);
  int tw = ToDevice(*c, x + w) - left, th = ToDevice(*c, y + h) - top;
  if (tw <= 0 || th <= 0) return;
  for (int ty = 0; ty < th; ++ty) {
    int py = top + ty;
    if (py < 0 || py >= c->height) continue;
    // Maps pixel centres to mask centres: 4 mask rows over 8 pixels put ty = 1 at 1.5 * 4 / 8 -
    // 0.5 = 0.25. The outer pixels would fall outside the mask, so they are clamped to its border
    // rows.
    float sy = std::clamp((ty + 0.5f) * mh / th - 0.5f, 0.0f, static_cast<float>(mh - 1));
    int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, mh - 1);
    float fy = sy - y0;
    for (int tx = 0; tx < tw; ++tx) {
      int px = left + tx;
      if (px < 0 || px >= c->width) continue;
      float sx = std::clamp((tx + 0.5f) * mw / tw - 0.5f, 0.0f, static_cast<float>(mw - 1));
      int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, mw - 1);
      float fx = sx - x0;
      float top_row = mask[y0 * mw + x0] * (1 - fx) + mask[y0 * mw + x1] * fx;
      float bottom_row = mask[y1 * mw + x0] * (1 - fx) + mask[y1 * mw + x1] * fx;
      float sample = top_row * (1 - fy) + bottom_row * fy;
      BlendDevice(c, px, py, colour, static_cast<int>(sample * opacity / 255.0f + 0.5f));
    }
  }
}

// Replaces the previous clip instead of intersecting with it; Scaled also trims it to the canvas.
void SetClip(Canvas* c, int x, int y, int w, int h) {
  DeviceRect r = Scaled(*c, x, y, w, h);
  c->clip_left = r.left;
  c->clip_top = r.top;
  c->clip_right = r.right;
  c->clip_bottom = r.bottom;
}

void ClearClip(Canvas* c) {
  c->clip_left = 0;
  c->clip_top = 0;
  c->clip_right = c->width;
  c->clip_bottom = c->height;
}

}  // namespace orv
