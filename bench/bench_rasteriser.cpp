// Software rasteriser fill rate: pixels written per second for large triangles (half a 720 x 480
// surface each) and small ones (about 30 pixels), flat and with interpolated colour, with and
// without blending, drawn into a host buffer.
#include <cstdio>
#include <vector>

#include "core/gpu/rasteriser.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kWidth = 720, kHeight = 480;

// Unpacks the colour into floats from 0 to 1 in the order red, green, blue, alpha, so the top byte
// of argb goes last: 0xFF00FF00 becomes 0, 1, 0, 1. The other values are the same for every
// vertex.
orv::RasterVertex Vertex(float x, float y, uint32_t argb) {
  return orv::RasterVertex{x,
                           y,
                           0.5f,
                           1.0f,
                           static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                           static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                           static_cast<float>(argb & 0xFF) / 255.0f,
                           static_cast<float>(argb >> 24) / 255.0f,
                           0.0f,
                           0.0f};
}

struct Result {
  double pixels_per_second, triangles_per_second;
};

// Draws triangles of side `size` over the surface until about `pixel_goal` pixels are written.
Result Measure(const orv::RasterSurface& surface, float size, bool interpolated,
               const orv::BlendState& blend, uint64_t pixel_goal) {
  uint64_t pixels = 0, triangles = 0;
  // Flat triangles have the same red at all three corners; interpolated ones run from red to green
  // and blue. Alpha is 0xFF in both.
  uint32_t c1 = interpolated ? 0xFF00FF00 : 0xFFFF0000, c2 = interpolated ? 0xFF0000FF : 0xFFFF0000;
  uint64_t start = plat::PerfCounter();
  float x = 0.0f, y = 0.0f;
  // Only written pixels bring the end nearer, so a case whose triangles write nothing would never
  // finish.
  while (pixels < pixel_goal) {
    // Steps along a row, then down, then back to the top. Side 8 fits 90 columns and 60 rows
    // before it repeats; side 480 fits once across and once down, so each large triangle lands on
    // the same place.
    if (x + size > kWidth) x = 0.0f, y += size;
    if (y + size > kHeight) y = 0.0f;
    // The right angle is at the top left, so a triangle covers about half its square: some 32
    // pixels for side 8 and 115200 for side 480.
    int64_t n = orv::RasteriseTriangle(surface, Vertex(x + 0.25f, y + 0.25f, 0xFFFF0000),
                                       Vertex(x + size, y + 0.5f, c1),
                                       Vertex(x + 0.5f, y + size, c2), nullptr, blend);
    if (n > 0) pixels += static_cast<uint64_t>(n);
    ++triangles;
    x += size;
  }
  double seconds =
      static_cast<double>(plat::PerfCounter() - start) / static_cast<double>(plat::PerfFrequency());
  return Result{static_cast<double>(pixels) / seconds, static_cast<double>(triangles) / seconds};
}

}  // namespace

int main() {
  std::vector<uint8_t> memory(static_cast<size_t>(kWidth) * kHeight * 4);
  // Rows are 2880 bytes apart with 4 bytes a pixel, and the closing bounds take in the whole
  // surface. The surface only points at memory, which must outlive it.
  orv::RasterSurface surface = {memory.data(), kWidth * 4, kWidth, kHeight, 4, 0,
                                kWidth,        0,          kHeight};
  const orv::BlendState opaque = {false, 0, 0, false, 0, 0};
  const orv::BlendState blended = {true, 0x302, 0x303, true, 0x204, 0x10};
  struct Case {
    const char* name;
    float size;
    bool interpolated;
    const orv::BlendState* blend;
    uint64_t pixel_goal;
  };
  // The goals are in pixels, not triangles: 40000000 takes about 350 large triangles, while
  // 10000000 takes over 300000 small ones.
  const Case cases[] = {
      {"large, flat", 480.0f, false, &opaque, 40000000},
      {"large, interpolated", 480.0f, true, &opaque, 40000000},
      {"large, interpolated, alpha test and blend", 480.0f, true, &blended, 20000000},
      {"small (8 px side), flat", 8.0f, false, &opaque, 10000000},
      {"small (8 px side), interpolated", 8.0f, true, &opaque, 10000000},
  };
  printf("bench_rasteriser: fill rate into a %ux%u A8R8G8B8 surface\n", kWidth, kHeight);
  for (const Case& c : cases) {
    Result r = Measure(surface, c.size, c.interpolated, *c.blend, c.pixel_goal);
    printf("  %-44s %8.1f Mpixels/s  %10.0f triangles/s\n", c.name, r.pixels_per_second / 1e6,
           r.triangles_per_second);
  }
  return 0;
}
