// The ink landscape behind the Play page and the dark glow behind the inner pages: value noise on
// a seeded random table, four ridged mountain layers, sky, sun and mist, rendered once per canvas
// size into background caches on several threads and composed into the canvas on every paint
// with drifting mist and a breathing sun.
#pragma once

#include <cstdint>
#include <vector>

#include "launcher/art/game_art.h"
#include "launcher/draw/canvas.h"

namespace orv {

constexpr int kRandomTableSize = 1024;
constexpr uint32_t kLandscapeSeed = 7;
constexpr int kMaxRenderThreads = 8;

// The random table and the noise built on it.
struct NoiseTable {
  float value[kRandomTableSize];
};
// Mulberry32 from seed: 1024 values in [0, 1).
void FillRandomTable(uint32_t seed, NoiseTable* table);
float ValueNoise(const NoiseTable& t, float x, float y);
float Fbm(const NoiseTable& t, float x, float y, int octaves);
float RidgedNoise(const NoiseTable& t, float x, uint32_t seed);

// The landscape at canvas size width x height (cache 1), and the inner-page glow (cache 0).
void RenderLandscape(int width, int height, std::vector<uint32_t>* out);
void RenderGlow(int width, int height, uint32_t* out);

// Runs fn(context, first_row, end_row) over rows split into ranges, on up to eight threads
// (one when there are fewer than eight rows per thread); range 0 runs on the calling thread.
using RowRangeFn = void (*)(void* context, int first_row, int end_row);
void RenderParallel(int rows, RowRangeFn fn, void* context);
// The number of threads RenderParallel uses for rows on a machine with processors processors.
int RenderThreadCount(int rows, int processors);

enum BackgroundCache : int {
  kCacheInner = 0,
  kCacheLandscape,
  kCacheEmblem,
  kCacheKeyArt0,
  kCacheKeyArt1,
  kBackgroundCaches
};

struct BackgroundCaches {
  int width = 0, height = 0;  // the canvas size they were built for
  std::vector<uint32_t> cache[kBackgroundCaches];
};
void ResetBackgrounds(BackgroundCaches* caches);
// The background of an inner page, or of the Play page showing slideshow slot slide (-1 for the
// procedural landscape); built on first use. Null when it cannot be allocated.
const std::vector<uint32_t>* Background(BackgroundCaches* caches, int width, int height, bool inner,
                                        int slide);

// Copies the page's background into the canvas, crossfading the slideshow, and on the Play page
// adds the drifting mist and, without game art, the sun's pulse; clock in seconds.
void ComposeBackground(BackgroundCaches* caches, Canvas* canvas, bool inner, const Slideshow& show,
                       float clock);

}  // namespace orv
