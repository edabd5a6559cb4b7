// The procedural ink landscape, the inner-page glow, their caches and the per-paint composition.
#include "launcher/art/landscape.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "launcher/platform/shell.h"
#include "platform/worker.h"

namespace orv {

namespace {

// Geometry here is in a 1240 x 700 layout space. Pixel centres are mapped into it with (col + 0.5)
// * kLayoutW / width, so every buffer size shows the same composition, stretched separately in x
// and y.
constexpr float kLayoutW = 1240.0f, kLayoutH = 700.0f;
constexpr float kPi = 3.14159265358979f;

struct Rgbf {
  float r, g, b;
};
// Channels run from 0 to 255 as floats. kPaperColour and kFogColour are kPaper and kFog in packed
// form (19, 17, 15 is 0x13110F), so each pair has to change together.
constexpr Rgbf kPaper = {19, 17, 15};
constexpr Rgbf kFog = {54, 49, 43};
constexpr Rgbf kSunGlow = {30, 27, 22};
constexpr Rgbf kSunDisc = {150, 138, 120};
constexpr uint32_t kPaperColour = 0x13110F;
constexpr uint32_t kFogColour = 0x36312B;
constexpr uint32_t kPulseLight = 0xEFE7D6;
constexpr float kSunX = 942.4f, kSunY = 175.0f, kSunGlowRadius = 238.7f, kSunRadius = 44.9f;

// base and amplitude are fractions of the layout height, fog_depth is in layout units, and seed
// picks the layer's own stretch of the shared noise table.
struct MountainLayer {
  float base, amplitude;
  uint32_t seed;
  Rgbf ink;
  float fog_depth;
};
// Ordered from the farthest and palest layer to the nearest and darkest; Mountains relies on this
// order to decide which one covers which.
constexpr MountainLayer kLayers[4] = {
    {0.50f, 0.20f, 11, {34, 31, 28}, 70},
    {0.59f, 0.18f, 23, {26, 23, 21}, 60},
    {0.70f, 0.16f, 37, {18, 16, 14}, 55},
    {0.84f, 0.12f, 41, {11, 10, 9}, 45},
};

// y0 and y1 bound the band in layout units; speed is the sideways drift in layout units per unit
// of clock.
struct MistBand {
  float y0, y1, speed, phase;
};
constexpr MistBand kMistBands[2] = {{406, 520, 6, 0.7f}, {490, 602, 10, 2.3f}};

// Expects x in 0 to 1. The slope is zero at both ends, so neighbouring noise cells join without a
// visible crease.
float Smooth(float x) {
  return x * x * (3 - 2 * x);
}
float Clamp01(float x) {
  return x < 0 ? 0 : x > 1 ? 1 : x;
}
Rgbf Mix(const Rgbf& a, const Rgbf& b, float w) {
  return {a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w};
}
// Adding 0.5 before the truncating cast rounds to nearest, and the clamp keeps the cast in range:
// 24.6 gives 25, 300 gives 255.
uint8_t ToByte(float v) {
  return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}
uint32_t Pack(const Rgbf& c) {
  return uint32_t{ToByte(c.r)} << 16 | uint32_t{ToByte(c.g)} << 8 | ToByte(c.b);
}
// Both factors are widened before multiplying, so a large buffer cannot overflow int. With col 0
// and row set to the height it yields the buffer's pixel count.
size_t At(int row, int width, int col) {
  return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col);
}

// Hashes a lattice point to a table entry. The unsigned conversion lets negative coordinates wrap
// in a defined way, and the final mask needs kRandomTableSize to be a power of two. For i = 2, j =
// 3 the sum is 453 + 6 + 146 = 605 before masking. FinishRows repeats this arithmetic inline, so a
// change here belongs there too.
float Lattice(const NoiseTable& t, int32_t i, int32_t j) {
  uint32_t ui = static_cast<uint32_t>(i), uj = static_cast<uint32_t>(j);
  uint16_t a = static_cast<uint16_t>(uj * 151u), b = static_cast<uint16_t>(ui * 73u);
  uint32_t m = (ui * uj) % 977u;
  return t.value[(a + m + b) & (kRandomTableSize - 1)];
}

}  // namespace

// Each entry depends only on the seed and its own index, through multiplications that wrap modulo
// 2^32, so the same seed gives the same landscape on every run.
void FillRandomTable(uint32_t seed, NoiseTable* table) {
  for (uint32_t i = 0; i < kRandomTableSize; ++i) {
    uint32_t state = seed + (i + 1) * 0x6D2B79F5u;
    uint32_t t = (state | 1) * (state ^ (state >> 15));
    t ^= t + (t | 61) * (t ^ (t >> 7));
    float v = static_cast<float>(static_cast<double>((t >> 14) ^ t) / 4294967296.0);
    table->value[i] = std::min(v, 0.99999994f);  // a float rounding to 1 would leave [0, 1)
  }
}

// Blends the four surrounding lattice values, so the result stays between them. floor, unlike a
// plain cast, also rounds negative coordinates down: x = -0.25 lands in cell -1 at fraction 0.75.
float ValueNoise(const NoiseTable& t, float x, float y) {
  float fx = std::floor(x), fy = std::floor(y);
  int32_t i = static_cast<int32_t>(fx), j = static_cast<int32_t>(fy);
  float u = Smooth(x - fx), v = Smooth(y - fy);
  float a = Lattice(t, i, j), b = Lattice(t, i + 1, j);
  float c = Lattice(t, i, j + 1), d = Lattice(t, i + 1, j + 1);
  float top = a + (b - a) * u, bottom = c + (d - c) * u;
  return top + (bottom - top) * v;
}

// Each octave has about twice the frequency and half the weight of the one before. Dividing by the
// weights (1.75 for three octaves) keeps the range of a single octave. octaves must be at least 1,
// or this divides zero by zero.
float Fbm(const NoiseTable& t, float x, float y, int octaves) {
  float sum = 0, weights = 0, f = 1, a = 1;
  for (int k = 0; k < octaves; ++k) {
    sum += ValueNoise(t, x * f, y * f) * a;
    weights += a;
    // A factor slightly off 2 keeps the lattice points of successive octaves from lining up.
    f *= 2.02f;
    a *= 0.5f;
  }
  return sum / weights;
}

// One-dimensional noise folded into crests: v = 0.5 becomes 1, while v = 0.25 becomes 0.5 and,
// squared, 0.25. The squaring narrows the peaks and widens the valleys.
float RidgedNoise(const NoiseTable& t, float x, uint32_t seed) {
  float sum = 0, weights = 0, f = 1, a = 1;
  for (uint32_t k = 0; k < 5; ++k) {
    float p = f * x, fp = std::floor(p);
    // Neighbouring cells lie 31 entries apart, so v1 of one cell is v0 of the next and the ridge
    // stays continuous. The 97 and the seed give octaves and layers different entries.
    uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(fp)) * 31u + k * 97u + seed;
    float v0 = t.value[index & (kRandomTableSize - 1)];
    float v1 = t.value[(index + 31u) & (kRandomTableSize - 1)];
    float v = v0 + (v1 - v0) * Smooth(p - fp);
    float o = 1 - std::fabs(2 * v - 1);
    sum += o * o * a;
    weights += a;
    f *= 2.02f;
    a *= 0.5f;
  }
  return sum / weights;
}

// Threads are used only when each would get at least 8 rows: with a count of 4, 31 rows run on one
// thread and 32 rows on four.
int RenderThreadCount(int rows, int processors) {
  int count = std::clamp(processors, 1, kMaxRenderThreads);
  return rows < 8 * count ? 1 : count;
}

namespace {

struct RangeJob {
  RowRangeFn fn;
  void* context;
  int first, end;
};

void RunRange(void* job) {
  RangeJob* j = static_cast<RangeJob*>(job);
  j->fn(j->context, j->first, j->end);
}

}  // namespace

void RenderParallel(int rows, RowRangeFn fn, void* context) {
  int count = RenderThreadCount(rows, lplat::ProcessorCount());
  RangeJob jobs[kMaxRenderThreads];
  plat::Worker* workers[kMaxRenderThreads] = {};
  // Each range ends where the next begins, so no row is skipped or done twice: 100 rows over 3
  // threads split at 0, 33, 66 and 100.
  for (int k = 0; k < count; ++k)
    jobs[k] = RangeJob{fn, context, rows * k / count, rows * (k + 1) / count};
  for (int k = 1; k < count; ++k) {
    workers[k] = plat::StartWorker(RunRange, &jobs[k]);
    if (!workers[k]) RunRange(&jobs[k]);  // no thread: this one does the range
  }
  // The calling thread takes the first range itself. The joins must come before the return,
  // because the workers use jobs on this stack frame.
  RunRange(&jobs[0]);
  for (int k = 1; k < count; ++k) plat::JoinWorker(workers[k]);
}

namespace {

// Everything the landscape's row ranges share: read-only while the threads run.
struct LandscapeJob {
  NoiseTable noise;
  int work_w = 0, work_h = 0;  // working buffer
  int width = 0, height = 0;   // cache
  // Height of each layer's crest per working column, in layout units; y grows downward, so a
  // smaller value is a higher mountain.
  std::vector<float> ridge[4];
  // PaintRows writes this, each range in its own rows; FinishRows only reads it.
  std::vector<uint32_t> work;
  uint32_t* out = nullptr;
};

// Brightest at 0.48 of the height (y = 336), where l is 0.9 and the colour about (38, 34, 30). It
// falls linearly on both sides and reaches the paper colour at the top and bottom edges.
Rgbf Sky(float y) {
  float l = 0.9f * (1 - std::min(1.0f, std::fabs(y / kLayoutH - 0.48f) * 2.1f));
  return {19 + 21 * l, 17 + 19 * l, 15 + 17 * l};
}

Rgbf Sun(const NoiseTable& t, float x, float y, Rgbf c) {
  float d = std::hypot(x - kSunX, y - kSunY);
  float k = std::max(0.0f, 1 - d / kSunGlowRadius);
  // Squaring lets the glow die out softly at its radius; at the centre it adds 35% of kSunGlow.
  k = k * k * 0.35f;
  c = {c.r + k * kSunGlow.r, c.g + k * kSunGlow.g, c.b + k * kSunGlow.b};
  if (d < kSunRadius) {
    float grain = Fbm(t, x / 18, y / 18, 3) * 0.08f + 0.92f;
    Rgbf disc{kSunDisc.r * grain, kSunDisc.g * grain, kSunDisc.b * grain};
    // The disc is laid on at 32% strength, and its last layout unit before the radius fades out to
    // soften the rim.
    c = Mix(c, disc, std::min(1.0f, kSunRadius - d) * 0.32f);
  }
  return c;
}

// A layer over colour c; its edge is the ridge h moved by jitter, the same for every layer.
Rgbf PaintLayer(const NoiseTable& t, const MountainLayer& layer, float h, float jitter, float x,
                float y, Rgbf c) {
  float q = h + jitter;
  if (y < q - 1) return c;
  // Coverage rises from 0 one unit above the jittered edge q to 1 at q: a point at q - 0.25 is
  // three quarters covered.
  float cover = std::min(1.0f, y - q + 1);
  float seed = static_cast<float>(layer.seed);
  float body =
      Smooth(Clamp01(Fbm(t, seed * 3 + x / 420, y / 300, 2) * 1.8f - 0.35f)) * 0.45f + 0.55f;
  float texture = Fbm(t, x / 70 + seed, y / 150, 4) * 0.5f + 0.75f;
  // The share of ink against fog decays below the crest, to about 37% after fog_depth units, so
  // the next crest in front stands out against haze. The texture factor can exceed 1, and the cap
  // keeps Mix from overshooting the ink colour.
  float e = std::min(1.0f, body * texture * std::exp(-std::max(0.0f, y - h) / layer.fog_depth));
  return Mix(c, Mix(kFog, layer.ink, e), cover);
}

Rgbf Mountains(const LandscapeJob& job, int col, float x, float y, Rgbf c) {
  // Goes from the nearest layer back and stops at the first whose crest reaches this point, so
  // hidden layers cost no noise lookups.
  for (int l = 3; l >= 0; --l) {
    float h = job.ridge[l][static_cast<size_t>(col)];
    // The 2-unit margin leaves room for an edge that lies above h: jitter can raise it by up to
    // 1.1, and its soft rim starts one unit higher.
    if (h > y + 2) continue;
    float jitter = (ValueNoise(job.noise, x / 3, y / 3) - 0.5f) * 2.2f;
    // The layer behind shows only through this one's soft edge; inside, this one covers it.
    if (l > 0 && y < h + jitter)
      c = PaintLayer(job.noise, kLayers[l - 1], job.ridge[l - 1][static_cast<size_t>(col)], jitter,
                     x, y, c);
    return PaintLayer(job.noise, kLayers[l], h, jitter, x, y, c);
  }
  return c;
}

Rgbf Mist(const NoiseTable& t, float x, float y, Rgbf c) {
  float yy = y / kLayoutH;
  // Two bands centred at y = 553 and y = 462 fade out linearly over 28 and 35 units. They don't
  // overlap, so the fog weight never exceeds 0.22.
  float v = std::max(0.0f, 1 - std::fabs(yy - 0.79f) / 0.04f) * 0.16f +
            std::max(0.0f, 1 - std::fabs(yy - 0.66f) / 0.05f) * 0.22f;
  if (v <= 0) return c;
  // The noise has a fixed second coordinate, so the density varies along x only.
  return Mix(c, kFog, (ValueNoise(t, x / 160, 3) * 0.4f + 0.6f) * v);
}

// Steps 3 to 6: sky, sun, mountains and mist into the working buffer.
void PaintRows(void* context, int first, int end) {
  LandscapeJob& job = *static_cast<LandscapeJob*>(context);
  for (int row = first; row < end; ++row) {
    float y = (row + 0.5f) * kLayoutH / job.work_h;
    for (int col = 0; col < job.work_w; ++col) {
      float x = (col + 0.5f) * kLayoutW / job.work_w;
      Rgbf c = Sky(y);
      // The sun goes on before the mountains so that their crests can cover it, and the mist comes
      // last to veil them.
      c = Sun(job.noise, x, y, c);
      c = Mountains(job, col, x, y, c);
      c = Mist(job.noise, x, y, c);
      job.work[At(row, job.work_w, col)] = Pack(c);
    }
  }
}

// Bilinear with 8-bit weights, from the working buffer at the cache's pixel (col, row).
uint32_t Resample(const LandscapeJob& job, int col, int row) {
  if (job.work_w == job.width && job.work_h == job.height) return job.work[At(row, job.width, col)];
  // Subtracting 0.5 aligns pixel centres; the clamp handles the first pixels, which would fall
  // left of the buffer. Doubling the width, column 0 gives -0.25, clamped to 0, and column 1 gives
  // 0.25, a weight of 64.
  float sx = std::max(0.0f, (col + 0.5f) * job.work_w / job.width - 0.5f);
  float sy = std::max(0.0f, (row + 0.5f) * job.work_h / job.height - 0.5f);
  int x0 = std::min(static_cast<int>(sx), job.work_w - 1),
      y0 = std::min(static_cast<int>(sy), job.work_h - 1);
  // At the right and bottom edges the last column or row is repeated instead of reading past the
  // buffer.
  int x1 = std::min(x0 + 1, job.work_w - 1), y1 = std::min(y0 + 1, job.work_h - 1);
  int wx = static_cast<int>((sx - x0) * 256), wy = static_cast<int>((sy - y0) * 256);
  uint32_t top = MixColour(job.work[At(y0, job.work_w, x0)], job.work[At(y0, job.work_w, x1)], wx);
  uint32_t bottom =
      MixColour(job.work[At(y1, job.work_w, x0)], job.work[At(y1, job.work_w, x1)], wx);
  return MixColour(top, bottom, wy);
}

// Steps 7 and 8: resampling, grain, vignette and the darker text column, into the cache.
void FinishRows(void* context, int first, int end) {
  LandscapeJob& job = *static_cast<LandscapeJob*>(context);
  const float* table = job.noise.value;
  for (int row = first; row < end; ++row) {
    float y = (row + 0.5f) * kLayoutH / job.height;
    float ey = (static_cast<float>(row) / job.height - 0.5f) * 1.6f;
    // u and v prepare the row's part of Lattice's hash at i = 7 * col + 3, j = 13 * row + 5,
    // written out for speed: 13 * 151 = 1963, 5 * 151 = 755, and likewise 7 * 73 = 511 and 3 * 73
    // = 219.
    uint32_t u = static_cast<uint32_t>(row) * 13u + 5u;
    uint32_t v = static_cast<uint16_t>(static_cast<uint32_t>(row) * 1963u + 755u);
    for (int col = 0; col < job.width; ++col) {
      float x = (col + 0.5f) * kLayoutW / job.width;
      float ex = (static_cast<float>(col) / job.width - 0.5f) * 1.6f;
      uint32_t ucol = static_cast<uint32_t>(col);
      float r =
          table[(v + (u * (ucol * 7u + 3u)) % 977u + ucol * 511u + 219u) & (kRandomTableSize - 1)];
      // Slow horizontal streaks of up to 1 level plus per-pixel noise of up to 1.5. It is added at
      // cache resolution, after resampling, so enlarging does not blur it.
      float grain = (ValueNoise(job.noise, x / 40, y * 1.3f) - 0.5f) * 2 + (r - 0.5f) * 3;
      // ex and ey reach 0.8 at the borders, so the corners keep about 64% of their brightness.
      float vignette = 1 - (ex * ex + ey * ey) * 0.28f;
      // The picture's share over plain paper is 12% left of x = 223, 56% at x = 496 and 100% from
      // about x = 769, which keeps the left side dark for text.
      float keep = Smooth(Clamp01((x / kLayoutW - 0.18f) / 0.44f)) * 0.88f + 0.12f;
      uint32_t p = Resample(job, col, row);
      float ch[3] = {static_cast<float>((p >> 16) & 0xFF), static_cast<float>((p >> 8) & 0xFF),
                     static_cast<float>(p & 0xFF)};
      const float base[3] = {kPaper.r, kPaper.g, kPaper.b};
      uint32_t out = 0;
      for (int k = 0; k < 3; ++k) {
        float value = std::clamp((ch[k] + grain) * vignette, 0.0f, 255.0f);
        value = std::floor(value);
        out = out << 8 | ToByte(base[k] + (value - base[k]) * keep);
      }
      job.out[At(row, job.width, col)] = out;
    }
  }
}

// A 1-2-1 filter that reads from a copy, so smoothed values don't feed into their neighbours. The
// ends mirror their inner neighbour: 0, 4, 0 becomes 2, 2, 2. One element stays unchanged and an
// empty vector is left alone.
void SmoothRidge(std::vector<float>* h) {
  std::vector<float> in = *h;
  size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    float left = in[i > 0 ? i - 1 : std::min<size_t>(1, n - 1)];
    float right = in[i + 1 < n ? i + 1 : (n >= 2 ? n - 2 : 0)];
    (*h)[i] = (left + 2 * in[i] + right) / 4;
  }
}

}  // namespace

void RenderLandscape(int width, int height, std::vector<uint32_t>* out) {
  auto job = std::unique_ptr<LandscapeJob>(new (std::nothrow) LandscapeJob);
  if (!job || width <= 0 || height <= 0) return;
  job->width = width;
  job->height = height;
  // The costly painting is capped at layout size; a larger cache is enlarged from it by Resample,
  // a smaller one is painted at its own size.
  job->work_w = std::min(width, static_cast<int>(kLayoutW));
  job->work_h = std::min(height, static_cast<int>(kLayoutH));
  FillRandomTable(kLandscapeSeed, &job->noise);
  for (int l = 0; l < 4; ++l) {
    std::vector<float>& h = job->ridge[l];
    h.resize(static_cast<size_t>(job->work_w));
    const MountainLayer& layer = kLayers[l];
    for (int col = 0; col < job->work_w; ++col) {
      float x = (col + 0.5f) * kLayoutW / job->work_w;
      float ridged = RidgedNoise(job->noise, x / 340, layer.seed);
      // Subtracting raises the crest, as y grows downward. The x factor grows from 0.35 to 1.3, so
      // mountains are taller on the right: layer 0 at the right edge with ridged = 0.5 gives 350 -
      // 1.3 * 140 * 0.55, about 250.
      h[static_cast<size_t>(col)] = layer.base * kLayoutH - (x * 0.95f / kLayoutW + 0.35f) *
                                                                (layer.amplitude * kLayoutH) *
                                                                (ridged * 1.7f - 0.3f);
    }
    SmoothRidge(&h);
    SmoothRidge(&h);
  }
  try {
    job->work.resize(At(job->work_h, job->work_w, 0));
  } catch (const std::bad_alloc&) {
    return;  // the cache keeps what it holds
  }
  out->resize(At(height, width, 0));
  job->out = out->data();
  // The two passes cannot be merged: Resample reads the row below as well, which may belong to
  // another thread's range, so all painting must be finished first.
  RenderParallel(job->work_h, PaintRows, job.get());
  RenderParallel(height, FinishRows, job.get());
}

void RenderGlow(int width, int height, uint32_t* out) {
  for (int row = 0; row < height; ++row) {
    float y = (row + 0.5f) * kLayoutH / height;
    float dy = (y - 300) / 420;
    for (int col = 0; col < width; ++col) {
      float x = (col + 0.5f) * kLayoutW / width;
      float dx = (x - 760) / 700;
      // An ellipse around (760, 300) with radii 700 and 420. f is 1 at the centre, giving the
      // colour (25, 22, 19), and drops to 0 at the rim, where the plain paper takes over
      // seamlessly.
      float f = 1 - (dy * dy + dx * dx);
      out[At(row, width, col)] =
          f > 0 ? Pack({kPaper.r + 5.6f * f, kPaper.g + 4.8f * f, kPaper.b + 4.0f * f})
                : kPaperColour;
    }
  }
}

// ---- caches and composition
// -----------------------------------------------------------------------

void ResetBackgrounds(BackgroundCaches* caches) {
  // Swapping with a temporary releases the memory, which clear would keep. An empty vector is also
  // how Background recognises a cache that is not built yet.
  for (std::vector<uint32_t>& c : caches->cache) std::vector<uint32_t>().swap(c);
  caches->width = caches->height = 0;
}

namespace {

// Returns false only when the cache's own buffer cannot be allocated. When a slot has no artwork
// the result is still true, with plain paper or just the glow; that cache then counts as built
// until ResetBackgrounds empties it.
bool BuildCache(int index, int width, int height, std::vector<uint32_t>* out) {
  try {
    out->assign(At(height, width, 0), kPaperColour);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A working buffer that cannot be had leaves the cache with what was drawn so far.
  try {
    switch (index) {
      case kCacheInner:
        RenderGlow(width, height, out->data());
        if (const ArtImage* title = ArtSlot(kSlotTitleBackground))
          AddTitleBackground(*title, width, height, out->data());
        break;
      case kCacheLandscape:
        RenderLandscape(width, height, out);
        break;
      case kCacheEmblem:
        if (const ArtImage* emblem = ArtSlot(kSlotEmblem))
          BuildEmblemBackground(*emblem, width, height, out->data());
        break;
      default:
        // The key art caches map to the slots in the same order: kCacheKeyArt0 reads kSlotKeyArt0
        // and the next index reads the next slot.
        if (const ArtImage* art = ArtSlot(kSlotKeyArt0 + index - kCacheKeyArt0))
          BuildKeyArtBackground(*art, width, height, out->data());
        break;
    }
  } catch (const std::bad_alloc&) {
  }
  return true;
}

// MixColour toward a fixed colour, without its clamping: t is 1 to 256 here. Every animated
// frame runs it over a few hundred thousand pixels.
inline uint32_t MixToward(uint32_t p, uint32_t target, int t) {
  int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  int tr = (target >> 16) & 0xFF, tg = (target >> 8) & 0xFF, tb = target & 0xFF;
  r += (tr - r) * t / 256;
  g += (tg - g) * t / 256;
  b += (tb - b) * t / 256;
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

void AddMist(Canvas* canvas, float clock) {
  const int w = canvas->width, h = canvas->height;
  std::vector<float> density(static_cast<size_t>(w));
  for (const MistBand& band : kMistBands) {
    // Wrapping the offset keeps x small enough for float to resolve fractions of a unit after a
    // long run.
    float offset = std::fmod(clock * band.speed, 100000.0f);
    for (int col = 0; col < w; ++col) {
      float x = (col + 0.5f) * kLayoutW / w + offset;
      // Depends on the column only, so the sines are computed once per band instead of per pixel.
      // The sum stays within 0 to 1.
      density[static_cast<size_t>(col)] = std::sin(x * 0.0061f + band.phase) * 0.3f + 0.5f +
                                          std::sin(x * 0.0173f + band.phase * 2.1f) * 0.2f;
    }
    // The rows are widened a little against truncation; the exact test on y below drops those
    // outside the band.
    int first = std::max(0, static_cast<int>(band.y0 * h / kLayoutH) - 1);
    int end = std::min(h, static_cast<int>(band.y1 * h / kLayoutH) + 2);
    for (int row = first; row < end; ++row) {
      float y = (row + 0.5f) * kLayoutH / h;
      if (y < band.y0 || y > band.y1) continue;
      // The squared sine is zero at both band edges, so the mist has no visible border; its peak
      // weight is 0.1.
      float envelope = std::sin((y - band.y0) / (band.y1 - band.y0) * kPi);
      float strength = envelope * envelope * 0.1f;
      uint32_t* line = &canvas->pixels[At(row, w, 0)];
      for (int col = 0; col < w; ++col) {
        float weight = strength * density[static_cast<size_t>(col)];
        // Anything above 1/256 rounds to a step of at least 1, which MixToward expects; fainter
        // mist is skipped.
        if (weight > 1.0f / 256)
          line[col] = MixToward(line[col], kFogColour, static_cast<int>(weight * 256 + 0.5f));
      }
    }
  }
}

void AddSunPulse(Canvas* canvas, float clock) {
  // One full swing takes 8 units of clock. At the peak of 0.03 the centre moves by t = 8 of 256,
  // toward the light colour in the first half and toward paper in the second.
  float o = std::sin(clock * 2 * kPi * 0.125f) * 0.03f;
  if (o == 0) return;
  uint32_t toward = o > 0 ? kPulseLight : kPaperColour;
  const int w = canvas->width, h = canvas->height;
  // Only the box around the glow is visited. The glow reaches above the layout (175 - 238.7 is
  // negative), so the clamp to row 0 is needed.
  int first = std::max(0, static_cast<int>((kSunY - kSunGlowRadius) * h / kLayoutH) - 1);
  int end = std::min(h, static_cast<int>((kSunY + kSunGlowRadius) * h / kLayoutH) + 2);
  int left = std::max(0, static_cast<int>((kSunX - kSunGlowRadius) * w / kLayoutW) - 1);
  int right = std::min(w, static_cast<int>((kSunX + kSunGlowRadius) * w / kLayoutW) + 2);
  std::vector<float> dx2(static_cast<size_t>(std::max(0, right - left)));
  for (int col = left; col < right; ++col) {
    float dx = (col + 0.5f) * kLayoutW / w - kSunX;
    dx2[static_cast<size_t>(col - left)] = dx * dx;
  }
  const float strength = std::fabs(o) * 256;
  for (int row = first; row < end; ++row) {
    float dy = (row + 0.5f) * kLayoutH / h - kSunY;
    float dy2 = dy * dy;
    uint32_t* line = &canvas->pixels[At(row, w, 0)];
    for (int col = left; col < right; ++col) {
      // Distances are in layout units, so on a stretched canvas the pulse takes the same
      // elliptical shape as the glow painted by Sun.
      float d = std::sqrt(dx2[static_cast<size_t>(col - left)] + dy2);
      if (d >= kSunGlowRadius) continue;
      int t = static_cast<int>((1 - d / kSunGlowRadius) * strength + 0.5f);
      if (t > 0) line[col] = MixToward(line[col], toward, t);
    }
  }
}

}  // namespace

// Builds the requested cache on first use. The returned pointer refers into caches and lasts until
// ResetBackgrounds or a call with another size. After a null the cache is still empty, so the next
// call tries again.
const std::vector<uint32_t>* Background(BackgroundCaches* caches, int width, int height, bool inner,
                                        int slide) {
  if (caches->width != width || caches->height != height) {
    ResetBackgrounds(caches);
    caches->width = width;
    caches->height = height;
  }
  // Slides 0, 1 and 2 are added to kCacheEmblem, so the emblem and key art caches must stay
  // consecutive and in slot order.
  int index = inner ? kCacheInner : slide < 0 ? kCacheLandscape : kCacheEmblem + slide;
  std::vector<uint32_t>& cache = caches->cache[index];
  if (cache.empty() && !BuildCache(index, width, height, &cache)) return nullptr;
  return &cache;
}

void ComposeBackground(BackgroundCaches* caches, Canvas* canvas, bool inner, const Slideshow& show,
                       float clock) {
  const int w = canvas->width, h = canvas->height;
  bool art = !inner && show.current >= 0;
  const std::vector<uint32_t>* current = Background(caches, w, h, inner, inner ? -1 : show.current);
  // Without a buffer of exactly the canvas's size the canvas turns black; the loops below rely on
  // the sizes matching.
  if (!current || current->size() != canvas->pixels.size()) {
    std::fill(canvas->pixels.begin(), canvas->pixels.end(), 0u);
    return;
  }
  const std::vector<uint32_t>* next = nullptr;
  // This second lookup uses the same size as the first, so it cannot reset the caches and
  // invalidate current.
  if (art && show.weight > 0 && show.next >= 0 && show.next != show.current)
    next = Background(caches, w, h, false, show.next);
  if (next && next->size() == current->size()) {
    // Turns the weight into 256ths, so 0.5 becomes 128. If the next picture cannot be had, the
    // current one is shown unblended.
    int t = static_cast<int>(std::floor(show.weight * 256));
    for (size_t i = 0; i < current->size(); ++i)
      canvas->pixels[i] = MixColour((*current)[i], (*next)[i], t);
  } else {
    std::copy(current->begin(), current->end(), canvas->pixels.begin());
  }
  // The inner pages stay still. Mist drifts over both artwork and landscape, but the pulse belongs
  // to the painted sun, which only the landscape has.
  if (inner) return;
  AddMist(canvas, clock);
  if (!art) AddSunPulse(canvas, clock);
}

}  // namespace orv
