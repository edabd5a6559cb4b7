/*
 * Saves what the GPU draws and the textures it binds as numbered PNG files next to the PGRAPH log,
 * and does nothing while that log has no base path. WriteFramePicture finds a surface and converts
 * its raw pixels; DumpStageTextures walks the texture stages and samples through the rasteriser's
 * own fetch. Both build an opaque 32-bit picture in a temporary vector and share g_pictures, whose
 * counts give the next file number and enforce the limits. A count rises after a successful write,
 * so a failed file's number is used again.
 */
#include "core/gpu/debug_pictures.h"

#include <cstdio>
#include <vector>

#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/pgraph_log.h"
#include "core/gpu/rasteriser.h"
#include "core/kernel/guest_address.h"
#include "core/present/png.h"
#include "core/runtime/log.h"

namespace orv {
namespace {

constexpr size_t kPathCapacity = 300;

// The key of a texture already seen: the same memory bound with another format counts as a new
// texture.
struct DumpedTexture {
  uint32_t offset, format;
};

struct Pictures {
  uint32_t frame_pictures = 0;
  uint32_t texture_dumps = 0;
  uint32_t dumped_count = 0;
  bool write_failure_logged = false;
  DumpedTexture dumped[kDumpedTexturesKept];
};
Pictures g_pictures;

// Anything not listed counts as 32-bit, so the result is never 0 and can be used in pitch
// arithmetic.
uint32_t PictureBytesPerPixel(uint32_t color_format) {
  if ((color_format >= 1 && color_format <= 3) || color_format == 10) return 2;
  if (color_format == 9) return 1;
  return 4;
}

uint32_t PixelAsBgra(const uint8_t* at, uint32_t bytes) {
  if (bytes == 4) return Load32(at) | 0xFF000000u;
  // The multiplication copies the byte into all three channels: 0x80 becomes 0xFF808080.
  if (bytes == 1) return 0xFF000000u | (*at * 0x010101u);
  uint32_t pixel = Load16(at);
  // Scaling by 255/31 and 255/63 takes a full channel to exactly 255; the integer division rounds
  // down, so red 16 becomes 131.
  uint32_t r = ((pixel >> 11) & 0x1F) * 255 / 31, g = ((pixel >> 5) & 0x3F) * 255 / 63,
           b = (pixel & 0x1F) * 255 / 31;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

bool AlreadyDumped(uint32_t offset, uint32_t format) {
  for (uint32_t i = 0; i < g_pictures.dumped_count; ++i)
    if (g_pictures.dumped[i].offset == offset && g_pictures.dumped[i].format == format) return true;
  return false;
}

}  // namespace

void WriteFramePicture(const char* label) {
  const char* base = PgraphLogBase();
  // Once the limit is reached, later calls return before touching any GPU state.
  if (base[0] == '\0' || g_pictures.frame_pictures >= kFramePicturesLimit) return;
  const EngineState& st = GraphicsState();
  // The size sits in the upper half of each clip register. An empty clip ends the call even when a
  // presentable surface exists.
  uint32_t clip_w = st.surface_clip_horizontal >> 16, clip_h = st.surface_clip_vertical >> 16;
  if (clip_w == 0 || clip_h == 0) return;
  uint32_t address, width, height, pitch, bytes;
  PresentableSurface presentable;
  if (LastPresentableSurface(&presentable)) {
    address = presentable.address, width = presentable.width, height = presentable.height;
    // Read by its own format: a 16-bit presentable surface read as 32-bit pixels would show
    // garbage and run past its rows.
    pitch = presentable.pitch, bytes = PictureBytesPerPixel(presentable.format);
  } else {
    DmaObject color;
    ContextDmaObject(kMethodContextDmaColor, &color);
    address = color.base + st.surface_color_offset;
    width = clip_w, height = clip_h;
    bytes = PictureBytesPerPixel(st.surface_format & 0xF);
    pitch = st.surface_pitch & 0xFFFF;
    // A pitch of 0 is taken as tightly packed rows.
    if (pitch == 0) pitch = width * bytes;
  }
  // A row must fit in its pitch. Otherwise the last row would be read beyond the pitch * height
  // bytes that are translated below.
  if (pitch < width * bytes) return;
  // Multiplied in 64 bits, so a large pitch and height cannot wrap round to a small total that
  // passes the limit.
  uint64_t total = static_cast<uint64_t>(pitch) * height;
  if (total > kSurfaceBytesLimit) return;
  const uint8_t* pixels = TranslateGpuAddress(address, static_cast<uint32_t>(total));
  if (pixels == nullptr) return;
  std::vector<uint32_t> bgra(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      bgra[static_cast<size_t>(y) * width + x] =
          PixelAsBgra(pixels + static_cast<size_t>(y) * pitch + x * bytes, bytes);
  char path[kPathCapacity];
  // snprintf returns the length it needed, so a result of at least the buffer size means a cut-off
  // name, which must not be written to.
  if (std::snprintf(path, sizeof path, "%s-%03u.png", base, g_pictures.frame_pictures) >=
      static_cast<int>(sizeof path))
    return;
  if (WritePng(path, bgra.data(), static_cast<int>(width), static_cast<int>(height)) != 0) {
    // Logged for the first failure and then kept quiet until a reset, since each further frame
    // could fail in the same way.
    if (!g_pictures.write_failure_logged)
      LogLine("%sPGRAPH: could not write %s; frame pictures are skipped while they fail",
              kDetailPrefix, path);
    g_pictures.write_failure_logged = true;
    return;
  }
  ++g_pictures.frame_pictures;
  LogLine("%sPGRAPH: %s -> %s (%ux%u, %u B/pixel, physical 0x%08X)", kDetailPrefix, label, path,
          width, height, bytes, address);
  PgraphPrint("== PNG %s: %s (%ux%u)\n", label, path, width, height);
}

void DumpStageTextures() {
  const char* base = PgraphLogBase();
  if (base[0] == '\0') return;
  for (uint32_t stage = 0; stage < kTextureStages; ++stage) {
    // Checked per stage, because one call can write several files and reach the limit halfway.
    if (g_pictures.texture_dumps >= kTextureDumpsLimit) return;
    const TextureStage& ts = GraphicsState().texture[stage];
    if ((ts.control0 & kTextureEnableBit) == 0) continue;
    if (AlreadyDumped(ts.offset, ts.format)) continue;
    // Remembered before decoding, so a texture that cannot be decoded or written is not tried
    // again. When the list is full, textures are still dumped but no longer remembered.
    if (g_pictures.dumped_count < kDumpedTexturesKept)
      g_pictures.dumped[g_pictures.dumped_count++] = DumpedTexture{ts.offset, ts.format};
    uint32_t color_format = (ts.format >> 8) & 0xFF;
    RasterTexture texture;
    uint32_t address = 0;
    if (!StageTexture(stage, &texture, &address)) {
      PgraphPrint("== texture stage %u: color format 0x%02X not dumped (offset 0x%08X)\n", stage,
                  color_format, ts.offset);
      continue;
    }
    // A stage can be set up successfully and still have no texels to read.
    if (texture.texels == nullptr) continue;
    std::vector<uint32_t> bgra(static_cast<size_t>(texture.width) * texture.height);
    // Texel centres: the fetch takes normalised coordinates for swizzled textures.
    for (uint32_t y = 0; y < texture.height; ++y)
      for (uint32_t x = 0; x < texture.width; ++x) {
        // For a swizzled texture 4 texels wide, x = 0 gives 0.125; for a linear one it gives 0.5,
        // in texel units.
        float u = texture.swizzled ? (x + 0.5f) / texture.width : x + 0.5f;
        float v = texture.swizzled ? (y + 0.5f) / texture.height : y + 0.5f;
        // Alpha is forced to opaque so that texels with zero alpha stay visible in the PNG.
        bgra[static_cast<size_t>(y) * texture.width + x] = FetchTexel(texture, u, v) | 0xFF000000u;
      }
    char path[kPathCapacity];
    if (std::snprintf(path, sizeof path, "%s-tex%02u.png", base, g_pictures.texture_dumps) >=
        static_cast<int>(sizeof path))
      continue;
    if (WritePng(path, bgra.data(), static_cast<int>(texture.width),
                 static_cast<int>(texture.height)) != 0)
      continue;
    ++g_pictures.texture_dumps;
    LogLine("%sPGRAPH: texture stage %u (format 0x%02X %s, %ux%u, physical 0x%08X) -> %s",
            kDetailPrefix, stage, color_format, texture.swizzled ? "swizzle" : "linear",
            texture.width, texture.height, address, path);
    PgraphPrint("== PNG texture stage %u, format 0x%02X, %ux%u: %s\n", stage, color_format,
                texture.width, texture.height, path);
  }
}

uint32_t FramePicturesWritten() {
  return g_pictures.frame_pictures;
}

void ResetDebugPicturesForTesting() {
  g_pictures = Pictures();
}

}  // namespace orv
