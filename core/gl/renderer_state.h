// What the OpenGL renderer's pieces share: its configuration, GL objects, statistics, surface
// cache and current targets. Everything but the statistics and the ready flag is touched only on
// the render thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/gl/gl_api.h"
#include "core/gl/shadow.h"

namespace orv {

constexpr uint32_t kSurfaceRecords = 64;
constexpr uint32_t kMaxSurfaceSide = 4096;
constexpr uint32_t kSurfaceColor = 0, kSurfaceZeta = 1;
constexpr uint32_t kWatchedPages = 16384;  // 4 KiB pages of the 64 MiB of guest RAM
constexpr uint32_t kWatchedRamBytes = 0x4000000;
constexpr uint32_t kFirstErrorCapacity = 256;

struct RendererConfig {
  float scale;
  bool automatic, widescreen;
  void* window;
};

// Counters that the summary reads from another thread.
struct RendererStats {
  std::atomic<uint32_t> draws{0}, fixed_transform_draws{0}, not_drawn{0}, clears{0}, flips{0},
      flips_other_buffer{0}, surfaces_created{0}, surfaces_dropped_cpu{0}, texture_uses{0},
      read_write_copies{0}, texture_uploads{0}, hash_checks{0}, texture_hits{0}, programs{0},
      program_errors{0}, texture_errors{0}, state_errors{0}, ring_waits{0}, mipmap_builds{0};
  // Vertex streaming: vertices copied into GL buffers, and draws whose vertices were already there.
  std::atomic<uint32_t> vertices_uploaded{0}, vertex_cache_hits{0};
};

struct SurfaceRecord {
  bool used;
  uint32_t kind;
  uint32_t address, length;
  uint32_t width, height, format;
  GLuint texture;
  uint32_t lru;
  bool rendered;
  uint64_t content_hash;
  uint32_t hash_frame;
};

struct TargetState {
  bool key_valid;
  uint32_t key[8];
  uint32_t width, height;
  uint32_t color_address, zeta_address;  // 0: none
  SurfaceRecord* color;
  SurfaceRecord* zeta;
  bool color_bound, zeta_bound;
  uint32_t last_presentable;  // 0: none yet
};

struct GlObjects {
  GLuint main_fb, read_fb, draw_fb, vertex_array, vertex_buffer, index_buffer;
  GLuint ring;
  void* ring_memory;
  GLuint present_program;
  GLint present_tap;
  bool present_by_blit;
  float max_anisotropy;
  // Where the window's picture is drawn when the context has no window (Linux, surfaceless).
  GLuint window_fb, window_color;
  int window_width, window_height;
};

struct Renderer {
  RendererConfig config;
  GlObjects objects;
  MethodShadow shadow;
  SurfaceRecord surfaces[kSurfaceRecords];
  uint32_t surface_clock;
  TargetState target;
  bool state_valid;
  bool write_watch;
  uint32_t watch_frame;
  uint32_t page_stamps[kWatchedPages];
  uint32_t frame_index, draw_index;
  char first_error[kFirstErrorCapacity];
};

extern Renderer g_gl;
extern RendererStats g_gl_stats;

// The first error of the run: logged once, kept for the summary.
void ReportRendererError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Surface cache and targets (surfaces.cpp).
SurfaceRecord* FindSurface(uint32_t kind, uint32_t address);
SurfaceRecord* GetSurface(uint32_t kind, uint32_t address, uint32_t pitch, uint32_t width,
                          uint32_t height, uint32_t format, bool swizzled);
bool BindTargets(bool color_wanted, bool zeta_wanted);
void ClearSurface(uint32_t value);
void MarkRendered();
// Bytes a pixel of a colour or zeta surface format takes in guest memory.
uint32_t SurfaceBytesPerPixel(uint32_t kind, uint32_t format);
// The byte length a surface covers: height x pitch, or height x its row's bytes when the pitch is
// smaller than the row (never wrapping; capped at 4 GiB - 1).
uint32_t SurfaceLength(uint32_t pitch, uint32_t width, uint32_t height, uint32_t bytes_per_pixel);
// The sampled hash of the guest memory under a surface (0 when it cannot be read).
uint64_t SurfaceContentHash(uint32_t address, uint32_t length);
// Deletes a surface's texture, clears its record and has the next draw bind its targets again.
void DropSurface(SurfaceRecord* r);
// Whether the CPU may have written [address, address + length) since stamp (1) or not (0).
int WriteWatchTest(uint32_t address, uint32_t length, uint32_t stamp);
// Harvests the written pages into the stamps (once a flip).
void HarvestWriteWatch();

// The context and the renderer's objects on the calling thread (the render thread's start; also
// for benchmarks). A backend status.
int StartRendererHere(void* window);

// The present (present.cpp).
int FlipFrame(const char* screenshot_path);
// Writes a texture of the given size (stored top row first) as a PNG; 0 when written.
int WriteTexturePng(GLuint texture, int width, int height, const char* path);
bool BuildPresentProgram(char* message, size_t size);

}  // namespace orv
