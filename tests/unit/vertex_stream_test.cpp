// Vertex streaming on a real context (Mesa's llvmpipe through EGL; skipped where there is none),
// with guest memory in a write-watched arena of the test's own and vertex DMA objects bound
// through RAMHT: what each attribute points at is read back from GL, and every expected value is
// computed here from the bytes the test wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/gl/renderer_state.h"
#include "core/gl/vertex_stream.h"
#include "core/runtime/log.h"
#include "platform/exceptions.h"
#include "platform/memory.h"
#include "tests/unit/gl_context.h"
#include "tests/unit/gpu_test_run.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

// SetUp enters the first three handles in RAMHT. kMissingHandle is never entered, so a lookup of
// it finds no object.
constexpr uint32_t k3dHandle = 0xBEEF0097, kVertexAHandle = 0xBEEF0A00, kVertexBHandle = 0xBEEF0B00,
                   kMissingHandle = 0xDEAD0000;
constexpr uint32_t k3dInstance = 0x1010, kVertexAInstance = 0x1020, kVertexBInstance = 0x1030;
constexpr uint32_t kMethodVertexDmaA = 0x019C, kMethodVertexDmaB = 0x01A0;
constexpr uint32_t kMethodArrayOffset = 0x1720;
// Set in an array's offset word, this bit makes the attribute read through DMA object B instead of
// A.
constexpr uint32_t kUseDmaB = 0x80000000u;
constexpr uint32_t kRegionBytes = 0x1000000;
constexpr uint32_t kTriangles = 5;
// A slot is 8 MiB and the ring ends at 64 MiB, which makes eight slots, numbered 0 to 7.
constexpr uint32_t kRingSlot = 0x800000, kRingEnd = 0x4000000;

// The type sits in bits 0 to 3, the size code in bits 4 to 7 and the stride from bit 8 up.
// Format(2, 3, 20), three floats every 20 bytes, gives 0x1432.
constexpr uint32_t Format(uint32_t type, uint32_t size_code, uint32_t stride) {
  return type | (size_code << 4) | (stride << 8);
}

// What GL holds for one attribute. With a buffer bound to the attribute, GL's "pointer" is a byte
// offset into that buffer, hence the integer type of offset.
struct Pointer {
  GLint enabled, buffer, size, type, normalized, stride;
  uintptr_t offset;
};

// Queries the vertex array object that is bound at the time, so call it after the draw's streaming
// and before anything rebinds.
Pointer PointerOf(GLuint a) {
  Pointer p = {};
  gl.glGetVertexAttribiv(a, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &p.enabled);
  gl.glGetVertexAttribiv(a, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &p.buffer);
  gl.glGetVertexAttribiv(a, GL_VERTEX_ATTRIB_ARRAY_SIZE, &p.size);
  gl.glGetVertexAttribiv(a, GL_VERTEX_ATTRIB_ARRAY_TYPE, &p.type);
  gl.glGetVertexAttribiv(a, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &p.normalized);
  gl.glGetVertexAttribiv(a, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &p.stride);
  void* pointer = nullptr;
  gl.glGetVertexAttribPointerv(a, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  p.offset = reinterpret_cast<uintptr_t>(pointer);
  return p;
}

// Goes through the copy-read target so that the array and element bindings the streamer set up
// stay as they were.
std::vector<uint8_t> ReadBuffer(GLuint buffer, uintptr_t offset, size_t length) {
  std::vector<uint8_t> bytes(length);
  gl.glBindBuffer(GL_COPY_READ_BUFFER, buffer);
  gl.glGetBufferSubData(GL_COPY_READ_BUFFER, static_cast<GLintptr>(offset),
                        static_cast<GLsizeiptr>(length), bytes.data());
  gl.glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return bytes;
}

// The bytes GL reads for attribute a of vertex i.
std::vector<uint8_t> VertexBytes(GLuint a, uint32_t i, size_t length) {
  const Pointer p = PointerOf(a);
  // GL takes a stride of 0 to mean tightly packed. The requested length then serves as the step,
  // which is right only when the caller asks for the whole element.
  const uint32_t stride = p.stride != 0 ? static_cast<uint32_t>(p.stride) : length;
  return ReadBuffer(static_cast<GLuint>(p.buffer), p.offset + i * stride, length);
}

std::vector<uint8_t> Bytes(const void* data, size_t length) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(b, b + length);
}

// Copies rather than casts, since the bytes carry no float alignment. Up to three trailing bytes
// that do not fill a float are dropped.
std::vector<float> Floats(const std::vector<uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The value GL feeds to every vertex while the attribute's array is disabled.
std::vector<float> CurrentValue(GLuint a) {
  std::vector<float> v(4);
  gl.glGetVertexAttribfv(a, GL_CURRENT_VERTEX_ATTRIB, v.data());
  return v;
}

// glClientWaitSync stand-ins for a GPU that never lets go of a fence, or whose wait fails.
PFNGLCLIENTWAITSYNCPROC g_real_wait = nullptr;
uint32_t g_wait_calls = 0;
GLuint64 g_waited_nanoseconds = 0;
// Forwards to the real wait, so the ring behaves normally while its waits are counted.
GLenum APIENTRY CountingWait(GLsync sync, GLbitfield flags, GLuint64 timeout) {
  ++g_wait_calls;
  return g_real_wait(sync, flags, timeout);
}
// Adds up the time asked for without sleeping, so a two-second wait can be checked in no time.
GLenum APIENTRY NeverSignalled(GLsync, GLbitfield, GLuint64 timeout) {
  ++g_wait_calls;
  g_waited_nanoseconds += timeout;
  return GL_TIMEOUT_EXPIRED;
}
GLenum APIENTRY WaitFails(GLsync, GLbitfield, GLuint64) {
  ++g_wait_calls;
  return GL_WAIT_FAILED;
}

class VertexStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orv_test::GpuTestRun run;
    orv_test::OpenWatchedGpuTestRun(&run, kRegionBytes, &region_);
    // A fatal assertion inside the helper returns only from the helper, so the failure has to be
    // checked here before run is used.
    if (::testing::Test::HasFatalFailure()) return;
    log_path_ = run.log_path;
    arena_ = run.arena;
    orv_test::GlStarted();
    // One shadow serves the whole suite. SetUp puts it back to its defaults, so no test sees
    // another's arrays.
    shadow_ = new MethodShadow;
    // Tests overwrite this entry in the gl table, so the real function is kept for CountingWait to
    // call and TearDown to restore.
    g_real_wait = gl.glClientWaitSync;
  }
  void SetUp() override {
    if (!orv_test::GlStarted()) GTEST_SKIP() << orv_test::kNoGlContext;
    // The ring position and cached buffers would otherwise carry over between tests; the ring test
    // counts on its first allocation landing at offset 0.
    ResetVertexStreamForTesting();
    ResetShadowDefaults(shadow_);
    orv_test::ResetGpuObjects(region_, kRegionBytes, k3dInstance);
    orv_test::RamhtHandle(0, k3dHandle, k3dInstance);
    orv_test::RamhtHandle(1, kVertexAHandle, kVertexAInstance);
    orv_test::RamhtHandle(2, kVertexBHandle, kVertexBInstance);
    MethodWord(0, kMethodSetObject, k3dHandle, false);
    MethodWord(0, kMethodVertexDmaA, kVertexAHandle, false);
    MethodWord(0, kMethodVertexDmaB, kVertexBHandle, false);
    // A DMA limit is the last valid byte, not a size, so the region's length less one covers
    // exactly the region.
    orv_test::DmaObjectAt(kVertexAInstance, Physical(), kRegionBytes - 1);
    orv_test::DmaObjectAt(kVertexBInstance, Physical(), kRegionBytes - 1);
  }
  void TearDown() override {
    if (g_real_wait != nullptr) gl.glClientWaitSync = g_real_wait;
  }

  // The region's offset within the arena, which is the address form the DMA objects take as their
  // base.
  static uint32_t Physical() { return static_cast<uint32_t>(region_ - arena_); }
  // Writes the shadow directly instead of sending methods. Registers are 4 bytes apart and the
  // shadow is indexed by word: attribute 3's offset is method 0x172C, word 0x5CB.
  static void SetArray(uint32_t a, uint32_t format, uint32_t offset) {
    shadow_->methods[(kMethodVertexDataArrayFormat + 4 * a) >> 2] = format;
    shadow_->methods[(kMethodArrayOffset + 4 * a) >> 2] = offset;
  }
  // A record with an index and no inline words stands for a draw from arrays. range is how many
  // vertices the draw spans from first; it equals count unless a compaction list skips some, as
  // {0, 5, 50} does with count 3 and range 51.
  static bool StreamArrays(uint32_t first, uint32_t count, const uint32_t* compaction = nullptr,
                           uint32_t range = 0) {
    static const uint32_t index = 0;
    const DrawRecord record = {kTriangles, nullptr, 0, &index, 1};
    return StreamVertices(*shadow_, record, first, count, compaction, range != 0 ? range : count);
  }
  // The reverse of StreamArrays: the record carries words and no indices, and count is in
  // vertices, not words.
  static bool StreamInline(const std::vector<uint32_t>& words, uint32_t count) {
    const DrawRecord record = {kTriangles, words.data(), static_cast<uint32_t>(words.size()),
                               nullptr, 0};
    return StreamVertices(*shadow_, record, 0, count, nullptr, count);
  }
  // Writes straight into watched guest memory, so callers run it inside OnGameThread, as a game's
  // own store would be.
  static void PutFloats(uint32_t offset, std::initializer_list<float> values) {
    std::memcpy(region_ + offset, values.begin(), values.size() * 4);
  }

  static std::string log_path_;
  static uint8_t* arena_;
  static uint8_t* region_;
  static MethodShadow* shadow_;
};
std::string VertexStreamTest::log_path_;
uint8_t* VertexStreamTest::arena_ = nullptr;
uint8_t* VertexStreamTest::region_ = nullptr;
MethodShadow* VertexStreamTest::shadow_ = nullptr;

TEST_F(VertexStreamTest, EachFormatPointsAtItsBytesOrTakesTheCurrentValue) {
  const struct {
    uint32_t format;
    GLint size, type, normalized;
    uint32_t bytes;  // per vertex in the buffer; 0: no array
  } cases[] = {
      {Format(0, 4, 0), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4},  // D3D colour order
      {Format(0, 3, 0), 3, GL_UNSIGNED_BYTE, GL_TRUE, 4},
      {Format(4, 4, 0), 4, GL_UNSIGNED_BYTE, GL_TRUE, 4},
      {Format(1, 3, 0), 3, GL_SHORT, GL_TRUE, 6},
      {Format(5, 2, 0), 2, GL_SHORT, GL_FALSE, 4},
      {Format(2, 7, 0), 3, GL_FLOAT, GL_FALSE, 12},  // size code 7: three components
      {Format(2, 1, 0), 1, GL_FLOAT, GL_FALSE, 4},
      {Format(2, 0, 12), 0, 0, 0, 0},  // size code 0: off
      {Format(2, 5, 0), 0, 0, 0, 0},   // invalid sizes and types are off too
      {Format(3, 2, 0), 0, 0, 0, 0},
      {Format(7, 2, 0), 0, 0, 0, 0},
  };
  constexpr uint32_t kVertices = 5, kAttribute = 3;
  orv_test::OnGameThread([] {
    // Multiplying by an odd number modulo 256 gives 256 different bytes, so a read at a wrong
    // offset or step cannot match by accident.
    for (uint32_t i = 0; i < 256; ++i) region_[0x100 + i] = static_cast<uint8_t>(i * 7 + 1);
  });
  const float current[4] = {0.25f, 0.5f, 0.75f, 0.125f};
  // Set before any draw, so each format without an array must fall back to these four values and
  // not to GL's default.
  std::memcpy(shadow_->attributes[kAttribute], current, sizeof current);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
    SetArray(kAttribute, c.format, 0x100);
    ASSERT_TRUE(StreamArrays(0, kVertices));
    const Pointer p = PointerOf(kAttribute);
    // These formats leave the attribute without an array, so there is no buffer to read back.
    if (c.bytes == 0) {
      EXPECT_EQ(p.enabled, GL_FALSE);
      EXPECT_EQ(CurrentValue(kAttribute), std::vector<float>(current, current + 4));
      continue;
    }
    EXPECT_EQ(p.enabled, GL_TRUE);
    EXPECT_EQ(p.size, c.size);
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.normalized, c.normalized);
    // All the formats with arrays here have stride 0, so guest vertex v starts v * c.bytes after
    // 0x100. Three unsigned bytes still take up four: vertex 2 of that format is expected at
    // 0x108.
    for (uint32_t v = 0; v < kVertices; ++v)
      EXPECT_EQ(VertexBytes(kAttribute, v, c.bytes), Bytes(region_ + 0x100 + v * c.bytes, c.bytes))
          << "vertex " << v;
  }
}

TEST_F(VertexStreamTest, InterleavedAttributesAreOneSpanKeepingOffsetsAndAlignment) {
  // Position (3 floats) and colour (4 bytes) interleaved with a stride of 20, at an address 4
  // past a 16-byte boundary; texture coordinates in an array of their own.
  constexpr uint32_t kStride = 20, kVertices = 4, kAt = 0x2004, kUvAt = 0x3008;
  orv_test::OnGameThread([] {
    for (uint32_t i = 0; i < kStride * kVertices; ++i) region_[kAt + i] = static_cast<uint8_t>(i);
    // These bytes run down from 200 to 169 while the interleaved ones run from 0 to 79, so neither
    // array can pass for the other.
    for (uint32_t i = 0; i < 8 * kVertices; ++i) region_[kUvAt + i] = static_cast<uint8_t>(200 - i);
  });
  SetArray(0, Format(2, 3, kStride), kAt);
  SetArray(3, Format(0, 4, kStride), kAt + 12);
  SetArray(9, Format(2, 2, 8), kUvAt);
  ASSERT_TRUE(StreamArrays(0, kVertices));
  const Pointer position = PointerOf(0), colour = PointerOf(3), uv = PointerOf(9);
  // Sharing a buffer 12 bytes apart shows that the two attributes were copied as one span, not
  // once each.
  EXPECT_EQ(colour.buffer, position.buffer);
  EXPECT_EQ(colour.offset - position.offset, 12u);
  EXPECT_EQ(position.stride, static_cast<GLint>(kStride));
  EXPECT_EQ(colour.stride, static_cast<GLint>(kStride));
  // The offset modulo 16 must survive the copy, so data keeps whatever alignment it had in guest
  // memory.
  EXPECT_EQ(position.offset % 16, (Physical() + kAt) % 16);
  EXPECT_EQ(uv.offset % 16, (Physical() + kUvAt) % 16);
  for (uint32_t v = 0; v < kVertices; ++v) {
    EXPECT_EQ(VertexBytes(0, v, 12), Bytes(region_ + kAt + v * kStride, 12));
    EXPECT_EQ(VertexBytes(3, v, 4), Bytes(region_ + kAt + v * kStride + 12, 4));
    EXPECT_EQ(VertexBytes(9, v, 8), Bytes(region_ + kUvAt + v * 8, 8));
  }
}

// Packs signed components into 11, 11 and 10 bits. The masks cut each to its field in two's
// complement, so negatives do not spill into the next one: (1, -1, -512) becomes 0x803FF801.
uint32_t PackNormal(int x, int y, int z) {
  return (static_cast<uint32_t>(x) & 0x7FF) | ((static_cast<uint32_t>(y) & 0x7FF) << 11) |
         ((static_cast<uint32_t>(z) & 0x3FF) << 22);
}

TEST_F(VertexStreamTest, PackedNormalsAreUnpackedIntoTheirOwnArray) {
  const int normals[][3] = {{1023, -1023, 511}, {0, 0, 0}, {-512, 300, -256}, {1, -1, -512}};
  constexpr uint32_t kStride = 16, kAt = 0x4000;
  orv_test::OnGameThread([&] {
    for (uint32_t v = 0; v < 4; ++v) {
      PutFloats(kAt + v * kStride, {static_cast<float>(v), 2.0f, 3.0f});
      // The packed word follows the 12 bytes of position, filling the 16-byte stride.
      Store32(region_ + kAt + v * kStride + 12,
              PackNormal(normals[v][0], normals[v][1], normals[v][2]));
    }
  });
  SetArray(0, Format(2, 3, kStride), kAt);
  SetArray(2, Format(6, 1, kStride), kAt + 12);
  ASSERT_TRUE(StreamArrays(0, 4));
  const Pointer normal = PointerOf(2);
  EXPECT_EQ(normal.size, 3);
  EXPECT_EQ(normal.type, GL_FLOAT);
  // Three unpacked floats take 12 bytes, so the normals can no longer share the guest's stride of
  // 16 and need an array of their own.
  EXPECT_EQ(normal.stride, 12);
  EXPECT_EQ(normal.offset % 4, 0u);
  for (uint32_t v = 0; v < 4; ++v) {
    // x and y are divided by 1023 and z by 511, with no clamping: z = -512 comes out slightly
    // below -1. The comparison is exact, so the streamer has to divide in the same way.
    const std::vector<float> expected = {normals[v][0] / 1023.0f, normals[v][1] / 1023.0f,
                                         normals[v][2] / 511.0f};
    EXPECT_EQ(Floats(VertexBytes(2, v, 12)), expected) << "vertex " << v;
    EXPECT_EQ(VertexBytes(0, v, 12), Bytes(region_ + kAt + v * kStride, 12));
  }
}

TEST_F(VertexStreamTest, ACompactionListGathersOnlyTheListedVertices) {
  constexpr uint32_t kStride = 16, kAt = 0x5000, kFirst = 3;
  orv_test::OnGameThread([] {
    for (uint32_t v = 0; v < 64; ++v) {
      // Each vertex carries its own number in both attributes, so a gathered vertex tells where it
      // came from.
      PutFloats(kAt + v * kStride, {static_cast<float>(v), -static_cast<float>(v)});
      Store32(region_ + kAt + v * kStride + 8, 0xFF000000u | v);
    }
  });
  SetArray(0, Format(2, 2, kStride), kAt);
  SetArray(3, Format(0, 4, kStride), kAt + 8);
  const uint32_t compaction[] = {0, 5, 50};  // vertices 3, 8 and 53
  // List entries count from kFirst. The largest is 50, so the range checked must be 51 even though
  // three vertices are copied.
  ASSERT_TRUE(StreamArrays(kFirst, 3, compaction, 51));
  // Gathered vertices are packed without gaps: the strides shrink from the guest's 16 to the
  // attributes' own 8 and 4 bytes.
  EXPECT_EQ(PointerOf(0).stride, 8);
  EXPECT_EQ(PointerOf(3).stride, 4);
  for (uint32_t k = 0; k < 3; ++k) {
    // Vertex k in the buffer is the k-th entry of the list, not guest vertex k.
    const uint32_t v = kFirst + compaction[k];
    EXPECT_EQ(Floats(VertexBytes(0, k, 8)),
              (std::vector<float>{static_cast<float>(v), -static_cast<float>(v)}));
    EXPECT_EQ(VertexBytes(3, k, 4), Bytes(region_ + kAt + v * kStride + 8, 4));
  }
}

TEST_F(VertexStreamTest, StaticGeometryIsUploadedOnceUntilTheGameWritesIt) {
  if (!g_gl.write_watch) GTEST_SKIP() << "no write watch here";
  constexpr uint32_t kAt = 0x8000, kVertices = 3;
  orv_test::OnGameThread([] { PutFloats(kAt, {1, 2, 3, 4, 5, 6, 7, 8, 9}); });
  SetArray(0, Format(2, 3, 0), kAt);
  // Collects the write made just above, so that it does not count as a change after the first
  // draw.
  HarvestWriteWatch();
  // The counters run on through the whole process, so the checks below use differences from here.
  const uint32_t uploaded = g_gl_stats.vertices_uploaded.load();
  const uint32_t hits = g_gl_stats.vertex_cache_hits.load();

  ASSERT_TRUE(StreamArrays(0, kVertices));
  const GLint cached = PointerOf(0).buffer;
  // A buffer that is neither the ring nor the shared staging buffer shows that the vertices were
  // given a cached copy.
  EXPECT_NE(cached, static_cast<GLint>(g_gl.objects.ring));
  EXPECT_NE(cached, static_cast<GLint>(g_gl.objects.vertex_buffer));
  ASSERT_TRUE(StreamArrays(0, kVertices));
  EXPECT_EQ(PointerOf(0).buffer, cached);
  // Two draws of three vertices count three uploads in all, so the second copied nothing.
  EXPECT_EQ(g_gl_stats.vertices_uploaded.load() - uploaded, kVertices);
  EXPECT_EQ(g_gl_stats.vertex_cache_hits.load() - hits, 1u);

  orv_test::OnGameThread([] { PutFloats(kAt + 12, {40, 50, 60}); });  // the game rewrites vertex 1
  // The rewrite is noticed through the harvest; the draws that follow depend on it to drop the
  // cached copy.
  HarvestWriteWatch();
  // Without a ring its object name is 0, and streamed vertices go to the staging buffer instead.
  const GLuint streamed_into =
      g_gl.objects.ring != 0 ? g_gl.objects.ring : g_gl.objects.vertex_buffer;
  for (int draw = 0; draw < 2; ++draw) {  // volatile from now on
    ASSERT_TRUE(StreamArrays(0, kVertices));
    EXPECT_EQ(PointerOf(0).buffer, static_cast<GLint>(streamed_into));
    EXPECT_EQ(Floats(VertexBytes(0, 1, 12)), (std::vector<float>{40, 50, 60}));
  }
  // Still the one hit from before the rewrite: neither later draw was served from the cache,
  // although the data did not change between them.
  EXPECT_EQ(g_gl_stats.vertex_cache_hits.load() - hits, 1u);
}

TEST_F(VertexStreamTest, ANineMebibyteUploadGoesThroughTheStagingBuffer) {
  // 589824 vertices of 16 bytes each. At 9 MiB the upload is larger than a ring slot of 8 MiB, so
  // RingAllocate cannot take it.
  constexpr uint32_t kVertices = 9 * 1024 * 1024 / 16;
  std::vector<uint32_t> words(kVertices * 4);
  // An odd multiplier keeps all the words different modulo 2^32, so a misplaced vertex cannot
  // compare equal.
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = i * 2654435761u;
  SetArray(0, Format(2, 4, 0), 0);
  const VertexRingState before = VertexRingStateForTesting();
  ASSERT_TRUE(StreamInline(words, kVertices));
  // An unchanged head shows that the refused request used up no ring space.
  EXPECT_EQ(VertexRingStateForTesting().head, before.head);
  EXPECT_EQ(PointerOf(0).buffer, static_cast<GLint>(g_gl.objects.vertex_buffer));
  for (uint32_t v : {0u, 12345u, kVertices - 1})
    EXPECT_EQ(VertexBytes(0, v, 16), Bytes(&words[v * 4], 16)) << "vertex " << v;
}

TEST_F(VertexStreamTest, InlineWordsAreOneSpanOfTheirAttributes) {
  // Per vertex: position (2 floats), colour (1 word), two shorts: four words.
  const std::vector<uint32_t> words = {0x3F800000, 0x40000000, 0xFF112233, 0x00050004,
                                       0x40400000, 0x40800000, 0x80445566, 0xFFFF7FFF};
  // Inline data has no strides or offsets of its own: attributes follow one another in ascending
  // order, here 8, 4 and 4 bytes, so a vertex is 16 bytes.
  SetArray(0, Format(2, 2, 0), 0);
  SetArray(3, Format(0, 4, 0), 0);
  SetArray(8, Format(5, 2, 0), 0);
  ASSERT_TRUE(StreamInline(words, 2));
  // In words, vertex v starts at v * 4, with the position at +0, the colour at +2 and the shorts
  // at +3.
  for (uint32_t v = 0; v < 2; ++v) {
    EXPECT_EQ(VertexBytes(0, v, 8), Bytes(&words[v * 4], 8));
    EXPECT_EQ(VertexBytes(3, v, 4), Bytes(&words[v * 4 + 2], 4));
    EXPECT_EQ(VertexBytes(8, v, 4), Bytes(&words[v * 4 + 3], 4));
  }
  EXPECT_EQ(PointerOf(8).stride, 16);
}

TEST_F(VertexStreamTest, ArraysOutsideTheirDmaObjectAreRefusedAndOthersLoseTheirSource) {
  constexpr uint32_t kLimit = 0xFFF;
  // When streams is false the whole draw is refused and the two source fields are not looked at.
  // Worked cases: 48 bytes from 0xFD0 end exactly on 0xFFF; vertex 342 at stride 12 starts at
  // 4104, past 4095; 0x01000001 * 0x100 wraps to 0x100; 0x402 vertices at stride 0xFFFF pass 64
  // MiB.
  const struct {
    const char* what;
    uint32_t dma_base, dma_limit;
    uint32_t handle;  // DMA A's
    uint32_t stride, offset, first, range;
    bool streams, has_source, other_has_source;
  } cases[] = {
      {"ends on the limit", Physical(), kLimit, kVertexAHandle, 12, kLimit + 1 - 48, 0, 4, true,
       true, true},
      {"one byte past the limit", Physical(), kLimit, kVertexAHandle, 12, kLimit + 2 - 48, 0, 4,
       false, false, false},
      {"past the limit from the first vertex", Physical(), kLimit, kVertexAHandle, 12, 0, 342, 1,
       false, false, false},
      {"base plus offset wraps", 0xFFFFF000, 0xFFFFFFFF, kVertexAHandle, 12, 0x1100, 0, 4, false,
       false, false},
      {"first vertex offset wraps 32 bits", Physical(), 0xFFFFFFFF, kVertexAHandle, 0x100, 0,
       0x01000001, 1, true, false, false},
      {"longer than 64 MiB", Physical(), 0xFFFFFFFF, kVertexAHandle, 0xFFFF, 0, 0, 0x402, true,
       false, true},
      {"no DMA object", Physical(), kLimit, kMissingHandle, 12, 0, 0, 4, true, false, true},
      {"does not translate", 0x05000000, 0xFFFF, kVertexAHandle, 12, 0, 0, 4, true, false, true},
  };
  SetArray(1, Format(2, 3, 16), kUseDmaB);  // DMA B stays good throughout
  // Differs from GL's default current value, so a match shows that the shadow's value was really
  // sent.
  const float current[4] = {9, 8, 7, 6};
  std::memcpy(shadow_->attributes[0], current, sizeof current);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orv_test::DmaObjectAt(kVertexAInstance, c.dma_base, c.dma_limit);
    // Sent again for each case, because the missing handle leaves DMA A without an object and the
    // case after it needs one.
    MethodWord(0, kMethodVertexDmaA, c.handle, false);
    SetArray(0, Format(2, 3, c.stride), c.offset);
    EXPECT_EQ(StreamArrays(c.first, c.range), c.streams);
    // A refused draw promises nothing about the attribute state, so the rest of the checks would
    // be meaningless.
    if (!c.streams) continue;
    EXPECT_EQ(PointerOf(0).enabled, c.has_source ? GL_TRUE : GL_FALSE);
    if (!c.has_source) {
      EXPECT_EQ(CurrentValue(0), std::vector<float>(current, current + 4));
    }
    EXPECT_EQ(PointerOf(1).enabled, c.other_has_source ? GL_TRUE : GL_FALSE);
  }
  // Lines still held by the logger must reach the file before it is read.
  FlushLog();
  std::ifstream log(log_path_);
  std::string line;
  int lines = 0;
  while (std::getline(log, line))
    if (line.find("pgraph gl: vertex attribute 0 reads") != std::string::npos) ++lines;
  // Several cases above take attribute 0's source away, yet the message may appear only once.
  EXPECT_EQ(lines, 1);  // logged once for the run
}

TEST_F(VertexStreamTest, TheRingAlignsWrapsAndWaitsForTheSlotItReenters) {
  if (RingMemory() == nullptr) GTEST_SKIP() << "no vertex ring here";
  uint32_t offset = 0;
  // An empty request and one larger than a slot are both refused outright, and the first step
  // below still lands at 0.
  EXPECT_FALSE(RingAllocate(0, &offset));
  EXPECT_FALSE(RingAllocate(kRingSlot + 1, &offset));
  // The steps run on one another, each starting at the previous end rounded up to 64. For
  // instance, the 200 bytes at two slots less 64 end 0x88 into slot 2, so the next step starts at
  // 0xC0.
  const struct {
    uint32_t size, offset;
  } steps[] = {
      {10, 0},
      {kRingSlot - 64, 64},  // the head moves to a 64-byte boundary; ends on the slot's end
      {64, kRingSlot},
      {kRingSlot - 128, kRingSlot + 64},
      {200, 2 * kRingSlot - 64},  // crosses into slot 2
      {0x7FFF40, 2 * kRingSlot + 0xC0},
      {kRingSlot, 3 * kRingSlot},
      {kRingSlot, 4 * kRingSlot},
      {kRingSlot, 5 * kRingSlot},
      {kRingSlot, 6 * kRingSlot},
      {kRingSlot - 64, 7 * kRingSlot},
      {64, kRingEnd - 64},  // ends on the ring's end
      {64, 0},              // would pass it: back at 0
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offset);
    // Slots the ring has already left get their fences here, as between draws; without this there
    // would be nothing to wait for on the way back to slot 0.
    CreatePendingFences();
    g_wait_calls = 0;
    // Installed just around the allocation, so the count holds that call's waits alone.
    gl.glClientWaitSync = CountingWait;
    ASSERT_TRUE(RingAllocate(step.size, &offset));
    gl.glClientWaitSync = g_real_wait;
    EXPECT_EQ(offset, step.offset);
    const VertexRingState ring = VertexRingStateForTesting();
    // The current slot is the one holding the last byte, so an allocation that crosses a boundary
    // counts as being in the later slot.
    EXPECT_EQ(ring.slot, (step.offset + step.size - 1) / kRingSlot);
    EXPECT_EQ(ring.fenced & (1u << ring.slot), 0u);  // the current slot is free to write
    // Matches the final step alone, since the first one also sits at 0 but has size 10.
    if (step.offset == 0 && step.size == 64) {
      EXPECT_GE(g_wait_calls, 1u);  // slot 0's fence, made when the ring left it
      // Slot 7 has just been left and no fence has been made for it since.
      EXPECT_EQ(ring.pending, 1u << 7);
    }
  }
}

TEST_F(VertexStreamTest, AGpuThatHoldsASlotMakesTheDrawUploadWithoutTheRing) {
  if (RingMemory() == nullptr) GTEST_SKIP() << "no vertex ring here";
  uint32_t offset = 0;
  // Each allocation fills a whole slot, so the ring moves on every time. After the eighth it
  // stands at its end, and the next request must re-enter slot 0.
  for (uint32_t slot = 0; slot < 8; ++slot) {  // every slot fenced but the last
    ASSERT_TRUE(RingAllocate(kRingSlot, &offset));
    CreatePendingFences();
  }
  const uint32_t waits = g_gl_stats.ring_waits.load();
  g_wait_calls = 0;
  g_waited_nanoseconds = 0;
  gl.glClientWaitSync = NeverSignalled;
  EXPECT_FALSE(RingAllocate(64, &offset));
  EXPECT_EQ(g_wait_calls, 3u);  // a look, then two one-second steps
  EXPECT_EQ(g_waited_nanoseconds, 2000000000ull);
  // Counted once for each wait on a slot, not once for each call into GL.
  EXPECT_EQ(g_gl_stats.ring_waits.load() - waits, 1u);

  const std::vector<uint32_t> words = {0x3F800000, 0x40000000, 0x40400000, 0x40800000};
  SetArray(0, Format(2, 2, 0), 0);
  ASSERT_TRUE(StreamInline(words, 2));
  EXPECT_EQ(PointerOf(0).buffer, static_cast<GLint>(g_gl.objects.vertex_buffer));
  EXPECT_EQ(VertexBytes(0, 1, 8), Bytes(&words[2], 8));

  gl.glClientWaitSync = WaitFails;  // the queue is finished instead
  ASSERT_TRUE(RingAllocate(64, &offset));
  // Offset 0 shows that the refused attempts took no space.
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(VertexRingStateForTesting().fenced & 1u, 0u);
  gl.glClientWaitSync = g_real_wait;

  FlushLog();
  std::ifstream log(log_path_);
  std::string line;
  int lines = 0;
  while (std::getline(log, line))
    if (line.find("pgraph gl: the GPU held a vertex ring slot") != std::string::npos) ++lines;
  // The ring was refused twice above, by the direct call and by the draw, but the message is
  // written once.
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace orv
