// Guest surfaces as GL textures: the surface cache, binding the current colour and zeta surfaces
// as the render target, CLEAR_SURFACE, and the write watch that tells when the CPU wrote under a
// surface.
#include <cstring>

#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/image/address_space.h"
#include "core/gl/backend.h"
#include "core/gl/perf.h"
#include "core/gl/renderer_state.h"
#include "core/gl/scale.h"
#include "core/gl/texture_cache.h"

namespace orv {
namespace {

constexpr uint32_t kMethodContextDmaZeta = 0x0198;
constexpr uint32_t kMethodSurfaceZetaOffset = 0x0214;
constexpr uint32_t kMethodZetaClearValue = 0x1D8C;
constexpr uint32_t kSwizzledSurfaceType = 2;
constexpr uint32_t kColorFormatR5G6B5 = 3;
constexpr uint32_t kZetaFormatZ16 = 1;
constexpr uint32_t kPageShift = 12;

// A colour as a 16-bit surface format keeps it (R5G6B5, or X1R5G5B5 for formats 1 and 2), each
// channel expanded back to 8 bits as c x 255 / max; other formats keep all 8 bits.
uint32_t ColourAtSurfaceDepth(uint32_t argb, uint32_t format) {
  // With format 3, 0xFF808080 keeps red 16 of 31, green 32 of 63 and blue 16 of 31, which expand
  // to 131, 129 and 131: 0xFF838183.
  if (format < 1 || format > kColorFormatR5G6B5) return argb;
  const uint32_t green_bits = format == kColorFormatR5G6B5 ? 6 : 5;
  const uint32_t g_max = (1u << green_bits) - 1;
  const uint32_t r = ((argb >> 19) & 0x1F) * 255 / 31;
  const uint32_t g = ((argb >> (16 - green_bits)) & g_max) * 255 / g_max;
  const uint32_t b = ((argb >> 3) & 0x1F) * 255 / 31;
  return (argb & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

uint32_t Shadow(uint32_t method) {
  return ShadowWord(g_gl.shadow, method);
}

// The hash and the watch frame belong together: a page stamp above hash_frame means a write
// harvested after this hash was taken.
void TakeHash(SurfaceRecord* r) {
  r->content_hash = SurfaceContentHash(r->address, r->length);
  r->hash_frame = g_gl.watch_frame;
}

// Leaves the record itself in use, so GetSurface can give the same record a new texture.
void DeleteTexture(SurfaceRecord* r) {
  if (r->texture != 0) gl.glDeleteTextures(1, &r->texture);
  r->texture = 0;
}

// Frees the record and clears the target pointers to it, since the slot may soon hold another
// surface. The bound flags and the target key stay as they were, so callers must handle those.
void Evict(SurfaceRecord* r) {
  DeleteTexture(r);
  if (g_gl.target.color == r) g_gl.target.color = nullptr;
  if (g_gl.target.zeta == r) g_gl.target.zeta = nullptr;
  std::memset(r, 0, sizeof *r);
}

// Decides both whether a new texture is filled from guest memory and whether later CPU writes
// matter to it. The pitch must hold a full row of four-byte pixels: 2880 bytes for a width of 720.
bool GetsGuestContent(const SurfaceRecord& r, uint32_t pitch, bool swizzled) {
  return r.kind == kSurfaceColor && !swizzled && r.format != 1 && r.format != 2 && r.format != 3 &&
         r.format != 9 && pitch >= r.width * 4;
}

void UploadGuestContent(SurfaceRecord* r, uint32_t pitch) {
  // BindTargets passes a 16-bit pitch and a height of at most 4096, so this product fits 32 bits.
  // Memory that cannot be translated leaves the texture's contents undefined.
  const uint8_t* memory = TranslateGpuAddress(r->address, pitch * r->height);
  if (memory == nullptr) return;
  const float scale = g_gl.config.scale;
  // GL counts the row length in pixels: a pitch of 2944 bytes is 736 pixels, of which only the
  // surface's width is read. It is context state and is put back to 0 below, or later uploads
  // would read their rows with this stride.
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // When scaling changes neither side, the guest pixels go straight into the surface's texture.
  // Otherwise they go into a staging texture of guest size and are enlarged by a blit.
  if (ScaledPixels(static_cast<float>(r->width), scale) == static_cast<int>(r->width) &&
      ScaledPixels(static_cast<float>(r->height), scale) == static_cast<int>(r->height)) {
    gl.glBindTexture(GL_TEXTURE_2D, r->texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r->width, r->height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    memory);
  } else {
    GLuint staging = 0;
    gl.glGenTextures(1, &staging);
    gl.glBindTexture(GL_TEXTURE_2D, staging);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r->width, r->height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    memory);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.objects.read_fb);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, staging, 0);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.objects.draw_fb);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->texture,
                              0);
    // A blit is clipped by the scissor, which ClearSurface leaves enabled.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBlitFramebuffer(
        0, 0, r->width, r->height, 0, 0, ScaledPixels(static_cast<float>(r->width), scale),
        ScaledPixels(static_cast<float>(r->height), scale), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Deleting a texture detaches it only from the framebuffers bound at that moment. Without this
    // step the two helper framebuffers would keep hold of the surface's texture after its record
    // is evicted.
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl.glDeleteTextures(1, &staging);
    // The scissor test was switched off behind the tracked state, so that state has to be applied
    // again.
    g_gl.state_valid = false;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, g_gl.objects.main_fb);
  }
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// The texture at the internal resolution; false (reported, the record dropped) when the driver
// cannot allocate it.
bool CreateTexture(SurfaceRecord* r, uint32_t pitch, bool swizzled) {
  const float scale = g_gl.config.scale;
  const int width = ScaledPixels(static_cast<float>(r->width), scale);
  const int height = ScaledPixels(static_cast<float>(r->height), scale);
  // Errors left by earlier calls are drained first, so that the check after the allocation speaks
  // for this texture alone.
  DrainGlErrors();
  gl.glGenTextures(1, &r->texture);
  gl.glBindTexture(GL_TEXTURE_2D, r->texture);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Only level 0 exists; limiting the range to it keeps the texture complete for sampling.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Z16 surfaces get the 24-bit depth texture too, which is why ClearSurface scales its depth
  // value by the guest format.
  if (r->kind == kSurfaceZeta)
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                    GL_UNSIGNED_INT_24_8, nullptr);
  else
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    nullptr);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  const GLenum error = DrainGlErrors();
  if (error != 0) {
    ReportRendererError("surface 0x%08X of %ux%u: GL error 0x%04X creating its texture", r->address,
                        r->width, r->height, error);
    Evict(r);
    return false;
  }
  if (GetsGuestContent(*r, pitch, swizzled)) UploadGuestContent(r, pitch);
  TakeHash(r);
  g_gl_stats.surfaces_created.fetch_add(1, std::memory_order_relaxed);
  CountPerFrame(kCountNewSurfaces);
  return true;
}

// The CPU wrote under a surface that shows guest memory: its texture is stale.
bool WrittenByCpu(const SurfaceRecord& r, uint32_t pitch, bool swizzled) {
  // The tests run from cheap to costly: the kind of surface, then the page stamps, then a hash of
  // the memory. A page may be stamped for a write elsewhere in its 4 KiB or one made before the
  // hash, so only a different hash makes the texture stale.
  if (!GetsGuestContent(r, pitch, swizzled)) return false;
  if (WriteWatchTest(r.address, r.length, r.hash_frame) == 0) return false;
  return SurfaceContentHash(r.address, r.length) != r.content_hash;
}

bool ContextDmaBase(uint32_t method, uint32_t* base) {
  DmaObject object;
  // An object with both base and limit 0 counts as no object; a base of 0 with a nonzero limit is
  // accepted.
  if (!ContextDmaObject(method, &object) || (object.base == 0 && object.limit == 0)) return false;
  *base = object.base;
  return true;
}

}  // namespace

// The renderer never writes guest memory, so a change means the CPU wrote there.
uint64_t SurfaceContentHash(uint32_t address, uint32_t length) {
  const uint8_t* memory = TranslateGpuAddress(address, length);
  // Unreadable memory gives 0 each time, so it compares as unchanged.
  return memory != nullptr ? SampledSurfaceHash(memory, length) : 0;
}

void DropSurface(SurfaceRecord* r) {
  Evict(r);
  // Without this, BindTargets would find its key unchanged and return early, leaving the deleted
  // texture as the target.
  g_gl.target.key_valid = false;
}

uint32_t SurfaceBytesPerPixel(uint32_t kind, uint32_t format) {
  if (kind == kSurfaceZeta) return format == kZetaFormatZ16 ? 2 : 4;
  if ((format >= 1 && format <= 3) || format == 10) return 2;
  return format == 9 ? 1 : 4;
}

uint32_t SurfaceLength(uint32_t pitch, uint32_t width, uint32_t height, uint32_t bytes_per_pixel) {
  // Both sides in bytes, 64-bit: a pitch below the row's own bytes is no real pitch.
  const uint64_t row = static_cast<uint64_t>(width) * bytes_per_pixel;
  // A width of 720 at 4 bytes needs 2880 bytes a row, so with a pitch of 0 and a height of 480 the
  // length is 1382400 rather than 0.
  const uint64_t length = static_cast<uint64_t>(height) * (pitch < row ? row : pitch);
  return length > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
}

SurfaceRecord* FindSurface(uint32_t kind, uint32_t address) {
  for (SurfaceRecord& r : g_gl.surfaces) {
    if (r.used && r.kind == kind && r.address == address) {
      // A lookup counts as a use and delays eviction. It does not test for CPU writes; GetSurface
      // does.
      r.lru = ++g_gl.surface_clock;
      return &r;
    }
  }
  return nullptr;
}

// Returns the record for this kind and address with a texture of the requested shape, reusing,
// rebuilding or creating it. Sizes out of range are refused before anything is evicted. The
// pointer refers to a slot of a fixed table, so a later GetSurface may empty or refill it.
SurfaceRecord* GetSurface(uint32_t kind, uint32_t address, uint32_t pitch, uint32_t width,
                          uint32_t height, uint32_t format, bool swizzled) {
  if (width == 0 || height == 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
    return nullptr;
  const uint32_t length = SurfaceLength(pitch, width, height, SurfaceBytesPerPixel(kind, format));
  const uint64_t end = static_cast<uint64_t>(address) + length;
  SurfaceRecord* match = nullptr;
  for (SurfaceRecord& r : g_gl.surfaces) {
    if (!r.used) continue;
    if (r.kind == kind && r.address == address) {
      match = &r;
      continue;
    }
    const uint64_t r_end = static_cast<uint64_t>(r.address) + r.length;
    // Ranges are half open: a surface ending at 0x101000 does not touch one starting there. The
    // same address with the other kind does overlap, so colour and zeta never share memory in the
    // cache.
    if (r.address < end && address < r_end) Evict(&r);
  }
  SurfaceRecord* r = match;
  if (r != nullptr) {
    r->lru = ++g_gl.surface_clock;
    // Set before WrittenByCpu, which tests and hashes the range of the current pitch.
    r->length = length;
    const bool same_shape = r->width == width && r->height == height && r->format == format;
    if (same_shape && !WrittenByCpu(*r, pitch, swizzled)) return r;
    if (same_shape) g_gl_stats.surfaces_dropped_cpu.fetch_add(1, std::memory_order_relaxed);
    // A changed shape or a CPU write replaces the texture, but the record keeps its slot, address
    // and place in the use order.
    DeleteTexture(r);
  } else {
    for (SurfaceRecord& free_record : g_gl.surfaces) {
      if (!free_record.used) {
        r = &free_record;
        break;
      }
    }
    if (r == nullptr) {
      // With all the records in use, the one with the lowest clock value goes. The newest has the
      // highest, so fetching zeta does not push out the colour surface fetched just before it for
      // lack of room.
      r = &g_gl.surfaces[0];
      for (SurfaceRecord& candidate : g_gl.surfaces)
        if (candidate.lru < r->lru) r = &candidate;
      Evict(r);
    }
    r->used = true;
    r->kind = kind;
    r->address = address;
    r->length = length;
    r->lru = ++g_gl.surface_clock;
  }
  r->width = width;
  r->height = height;
  r->format = format;
  r->rendered = false;
  return CreateTexture(r, pitch, swizzled) ? r : nullptr;
}

bool BindTargets(bool color_wanted, bool zeta_wanted) {
  TargetState& t = g_gl.target;
  const uint32_t clip_h = Shadow(kMethodSurfaceClipHorizontal);
  const uint32_t clip_v = Shadow(kMethodSurfaceClipVertical);
  const uint32_t format = Shadow(kMethodSurfaceFormat);
  const uint32_t pitch = Shadow(kMethodSurfacePitch);
  // The surface is taken to reach from its origin to the end of the clip: x 16 with a width of 640
  // makes it 656 wide.
  const uint32_t width = (clip_h & 0xFFFF) + (clip_h >> 16);
  const uint32_t height = (clip_v & 0xFFFF) + (clip_v >> 16);
  if ((clip_h >> 16) == 0 || (clip_v >> 16) == 0 || width > kMaxSurfaceSide ||
      height > kMaxSurfaceSide)
    return false;
  // The key holds the register words that choose the targets. The low two bits of the zeta DMA
  // word are replaced by the wanted flags, so a depth-only request differs from one for both.
  const uint32_t key[8] = {
      clip_h,
      clip_v,
      format,
      pitch,
      Shadow(kMethodSurfaceColorOffset),
      Shadow(kMethodSurfaceZetaOffset),
      Shadow(kMethodContextDmaColor),
      (Shadow(kMethodContextDmaZeta) & ~3u) | (color_wanted ? 1u : 0u) | (zeta_wanted ? 2u : 0u)};
  // The same key costs no GL call, but it also skips GetSurface and with it the test for CPU
  // writes.
  if (t.key_valid && std::memcmp(key, t.key, sizeof key) == 0) return t.color_bound || t.zeta_bound;
  std::memcpy(t.key, key, sizeof key);
  // Stored before the surfaces are fetched, so a failed binding is remembered and not tried again
  // while the key stays the same.
  t.key_valid = true;
  g_gl.state_valid = false;

  // Format 0 means no surface. The word 0x0128 gives colour format 8, zeta format 2 and type 1,
  // which is not swizzled.
  const uint32_t color_format = color_wanted ? (format & 0xF) : 0;
  const uint32_t zeta_format = zeta_wanted ? ((format >> 4) & 0xF) : 0;
  const bool swizzled = ((format >> 8) & 0xF) == kSwizzledSurfaceType;
  const uint32_t color_pitch = pitch & 0xFFFF, zeta_pitch = pitch >> 16;
  SurfaceRecord* color = nullptr;
  SurfaceRecord* zeta = nullptr;
  uint32_t color_address = 0, zeta_address = 0, base = 0;
  if (color_format != 0 && ContextDmaBase(kMethodContextDmaColor, &base)) {
    color_address = base + Shadow(kMethodSurfaceColorOffset);
    color = GetSurface(kSurfaceColor, color_address, color_pitch, width, height, color_format,
                       swizzled);
    // GetSurface has just tested or created the surface, so the next test needs to look only at
    // pages harvested from now on.
    if (color != nullptr) color->hash_frame = g_gl.watch_frame;
  }
  if (zeta_format != 0 && ContextDmaBase(kMethodContextDmaZeta, &base)) {
    zeta_address = base + Shadow(kMethodSurfaceZetaOffset);
    // This call may evict the colour surface and even reuse its slot for zeta. The colour pointer
    // is then still non-null, so the check below compares the record's use, kind and address.
    zeta = GetSurface(kSurfaceZeta, zeta_address, zeta_pitch, width, height, zeta_format, swizzled);
    // Overlapping surfaces evict each other; colour wins.
    if (color != nullptr &&
        !(color->used && color->kind == kSurfaceColor && color->address == color_address)) {
      // Fetching colour again evicts the zeta surface that overlaps it, so zeta is checked in the
      // same way afterwards.
      color = GetSurface(kSurfaceColor, color_address, color_pitch, width, height, color_format,
                         swizzled);
      if (zeta != nullptr &&
          !(zeta->used && zeta->kind == kSurfaceZeta && zeta->address == zeta_address))
        zeta = nullptr;
    }
  }
  if (color == nullptr && zeta == nullptr) {
    // With the flags off, a repeat of this key also returns false.
    t.color_bound = t.zeta_bound = false;
    return false;
  }
  gl.glBindFramebuffer(GL_FRAMEBUFFER, g_gl.objects.main_fb);
  // Attaching texture 0 detaches whatever an earlier target left there.
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                            color != nullptr ? color->texture : 0, 0);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                            zeta != nullptr ? zeta->texture : 0, 0);
  // A depth-only target must name no colour buffer, since older GL versions treat a draw buffer
  // without an attachment as an incomplete framebuffer.
  gl.glDrawBuffer(color != nullptr ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  t.width = width;
  t.height = height;
  t.color_address = color != nullptr ? color_address : 0;
  t.zeta_address = zeta != nullptr ? zeta_address : 0;
  t.color = color;
  t.zeta = zeta;
  t.color_bound = color != nullptr;
  t.zeta_bound = zeta != nullptr;
  const float scale = g_gl.config.scale;
  gl.glViewport(0, 0, ScaledPixels(static_cast<float>(width), scale),
                ScaledPixels(static_cast<float>(height), scale));
  // Compares the clip's own width, without its x offset: only colour targets exactly 720 wide are
  // remembered.
  if (color != nullptr && (clip_h >> 16) == kGuestScreenWidth) t.last_presentable = color_address;
  return true;
}

void MarkRendered() {
  // The pointer is tested as well as the flag because Evict clears only the pointer.
  if (g_gl.target.color_bound && g_gl.target.color != nullptr) g_gl.target.color->rendered = true;
}

void ClearSurface(uint32_t value) {
  // Bits 4 to 7 select red, green, blue and alpha, bit 0 depth and bit 1 stencil: 0xF3 clears
  // everything, 0x01 depth alone.
  const bool color_wanted = (value & 0xF0) != 0;
  const bool zeta_wanted = (value & 3) != 0;
  if (!BindTargets(color_wanted, zeta_wanted)) return;
  g_gl_stats.clears.fetch_add(1, std::memory_order_relaxed);
  // The scissor, write masks and clear values set below bypass the tracked state.
  g_gl.state_valid = false;
  const TargetState& t = g_gl.target;
  const uint32_t rect_h = Shadow(kMethodClearRectHorizontal);
  const uint32_t rect_v = Shadow(kMethodClearRectVertical);
  const uint32_t x0 = rect_h & 0xFFFF, y0 = rect_v & 0xFFFF;
  uint32_t x1 = rect_h >> 16, y1 = rect_v >> 16;
  // Ends are inclusive, so two zero ends would mean one row or column at most; they are taken as
  // the whole surface instead.
  if (x1 == 0 && y1 == 0) {
    x1 = t.width - 1;
    y1 = t.height - 1;
  }
  if (x1 < x0 || y1 < y0) return;
  const float scale = g_gl.config.scale;
  const int x = ScaledPixels(static_cast<float>(x0), scale);
  const int y = ScaledPixels(static_cast<float>(y0), scale);
  gl.glEnable(GL_SCISSOR_TEST);
  // The size is the difference of two scaled edges, so neighbouring rectangles meet exactly. At
  // scale 1.5, guest pixel 0 covers GL pixels 0 and 1, and guest pixel 1 covers GL pixel 2.
  gl.glScissor(x, y, ScaledPixels(static_cast<float>(x1 + 1), scale) - x,
               ScaledPixels(static_cast<float>(y1 + 1), scale) - y);
  GLbitfield mask = 0;
  const bool clear_color = color_wanted && t.color_bound;
  if (clear_color) {
    // glClear obeys the write masks, so each kind of clear sets its own mask first.
    gl.glColorMask((value & 0x10) != 0, (value & 0x20) != 0, (value & 0x40) != 0,
                   (value & 0x80) != 0);
    uint32_t c = Shadow(kMethodColorClearValue);
    // A 16-bit surface holds the colour at its own depth: clear to what it can keep, expanded
    // as its pictures are.
    if (t.color != nullptr) c = ColourAtSurfaceDepth(c, t.color->format);
    gl.glClearColor(static_cast<float>((c >> 16) & 0xFF) / 255.0f,
                    static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                    static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  const uint32_t z = Shadow(kMethodZetaClearValue);
  if ((value & 1) != 0 && t.zeta_bound) {
    gl.glDepthMask(GL_TRUE);
    const bool z16 = t.zeta != nullptr && t.zeta->format == kZetaFormatZ16;
    // Z16 takes its depth from the low 16 bits. The other formats use the upper 24 bits and leave
    // the low byte for stencil: 0xFFFFFF00 clears depth to 1.0 and stencil to 0.
    gl.glClearDepth(z16 ? static_cast<double>(z & 0xFFFF) / 65535.0
                        : static_cast<double>(z >> 8) / 16777215.0);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if ((value & 2) != 0 && t.zeta_bound) {
    gl.glStencilMask(0xFF);
    gl.glClearStencil(static_cast<GLint>(z & 0xFF));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (mask != 0) gl.glClear(mask);
  if (clear_color) MarkRendered();
}

int WriteWatchTest(uint32_t address, uint32_t length, uint32_t stamp) {
  // Answers 1 whenever the stamps cannot tell, which sends the caller on to a fuller check instead
  // of trusting an old texture.
  if (!g_gl.write_watch || length == 0) return 1;
  const uint64_t end = static_cast<uint64_t>(address) + length;  // never wraps
  if (end > kWatchedRamBytes) return 1;
  // The last page is that of the final byte: 8 bytes at 0x1FFC touch pages 1 and 2, while a range
  // ending at 0x2000 stops at page 1.
  for (uint32_t page = address >> kPageShift;
       page <= static_cast<uint32_t>((end - 1) >> kPageShift); ++page)
    if (g_gl.page_stamps[page] > stamp) return 1;
  return 0;
}

void HarvestWriteWatch() {
  if (!g_gl.write_watch) return;
  // Static because 64 KiB is a lot for a stack; this relies on a single thread calling it.
  static uint32_t offsets[kWatchedPages];
  long count = ArenaWrittenPages(offsets, kWatchedPages);
  if (count < 0) {
    // A failed harvest ends the watch. WriteWatchTest then answers 1 each time, and content hashes
    // alone decide.
    g_gl.write_watch = false;
    return;
  }
  if (count > static_cast<long>(kWatchedPages)) count = kWatchedPages;
  // Advanced before stamping, so the pages found now are newer than any hash taken up to this
  // point: a surface hashed at frame 7 sees stamp 8.
  const uint32_t frame = ++g_gl.watch_frame;
  for (long i = 0; i < count; ++i)
    if (offsets[i] < kWatchedRamBytes) g_gl.page_stamps[offsets[i] >> kPageShift] = frame;
}

}  // namespace orv
