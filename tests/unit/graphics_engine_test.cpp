// The graphics engine's method table driven word by word as the pusher would: the state it keeps,
// the vertex data and draw records a recording OpenGL renderer receives, context DMA, semaphores,
// texture offset statistics, bulk runs, and software-mode clears and draws into a surface in a
// private arena that stands in for the contiguous memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/gpu/dma.h"
#include "core/gpu/fixups.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pusher.h"
#include "core/gpu/rasteriser.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/memory.h"
#include "tests/unit/gpu_test_run.h"

namespace orv {
namespace {

// kMissingHandle never gets a RAMHT entry, so it stands for a lookup that fails. The other four
// are entered in the table by SetUp.
constexpr uint32_t k3dHandle = 0xBEEF0097, k62Handle = 0xBEEF0062, kColorHandle = 0xBEEF0C01,
                   kSemaphoreHandle = 0xBEEF05E3, kMissingHandle = 0xDEAD0000;
// Offsets in instance memory, 16 bytes apart and well below the RAMHT at 0x10000, so that objects
// and table entries do not overlap.
constexpr uint32_t k3dInstance = 0x1010, k62Instance = 0x1020, kColorInstance = 0x1030;
// The pitch is exactly 64 pixels of 4 bytes (0x100), so rows follow each other without padding.
constexpr uint32_t kSurfaceWidth = 64, kSurfaceHeight = 32, kSurfacePitch = 0x100;
// 0x100 * 32 = 0x2000 bytes, which leaves the rest of the 0x10000-byte buffer free, for instance
// for the texture at 0x8000.
constexpr uint32_t kSurfaceBytes = kSurfacePitch * kSurfaceHeight;

// What the recording renderer was handed, in order of arrival. draw_words holds a copy of each
// draw's data at the same index as its record in draws, because the engine goes on to reuse the
// lists that the record points to.
struct Recorded {
  std::vector<std::pair<uint32_t, uint32_t>> observed;
  std::vector<DrawRecord> draws;
  std::vector<std::vector<uint32_t>> draw_words;
  std::vector<uint32_t> clears;
  std::vector<std::pair<uint32_t, uint32_t>> bulk_last;
};
// A global because the callbacks below capture nothing. SetUp replaces it with an empty one before
// each test.
Recorded g_seen;

// The callbacks are, in order: one observed method word, one finished draw, one clear with its
// mask, and the last word of a bulk run.
const RendererCalls kRecordingRenderer = {
    [](uint32_t m, uint32_t v) { g_seen.observed.emplace_back(m, v); },
    [](const DrawRecord& r) {
      g_seen.draws.push_back(r);
      // Inline words take precedence, and the indices are used when there are none. The count has
      // to come from the same source as the pointer.
      const uint32_t* w = r.inline_words != nullptr ? r.inline_words : r.indices;
      uint32_t n = r.inline_words != nullptr ? r.inline_count : r.index_count;
      g_seen.draw_words.emplace_back(w, w + n);
    },
    [](uint32_t v) { g_seen.clears.push_back(v); },
    [](uint32_t m, uint32_t v) { g_seen.bulk_last.emplace_back(m, v); }};

// Gives the bit pattern of a float as the pushbuffer carries it: 1.0f becomes 0x3F800000.
uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// The arena, the log and the engine are made once for the suite, while SetUp rebuilds the
// guest-visible state for each test: instance memory, RAMHT, objects, options and the surface. The
// tests then send method words through M or MethodWord and look at the engine's state, the
// recorded callbacks or the pixels in the arena.
class GraphicsEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orv_test::GpuTestRun run;
    orv_test::OpenGpuTestRun(&run);
    // An ASSERT in the helper returns from the helper alone, so without this check the suite would
    // carry on with a null arena.
    if (::testing::Test::HasFatalFailure()) return;
    log_path_ = run.log_path;
    pgraph_path_ = run.pgraph_path;
    arena_ = run.arena;
    ASSERT_NE(ArenaAllocate(0x1000, 0x1000, 0, 0), nullptr);  // the surface is not at 0
    // 64 KB, the same extent as the colour DMA object that SetUp lays over it (limit 0xFFFF).
    surface_ = static_cast<uint8_t*>(ArenaAllocate(0x10000, 0x1000, 0, 0));
    ASSERT_NE(surface_, nullptr);
    SetDefaultOptions(&g_options);
    ASSERT_EQ(StartGraphicsEngine(pgraph_path_.c_str()), 0);
  }
  // Order matters here: instance memory is cleared before objects and RAMHT entries are written
  // into it, and the entries exist before the two SetObject methods look their handles up. The
  // software tests install no renderer, so they count on these resets to undo an earlier test's
  // UseOpenGlRenderer.
  void SetUp() override {
    std::memset(InstanceMemory(0, 0x100000), 0, 0x100000);
    // The register holds the table's offset shifted right by 8: 0x10000 >> 8 = 0x100, the place
    // RamhtHandle writes to.
    SetShadowWord(kRamhtRegister, 0x100);
    SetShadowWord(kChannelRegister, 0);
    std::memset(surface_, 0, 0x10000);
    // The bulk run test sets pgraph_frames to 100, which would otherwise carry over into the tests
    // after it.
    g_options.pgraph_frames = 0;
    g_options.pgraph_at = 0;
    g_options.debug_shots = 0;
    g_seen = Recorded();
    ResetGraphicsForTesting();
    ResetRasteriserForTesting();
    ResetFixupsForTesting();
    SetD3dDevicePointerAddressForTesting(0);
    Object(k3dInstance, 0x97);
    Object(k62Instance, 0x62);
    // The object's base is the surface's physical address, so the colour, texture and semaphore
    // offsets used by the tests count from surface_.
    orv_test::DmaObjectAt(kColorInstance, Physical(), 0xFFFF);
    orv_test::RamhtHandle(0, k3dHandle, k3dInstance);
    orv_test::RamhtHandle(1, k62Handle, k62Instance);
    orv_test::RamhtHandle(2, kColorHandle, kColorInstance);
    // The semaphore handle names the same DMA object as the colour handle, which lets a test read
    // a released value straight from the surface buffer.
    orv_test::RamhtHandle(3, kSemaphoreHandle, kColorInstance);
    // Subchannel 0 carries the 3D class and subchannel 1 the foreign class 0x62, a split that the
    // tests rely on throughout.
    M(0, kMethodSetObject, k3dHandle);
    M(1, kMethodSetObject, k62Handle);
  }
  // A guest physical address is the distance from the start of the arena. It is not 0 here,
  // because a page was allocated ahead of the surface.
  static uint32_t Physical() { return static_cast<uint32_t>(surface_ - arena_); }
  // The class goes into the first word of the object. The rest stays zero from the clearing in
  // SetUp.
  static void Object(uint32_t ramin, uint32_t object_class) {
    Store32(InstanceMemory(ramin, 12), object_class);
  }
  static void M(uint32_t subchannel, uint32_t method, uint32_t value) {
    MethodWord(subchannel, method, value, false);
  }
  // A 64 x 32 A8R8G8B8 surface at the arena's buffer, drawn through the colour DMA object.
  static void SetSurface(uint32_t clip_x = 0, uint32_t clip_y = 0) {
    // The clip registers hold the size in the high half and the start in the low half. Start and
    // size add up to 64 x 32 whatever the arguments: a clip_x of 4 gives (60 << 16) | 4 =
    // 0x003C0004.
    M(0, kMethodContextDmaColor, kColorHandle);
    M(0, kMethodSurfaceClipHorizontal, ((kSurfaceWidth - clip_x) << 16) | clip_x);
    M(0, kMethodSurfaceClipVertical, ((kSurfaceHeight - clip_y) << 16) | clip_y);
    M(0, kMethodSurfaceFormat, 0x0008);  // A8R8G8B8, linear
    M(0, kMethodSurfacePitch, kSurfacePitch);
    M(0, kMethodSurfaceColorOffset, 0);
  }
  // Reads the arena directly, past the engine: pixel (10, 10) is at 10 * 0x100 + 10 * 4 = 0xA28.
  static uint32_t Pixel(uint32_t x, uint32_t y) {
    return Load32(surface_ + y * kSurfacePitch + x * 4);
  }

  static std::string log_path_, pgraph_path_;
  static uint8_t* arena_;
  static uint8_t* surface_;
};
std::string GraphicsEngineTest::log_path_, GraphicsEngineTest::pgraph_path_;
uint8_t* GraphicsEngineTest::arena_ = nullptr;
uint8_t* GraphicsEngineTest::surface_ = nullptr;

TEST_F(GraphicsEngineTest, MethodTableStoresTheStateItNames) {
  struct Case {
    // The field is a pointer to member, so that one loop can compare a different part of
    // EngineState for each method.
    uint32_t method, value;
    uint32_t EngineState::*field;
    uint32_t expected;
  };
  // Most values are kept as sent. The two enables keep bit 0 alone: 0xFFFFFFFF is stored as 1 and
  // 2 as 0.
  const Case cases[] = {
      {kMethodSurfaceClipHorizontal, 0x02D00010, &EngineState::surface_clip_horizontal, 0x02D00010},
      {kMethodSurfaceFormat, 0x12340128, &EngineState::surface_format, 0x12340128},
      {kMethodAlphaTestEnable, 0xFFFFFFFF, &EngineState::alpha_test_enable, 1},
      {kMethodBlendEnable, 0x2, &EngineState::blend_enable, 0},
      {kMethodAlphaFunc, 0x204, &EngineState::alpha_func, 0x204},
      {kMethodBlendDestinationFactor, 0x303, &EngineState::blend_destination_factor, 0x303},
      {kMethodVertexData4ubDiffuse, 0x80FF0000, &EngineState::diffuse, 0x80FF0000},
      {kMethodSemaphoreOffset, 0x40, &EngineState::semaphore_offset, 0x40},
      {kMethodClearRectVertical, 0x001F0002, &EngineState::clear_rect_vertical, 0x001F0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    M(0, c.method, c.value);
    EXPECT_EQ(GraphicsState().*c.field, c.expected);
  }
  // Array state is addressed by the method's distance from the first one: 4 bytes per vertex
  // attribute and kTextureStageStride per texture stage.
  M(0, kMethodVertexDataArrayFormat + 4 * 9, 0x22);
  M(0, kMethodTextureFormat + 2 * kTextureStageStride, 0x0001062A);
  M(0, kMethodTexturePalette + 3 * kTextureStageStride, 0x00AB0042);
  EXPECT_EQ(GraphicsState().vertex_format[9], 0x22u);
  EXPECT_EQ(GraphicsState().texture[2].format, 0x0001062Au);
  EXPECT_EQ(GraphicsState().texture[3].palette, 0x00AB0042u);
  // Methods on a foreign class are counted and change nothing.
  M(1, kMethodSurfacePitch, 0x1234);
  // The pitch is still 0 from the reset although the word on subchannel 1 was counted, so the
  // total per method does not depend on the bound class.
  EXPECT_EQ(GraphicsState().surface_pitch, 0u);
  EXPECT_EQ(MethodTotal(kMethodSurfacePitch), 1u);
}

// Data sent between a begin and an end is collected and reaches the renderer at the end, as one
// record with either inline words or indices.
TEST_F(GraphicsEngineTest, OpenGlModeGetsOneDrawRecordPerPrimitiveWithItsVertexData) {
  UseOpenGlRenderer(kRecordingRenderer);
  EXPECT_FALSE(SoftwareMode());
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> words;  // between begin and end
    bool inline_words;
    std::vector<uint32_t> expected;  // empty: no draw
  };
  // DrawArrays packs the vertex count less one in the top byte above the first index: 0x02000010
  // is 3 vertices from 16, so 16, 17, 18. ArrayElement16 holds two indices with the low half
  // first, so 0x00050003 gives 3 and then 5, and a 32-bit element appends to the same list.
  const Case cases[] = {
      {{{kMethodInlineArray, 1}, {kMethodInlineArray, 2}, {kMethodInlineArray, 3}},
       true,
       {1, 2, 3}},
      {{{kMethodDrawArrays, 0x02000010}}, false, {16, 17, 18}},
      {{{kMethodArrayElement16, 0x00050003}, {kMethodArrayElement32, 9}}, false, {3, 5, 9}},
      // Inline words win over indices; a primitive with neither draws nothing.
      {{{kMethodArrayElement32, 7}, {kMethodInlineArray, 8}}, true, {8}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from empty records, so index 0 below is the draw of this case.
    g_seen.draws.clear();
    g_seen.draw_words.clear();
    M(0, kMethodBeginEnd, 5);
    for (const auto& w : c.words) M(0, w.first, w.second);
    M(0, kMethodBeginEnd, 0);
    if (c.expected.empty()) {
      EXPECT_TRUE(g_seen.draws.empty());
      continue;
    }
    ASSERT_EQ(g_seen.draws.size(), 1u);
    EXPECT_EQ(g_seen.draws[0].primitive, 5u);
    EXPECT_EQ(g_seen.draws[0].inline_words != nullptr, c.inline_words);
    // Exactly one of the two pointers is set, which is what lets a renderer choose its path by
    // testing either of them.
    EXPECT_EQ(g_seen.draws[0].inline_words == nullptr, g_seen.draws[0].indices != nullptr);
    EXPECT_EQ(g_seen.draw_words[0], c.expected);
    // The end resets the primitive to 0, the value that means no primitive is open.
    EXPECT_EQ(GraphicsState().primitive, 0u);
  }
  // A second begin restarts collection without a draw.
  g_seen.draws.clear();
  M(0, kMethodBeginEnd, 6);
  M(0, kMethodInlineArray, 0xAA);
  M(0, kMethodBeginEnd, 8);
  M(0, kMethodInlineArray, 0xBB);
  M(0, kMethodBeginEnd, 0);
  ASSERT_EQ(g_seen.draws.size(), 1u);
  EXPECT_EQ(g_seen.draws[0].primitive, 8u);
  // The 0xAA collected under primitive 6 is gone: the second begin emptied the list before 0xBB
  // arrived.
  EXPECT_EQ(g_seen.draw_words[0], std::vector<uint32_t>{0xBB});
  GraphicsStats stats = GraphicsStatistics();
  // Five begins from the cases plus the two with primitives 6 and 8. The ends, value 0, are not
  // counted, while the begin whose primitive drew nothing is.
  EXPECT_EQ(stats.begin_end, 7u);
  EXPECT_EQ(stats.primitives[5], 5u);
  EXPECT_EQ(stats.draw_arrays, 1u);
  EXPECT_EQ(stats.first_primitive_frame, 0);
}

TEST_F(GraphicsEngineTest, ObserverSeesThe3dClassButNotFixupsBindingsOrContextMethods) {
  UseOpenGlRenderer(kRecordingRenderer);
  M(0, kMethodNoOperation, 0);
  // A no-operation with a non-zero argument is a fixup request, which the engine handles itself.
  // The one with argument 0 is passed on.
  M(0, kMethodNoOperation, 12);
  M(0, kMethodContextDmaColor, kColorHandle);
  M(1, kMethodSurfacePitch, 5);
  M(0, kMethodClearSurface, 0xF0);
  // The foreign-class word on subchannel 1 is missing as well. The clear appears both here and in
  // the clear callback.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{kMethodNoOperation, 0},
                                                               {kMethodClearSurface, 0xF0}};
  EXPECT_EQ(g_seen.observed, expected);
  EXPECT_EQ(g_seen.clears, std::vector<uint32_t>{0xF0});
  EXPECT_EQ(ClearCount(), 1u);
}

TEST_F(GraphicsEngineTest, ContextDmaBindsThroughRamhtAndSemaphoresWriteThroughIt) {
  M(0, kMethodContextDmaColor, kColorHandle);
  M(0, kMethodContextDmaA, kMissingHandle);
  DmaObject object;
  ASSERT_TRUE(ContextDmaObject(kMethodContextDmaColor, &object));
  EXPECT_EQ(object.base, Physical());
  EXPECT_EQ(object.limit, 0xFFFFu);
  ASSERT_TRUE(ContextDmaObject(kMethodContextDmaA, &object));
  // An unknown handle binds instance 0. Its memory is zero, so the lookup succeeds and yields an
  // object with base 0.
  EXPECT_EQ(object.base, 0u);
  EXPECT_EQ(ContextDmaInstance(kMethodContextDmaA), 0u);
  // False means that the method is not a context DMA slot, which differs from a slot with nothing
  // useful bound.
  EXPECT_FALSE(ContextDmaObject(kMethodSurfacePitch, &object));

  // Without a semaphore object the release is only counted.
  M(0, kMethodSemaphoreOffset, 0x20);
  M(0, kMethodSemaphoreRelease, 0x1111);
  // The semaphore offset was set before this binding and has to survive it, since the next release
  // lands at 0x20.
  M(0, kMethodContextDmaSemaphore, kSemaphoreHandle);
  M(0, kMethodSemaphoreRelease, 0x2222);
  M(0, kMethodSemaphoreOffset, 0xF0000000);  // does not translate: nothing written
  M(0, kMethodSemaphoreRelease, 0x3333);
  // The offset counts from the DMA object's base. The third release left this word alone, yet it
  // is among the three counted below.
  EXPECT_EQ(Load32(surface_ + 0x20), 0x2222u);
  EXPECT_EQ(GraphicsStatistics().semaphores, 3u);
}

TEST_F(GraphicsEngineTest, DistinctTextureOffsetsStopGrowingAt4096) {
  // 4097 different offsets are spread over the four stages, one more than the engine remembers.
  // The last one, i = 4096, goes to stage 0.
  for (uint32_t i = 0; i < 4097; ++i) M(0, kMethodTextureOffset + (i % 4) * 0x40, i * 0x100);
  M(0, kMethodTextureOffset, 0);  // seen before
  GraphicsStats stats = GraphicsStatistics();
  // Sets go on being counted once the list of distinct offsets is full: 4097 from the loop and one
  // repeat.
  EXPECT_EQ(stats.texture_offset_sets, 4098u);
  EXPECT_EQ(stats.distinct_texture_offsets, 4096u);
  EXPECT_EQ(GraphicsState().texture[0].offset, 0u);
  EXPECT_EQ(GraphicsState().texture[0 + 4096 % 4].offset, 0u);
}

TEST_F(GraphicsEngineTest, BulkRunsAppendOutsideTheTraceWindowOnly) {
  std::vector<uint32_t> run(10000);
  for (uint32_t i = 0; i < run.size(); ++i) run[i] = i * 3;
  // False tells the caller that the run was not taken and has to be sent word by word.
  EXPECT_FALSE(BulkRun(0, kMethodSurfacePitch, run.data(), 4));
  EXPECT_FALSE(BulkRun(1, kMethodInlineArray, run.data(), 4));  // foreign class
  ASSERT_TRUE(BulkRun(0, kMethodInlineArray, run.data(), static_cast<uint32_t>(run.size())));
  ASSERT_EQ(InlineWords().count, run.size());
  EXPECT_EQ(std::vector<uint32_t>(InlineWords().words, InlineWords().words + run.size()), run);
  EXPECT_EQ(MethodTotal(kMethodInlineArray), 10000u);
  EXPECT_EQ(MethodFirstFrameCount(kMethodInlineArray), 10000u);
  // An accepted run counts each of its words in the method totals, just as single words would, and
  // in a statistic of its own as well.
  EXPECT_EQ(GraphicsStatistics().bulk_words, 10000u);
  EXPECT_TRUE(BulkRun(0, kMethodArrayElement16, run.data(), 2));  // software mode: only counted
  // The run above was accepted without being stored, so accepted does not mean that the index list
  // has grown.
  EXPECT_EQ(IndexList().count, 0u);

  UseOpenGlRenderer(kRecordingRenderer);
  // Each word splits into two indices with the low half first, so the two words give 3, 5, 1, 2.
  const uint32_t halves[] = {0x00050003, 0x00020001};
  ASSERT_TRUE(BulkRun(0, kMethodArrayElement16, halves, 2));
  EXPECT_EQ(std::vector<uint32_t>(IndexList().words, IndexList().words + IndexList().count),
            (std::vector<uint32_t>{3, 5, 1, 2}));
  // A bulk run bypasses the observer. The renderer hears of the method once, with the last word of
  // the run.
  EXPECT_EQ(g_seen.bulk_last.back(), std::make_pair(kMethodArrayElement16, 0x00020001u));
  EXPECT_TRUE(g_seen.observed.empty());

  g_options.pgraph_frames = 100;  // the trace window takes every word singly
  ResetGraphicsForTesting();
  EXPECT_FALSE(BulkRun(0, kMethodInlineArray, run.data(), 4));
}

TEST_F(GraphicsEngineTest, WordListsGrowByDoublingAndDropWordsAtTheLimit) {
  WordList list;
  std::vector<uint32_t> words(5000, 7);
  // The return value is the number of words taken. 8192 is the first power of two with room for
  // 5000.
  EXPECT_EQ(AppendWords(&list, words.data(), 5000), 5000u);
  EXPECT_EQ(list.capacity, 8192u);
  list.count = kVertexListLimit - 2;  // pretend it is nearly full
  // One below the limit, so that the next append has to grow the list and the new capacity must
  // stop at the limit instead of doubling past it.
  list.capacity = kVertexListLimit - 1;
  // The buffer really gets the full limit in 4-byte words, because the appends below write at its
  // far end.
  list.words = static_cast<uint32_t*>(std::realloc(list.words, kVertexListLimit * 4));
  // Two places are left below the limit, so two of the five words are stored and the other three
  // dropped.
  EXPECT_EQ(AppendWords(&list, words.data(), 5), 2u);
  EXPECT_EQ(list.capacity, kVertexListLimit);
  EXPECT_FALSE(AppendWord(&list, 1));
  std::free(list.words);
}

// Expected coverage with the centre sample and edges included, in exact integer arithmetic on
// coordinates given in quarter pixels (independent of the rasteriser's floating-point code).
bool Covered(const int (&q)[3][2], uint32_t px, uint32_t py) {
  // The centre of pixel px lies at px + 0.5, which is 4 * px + 2 in quarter pixels: pixel 3 gives
  // 14, or 3.5.
  long long cx = 4 * px + 2, cy = 4 * py + 2;
  long long e[3];
  for (int i = 0; i < 3; ++i) {
    const int* a = q[(i + 1) % 3];
    const int* b = q[(i + 2) % 3];
    // The cross product of the edge from a to b with the line from a to the pixel centre. Its sign
    // tells the side and zero means on the edge. For the triangle used below and pixel (20, 10),
    // centre (82, 42), the three values are 12840, 9432 and 5328, so the pixel is covered.
    e[i] = static_cast<long long>(b[0] - a[0]) * (cy - a[1]) -
           static_cast<long long>(b[1] - a[1]) * (cx - a[0]);
  }
  // Both signs are accepted so that the winding does not matter, and zero passes either way, which
  // includes the edges.
  bool all_pos = e[0] >= 0 && e[1] >= 0 && e[2] >= 0;
  bool all_neg = e[0] <= 0 && e[1] <= 0 && e[2] <= 0;
  return all_pos || all_neg;
}

TEST_F(GraphicsEngineTest, SoftwareModeClearsAndDrawsIntoTheColourSurface) {
  SetSurface(4, 2);  // clip from (4, 2): draws never write left of or above it
  M(0, kMethodColorClearValue, 0xFF102030);
  M(0, kMethodClearSurface, 0x03);  // depth and stencil only: counted, no pixel changes
  EXPECT_EQ(Pixel(10, 10), 0u);
  // A zero clear rectangle is the clip size from the origin: 60 x 30 pixels.
  M(0, kMethodClearSurface, 0xF0);
  auto cleared = [](uint32_t x, uint32_t y) { return x < 60 && y < 30; };

  // One XYZRHW triangle with a packed diffuse colour per vertex, all red.
  M(0, kMethodVertexDataArrayFormat, 0x42);             // position: 4 floats
  // Attribute 3 is the diffuse colour. In these formats the high digit is the number of components
  // and the low one their type, so a vertex is four float words plus one colour word.
  M(0, kMethodVertexDataArrayFormat + 3 * 4, 0x40);     // diffuse: packed D3DCOLOR
  // In pixels this is (-2, 1.5), (50, 7.5), (22.5, 37.5). It reaches past the left edge and below
  // the last row, so clipping is needed on both sides.
  const int q[3][2] = {{-8, 6}, {200, 30}, {90, 150}};  // quarter pixels
  M(0, kMethodBeginEnd, 5);
  for (const auto& v : q) {
    for (float f : {v[0] / 4.0f, v[1] / 4.0f, 0.5f, 1.0f})
      MethodWord(0, kMethodInlineArray, FloatWord(f), true);
    MethodWord(0, kMethodInlineArray, 0xFFFF0000, true);
  }
  M(0, kMethodBeginEnd, 0);
  uint32_t drawn = 0;
  for (uint32_t y = 0; y < kSurfaceHeight; ++y)
    for (uint32_t x = 0; x < kSurfaceWidth; ++x) {
      bool inside = x >= 4 && y >= 2 && Covered(q, x, y);
      drawn += inside;
      // The expected colour follows the order of drawing: the triangle lies over the clear, and
      // what neither reached is still zero.
      ASSERT_EQ(Pixel(x, y), inside ? 0xFFFF0000u : (cleared(x, y) ? 0xFF102030u : 0u))
          << x << "," << y;
    }
  RasteriserStats stats = RasteriserStatistics();
  EXPECT_EQ(stats.triangles, 1u);
  EXPECT_EQ(stats.pixels, drawn);
  // Both clears are counted, though the first touched depth and stencil alone and so is not a
  // colour clear.
  EXPECT_EQ(stats.clears, 2u);
  EXPECT_EQ(stats.color_clears, 1u);

  // Unusable inputs are counted under their reasons.
  M(0, kMethodBeginEnd, 2);
  // Ten words are two vertices of five words, enough for one line.
  for (int i = 0; i < 10; ++i) MethodWord(0, kMethodInlineArray, 0, true);
  M(0, kMethodBeginEnd, 0);
  M(0, kMethodVertexDataArrayFormat, 0x32);  // three floats: not XYZRHW
  M(0, kMethodBeginEnd, 5);
  // One word is enough: it keeps the primitive from being empty, and the position format is
  // rejected although no vertex is complete.
  MethodWord(0, kMethodInlineArray, 0, true);
  M(0, kMethodBeginEnd, 0);
  M(0, kMethodVertexDataArrayFormat, 0x42);
  // 0x40 bytes hold 16 pixels, while a 64-pixel row needs 0x100.
  M(0, kMethodSurfacePitch, 0x40);  // narrower than the surface
  M(0, kMethodBeginEnd, 5);
  MethodWord(0, kMethodInlineArray, 0, true);
  M(0, kMethodBeginEnd, 0);
  // 0xFFFF x 0x10002 bytes: 0xFFFE after a 32-bit wrap-around, far too large in truth.
  M(0, kMethodSurfacePitch, 0xFFFF);
  // The number of rows is start plus size: 3 + 0xFFFF = 0x10002. The product with the pitch has to
  // be formed in more than 32 bits to be rejected.
  M(0, kMethodSurfaceClipVertical, 0xFFFF0003);
  M(0, kMethodBeginEnd, 5);
  MethodWord(0, kMethodInlineArray, 0, true);
  M(0, kMethodBeginEnd, 0);
  stats = RasteriserStatistics();
  EXPECT_EQ(stats.not_drawn_points_lines, 1u);
  EXPECT_EQ(stats.not_drawn_position, 1u);
  EXPECT_EQ(stats.not_drawn_surface, 2u);
}

TEST_F(GraphicsEngineTest, TextureStageZeroIsSampledOnlyFromCommittedMemory) {
  SetSurface();
  constexpr uint32_t kTexture = 0x8000;  // a 4 x 4 swizzled A8R8G8B8 texture after the surface
  // The multiplier gives 16 distinct colours. The largest, 15 * 0x0F0B07 = 0xE1A569, stays within
  // 24 bits, so alpha remains 0xFF.
  for (uint32_t i = 0; i < 16; ++i)
    Store32(surface_ + kTexture + 4 * i, 0xFF000000u | i * 0x0F0B07);
  M(0, kMethodContextDmaA, kColorHandle);
  // The two sizes are base-2 logarithms, 1 << 2 = 4 texels each way.
  M(0, kMethodTextureFormat, (2u << 24) | (2u << 20) | (0x06u << 8) | 1);  // DMA A
  M(0, kMethodTextureControl0, kTextureEnableBit);
  M(0, kMethodVertexDataArrayFormat, 0x42);
  M(0, kMethodVertexDataArrayFormat + 3 * 4, 0x40);
  M(0, kMethodVertexDataArrayFormat + 9 * 4, 0x22);  // texture coordinates: two floats
  // Draws a 16 x 16 quad with seven words per vertex, in attribute order: position, diffuse,
  // texture coordinates. The white diffuse leaves the texel colours unchanged.
  auto quad = [](uint32_t offset) {
    M(0, kMethodTextureOffset, offset);
    M(0, kMethodBeginEnd, 8);
    const float corners[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    for (const auto& c : corners) {
      for (float f : {c[0], c[1], 0.0f, 1.0f})
        MethodWord(0, kMethodInlineArray, FloatWord(f), true);
      MethodWord(0, kMethodInlineArray, 0xFFFFFFFF, true);
      MethodWord(0, kMethodInlineArray, FloatWord(c[0] / 16), true);
      MethodWord(0, kMethodInlineArray, FloatWord(c[1] / 16), true);
    }
    M(0, kMethodBeginEnd, 0);
  };
  quad(kTexture);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      // Each texel covers 4 x 4 pixels, so pixel (13, 6) shows texel (3, 1), whose place in memory
      // follows the swizzled order.
      uint32_t index = SwizzledTexelIndex(x / 4, y / 4, 4, 4);
      ASSERT_EQ(Pixel(x, y), Load32(surface_ + kTexture + 4 * index)) << x << "," << y;
    }
  EXPECT_EQ(Pixel(16, 0), 0u);
  // A texture whose texels would run past committed memory is not read: white texels.
  quad(kArenaSize - Physical() - 0x20);
  // The second texture begins 0x20 bytes before the end of the arena, but its 16 texels need 0x40.
  // The quad is still drawn, and its white replaces the pixels of the first one.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST_F(GraphicsEngineTest, ClearsStayInsideTheSurfaceAndItsMemory) {
  SetSurface();
  M(0, kMethodColorClearValue, 0xFFABCDEF);
  struct Case {
    // The last pixel is in the high half and the first in the low half, both inclusive: 0x00050002
    // covers x = 2 to 5.
    uint32_t horizontal, vertical;
    uint32_t x0, y0, x1, y1;  // expected rectangle, inclusive; x1 < x0 for none
  };
  // The last case ends at x = 0x80 = 128: 129 pixels of 4 bytes need 516 bytes, more than the
  // 256-byte pitch.
  const Case cases[] = {
      {0x00050002, 0x00030001, 2, 1, 5, 3}, {0, 0, 0, 0, 63, 31},  // all zeros: the whole clip area
      {0x00020005, 0x00030001, 1, 0, 0, 0},                        // x1 < x0: nothing
      {0x10000000, 0x00010000, 1, 0, 0, 0},                        // x1 above 4095: nothing
      {0x00800000, 0x00010000, 1, 0, 0, 0},                        // wider than the pitch: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.horizontal);
    // Wiped for each case, since a case that clears nothing would otherwise show the pixels of the
    // one before.
    std::memset(surface_, 0, kSurfaceBytes);
    M(0, kMethodClearRectHorizontal, c.horizontal);
    M(0, kMethodClearRectVertical, c.vertical);
    M(0, kMethodClearSurface, 0xF0);
    for (uint32_t y = 0; y < kSurfaceHeight; ++y)
      for (uint32_t x = 0; x < kSurfaceWidth; ++x) {
        bool in = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        ASSERT_EQ(Pixel(x, y), in ? 0xFFABCDEFu : 0u) << x << "," << y;
      }
  }
  // A surface whose rows would run past committed memory is not cleared at all.
  M(0, kMethodClearRectHorizontal, 0);
  M(0, kMethodClearRectVertical, 0);
  M(0, kMethodSurfaceClipVertical, 4000u << 16);
  M(0, kMethodSurfacePitch, 0xFFF0);
  // Physical() is subtracted because the offset counts from the DMA base: the surface starts at
  // physical 0x3EFF000, and 4000 rows of 0xFFF0 bytes are about 262 MB.
  M(0, kMethodSurfaceColorOffset, 0x3F00000 - Physical() - 0x1000);
  M(0, kMethodClearSurface, 0xF0);  // must not fault
  // 16-bit surfaces take the colour as R5G6B5.
  SetSurface();
  M(0, kMethodSurfaceFormat, 0x0003);
  // Pixels 0 and 1 of row 0. The vertical word may be zero here, since the whole clip area is
  // meant only when both words are.
  M(0, kMethodClearRectHorizontal, 0x00010000);
  M(0, kMethodClearRectVertical, 0x00000000);
  M(0, kMethodColorClearValue, 0xFF804020);
  std::memset(surface_, 0, kSurfaceBytes);
  // One bit of the colour mask is set, and still the whole 16-bit pixel is written.
  M(0, kMethodClearSurface, 0x10);
  // 0xFF804020 loses its alpha and becomes 16 << 11 | 16 << 5 | 4 = 0x8204.
  EXPECT_EQ(Load16(surface_), (0x80 >> 3) << 11 | (0x40 >> 2) << 5 | (0x20 >> 3));
  EXPECT_EQ(Load16(surface_ + 2), Load16(surface_));
  EXPECT_EQ(Load16(surface_ + 4), 0u);
}

TEST_F(GraphicsEngineTest, PresentableSurfaceIsTheLast720WideOne) {
  PresentableSurface p;
  SetSurface();
  M(0, kMethodClearSurface, 0xF0);
  // A clear of the 64-pixel-wide surface does not make it presentable.
  EXPECT_FALSE(LastPresentableSurface(&p));
  M(0, kMethodSurfaceClipHorizontal, 720u << 16);
  // Size 4 from start 2: the reported height is the clip's end, 6, and not its size.
  M(0, kMethodSurfaceClipVertical, (4u << 16) | 2);
  M(0, kMethodSurfacePitch, 720 * 4);
  M(0, kMethodSurfaceColorOffset, 0x40);
  M(0, kMethodClearSurface, 0xF0);
  ASSERT_TRUE(LastPresentableSurface(&p));
  // The address is physical, the DMA base plus the colour offset.
  EXPECT_EQ(p.address, Physical() + 0x40);
  EXPECT_EQ(p.pitch, 720u * 4);
  EXPECT_EQ(p.width, 720u);
  EXPECT_EQ(p.height, 6u);
  EXPECT_EQ(p.format, 8u);
}

}  // namespace
}  // namespace orv
