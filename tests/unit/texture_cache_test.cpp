// The texture cache on a real context (Mesa's llvmpipe through EGL; skipped where there is none),
// with guest memory in a write-watched arena of the test's own and texture DMA objects bound
// through RAMHT: what each stage gets is read back from GL and compared with the decoder's
// conversion of the bytes the test wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/gl/backend.h"
#include "core/gl/renderer_state.h"
#include "core/gl/texture_cache.h"
#include "core/gl/textures.h"
#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "platform/exceptions.h"
#include "platform/memory.h"
#include "tests/unit/gl_context.h"
#include "tests/unit/gpu_test_run.h"
#include "tests/unit/scratch.h"
#include "texture/texture_format.h"

namespace orv {
namespace {

// A handle is what a method carries; RAMHT maps it to the instance below, where the DMA object
// lies. SetUp makes these pairs.
constexpr uint32_t k3dHandle = 0xBEEF0097, kTextureAHandle = 0xBEEF0A00,
                   kTextureBHandle = 0xBEEF0B00;
constexpr uint32_t k3dInstance = 0x1010, kTextureAInstance = 0x1020, kTextureBInstance = 0x1030;
constexpr uint32_t kMethodTextureDmaA = 0x0184, kMethodTextureDmaB = 0x0188;
constexpr uint32_t kMethodColorDma = 0x0194;
constexpr uint32_t kRegionBytes = 0x1000000;
constexpr uint32_t kDmaBOffset = 0x800000;  // DMA B's base within the region
// Values of the low two bits of a format or palette word, which choose the DMA object its offset
// counts from.
constexpr uint32_t kUseDmaA = 1, kUseDmaB = 2;

// Texture format codes.
constexpr uint32_t kA8R8G8B8 = 0x06, kR5G6B5 = 0x05, kP8 = 0x0B, kLinA8R8G8B8 = 0x12, kV8U8 = 0x28,
                   kLinD24S8 = 0x2E, kDepthD24S8 = 0x2A;

// SET_TEXTURE_FORMAT: DMA, cube flag, two dimensions, code, levels, log2 sizes.
constexpr uint32_t FormatWord(uint32_t code, uint32_t levels, uint32_t log2_w, uint32_t log2_h,
                              bool cube = false, uint32_t dma = kUseDmaA) {
  // For example, code 0x2A with one level and log2 sizes of 4 and 4 on DMA A gives 0x04412A21, the
  // word the error message in the first test shows.
  return dma | (cube ? 4u : 0u) | (2u << 4) | (code << 8) | (levels << 16) | (log2_w << 20) |
         (log2_h << 24);
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // The generator is a xorshift, which would stay at zero forever if it started there, so the low
  // bit is forced on. An even seed therefore gives the same bytes as the odd one after it.
  uint32_t s = seed | 1;
  for (auto& b : out) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    b = static_cast<uint8_t>(s);
  }
  return out;
}

uint32_t Counter(const std::atomic<uint32_t>& c) {
  return c.load();
}

int LogLinesWith(const std::string& log_path, const std::string& text) {
  // Lines still held by the logger would be missed without the flush.
  FlushLog();
  std::ifstream log(log_path);
  std::string line;
  int lines = 0;
  while (std::getline(log, line))
    if (line.find(text) != std::string::npos) ++lines;
  return lines;
}

// glTexImage2D with a width the driver refuses: the upload fails with a real GL error.
PFNGLTEXIMAGE2DPROC g_real_tex_image = nullptr;
void APIENTRY RefusedTexImage(GLenum target, GLint level, GLint internal, GLsizei, GLsizei height,
                              GLint border, GLenum format, GLenum type, const void* data) {
  // A negative width is GL_INVALID_VALUE; the other arguments pass through unchanged.
  g_real_tex_image(target, level, internal, -1, height, border, format, type, data);
}

// A texture stage as the game describes it.
struct Stage {
  // The order matters, since the tests fill this by position. control1 has the pitch in its high
  // half, image_rect the width in its high half and the height in its low half. The palette word
  // has the DMA in bits 0 and 1, the length code in bits 2 and 3 and the offset from bit 6 up.
  uint32_t format, control1, image_rect, palette;
  uint32_t offset;  // from the texture's DMA base
};

// The arena, the log path and the shadow are opened once for the suite, while SetUp puts the
// cache, the surfaces, the targets and the DMA objects back to a known state. A typical test
// writes guest bytes, calls LookUp with a Stage, and compares ReadBack of the GL texture with
// Decoded, along with the change in the counters.
class TextureCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orv_test::GpuTestRun run;
    orv_test::OpenWatchedGpuTestRun(&run, kRegionBytes, &region_);
    // A fatal failure in the helper returns only from the helper, so it has to be checked here
    // before the run is used.
    if (::testing::Test::HasFatalFailure()) return;
    log_path_ = run.log_path;
    arena_ = run.arena;
    orv_test::GlStarted();
    // Remembered because tests switch the watch off, and SetUp must restore what the platform
    // really offers.
    watch_works_ = g_gl.write_watch;
    shadow_ = new MethodShadow;
    g_real_tex_image = gl.glTexImage2D;
  }
  void SetUp() override {
    if (!orv_test::GlStarted()) GTEST_SKIP() << orv_test::kNoGlContext;
    ResetTextureCache();
    // The GL textures are deleted before their records are cleared, as the records hold their
    // names.
    for (SurfaceRecord& r : g_gl.surfaces) {
      if (r.used && r.texture != 0) gl.glDeleteTextures(1, &r.texture);
      r = SurfaceRecord();
    }
    // The target state points at surface records, which have just been cleared.
    g_gl.target = TargetState();
    g_gl.write_watch = watch_works_;
    ResetShadowDefaults(shadow_);
    orv_test::ResetGpuObjects(region_, kRegionBytes, k3dInstance);
    // The handles and objects come before the methods below, which name them by handle.
    orv_test::RamhtHandle(0, k3dHandle, k3dInstance);
    orv_test::RamhtHandle(1, kTextureAHandle, kTextureAInstance);
    orv_test::RamhtHandle(2, kTextureBHandle, kTextureBInstance);
    // A DMA limit is the last valid offset, hence the - 1. DMA B starts 0x800000 into the region,
    // so its limit is 0x7FFFFF.
    orv_test::DmaObjectAt(kTextureAInstance, Physical(), kRegionBytes - 1);
    orv_test::DmaObjectAt(kTextureBInstance, Physical() + kDmaBOffset,
                          kRegionBytes - kDmaBOffset - 1);
    MethodWord(0, kMethodSetObject, k3dHandle, false);
    MethodWord(0, kMethodTextureDmaA, kTextureAHandle, false);
    MethodWord(0, kMethodTextureDmaB, kTextureBHandle, false);
    // Colour surfaces use the same DMA object as texture A, so one offset names the same memory as
    // a render target and as a texture.
    MethodWord(0, kMethodColorDma, kTextureAHandle, false);
  }
  void TearDown() override {
    // Keeps a replaced upload function from reaching the next test. The saved pointer is null when
    // the suite's setup stopped early.
    if (g_real_tex_image != nullptr) gl.glTexImage2D = g_real_tex_image;
  }

  // The arena stands for guest physical memory from address 0, so the region's distance from its
  // start is its physical address.
  static uint32_t Physical() { return static_cast<uint32_t>(region_ - arena_); }

  static void SetStage(uint32_t stage, const Stage& t) {
    uint32_t* m = shadow_->methods;
    // Method numbers are byte offsets and the shadow is an array of words, hence the shift by 2.
    m[(kMethodTextureOffset + stage * kTextureStageStride) >> 2] = t.offset;
    m[(kMethodTextureFormat + stage * kTextureStageStride) >> 2] = t.format;
    m[(kMethodTextureControl1 + stage * kTextureStageStride) >> 2] = t.control1;
    m[(kMethodTextureImageRect + stage * kTextureStageStride) >> 2] = t.image_rect;
    m[(kMethodTexturePalette + stage * kTextureStageStride) >> 2] = t.palette;
  }
  // Writes the stage's registers to the shadow and looks the texture up as a draw would. When the
  // lookup fails, the result is whatever it left in a default StageTexture, so tests that expect
  // failure pass found.
  static StageTexture LookUp(uint32_t stage, const Stage& t, bool* found = nullptr) {
    SetStage(stage, t);
    StageTexture out;
    const bool got = LookUpTexture(*shadow_, stage, &out);
    if (found != nullptr) *found = got;
    return out;
  }
  // Bytes at a DMA offset of the texture's own DMA.
  static uint8_t* At(const Stage& t) {
    return region_ + ((t.format & 3) == kUseDmaB ? kDmaBOffset : 0) + t.offset;
  }
  static uint8_t* PaletteAt(const Stage& t) {
    // The mask takes off the DMA and length bits: 0x100E is offset 0x1000 on DMA B.
    return region_ + ((t.palette & 3) == kUseDmaB ? kDmaBOffset : 0) + (t.palette & ~0x3Fu);
  }
  static TextureDescription Describe(const Stage& t) {
    TextureDescription d = {};
    EXPECT_EQ(DecodeTexture(t.format, t.control1, t.image_rect, g_backend.s3tc, &d), 0);
    return d;
  }
  // What the decoder makes of the guest bytes now.
  static std::vector<uint8_t> Decoded(const Stage& t) {
    const TextureDescription d = Describe(t);
    std::vector<uint8_t> out(static_cast<size_t>(d.dest_total));
    // Only P8 reads a palette, at four bytes an entry; the other formats pass null and size 0.
    const bool palette = d.format == kP8;
    EXPECT_EQ(ConvertTexture(
                  At(t), static_cast<size_t>(d.source_total), palette ? PaletteAt(t) : nullptr,
                  palette ? TexturePaletteEntries(t.palette) * 4 : 0, &d, out.data(), out.size()),
              0);
    return out;
  }
  // Every face and level of a GL texture, laid out as the decoder lays them out.
  static std::vector<uint8_t> ReadBack(GLuint texture, GLenum target, const TextureDescription& d) {
    // The decoder's own offsets place the images in the buffer, so the result can be compared with
    // Decoded byte for byte.
    std::vector<uint8_t> out(static_cast<size_t>(d.dest_total));
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(target, texture);
    // At the default alignment of 4, GL would pad the two-byte rows of a 1x4 V8U8 texture and the
    // layouts would differ. The default is put back below.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (uint32_t face = 0; face < d.faces; ++face)
      for (uint32_t level = 0; level < d.levels; ++level)
        gl.glGetTexImage(d.faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target,
                         static_cast<GLint>(level), d.gl_format, d.gl_type,
                         out.data() + face * d.dest_face_size + d.level[level].dest_offset);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glBindTexture(target, 0);
    return out;
  }
  static uint32_t Texel(GLuint texture, GLenum target) {
    // glGetTexImage writes the whole level, so this is for 1x1 textures: four bytes hold one
    // texel.
    uint8_t texel[4] = {};
    gl.glBindTexture(target, texture);
    gl.glGetTexImage(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target, 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, texel);
    gl.glBindTexture(target, 0);
    // Red ends up in the low byte and alpha in the high one.
    return static_cast<uint32_t>(texel[0]) | texel[1] << 8 | texel[2] << 16 |
           static_cast<uint32_t>(texel[3]) << 24;
  }
  static void Write(uint8_t* at, const std::vector<uint8_t>& bytes) {
    orv_test::OnGameThread([&] { std::memcpy(at, bytes.data(), bytes.size()); });
  }
  // The next frame as the cache sees it: a harvest of the write watch, or without it a flip.
  static void NextFrame() {
    if (g_gl.write_watch)
      HarvestWriteWatch();
    else
      ++g_gl.frame_index;
  }

  static std::string log_path_;
  static uint8_t* arena_;
  static uint8_t* region_;
  static MethodShadow* shadow_;
  static bool watch_works_;
};
std::string TextureCacheTest::log_path_;
uint8_t* TextureCacheTest::arena_ = nullptr;
uint8_t* TextureCacheTest::region_ = nullptr;
MethodShadow* TextureCacheTest::shadow_ = nullptr;
bool TextureCacheTest::watch_works_ = false;

// Runs before any other test of the suite: the first renderer error of the run is this one.
TEST_F(TextureCacheTest, AFormatWithoutConversionIsReportedAndLeavesTheStageEmpty) {
  // With the tests repeated or reordered, an earlier error may already be recorded, and the text
  // is then not compared.
  const bool first = g_gl.first_error[0] == 0;
  const uint32_t errors = Counter(g_gl_stats.texture_errors);
  // Preset to the opposite of what is expected, so the lookup has to clear it.
  bool found = true;
  LookUp(2, {FormatWord(kDepthD24S8, 1, 4, 4), 0, 0, 0, 0x1000}, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(Counter(g_gl_stats.texture_errors) - errors, 1u);
  if (first) {
    EXPECT_STREQ(g_gl.first_error,
                 "texture of stage 2 not convertible: format 0x04412A21 (format without "
                 "conversion)");
  }
}

TEST_F(TextureCacheTest, ConvertedTexturesHoldTheDecodersTexels) {
  const struct {
    const char* what;
    Stage stage;
    GLenum target;
    float scale[2];
  } cases[] = {
      {"A8R8G8B8 8x4, 2 of 4 levels",
       {FormatWord(kA8R8G8B8, 2, 3, 2), 0, 0, 0, 0x1000},
       GL_TEXTURE_2D,
       {1, 1}},
      {"R5G6B5 16x16, every level",
       {FormatWord(kR5G6B5, 5, 4, 4), 0, 0, 0, 0x2000},
       GL_TEXTURE_2D,
       {1, 1}},
      // Rows of two bytes: only an unpack alignment of 1 reads them right.
      {"V8U8 1x4", {FormatWord(kV8U8, 1, 0, 2), 0, 0, 0, 0x3000}, GL_TEXTURE_2D, {1, 1}},
      {"P8 8x8, 32 entries on DMA B",
       {FormatWord(kP8, 1, 3, 3), 0, 0, 0x1000 | (3u << 2) | kUseDmaB, 0x4000},
       GL_TEXTURE_2D,
       {1, 1}},
      {"linear 5x3 with a pitch of 32",
       {FormatWord(kLinA8R8G8B8, 1, 0, 0), 32u << 16, (5u << 16) | 3u, 0, 0x5000},
       GL_TEXTURE_2D,
       {1.0f / 5, 1.0f / 3}},
      {"cube map 4x4, 2 levels, on DMA B",
       {FormatWord(kA8R8G8B8, 2, 2, 2, true, kUseDmaB), 0, 0, 0, 0x6000},
       GL_TEXTURE_CUBE_MAP,
       {1, 1}},
  };
  uint32_t seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The description gives the number of source bytes with its levels, faces and pitch, so the
    // noise covers all that the decoder reads.
    const TextureDescription d = Describe(c.stage);
    Write(At(c.stage), Noise(static_cast<size_t>(d.source_total), ++seed));
    // Length code 3 in the palette word selects 32 entries of four bytes.
    if (d.format == kP8) Write(PaletteAt(c.stage), Noise(32 * 4, ++seed));
    const uint32_t uploads = Counter(g_gl_stats.texture_uploads);
    bool found = false;
    const StageTexture t = LookUp(1, c.stage, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(t.target, c.target);
    EXPECT_EQ(t.surface, nullptr);
    // Linear textures are addressed in texels, so their coordinates are scaled by 1/width and
    // 1/height, here 1/5 and 1/3. The others are already normalized and keep a scale of 1.
    EXPECT_FLOAT_EQ(t.scale[0], c.scale[0]);
    EXPECT_FLOAT_EQ(t.scale[1], c.scale[1]);
    // An upload is counted per texture: several levels or six faces still add one.
    EXPECT_EQ(Counter(g_gl_stats.texture_uploads) - uploads, 1u);
    EXPECT_EQ(ReadBack(t.texture, t.target, d), Decoded(c.stage));
    // GL's default maximum level is 1000, and a mipmapped filter would then find the texture
    // incomplete.
    GLint max_level = -1;
    gl.glBindTexture(t.target, t.texture);
    gl.glGetTexParameteriv(t.target, GL_TEXTURE_MAX_LEVEL, &max_level);
    gl.glBindTexture(t.target, 0);
    EXPECT_EQ(max_level, static_cast<GLint>(d.levels) - 1);  // no missing levels to sample
  }
}

TEST_F(TextureCacheTest, TheSameTextureOnAnotherStageInTheFrameIsAHit) {
  const Stage s = {FormatWord(kA8R8G8B8, 1, 3, 3), 0, 0, 0, 0x1000};
  Write(At(s), Noise(8 * 8 * 4, 3));
  const StageTexture first = LookUp(0, s);
  const uint32_t uploads = Counter(g_gl_stats.texture_uploads),
                 hits = Counter(g_gl_stats.texture_hits), checks = Counter(g_gl_stats.hash_checks);
  // The key has no stage in it, and within a frame a hit needs no new look at the memory, so the
  // hash counter stays still too.
  const StageTexture second = LookUp(3, s);
  EXPECT_EQ(second.texture, first.texture);
  EXPECT_EQ(Counter(g_gl_stats.texture_hits) - hits, 1u);
  EXPECT_EQ(Counter(g_gl_stats.texture_uploads), uploads);
  EXPECT_EQ(Counter(g_gl_stats.hash_checks), checks);
}

// The write watch, or without it the next presented frame, makes the cache look at the memory
// again; the hash decides whether it converts again.
TEST_F(TextureCacheTest, GuestWritesAreFollowed) {
  enum Change { kNothing, kSameBytes, kNewBytes, kNewPalette };
  const struct {
    const char* what;
    bool write_watch;
    Change change;
    bool uploads;
  } cases[] = {
      {"no write", true, kNothing, false},
      {"the same bytes written", true, kSameBytes, false},
      {"new bytes", true, kNewBytes, true},
      {"a new palette alone", true, kNewPalette, true},
      {"no write watch: the same bytes", false, kSameBytes, false},
      {"no write watch: new bytes", false, kNewBytes, true},
      {"no write watch: a new palette alone", false, kNewPalette, true},
  };
  const Stage s = {FormatWord(kP8, 2, 4, 4), 0, 0, 0x2000 | kUseDmaB, 0x1000};
  // Level 0 has 16x16 one-byte indices and level 1 has 8x8, 320 bytes in all.
  const size_t bytes = 16 * 16 + 8 * 8;
  uint32_t seed = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a working watch on this platform only the cases that do without it can run.
    if (c.write_watch && !watch_works_) continue;
    g_gl.write_watch = c.write_watch;
    // Fresh contents for each case, followed by a new frame, so that the first lookup converts
    // them and the second is measured against a known state.
    Write(At(s), Noise(bytes, ++seed));
    // 1024 bytes are 256 entries of four bytes, one for each value of an 8-bit index.
    Write(PaletteAt(s), Noise(1024, ++seed));
    NextFrame();
    const StageTexture before = LookUp(0, s);
    const std::vector<uint8_t> old_texture(At(s), At(s) + bytes);
    if (c.change == kSameBytes) Write(At(s), old_texture);
    if (c.change == kNewBytes) Write(At(s), Noise(bytes, ++seed));
    if (c.change == kNewPalette) Write(PaletteAt(s), Noise(1024, ++seed));
    NextFrame();
    // Taken after the first lookup, so its own upload is not counted.
    const uint32_t uploads = Counter(g_gl_stats.texture_uploads),
                   checks = Counter(g_gl_stats.hash_checks);
    const StageTexture after = LookUp(0, s);
    EXPECT_EQ(after.texture, before.texture);  // the entry's texture is reused
    EXPECT_EQ(Counter(g_gl_stats.texture_uploads) - uploads, c.uploads ? 1u : 0u);
    // The counter stands for looks that found the content unchanged: it rises by one where nothing
    // is converted, the case without a write included, and not at all where an upload follows.
    EXPECT_EQ(Counter(g_gl_stats.hash_checks) - checks, c.uploads ? 0u : 1u);
    EXPECT_EQ(ReadBack(after.texture, after.target, Describe(s)), Decoded(s));
  }
}

TEST_F(TextureCacheTest, ARenderedColourSurfaceIsSampledUntilTheCpuWritesIt) {
  constexpr uint32_t kOffset = 0x10000, kWidth = 64, kHeight = 32, kPitch = kWidth * 4;
  SurfaceRecord* r =
      GetSurface(kSurfaceColor, Physical() + kOffset, kPitch, kWidth, kHeight, 8, false);
  ASSERT_NE(r, nullptr);
  const GLuint surface_texture = r->texture;
  // The same address, pitch and size as the surface, which is what lets the lookup answer with the
  // surface instead of converting memory.
  const Stage s = {FormatWord(kLinA8R8G8B8, 1, 0, 0), kPitch << 16, (kWidth << 16) | kHeight, 0,
                   kOffset};
  const uint32_t uses = Counter(g_gl_stats.texture_uses),
                 dropped = Counter(g_gl_stats.surfaces_dropped_cpu);
  StageTexture t = LookUp(0, s);
  // The stage gets the surface's own texture with no copy, and the record comes along with it.
  EXPECT_EQ(t.texture, surface_texture);
  EXPECT_EQ(t.surface, r);
  EXPECT_FLOAT_EQ(t.scale[0], 1.0f / kWidth);
  EXPECT_FLOAT_EQ(t.scale[1], 1.0f / kHeight);
  EXPECT_EQ(Counter(g_gl_stats.texture_uses) - uses, 1u);

  // One byte in the middle of the surface: the sampled hash still sees it (a sample lands there).
  const uint32_t step = (kPitch * kHeight - 16) / 255;
  orv_test::OnGameThread([&] { region_[kOffset + 128 * step + 5] = 0x5A; });
  // The lookup learns of the write from the harvest; without it the surface would still count as
  // current.
  HarvestWriteWatch();
  t = LookUp(0, s);
  EXPECT_EQ(FindSurface(kSurfaceColor, Physical() + kOffset), nullptr);
  EXPECT_EQ(Counter(g_gl_stats.surfaces_dropped_cpu) - dropped, 1u);
  EXPECT_EQ(t.surface, nullptr);
  EXPECT_FALSE(g_gl.target.key_valid);
  // With the surface gone, the stage shows the guest's bytes as the decoder converts them.
  EXPECT_EQ(ReadBack(t.texture, t.target, Describe(s)), Decoded(s));
}

TEST_F(TextureCacheTest, ADrawSamplingItsOwnTargetGetsACopyOfIt) {
  constexpr uint32_t kOffset = 0x20000, kWidth = 64, kHeight = 32;
  // BindTargets takes its registers from the renderer's own shadow, while LookUp uses the
  // fixture's, so the surface is described here and the texture through the Stage.
  uint32_t* m = g_gl.shadow.methods;
  // The clip words have the size in the high half and the start, here 0, in the low half.
  m[kMethodSurfaceClipHorizontal >> 2] = kWidth << 16;
  m[kMethodSurfaceClipVertical >> 2] = kHeight << 16;
  m[kMethodSurfaceFormat >> 2] = 0x108;  // A8R8G8B8, linear
  m[kMethodSurfacePitch >> 2] = kWidth * 4;
  m[kMethodSurfaceColorOffset >> 2] = kOffset;
  ASSERT_TRUE(BindTargets(true, false));
  SurfaceRecord* target = g_gl.target.color;
  ASSERT_NE(target, nullptr);
  const Stage s = {FormatWord(kLinA8R8G8B8, 1, 0, 0), (kWidth * 4) << 16, (kWidth << 16) | kHeight,
                   0, kOffset};
  const struct {
    float r, g, b, a;
    uint32_t rgba;  // as read back, red in the low byte
  } clears[] = {{1, 0, 0, 1, 0xFF0000FFu}, {0, 1, 0, 0, 0x0000FF00u}};
  // The second colour shows that the copy is made anew: a copy kept from the first clear would
  // still be red.
  for (const auto& c : clears) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, g_gl.objects.main_fb);
    // glClear obeys the scissor and the colour mask, so state left by other code could keep part
    // of the surface from being cleared.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glClearColor(c.r, c.g, c.b, c.a);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    const uint32_t copies = Counter(g_gl_stats.read_write_copies);
    const StageTexture t = LookUp(0, s);
    // Sampling a texture while it is attached to the framebuffer being drawn is undefined in GL,
    // so the stage must get another texture.
    EXPECT_NE(t.texture, target->texture);
    EXPECT_NE(t.texture, 0u);
    EXPECT_EQ(t.surface, nullptr);
    EXPECT_EQ(Counter(g_gl_stats.read_write_copies) - copies, 1u);
    std::vector<uint32_t> texels(kWidth * kHeight);
    gl.glBindTexture(GL_TEXTURE_2D, t.texture);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(texels, std::vector<uint32_t>(kWidth * kHeight, c.rgba));
  }
}

TEST_F(TextureCacheTest, AFullCacheReplacesTheLeastRecentlyUsedEntry) {
  // Tiny textures at distinct offsets. The first four share a bucket, and the victim is the
  // second of them: unlinking it from the middle of its chain must keep the others reachable.
  const uint32_t format = FormatWord(kA8R8G8B8, 1, 1, 1);
  auto bucket_of = [&](uint32_t offset) {
    // These must be the words the cache itself would form for the stages below: address and
    // format, then zeros because nth leaves the other registers at 0.
    const uint32_t key[kTextureKeyWords] = {Physical() + offset, format, 0, 0, 0};
    return TextureKeyBucket(key);
  };
  // Offsets 0 to 3 of the list share a bucket. The second loop starts over but takes only other
  // buckets, so no offset appears twice, and it ends with one more than the cache can hold.
  std::vector<uint32_t> offsets = {0};
  for (uint32_t offset = 0x100; offsets.size() < 4; offset += 0x100)
    if (bucket_of(offset) == bucket_of(0)) offsets.push_back(offset);
  for (uint32_t offset = 0x100; offsets.size() < kTextureCacheEntries + 1; offset += 0x100)
    if (bucket_of(offset) != bucket_of(0)) offsets.push_back(offset);
  auto nth = [&](uint32_t i) { return Stage{format, 0, 0, 0, offsets[i]}; };
  std::vector<GLuint> textures;
  // Fills the cache in list order; entry 0 is the oldest at this point, not the victim.
  for (uint32_t i = 0; i < kTextureCacheEntries; ++i) textures.push_back(LookUp(0, nth(i)).texture);
  for (uint32_t i = 0; i < kTextureCacheEntries; ++i)
    if (i != 1) LookUp(0, nth(i));  // every entry but the victim is used again
  const uint32_t uploads = Counter(g_gl_stats.texture_uploads);
  // The one key too many: it must push out entry 1, the only one not looked up a second time.
  const GLuint newest = LookUp(0, nth(kTextureCacheEntries)).texture;
  EXPECT_EQ(Counter(g_gl_stats.texture_uploads) - uploads, 1u);
  // The victim's texture is deleted (its name may have been reused at once).
  EXPECT_TRUE(newest == textures[1] || !gl.glIsTexture(textures[1]));
  EXPECT_NE(newest, 0u);
  const uint32_t hits = Counter(g_gl_stats.texture_hits);
  // A chain broken by the unlinking would show as a miss here, with a new upload for an entry that
  // is still cached.
  for (uint32_t i = 0; i < kTextureCacheEntries; ++i) {
    if (i != 1) {
      EXPECT_EQ(LookUp(0, nth(i)).texture, textures[i]) << i;
    }
  }
  EXPECT_EQ(Counter(g_gl_stats.texture_hits) - hits, kTextureCacheEntries - 1);
  EXPECT_EQ(Counter(g_gl_stats.texture_uploads) - uploads, 1u);
  // Comes last because this lookup evicts an entry of its own.
  LookUp(0, nth(1));  // gone: converted again
  EXPECT_EQ(Counter(g_gl_stats.texture_uploads) - uploads, 2u);
}

TEST_F(TextureCacheTest, TexturesThatCannotBeMadeGiveTheFallbackAndAreLoggedOnce) {
  const struct {
    const char* what;
    Stage stage;
    bool refuse_upload;
    GLenum target;
  } cases[] = {
      // The palette lies past the end of guest RAM: P8 without a palette.
      {"no palette",
       {FormatWord(kP8, 1, 2, 2), 0, 0, 0x3FFFFC0 | kUseDmaA, 0x1000},
       false,
       GL_TEXTURE_2D},
      {"upload refused", {FormatWord(kA8R8G8B8, 1, 2, 2), 0, 0, 0, 0x2000}, true, GL_TEXTURE_2D},
      {"cube upload refused",
       {FormatWord(kA8R8G8B8, 1, 2, 2, true), 0, 0, 0, 0x3000},
       true,
       GL_TEXTURE_CUBE_MAP},
  };
  const std::string line = "its stages sample opaque white";
  // The log may already have the line from an earlier pass over the suite, so the check at the end
  // works with the difference.
  const int lines = LogLinesWith(log_path_, line);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 64 bytes fill one 4x4 face of four-byte texels; the P8 case needs only 16 of them.
    Write(At(c.stage), Noise(4 * 4 * 4, 9));
    if (c.refuse_upload) gl.glTexImage2D = RefusedTexImage;
    const uint32_t errors = Counter(g_gl_stats.texture_errors),
                   uploads = Counter(g_gl_stats.texture_uploads);
    bool found = false;
    const StageTexture t = LookUp(0, c.stage, &found);
    // Restored before the assertion, which may leave the test at once.
    gl.glTexImage2D = g_real_tex_image;
    // A failed conversion still counts as found, unlike a format without conversion: the stage
    // samples the white fallback of the matching target.
    ASSERT_TRUE(found);
    EXPECT_EQ(t.target, c.target);
    EXPECT_EQ(t.texture, FallbackTexture(c.target));
    EXPECT_EQ(Texel(t.texture, t.target), 0xFFFFFFFFu);
    EXPECT_EQ(Counter(g_gl_stats.texture_errors) - errors, 1u);
    EXPECT_EQ(Counter(g_gl_stats.texture_uploads), uploads);
    // The same content in the same frame is not tried again.
    EXPECT_EQ(LookUp(0, c.stage).texture, t.texture);
    EXPECT_EQ(Counter(g_gl_stats.texture_errors) - errors, 1u);
  }
  // Three failures give a single line, or none when the line was already there before.
  EXPECT_EQ(LogLinesWith(log_path_, line) - lines, lines == 0 ? 1 : 0);
}

// A zeta surface whose memory the CPU wrote is dropped only once nothing uses its texture: while
// it is the depth target, or while a lower stage of the same draw samples it, it stays.
TEST_F(TextureCacheTest, AZetaSurfaceInUseIsNotDeleted) {
  constexpr uint32_t kOffset = 0x30000, kWidth = 64, kHeight = 32, kPitch = kWidth * 4;
  const Stage s = {FormatWord(kLinD24S8, 1, 0, 0), kPitch << 16, (kWidth << 16) | kHeight, 0,
                   kOffset};
  const struct {
    const char* what;
    bool depth_target;
    bool write_watch;
  } cases[] = {
      {"the depth target", true, true},
      {"sampled by a lower stage", false, false},  // without the write watch every lookup hashes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.write_watch && !watch_works_) continue;
    g_gl.write_watch = c.write_watch;
    // The first case ends with the surface dropped, so the second starts with a new record and
    // texture.
    SurfaceRecord* z =
        GetSurface(kSurfaceZeta, Physical() + kOffset, kPitch, kWidth, kHeight, 2, false);
    ASSERT_NE(z, nullptr);
    const GLuint texture = z->texture;
    g_gl.target.zeta = z;
    // In the second case the zeta record is set but not bound, so being the depth target cannot be
    // what keeps the surface.
    g_gl.target.zeta_bound = c.depth_target;
    // Starts a new draw, so that the use by stage 0 belongs to the draw now being set up.
    ++g_gl.draw_index;
    EXPECT_EQ(LookUp(0, s).texture, texture);
    // Flipping the bits changes the byte whatever it held before, so the hash cannot match by
    // chance of equal content.
    orv_test::OnGameThread([] { region_[kOffset] ^= 0xFF; });
    HarvestWriteWatch();
    const uint32_t dropped = Counter(g_gl_stats.surfaces_dropped_cpu);
    // Separates the two reasons. The depth target case moves on to another draw, so only the
    // binding protects the texture; the other stays in the same draw, where the use by stage 0
    // does.
    if (c.depth_target) ++g_gl.draw_index;
    EXPECT_EQ(LookUp(1, s).texture, texture);
    EXPECT_TRUE(gl.glIsTexture(texture));
    // The record stays as well as the texture, so the pending write is left for a later lookup to
    // act on.
    EXPECT_EQ(FindSurface(kSurfaceZeta, Physical() + kOffset), z);
    EXPECT_EQ(Counter(g_gl_stats.surfaces_dropped_cpu), dropped);

    // Free again (no longer the target; the next draw): the CPU's write drops it.
    g_gl.target.zeta = nullptr;
    g_gl.target.zeta_bound = false;
    ++g_gl.draw_index;
    bool found = true;
    LookUp(0, s, &found);
    EXPECT_FALSE(found);  // a depth format in memory has no conversion
    EXPECT_FALSE(gl.glIsTexture(texture));
    EXPECT_EQ(FindSurface(kSurfaceZeta, Physical() + kOffset), nullptr);
    // The count is one for the whole case, since the lookups while the surface was in use did not
    // add to it.
    EXPECT_EQ(Counter(g_gl_stats.surfaces_dropped_cpu) - dropped, 1u);
  }
}

}  // namespace
}  // namespace orv
