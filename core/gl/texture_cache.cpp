// The texture of each sampling stage: a rendered surface, a copy of the current colour target, or
// guest memory converted and kept in a hashed cache that follows the game's writes.
#include "core/gl/texture_cache.h"

#include <cstdlib>
#include <cstring>

#include "core/gl/backend.h"
#include "core/gl/block_hash.h"
#include "core/gl/perf.h"
#include "core/gl/renderer_state.h"
#include "core/gl/scale.h"
#include "core/gl/textures.h"
#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/runtime/log.h"
#include "texture/texture_format.h"

namespace orv {
namespace {

// Register offsets of the two DMA objects that texture and palette addresses are relative to;
// DmaMethod picks one from the low bits of the word at hand.
constexpr uint32_t kMethodTextureDmaA = 0x0184, kMethodTextureDmaB = 0x0188;
constexpr uint32_t kDmaSelectB = 2;  // bits 0-1 of the format and palette words
constexpr uint32_t kFormatCodeP8 = 0x0B;
constexpr uint32_t kFirstDepthFormat = 0x2A, kLastDepthFormat = 0x31;
constexpr uint32_t kFirstLinearDepthFormat = 0x2E;
// Drops the low six bits, which hold the DMA selector among others, and leaves an offset in steps
// of 64 bytes.
constexpr uint32_t kPaletteAddressMask = ~0x3Fu;
constexpr uint32_t kPaletteWatchBytes = 1024;  // the longest palette
constexpr uint64_t kPaletteHashSeed = 1;
constexpr GLenum kTextureMaxAnisotropy = 0x84FE;
constexpr uint32_t kFallbackTexel = 0xFFFFFFFFu;

// Sampled surface hash.
constexpr size_t kSampleBytes = 16, kSamples = 256;
constexpr size_t kSampledBytes = kSampleBytes * kSamples;
constexpr uint64_t kSurfaceHashSeed = 0x53505253;

// The cache itself.
TextureEntry g_entries[kTextureCacheEntries];
// Being 1-based makes zero-filled memory a table of empty chains, which ResetTextureCache relies
// on when it clears both arrays with memset.
uint16_t g_buckets[kTextureBuckets];  // 1-based entry index; 0: empty
// Raised before each use as an lru stamp, so the entry with the smallest lru is the one looked up
// longest ago.
uint32_t g_clock;

// Converted pixels, kept for the run.
uint8_t* g_conversion;
// Grows only, and is passed to ConvertTexture as the room available in g_conversion, so the two
// must change together.
size_t g_conversion_capacity;

// The copy a draw samples when it reads its own colour target.
GLuint g_scratch;
// Size of the storage g_scratch has now; zero after a reset, which forces the next copy to
// allocate it.
int g_scratch_width, g_scratch_height;

// Made on first use by FallbackTexture and left alone by ResetTextureCache.
GLuint g_fallback_2d, g_fallback_cube;
bool g_failure_logged;

// Textures handed out to the stages of the draw being bound: a surface one of them samples is not
// deleted under it.
struct StagePass {
  uint32_t frame, draw;
  int last_stage;
  GLuint given[kTextureStages];
};
// With last_stage at -1 even stage 0 counts as a higher stage, and the zeroed list is already
// right for frame 0, draw 0.
StagePass g_pass = {0, 0, -1, {}};

// Needs bits from 1 to 31: with 0 or 32 one of the shifts would be by the full width, which C++
// leaves undefined.
uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Mixes one word into a running hash so that the order of words matters. Modulo 2^32 the last line
// equals h * 5 + 0xE6546B64, since 0xFADDAF14 * 5 wraps to that value.
void MixWord(uint32_t* h, uint32_t word) {
  const uint32_t k = RotateLeft(word * 0xCC9E2D51u, 15);
  *h = RotateLeft(*h ^ k, 13);
  *h = (*h + 0xFADDAF14u) * 5u;
}

uint32_t Shadow(const MethodShadow& s, uint32_t method, uint32_t stage) {
  return ShadowWord(s, method + stage * kTextureStageStride);
}

// An object whose base and limit are both zero counts as not set. On false *base is untouched, and
// callers go on as if there were no texture or palette.
bool DmaBase(uint32_t method, uint32_t* base) {
  DmaObject object;
  if (!ContextDmaObject(method, &object) || (object.base == 0 && object.limit == 0)) return false;
  *base = object.base;
  return true;
}

// Selector 2 means object B; the values 0, 1 and 3 all fall to A.
uint32_t DmaMethod(uint32_t word) {
  return (word & 3) == kDmaSelectB ? kMethodTextureDmaB : kMethodTextureDmaA;
}

bool IsDepthFormat(uint32_t code) {
  return code >= kFirstDepthFormat && code <= kLastDepthFormat;
}

// Relaxed order is enough because the counters publish no other data.
void CountUp(std::atomic<uint32_t>& counter) {
  counter.fetch_add(1, std::memory_order_relaxed);
}

// Stage lookups arrive in stage order for each draw; a lower or repeated stage, or another draw,
// starts a new pass.
void BeginStage(uint32_t stage) {
  // After stages 0, 1 and 3, a lookup for stage 0 starts a pass because 0 <= 3. The frame and draw
  // tests catch the other case: a draw that used stage 0 alone, followed by one that uses stage 1
  // alone.
  if (static_cast<int>(stage) <= g_pass.last_stage || g_pass.frame != g_gl.frame_index ||
      g_pass.draw != g_gl.draw_index) {
    g_pass.frame = g_gl.frame_index;
    g_pass.draw = g_gl.draw_index;
    std::memset(g_pass.given, 0, sizeof g_pass.given);
  }
  g_pass.last_stage = static_cast<int>(stage);
}

// Looks at lower stages only, as those are the ones already answered in this pass. The texture
// must not be 0, because a stage that got nothing holds 0 and would match.
bool GivenThisPass(GLuint texture, uint32_t stage) {
  for (uint32_t s = 0; s < stage && s < kTextureStages; ++s)
    if (g_pass.given[s] == texture) return true;
  return false;
}

// Every successful answer goes through here, so that later stages can see the texture is taken. A
// texture of 0 turns into false, which leaves the stage unbound.
bool Give(uint32_t stage, GLuint texture, StageTexture* out) {
  out->texture = texture;
  if (stage < kTextureStages) g_pass.given[stage] = texture;
  return texture != 0;
}

// --- Surfaces as textures ---

bool IsCurrentColorTarget(const SurfaceRecord* r) {
  return g_gl.target.color_bound && g_gl.target.color == r;
}

// Deleting a surface's texture while it is the depth target, or while a lower stage of this draw
// samples it, would pull it from under the draw: such a surface is dropped at a later lookup.
bool SurfaceInUse(const SurfaceRecord* r, uint32_t stage) {
  if (g_gl.target.zeta_bound && g_gl.target.zeta == r) return true;
  return GivenThisPass(r->texture, stage);
}

// False when the CPU overwrote the surface's memory (the record is then dropped, or kept until it
// is free when still in use).
bool SurfaceStillValid(SurfaceRecord* r, uint32_t stage) {
  // The tests run from cheapest to dearest. The current colour target is accepted before the write
  // watch is even asked, then a clean watch settles it, and the memory is hashed only when the
  // watch reports a possible write.
  if (IsCurrentColorTarget(r)) return true;
  if (WriteWatchTest(r->address, r->length, r->hash_frame) == 0) return true;
  if (SurfaceContentHash(r->address, r->length) == r->content_hash) {
    // The watch reported a write but the content is the same; moving the frame forward keeps that
    // write from causing another hash at the next lookup.
    r->hash_frame = g_gl.watch_frame;
    return true;
  }
  // Neither hash_frame nor content_hash is updated here, so the next lookup repeats the test and
  // can drop the surface once it is free.
  if (SurfaceInUse(r, stage)) return true;
  // The record must not be used after this; false sends the lookup on to guest memory.
  DropSurface(r);
  CountUp(g_gl_stats.surfaces_dropped_cpu);
  return false;
}

// Keeps a side between 1 and the largest texture side of the context. The limit is queried once,
// on the first call, and kMaxSurfaceSide stands in if the query yields nothing usable.
int ClampToContext(int pixels) {
  static GLint max_size = 0;
  if (max_size == 0) {
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (max_size <= 0) max_size = static_cast<GLint>(kMaxSurfaceSide);
  }
  if (pixels < 1) return 1;
  return pixels > max_size ? max_size : pixels;
}

// The current colour target copied out of the main framebuffer, for a draw that samples it.
GLuint CopyOfCurrentTarget(const SurfaceRecord& r) {
  const float scale = g_gl.config.scale;
  const int width = ClampToContext(ScaledPixels(static_cast<float>(r.width), scale));
  const int height = ClampToContext(ScaledPixels(static_cast<float>(r.height), scale));
  if (g_scratch == 0) gl.glGenTextures(1, &g_scratch);
  gl.glBindTexture(GL_TEXTURE_2D, g_scratch);
  // Storage is allocated again only when the size changes; otherwise the copy below overwrites the
  // old pixels in place.
  if (width != g_scratch_width || height != g_scratch_height) {
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // There is a single level, so the range must end at 0: with GL's default maximum a mipmapped
    // filter would find the texture incomplete.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    g_scratch_width = width;
    g_scratch_height = height;
  }
  // The copy reads from whatever is bound for reading, so the main framebuffer has to be bound
  // first. It stays bound there afterwards.
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.objects.main_fb);
  gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
  CountUp(g_gl_stats.read_write_copies);
  return g_scratch;
}

// Step of the lookup for a rendered surface at the texture's address: true when the stage takes
// it (or its copy).
bool SurfaceAsTexture(uint32_t stage, uint32_t code, uint32_t address, bool linear,
                      StageTexture* out) {
  // Colour and depth surfaces are looked up separately, so the format code decides which kind may
  // match: 0x2A to 0x31 finds depth surfaces, any other code colour ones.
  SurfaceRecord* r = FindSurface(IsDepthFormat(code) ? kSurfaceZeta : kSurfaceColor, address);
  if (r == nullptr || r->texture == 0 || !SurfaceStillValid(r, stage)) return false;
  CountUp(g_gl_stats.texture_uses);
  // Linear textures are addressed in texels. The divisor is the unscaled guest size, whatever the
  // render scale: on a surface 640 wide, texel 320 becomes 320 / 640 = 0.5.
  if (linear) {
    out->scale[0] = 1.0f / static_cast<float>(r->width);
    out->scale[1] = 1.0f / static_cast<float>(r->height);
  }
  // Only a directly sampled surface is reported in out->surface, which lets SetSampling rebuild
  // its mipmaps. The copy leaves it null and so is sampled with its one level.
  if (!IsCurrentColorTarget(r)) {
    out->surface = r;
    return Give(stage, r->texture, out);
  }
  return Give(stage, CopyOfCurrentTarget(*r), out);
}

// --- Conversion and upload ---

uint8_t* ConversionBuffer(uint64_t size) {
  // Half of SIZE_MAX is the limit because the growth below adds another half: 1.5 times a larger
  // value could overflow size_t.
  if (size > static_cast<uint64_t>(SIZE_MAX / 2)) return nullptr;
  const size_t wanted = static_cast<size_t>(size);
  if (wanted <= g_conversion_capacity) return g_conversion;
  // Half as much again is reserved to avoid frequent growth: a request for 1,000,000 bytes
  // allocates 1,500,000, and a later one for 1,400,000 is served without a call to realloc.
  size_t grown = wanted + wanted / 2;
  void* p = std::realloc(g_conversion, grown);
  // Retries with the exact size. If that fails too, realloc has left the old block intact, so
  // g_conversion and its capacity still belong together.
  if (p == nullptr) {
    grown = wanted;
    p = std::realloc(g_conversion, grown);
  }
  if (p == nullptr) return nullptr;
  g_conversion = static_cast<uint8_t*>(p);
  g_conversion_capacity = grown;
  return g_conversion;
}

// The six face targets are consecutive GL values, so the face index can be added to the first.
GLenum FaceTarget(const TextureDescription& d, uint32_t face) {
  return d.faces == kCubeFaces ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
}

// Every face and level of the converted pixels into texture; false on a GL error.
bool Upload(GLuint texture, GLenum target, const TextureDescription& d, const uint8_t* pixels) {
  // Errors left by earlier calls are cleared first; otherwise the check at the end would blame
  // this upload for them.
  DrainGlErrors();
  gl.glBindTexture(target, texture);
  // The converted rows are read as tightly packed. Under GL's default alignment of 4, a row of
  // three 2-byte pixels would be taken as 8 bytes instead of 6 and the image would shear.
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (uint32_t face = 0; face < d.faces; ++face) {
    // Level offsets count from the start of their face, and faces lie dest_face_size bytes apart.
    const uint8_t* face_pixels = pixels + face * d.dest_face_size;
    for (uint32_t i = 0; i < d.levels; ++i) {
      const TextureLevel& level = d.level[i];
      const uint8_t* data = face_pixels + level.dest_offset;
      const GLint index = static_cast<GLint>(i);
      const GLsizei width = static_cast<GLsizei>(level.width);
      const GLsizei height = static_cast<GLsizei>(level.height);
      if (d.upload_compressed)
        gl.glCompressedTexImage2D(FaceTarget(d, face), index, d.gl_internal_format, width, height,
                                  0, static_cast<GLsizei>(level.dest_size), data);
      else
        gl.glTexImage2D(FaceTarget(d, face), index, static_cast<GLint>(d.gl_internal_format), width,
                        height, 0, d.gl_format, d.gl_type, data);
    }
  }
  gl.glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  // A chain may stop before 1x1; naming its last level keeps the texture complete for mipmapped
  // filters. With one level the maximum is 0.
  gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(d.levels) - 1);
  const float anisotropy = g_gl.objects.max_anisotropy;
  if (d.levels >= 2 && anisotropy > 1.0f)
    gl.glTexParameterf(target, kTextureMaxAnisotropy, anisotropy);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return DrainGlErrors() == 0;
}

GLuint MakeFallback(GLenum target) {
  GLuint texture = 0;
  gl.glGenTextures(1, &texture);
  gl.glBindTexture(target, texture);
  const uint32_t texel = kFallbackTexel;
  const uint32_t faces = target == GL_TEXTURE_CUBE_MAP ? kCubeFaces : 1;
  // A cube map is complete only when all six faces have an image, so each gets the same texel.
  for (uint32_t face = 0; face < faces; ++face)
    gl.glTexImage2D(faces == 1 ? target : GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1,
                    0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  gl.glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
  return texture;
}

// The first texture that cannot be converted or uploaded is logged; the others are counted.
void TextureFailed(uint32_t address, uint32_t format, const char* why) {
  CountUp(g_gl_stats.texture_errors);
  if (g_failure_logged) return;
  g_failure_logged = true;
  LogLine("pgraph gl: texture at 0x%08X (format 0x%08X) %s; its stages sample opaque white",
          address, format, why);
}

// What LookUpTexture worked out from the stage's registers, handed unchanged through lookup,
// validation and upload.
struct GuestTexture {
  uint32_t stage, address, format;
  TextureDescription description;
  GLenum target;
};

// The palette's hash, and its bytes when they can be read.
uint64_t PaletteHash(const MethodShadow& s, const GuestTexture& t, const uint8_t** palette,
                     size_t* palette_size) {
  *palette = nullptr;
  *palette_size = 0;
  const uint32_t word = Shadow(s, kMethodTexturePalette, t.stage);
  uint32_t base = 0;
  // Without a DMA object or readable memory the result is 0 and *palette stays null, which is what
  // ConvertTexture then receives.
  if (!DmaBase(DmaMethod(word), &base)) return 0;
  const uint32_t length = TexturePaletteEntries(word) * kPaletteEntryBytes;
  const uint8_t* bytes = TranslateGpuAddress(base + (word & kPaletteAddressMask), length);
  if (bytes == nullptr) return 0;
  *palette = bytes;
  *palette_size = length;
  // Revalidate uses this as the seed of the texel hash, so a palette change alters the entry's
  // hash even when the texels stay the same.
  return BlockHash(bytes, length, kPaletteHashSeed);
}

// Whether the CPU may have written the texture's memory (or its palette's) since frame.
bool MayHaveBeenWritten(const MethodShadow& s, const GuestTexture& t, uint32_t frame) {
  const uint32_t length = static_cast<uint32_t>(t.description.source_total);
  if (WriteWatchTest(t.address, length, frame) != 0) return true;
  if (t.description.format != kFormatCodeP8) return false;
  const uint32_t word = Shadow(s, kMethodTexturePalette, t.stage);
  uint32_t base = 0;
  if (!DmaBase(DmaMethod(word), &base)) return false;
  // Watches 1024 bytes whatever the palette's real length. A write beyond a shorter palette costs
  // one more hash, not a conversion, because the hash covers only the real length.
  return WriteWatchTest(base + (word & kPaletteAddressMask), kPaletteWatchBytes, frame) != 0;
}

// The frame is where the next write-watch test starts from; the epoch lets later lookups in the
// same epoch return at once.
void Validated(TextureEntry* e, uint32_t epoch) {
  e->frame = g_gl.watch_frame;
  e->epoch = epoch;
}

// The texture of an entry that is not validated in this epoch: kept when its memory is unchanged,
// converted and uploaded again otherwise.
GLuint Revalidate(const MethodShadow& s, const GuestTexture& t, TextureEntry* e, uint32_t epoch,
                  bool existing) {
  const TextureDescription& d = t.description;
  // Only an entry that has a texture can take this shortcut. A new or failed one has nothing to
  // keep and goes on to the hash.
  if (existing && !MayHaveBeenWritten(s, t, e->frame)) {
    CountUp(g_gl_stats.hash_checks);
    Validated(e, epoch);
    return e->texture;
  }
  const uint8_t* source = TranslateGpuAddress(t.address, static_cast<uint32_t>(d.source_total));
  // The entry is not marked as validated, so the next lookup tries again. For a new entry the
  // texture is still 0, and Give then reports failure.
  if (source == nullptr) return e->failed ? FallbackTexture(t.target) : e->texture;
  const uint8_t* palette = nullptr;
  size_t palette_size = 0;
  const uint64_t palette_hash =
      d.format == kFormatCodeP8 ? PaletteHash(s, t, &palette, &palette_size) : 0;
  const uint64_t hash = BlockHash(source, static_cast<size_t>(d.source_total), palette_hash);
  CountPerFrame(kCountTextureHashes);
  // The hash of a brand-new entry is just its initial value and must not be compared. For a failed
  // entry an equal hash means the same bytes would fail again, so the conversion is skipped.
  if ((existing || e->failed) && hash == e->hash) {
    if (existing) CountUp(g_gl_stats.hash_checks);
    Validated(e, epoch);
    return existing ? e->texture : FallbackTexture(t.target);
  }
  uint8_t* pixels = ConversionBuffer(d.dest_total);
  const int converted = pixels == nullptr
                            ? kTextureInvalidArguments
                            : ConvertTexture(source, static_cast<size_t>(d.source_total), palette,
                                             palette_size, &d, pixels, g_conversion_capacity);
  if (converted != 0) {
    // An entry that already has a texture goes on showing its old picture; one without gets the
    // fallback and remembers the failing hash.
    TextureFailed(t.address, t.format, TextureErrorText(converted));
    if (existing) {
      // Tried once this epoch; the unchanged frame has it hashed again in the next one.
      e->epoch = epoch;
      return e->texture;
    }
    e->failed = true;
    e->hash = hash;
    Validated(e, epoch);
    return FallbackTexture(t.target);
  }
  // A changed texture keeps its GL name: Upload specifies its levels anew, so a new name is needed
  // only when there is none.
  if (e->texture == 0) gl.glGenTextures(1, &e->texture);
  if (!Upload(e->texture, t.target, d, pixels)) {
    TextureFailed(t.address, t.format, "could not be uploaded");
    // A partly specified texture is not kept. With the name back at 0 the entry no longer counts
    // as existing, and changed bytes in a later epoch start from a fresh name.
    gl.glDeleteTextures(1, &e->texture);
    e->texture = 0;
    e->failed = true;
    e->hash = hash;
    Validated(e, epoch);
    return FallbackTexture(t.target);
  }
  e->failed = false;
  e->hash = hash;
  Validated(e, epoch);
  CountUp(g_gl_stats.texture_uploads);
  CountPerFrame(kCountTexturesUploaded);
  return e->texture;
}

GLuint GuestTextureOf(const MethodShadow& s, const GuestTexture& t) {
  const TextureDescription& d = t.description;
  // Words that do not bear on the format are set to 0, so that stale register values do not split
  // one texture over several entries. A non-linear texture, for instance, has the same key under
  // two different control1 values.
  const uint32_t key[kTextureKeyWords] = {
      t.address, t.format, d.linear ? Shadow(s, kMethodTextureControl1, t.stage) : 0,
      d.linear ? Shadow(s, kMethodTextureImageRect, t.stage) : 0,
      d.format == kFormatCodeP8 ? Shadow(s, kMethodTexturePalette, t.stage) : 0};
  const uint32_t epoch = TextureValidationEpoch();
  TextureKeyStatus status;
  GLuint evicted = 0;
  TextureEntry* e = LookUpTextureKey(key, epoch, &status, &evicted);
  // This cannot be a texture just given to a lower stage of the draw: those have the newest lru
  // stamps, and eviction takes the oldest of 512 entries.
  if (evicted != 0) gl.glDeleteTextures(1, &evicted);
  if (status == TextureKeyStatus::kValidated) return e->texture;
  // A failed entry has no texture, so the lookup never reports it as validated; without this test
  // its memory would be hashed again at each use within the epoch.
  if (e->failed && e->epoch == epoch) return FallbackTexture(t.target);
  return Revalidate(s, t, e, epoch, status == TextureKeyStatus::kExisting);
}

void Unlink(TextureEntry* e) {
  const uint16_t self = static_cast<uint16_t>(e - g_entries + 1);
  // Following the address of each link rather than the entry lets the head of the chain and a
  // middle link be replaced in the same way.
  uint16_t* link = &g_buckets[e->bucket];
  while (*link != 0 && *link != self) link = &g_entries[*link - 1].next;
  if (*link == self) *link = e->next;
}

bool SameKey(const TextureEntry& e, const uint32_t key[kTextureKeyWords]) {
  for (uint32_t i = 0; i < kTextureKeyWords; ++i)
    if (e.key[i] != key[i]) return false;
  return true;
}

TextureEntry* FreeOrOldestEntry(GLuint* evicted) {
  TextureEntry* oldest = &g_entries[0];
  // Entries are not released one by one, so once all 512 are used every new key evicts. The full
  // scan is paid only when a key is not found.
  for (TextureEntry& e : g_entries) {
    if (!e.used) return &e;
    if (e.lru < oldest->lru) oldest = &e;
  }
  // Has to happen before the caller clears the entry, since it needs the old bucket and next.
  Unlink(oldest);
  *evicted = oldest->texture;
  return oldest;
}

}  // namespace

// Reads at most 4096 bytes however large the surface is. The length goes into the start value, so
// ranges of different length with equal samples start apart.
uint64_t SampledSurfaceHash(const void* data, size_t length) {
  if (length <= kSampledBytes) return BlockHash(data, length, kSurfaceHashSeed);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint32_t l = static_cast<uint32_t>(length);
  uint32_t h[2] = {l ^ 0xCD672BEAu, 0x85EBCA6Bu};
  // For 640 x 480 x 4 = 1,228,800 bytes the step is 1,228,784 / 255 = 4818. Lengths here exceed
  // 4096, so the step is at least 16 and the evenly spaced samples do not overlap.
  const size_t step = (length - kSampleBytes) / (kSamples - 1);
  uint32_t word_index = 0;
  for (size_t i = 0; i < kSamples; ++i) {
    // Rounding the step down would leave the last sample short of the end (4818 * 255 =
    // 1,228,590), so it is pinned to the final 16 bytes, at 1,228,784.
    const size_t at = i + 1 < kSamples ? i * step : length - kSampleBytes;
    for (size_t w = 0; w < kSampleBytes; w += 4, ++word_index) {
      uint32_t word;
      // Sample positions need not be multiples of 4, as a step of 4818 shows; memcpy reads such
      // words without an unaligned access.
      std::memcpy(&word, bytes + at + w, 4);
      // Even words feed the first half of the hash and odd words the second, two of each per
      // sample.
      MixWord(&h[word_index & 1], word);
    }
  }
  h[0] ^= static_cast<uint32_t>(kSampledBytes);
  const uint32_t low = (h[0] ^ (h[0] >> 16)) * 0x85EBCA6Bu;
  const uint32_t high = (h[1] ^ (h[1] >> 13)) * 0xC2B2AE35u;
  return (static_cast<uint64_t>(high) << 32) | low;
}

uint32_t TextureKeyBucket(const uint32_t key[kTextureKeyWords]) {
  uint32_t h = (key[2] * 0xC2B2AE3Du) ^ (key[4] * 0x165667B1u) ^ (key[1] * 0x85EBCA77u) ^
               (key[3] * 0x27D4EB2Fu) ^ (key[0] * 0x9E3779B1u);
  // The remainder below keeps only the low ten bits (1024 buckets), so the shifts first bring the
  // high bits down into them.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h % kTextureBuckets;
}

TextureEntry* LookUpTextureKey(const uint32_t key[kTextureKeyWords], uint32_t epoch,
                               TextureKeyStatus* status, GLuint* evicted) {
  *evicted = 0;
  const uint32_t bucket = TextureKeyBucket(key);
  for (uint16_t i = g_buckets[bucket]; i != 0; i = g_entries[i - 1].next) {
    TextureEntry* e = &g_entries[i - 1];
    if (!SameKey(*e, key)) continue;
    e->lru = ++g_clock;
    // The texture test keeps a failed entry, whose epoch may well match, from being reported as
    // validated with nothing to sample.
    if (e->epoch == epoch && e->texture != 0) {
      CountUp(g_gl_stats.texture_hits);
      *status = TextureKeyStatus::kValidated;
    } else {
      *status = e->texture != 0 ? TextureKeyStatus::kExisting : TextureKeyStatus::kNew;
    }
    return e;
  }
  TextureEntry* e = FreeOrOldestEntry(evicted);
  *e = TextureEntry();
  e->used = true;
  std::memcpy(e->key, key, sizeof e->key);
  e->lru = ++g_clock;
  e->bucket = static_cast<uint16_t>(bucket);
  // The new entry becomes the head of its chain; the old head must be saved in next before the
  // bucket is overwritten.
  e->next = g_buckets[bucket];
  // Never the epoch of a lookup: a new entry is validated before it is used.
  e->epoch = ~epoch;
  g_buckets[bucket] = static_cast<uint16_t>(e - g_entries + 1);
  *status = TextureKeyStatus::kNew;
  return e;
}

uint32_t TextureValidationEpoch() {
  // Even values come from the watch and odd ones from the frame count: number 5 gives 10 or 11. If
  // the write watch changes state, entries validated under the other scheme are therefore checked
  // again.
  return g_gl.write_watch ? g_gl.watch_frame * 2 : g_gl.frame_index * 2 + 1;
}

GLuint FallbackTexture(GLenum target) {
  GLuint& texture = target == GL_TEXTURE_CUBE_MAP ? g_fallback_cube : g_fallback_2d;
  // Creating the texture leaves it bound on the active unit, so callers bind what they need
  // afterwards.
  if (texture == 0) texture = MakeFallback(target);
  return texture;
}

void ResetTextureCache() {
  for (TextureEntry& e : g_entries)
    if (e.texture != 0) gl.glDeleteTextures(1, &e.texture);
  // All zeroes means unused entries and empty chains. The GL names must be deleted before this, as
  // the entries hold the only record of them.
  std::memset(g_entries, 0, sizeof g_entries);
  std::memset(g_buckets, 0, sizeof g_buckets);
  g_clock = 0;
  if (g_scratch != 0) gl.glDeleteTextures(1, &g_scratch);
  g_scratch = 0;
  g_scratch_width = g_scratch_height = 0;
  g_pass = StagePass{0, 0, -1, {}};
}

const TextureEntry* TextureCacheEntries() {
  return g_entries;
}

bool LookUpTexture(const MethodShadow& s, uint32_t stage, StageTexture* out) {
  *out = StageTexture{0, GL_TEXTURE_2D, {1.0f, 1.0f}, nullptr};
  // Made while all is well: a driver that refuses an upload may refuse these too.
  FallbackTexture(GL_TEXTURE_2D);
  FallbackTexture(GL_TEXTURE_CUBE_MAP);
  // Must precede the surface lookup, which consults the list of textures given in this pass before
  // it drops a surface.
  BeginStage(stage);
  GuestTexture t = {stage, 0, Shadow(s, kMethodTextureFormat, stage), {}, GL_TEXTURE_2D};
  uint32_t base = 0;
  if (!DmaBase(DmaMethod(t.format), &base)) return false;
  t.address = base + Shadow(s, kMethodTextureOffset, stage);
  // The format code sits in bits 8 to 15: a word of 0x00012A29 gives 0x2A, the first depth format.
  const uint32_t code = (t.format >> 8) & 0xFF;
  const int decoded =
      DecodeTexture(t.format, Shadow(s, kMethodTextureControl1, stage),
                    Shadow(s, kMethodTextureImageRect, stage), g_backend.s3tc, &t.description);
  // A format that cannot be decoded may still name a rendered surface, which needs no conversion.
  // Whether it is linear then has to come from the code alone: 0x2E to 0x31 are linear.
  const bool linear = decoded == 0 ? t.description.linear
                                   : code >= kFirstLinearDepthFormat && code <= kLastDepthFormat;
  // Surfaces go first because the rendered picture is in the GL texture; a decoding failure
  // matters only when no surface answers.
  if (SurfaceAsTexture(stage, code, t.address, linear, out)) return true;
  if (decoded != 0) {
    CountUp(g_gl_stats.texture_errors);
    ReportRendererError("texture of stage %d not convertible: format 0x%08X (%s)",
                        static_cast<int>(stage), t.format, TextureErrorText(decoded));
    return false;
  }
  const TextureDescription& d = t.description;
  if (d.linear) {
    out->scale[0] = 1.0f / static_cast<float>(d.width);
    out->scale[1] = 1.0f / static_cast<float>(d.height);
  }
  // Set before the guest lookup, which uses the target both to upload and to choose the fallback;
  // the caller binds with the same value.
  if (d.faces == kCubeFaces) t.target = out->target = GL_TEXTURE_CUBE_MAP;
  return Give(stage, GuestTextureOf(s, t), out);
}

}  // namespace orv
