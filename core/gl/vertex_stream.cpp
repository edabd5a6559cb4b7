/*
 * Gathers the vertex data of a draw, from guest arrays or inline words, into one GL buffer range
 * and points the attributes at it. StreamVertices decodes the formats, resolves the sources, joins
 * arrays into spans and lays them out, then reuses a cached buffer or copies the data into the
 * ring, with heap staging memory as the fallback. Ring slots that fill up become pending, and
 * CreatePendingFences has to run after the draw call so that their fences cover the draw that
 * reads them. Scratch work, ring, cache and staging memory are shared by all calls without a lock,
 * so calls must not overlap.
 */
#include "core/gl/vertex_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/gpu/dma.h"
#include "core/gl/block_hash.h"
#include "core/gl/perf.h"
#include "core/gl/renderer_state.h"
#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr uint32_t kMethodContextDmaVertexA = 0x019C;
constexpr uint32_t kMethodContextDmaVertexB = 0x01A0;
constexpr uint32_t kMethodVertexDataArrayOffset = 0x1720;  // 16 attributes
// The top bit of an array offset picks DMA object B over A; it is masked off before the rest
// serves as an offset.
constexpr uint32_t kArrayOffsetUsesDmaB = 0x80000000u;

// What one array may span: larger requests are garbage, not geometry.
constexpr uint64_t kLargestFirstVertexOffset = 0x3FFFFFF;
// An array beyond these two limits counts as having no source: its attribute takes the constant
// value and the draw still goes ahead.
constexpr uint64_t kLargestArrayLength = 0x4000000;
constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;

constexpr uint32_t kRingBytes = 0x4000000;
// The 64 MiB ring divides into 8 slots of 8 MiB. A single allocation is no larger than a slot, so
// it touches two slots at most.
constexpr uint32_t kRingSlotBytes = 0x800000;
constexpr uint32_t kRingSlots = kRingBytes / kRingSlotBytes;
// A multiple of the span alignment, so the 16-byte placement chosen by LayOut still holds once the
// ring offset is added.
constexpr uint32_t kRingAlignment = 64;
// One step is one second, which lets the stall message print kWaitSteps as a number of seconds.
constexpr GLuint64 kWaitStepNanoseconds = 1000000000ull;
constexpr int kWaitSteps = 2;  // a GPU that holds a slot longer is not coming back soon

// Must remain a power of two, because the index mask is this count less one.
constexpr uint32_t kVertexCacheEntries = 1024;
constexpr uint32_t kVertexCacheIndexMask = kVertexCacheEntries - 1;
constexpr uint64_t kSeedCompaction = 18241;
constexpr uint64_t kSeedNoCompaction = 22083;

constexpr uint32_t kSpanAlignment = 16;
constexpr uint32_t kSeparateAlignment = 4;
// A draw with no sourced attribute still asks for this much, since RingAllocate refuses a size of
// 0.
constexpr uint32_t kEmptyBufferBytes = 4;

// Vertex array formats: type in bits 0-3, size code in 4-7, stride in 8-23.
enum VertexType : uint32_t {
  kTypeBytesD3d = 0,
  kTypeShortsNormalised = 1,
  kTypeFloats = 2,
  kTypeBytesGl = 4,
  kTypeShorts = 5,
  kTypePackedNormal = 6,
};
constexpr uint32_t kSizeCodeThree = 7;

// One decoded format word. source_bytes is what a vertex takes in guest memory and buffer_bytes
// what it takes in the GL buffer; they differ just for packed normals, which grow from 4 to 12
// bytes. A zeroed value means the attribute is off.
struct VertexFormat {
  bool on;
  uint32_t type, components, stride;
  uint32_t source_bytes, buffer_bytes, inline_words;
};

// One attribute of the current draw. The source fields mean something only while has_source is
// true; without a source the shader gets the constant from the method shadow. offset and
// buffer_stride are filled in last, by LayOut.
struct Attribute {
  VertexFormat format;
  bool has_source;
  const uint8_t* host;  // vertex `first`
  uint32_t address;     // GPU address of vertex `first` (0 for inline words)
  uint32_t stride;      // between vertices in the source
  uint32_t length;      // bytes from vertex `first` to the end of the range's last vertex
  bool separate;        // its own tightly packed array, else part of span `span`
  uint32_t span;
  uint32_t offset, buffer_stride;
};

// A run of source bytes copied with a single memcpy and shared by the attributes lying inside it,
// all with the same stride. offset is its place in the gathered data.
struct Span {
  const uint8_t* host;
  uint32_t address, length, stride, offset;
};

// A GL buffer holding one draw's gathered data. watch_frame is the stamp from the time of the
// upload, against which later writes are tested. volatile_data marks a source seen changing after
// its upload: that source is streamed from then on, until another hash takes the entry.
struct VertexCacheEntry {
  uint64_t hash;  // 0: empty
  uint32_t watch_frame;
  uint32_t lru;
  uint32_t mask;
  bool volatile_data;
  uint32_t size;
  GLuint buffer;
};

// head is the byte after the last allocation and slot the one being filled. A slot that was left
// has its pending bit set until a fence is created for it, and its fence then stays until the slot
// is entered again.
struct VertexRing {
  uint32_t head;
  uint32_t slot;
  GLsync fences[kRingSlots];
  uint32_t pending;
};

// The scratch state of one StreamVertices call. There is room for one span per attribute, the case
// where nothing merges.
struct StreamWork {
  Attribute attributes[kVertexAttributes];
  Span spans[kVertexAttributes];
  uint32_t span_count;
  uint64_t total;
};

VertexCacheEntry g_vertex_cache[kVertexCacheEntries];
uint32_t g_vertex_cache_clock = 0;
VertexRing g_ring;
// Grows on demand and is kept between draws; its contents matter only within one call.
uint8_t* g_staging = nullptr;
size_t g_staging_capacity = 0;
bool g_logged_out_of_range = false;
bool g_logged_ring_stall = false;

// Splits a format word into its fields. For example 0x0C32 has type 2, size code 3 and stride 12:
// three floats, 12 bytes in memory and in the buffer, 3 inline words. An unknown type or size
// yields the zeroed format, which the callers treat as off.
VertexFormat DecodeFormat(uint32_t word) {
  VertexFormat f = {};
  f.type = word & 0xF;
  const uint32_t size_code = (word >> 4) & 0xF;
  f.stride = (word >> 8) & 0xFFFF;
  if (size_code == kSizeCodeThree)
    f.components = 3;
  else if (size_code >= 1 && size_code <= 4)
    f.components = size_code;
  else
    return VertexFormat{};  // off, or an invalid size
  const uint32_t n = f.components;
  switch (f.type) {
    case kTypeBytesD3d:
    case kTypeBytesGl:
      // Byte attributes take a whole word whatever their component count.
      f.source_bytes = f.buffer_bytes = 4;
      f.inline_words = 1;
      break;
    case kTypeShortsNormalised:
    case kTypeShorts:
      f.source_bytes = f.buffer_bytes = 2 * n;
      // Inline shorts are padded to whole words: three of them are 6 bytes in an array but take (3
      // + 1) / 2 = 2 words inline.
      f.inline_words = (n + 1) / 2;
      break;
    case kTypeFloats:
      f.source_bytes = f.buffer_bytes = 4 * n;
      f.inline_words = n;
      break;
    case kTypePackedNormal:
      f.source_bytes = 4;
      f.buffer_bytes = 12;
      f.inline_words = 1;
      break;
    default:
      return VertexFormat{};
  }
  f.on = true;
  return f;
}

// x and y are signed 11-bit, z signed 10-bit, each scaled to [-1, 1].
void UnpackNormal(uint32_t packed, float out[3]) {
  // Each field is moved up to the top bit and shifted back arithmetically, which extends its sign:
  // x is bits 0-10, y bits 11-21 and z bits 22-31. A word of 0x3FF gives x = 1023, hence 1.0, with
  // y and z at 0.
  const int32_t x = static_cast<int32_t>(packed << 21) >> 21;
  const int32_t y = static_cast<int32_t>(packed << 10) >> 21;
  const int32_t z = static_cast<int32_t>(packed) >> 22;
  out[0] = static_cast<float>(x) / 1023.0f;
  out[1] = static_cast<float>(y) / 1023.0f;
  out[2] = static_cast<float>(z) / 511.0f;
}

// Works for powers of two only: 100 aligned to 64 becomes 128.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// ---- the vertex ring ----

void CreateFence(uint32_t slot) {
  // The newer fence replaces the older one, since it signals later and so covers the earlier
  // commands too.
  if (g_ring.fences[slot] != nullptr) gl.glDeleteSync(g_ring.fences[slot]);
  g_ring.fences[slot] = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// False when the GPU still holds the fence after the last wait step.
bool WaitForFence(GLsync fence) {
  // A poll with no timeout comes first, so ring_waits counts only the times the CPU really had to
  // wait.
  GLenum result = gl.glClientWaitSync(fence, 0, 0);
  if (result == GL_TIMEOUT_EXPIRED) {
    g_gl_stats.ring_waits.fetch_add(1, std::memory_order_relaxed);
    // The flush bit matters here: a fence still sitting in the unsent command queue would not
    // signal however long the wait.
    for (int step = 0; step < kWaitSteps && result == GL_TIMEOUT_EXPIRED; ++step)
      result = gl.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitStepNanoseconds);
    if (result == GL_TIMEOUT_EXPIRED) {
      if (!g_logged_ring_stall) {
        g_logged_ring_stall = true;
        LogLine("pgraph gl: the GPU held a vertex ring slot for %d s: uploading without the ring",
                kWaitSteps);
      }
      return false;
    }
  }
  // A failed wait says nothing about the GPU's progress, so glFinish stands in for it and the slot
  // can be reused afterwards.
  if (result == GL_WAIT_FAILED) gl.glFinish();
  return true;
}

// The slot's last fence must have signalled before the CPU writes there again.
bool EnterSlot(uint32_t slot) {
  // The ring came round to a slot that has no fence yet for its last use. One is created now,
  // behind the commands issued so far, and waited for below.
  if (g_ring.pending & (1u << slot)) {
    CreateFence(slot);
    g_ring.pending &= ~(1u << slot);
  }
  if (g_ring.fences[slot] != nullptr) {
    // On a timeout the fence stays and the ring does not move, so a later allocation tests the
    // same slot again.
    if (!WaitForFence(g_ring.fences[slot])) return false;
    gl.glDeleteSync(g_ring.fences[slot]);
    g_ring.fences[slot] = nullptr;
  }
  // The slot being left only becomes pending here. The draw reading its newest data may not have
  // been issued yet, and a fence made now would signal before that draw is done.
  g_ring.pending |= 1u << g_ring.slot;
  g_ring.slot = slot;
  return true;
}

// ---- gathering ----

bool ResolveVertexDma(uint32_t array_offset, DmaObject* object) {
  // An object with both base and limit 0 counts as unset, and the array then has no source.
  const uint32_t method =
      (array_offset & kArrayOffsetUsesDmaB) ? kMethodContextDmaVertexB : kMethodContextDmaVertexA;
  return ContextDmaObject(method, object) && !(object->base == 0 && object->limit == 0);
}

// start and length are below 0x84000000 and 0x4000001 here: they print as 32-bit numbers.
void LogOutOfRange(uint32_t attribute, uint64_t start, uint64_t length, const DmaObject& dma) {
  if (g_logged_out_of_range) return;
  g_logged_out_of_range = true;
  LogLine(
      "pgraph gl: vertex attribute %u reads 0x%X bytes at offset 0x%X of a DMA object with base "
      "0x%08X and limit 0x%08X: draws that read outside their DMA object are not drawn",
      attribute, static_cast<uint32_t>(length), static_cast<uint32_t>(start), dma.base, dma.limit);
}

// An array's source at vertex `first`; false when the array reaches outside its DMA object.
bool ResolveArraySource(const MethodShadow& s, uint32_t a, uint32_t first, uint32_t range,
                        Attribute* attribute) {
  // There are three outcomes: true with has_source set, true without it (no DMA object, an
  // oversized span or no host translation, so the constant is used), and false for a read past the
  // DMA object, which drops the whole draw.
  Attribute& at = *attribute;
  const uint32_t array_offset = ShadowWord(s, kMethodVertexDataArrayOffset + 4 * a);
  // A stride of 0 means tightly packed vertices.
  at.stride = at.format.stride != 0 ? at.format.stride : at.format.source_bytes;
  DmaObject dma;
  if (!ResolveVertexDma(array_offset, &dma)) return true;
  const uint64_t first_offset = static_cast<uint64_t>(first) * at.stride;
  // The last vertex adds only its own bytes, not a full stride. With first 10, range 4, stride 32
  // and 12-byte elements, the offset is 320 and the length 3 * 32 + 12 = 108. The caller keeps
  // range at 1 or more, or range - 1 would wrap.
  const uint64_t length = static_cast<uint64_t>(range - 1) * at.stride + at.format.source_bytes;
  if (first_offset > kLargestFirstVertexOffset || length > kLargestArrayLength) return true;
  const uint64_t start = (array_offset & ~kArrayOffsetUsesDmaB) + first_offset;
  const uint64_t address = dma.base + start;
  // The limit is the last valid byte, hence the + 1. The sums are 64-bit so that an array near the
  // top of the address space cannot wrap and pass the test.
  if (start + length > static_cast<uint64_t>(dma.limit) + 1 ||
      address + length > kAddressSpaceEnd) {
    LogOutOfRange(a, start, length, dma);
    return false;
  }
  const uint8_t* host =
      TranslateGpuAddress(static_cast<uint32_t>(address), static_cast<uint32_t>(length));
  if (host == nullptr) return true;
  at.has_source = true;
  at.host = host;
  at.address = static_cast<uint32_t>(address);
  at.length = static_cast<uint32_t>(length);
  return true;
}

// Inline words: the attributes follow each other in attribute order within every vertex.
void ResolveInlineSources(const DrawRecord& record, uint32_t first, uint32_t range,
                          StreamWork* work) {
  uint32_t words_per_vertex = 0;
  for (const Attribute& at : work->attributes) words_per_vertex += at.format.inline_words;
  if (words_per_vertex == 0) return;
  const uint64_t words_needed = (static_cast<uint64_t>(first) + range) * words_per_vertex;
  // Too few words for the whole range leaves every attribute without a source, and they all fall
  // back to their constants.
  if (words_needed > record.inline_count) return;
  const uint8_t* vertex_first =
      reinterpret_cast<const uint8_t*>(record.inline_words + first * words_per_vertex);
  uint32_t word_offset = 0;
  for (Attribute& at : work->attributes) {
    if (!at.format.on) continue;
    at.has_source = true;
    at.host = vertex_first + word_offset * 4;
    // All inline attributes step by the whole vertex. With three floats and one byte colour a
    // vertex is 4 words, so the stride is 16 and the colour starts at byte 12.
    at.stride = words_per_vertex * 4;
    at.length = (range - 1) * at.stride + at.format.source_bytes;
    word_offset += at.format.inline_words;
  }
}

bool ResolveSources(const MethodShadow& s, const DrawRecord& record, uint32_t first, uint32_t range,
                    StreamWork* work) {
  for (uint32_t a = 0; a < kVertexAttributes; ++a) {
    Attribute& at = work->attributes[a];
    // The scratch work outlives the draw, so each attribute is reset before its format is decoded.
    at = Attribute{};
    at.format = DecodeFormat(ShadowWord(s, kMethodVertexDataArrayFormat + 4 * a));
  }
  if (record.inline_count != 0) {
    ResolveInlineSources(record, first, range, work);
    return true;
  }
  for (uint32_t a = 0; a < kVertexAttributes; ++a) {
    Attribute& at = work->attributes[a];
    if (at.format.on && !ResolveArraySource(s, a, first, range, &at)) return false;
  }
  return true;
}

// Host memory is a linear image of GPU addresses only within one translation: pieces from
// different ones never join.
uintptr_t HostDelta(const uint8_t* host, uint32_t address) {
  // The subtraction may wrap, which is harmless: the result is only compared with other deltas,
  // and equal ones mean the same linear mapping.
  return reinterpret_cast<uintptr_t>(host) - address;
}

// Arrays with one stride whose bytes overlap or touch are copied as one block.
void MergeSpans(StreamWork* work, bool inline_words) {
  uint32_t order[kVertexAttributes], count = 0;
  for (uint32_t a = 0; a < kVertexAttributes; ++a) {
    Attribute& at = work->attributes[a];
    if (!at.has_source) continue;
    // Packed normals are expanded on the way, so they cannot be part of a plain block copy.
    at.separate = at.format.type == kTypePackedNormal;
    if (!at.separate) order[count++] = a;
  }
  if (inline_words) {
    if (count == 0) return;
    // Every inline attribute shares the vertex's words: one span from the first word.
    const Attribute& first = work->attributes[order[0]];
    Span& span = work->spans[work->span_count++];
    span = Span{first.host, 0, first.length, first.stride, 0};
    // Attribute order is also word order, so the first one has the lowest address and only the end
    // of the span needs extending. The span index of these attributes is still 0 from the reset,
    // which is this span.
    for (uint32_t i = 0; i < count; ++i) {
      const Attribute& at = work->attributes[order[i]];
      span.length =
          std::max<uint32_t>(span.length, static_cast<uint32_t>(at.host - first.host) + at.length);
    }
    return;
  }
  Attribute* at = work->attributes;
  // Sorting by stride, then mapping, then address puts every candidate for a merge next to its
  // neighbour, so the loop below compares with the last span only.
  std::sort(order, order + count, [at](uint32_t x, uint32_t y) {
    if (at[x].stride != at[y].stride) return at[x].stride < at[y].stride;
    const uintptr_t dx = HostDelta(at[x].host, at[x].address);
    const uintptr_t dy = HostDelta(at[y].host, at[y].address);
    if (dx != dy) return dx < dy;
    return at[x].address < at[y].address;
  });
  for (uint32_t i = 0; i < count; ++i) {
    Attribute& next = at[order[i]];
    Span* span = work->span_count != 0 ? &work->spans[work->span_count - 1] : nullptr;
    const uint64_t span_end = span != nullptr ? uint64_t{span->address} + span->length : 0;
    if (span != nullptr && span->stride == next.stride &&
        HostDelta(next.host, next.address) == HostDelta(span->host, span->address) &&
        next.address <= span_end) {
      // Take interleaved arrays of stride 32 and four vertices: 12 bytes at 0x1000 reach 0x106C,
      // and 8 bytes at 0x1018 start before that end and reach 0x1080. They become one span of 128
      // bytes. The maximum keeps the longer end when one array lies inside another.
      const uint64_t end = std::max<uint64_t>(span_end, uint64_t{next.address} + next.length);
      span->length = static_cast<uint32_t>(end - span->address);
    } else {
      work->spans[work->span_count++] = Span{next.host, next.address, next.length, next.stride, 0};
    }
    next.span = work->span_count - 1;
  }
}

// Places the spans (each keeping its source's 16-byte alignment) and then the separate arrays.
void LayOut(StreamWork* work, uint32_t count) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < work->span_count; ++i) {
    Span& span = work->spans[i];
    // Rounds up to 16 and then adds the source's own remainder. With 20 bytes placed and an
    // address ending in 4, the span starts at 32 + 4 = 36, so aligned source data stays aligned in
    // the buffer.
    end = ((end + kSpanAlignment - 1) & ~uint64_t{kSpanAlignment - 1}) +
          span.address % kSpanAlignment;
    span.offset = static_cast<uint32_t>(end);
    end += span.length;
  }
  for (Attribute& at : work->attributes) {
    if (!at.has_source || at.separate) continue;
    const Span& span = work->spans[at.span];
    at.offset = span.offset + static_cast<uint32_t>(at.host - span.host);
    at.buffer_stride = span.stride;
  }
  for (Attribute& at : work->attributes) {
    if (!at.has_source || !at.separate) continue;
    end = (end + kSeparateAlignment - 1) & ~uint64_t{kSeparateAlignment - 1};
    at.offset = static_cast<uint32_t>(end);
    at.buffer_stride = at.format.buffer_bytes;
    // Separate arrays hold count vertices, which is the compacted count when there is a
    // compaction, while spans hold the full range.
    end += static_cast<uint64_t>(count) * at.format.buffer_bytes;
  }
  work->total = end == 0 ? kEmptyBufferBytes : end;
}

// Copies one attribute vertex by vertex into a tight array. With a compaction, output vertex k
// comes from source vertex compaction[k], counted from first: the list {0, 5, 9} yields three
// vertices.
void GatherSeparate(const Attribute& at, uint32_t count, const uint32_t* compaction, uint8_t* out) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t vertex = compaction != nullptr ? compaction[k] : k;
    const uint8_t* source = at.host + static_cast<size_t>(vertex) * at.stride;
    uint8_t* target = out + static_cast<size_t>(k) * at.format.buffer_bytes;
    if (at.format.type == kTypePackedNormal) {
      uint32_t packed;
      std::memcpy(&packed, source, 4);
      float normal[3];
      UnpackNormal(packed, normal);
      std::memcpy(target, normal, sizeof normal);
    } else {
      std::memcpy(target, source, at.format.buffer_bytes);
    }
  }
}

// The target must hold work.total bytes, as computed by LayOut. Alignment gaps are left unwritten.
void FillBuffer(const StreamWork& work, uint32_t count, const uint32_t* compaction, uint8_t* out) {
  for (uint32_t i = 0; i < work.span_count; ++i)
    std::memcpy(out + work.spans[i].offset, work.spans[i].host, work.spans[i].length);
  for (const Attribute& at : work.attributes)
    if (at.has_source && at.separate) GatherSeparate(at, count, compaction, out + at.offset);
}

uint8_t* StagingBuffer(uint64_t size) {
  if (size <= g_staging_capacity) return g_staging;
  // Half as much again is reserved to spare later growth: a request for 10 MiB allocates 15 MiB.
  // The old block is freed only after the new one exists, so a failed allocation leaves it usable,
  // and its contents are not carried over.
  const uint64_t grown = size + size / 2;
  if (grown > SIZE_MAX) return nullptr;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(grown)));
  if (buffer == nullptr) return nullptr;
  std::free(g_staging);
  g_staging = buffer;
  g_staging_capacity = static_cast<size_t>(grown);
  return g_staging;
}

// ---- the vertex buffer cache ----

uint64_t VertexSourceHash(const MethodShadow& s, const StreamWork& work, uint32_t first,
                          uint32_t count, const uint32_t* compaction, uint32_t range) {
  // The key describes where the data comes from and how it is laid out, not the bytes themselves;
  // changed bytes are found through the write watch. The compaction list goes in through the seed,
  // as it changes what gets gathered.
  uint32_t words[kVertexAttributes * 2 + 3];
  for (uint32_t a = 0; a < kVertexAttributes; ++a) {
    words[2 * a] = ShadowWord(s, kMethodVertexDataArrayFormat + 4 * a);
    words[2 * a + 1] = work.attributes[a].has_source ? work.attributes[a].address : 0;
  }
  words[kVertexAttributes * 2] = first;
  words[kVertexAttributes * 2 + 1] = count;
  words[kVertexAttributes * 2 + 2] = range;
  const uint64_t seed = compaction != nullptr
                            ? BlockHash(compaction, static_cast<size_t>(count) * 4, kSeedCompaction)
                            : kSeedNoCompaction;
  // The lowest bit is forced on because a hash of 0 marks an empty entry.
  return BlockHash(words, sizeof words, seed) | 1;
}

// Each hash has two possible places, taken from its low and high halves. A match wins, then an
// empty entry, then the one used longer ago. The caller must compare the hash, since the entry may
// belong to another draw.
VertexCacheEntry* ChooseCacheEntry(uint64_t hash) {
  VertexCacheEntry* a = &g_vertex_cache[hash & kVertexCacheIndexMask];
  VertexCacheEntry* b = &g_vertex_cache[(hash >> 32) & kVertexCacheIndexMask];
  if (a->hash == hash) return a;
  if (b->hash == hash) return b;
  if (a->hash == 0) return a;
  if (b->hash == 0) return b;
  return b->lru < a->lru ? b : a;
}

// Tests the full byte range of each sourced attribute, gaps between its elements included, so a
// write to interleaved neighbours also counts.
bool WrittenSince(const StreamWork& work, uint32_t watch_frame) {
  for (const Attribute& at : work.attributes)
    if (at.has_source && WriteWatchTest(at.address, at.length, watch_frame) != 0) return true;
  return false;
}

// An attribute can lose or gain its source while the hash stays equal, since a missing source is
// hashed as address 0; the mask tells these cases apart.
uint32_t SourceMask(const StreamWork& work) {
  uint32_t mask = 0;
  for (uint32_t a = 0; a < kVertexAttributes; ++a)
    if (work.attributes[a].has_source) mask |= 1u << a;
  return mask;
}

// Takes over the entry, keeping its GL buffer name if it has one, and leaves that buffer bound to
// GL_ARRAY_BUFFER for the pointer calls that follow. Null staged means the data was gathered into
// the ring at ring_offset.
void StoreInCacheEntry(VertexCacheEntry* entry, uint64_t hash, const StreamWork& work,
                       const uint8_t* staged, uint32_t ring_offset) {
  if (entry->buffer == 0) gl.glGenBuffers(1, &entry->buffer);
  // A new source starts with a clean record; the old mark belonged to the data being replaced.
  if (entry->hash != hash) entry->volatile_data = false;
  entry->hash = hash;
  entry->watch_frame = g_gl.watch_frame;
  entry->size = static_cast<uint32_t>(work.total);
  entry->mask = SourceMask(work);
  entry->lru = ++g_vertex_cache_clock;
  const GLsizeiptr size = static_cast<GLsizeiptr>(work.total);
  gl.glBindBuffer(GL_ARRAY_BUFFER, entry->buffer);
  if (staged != nullptr) {
    gl.glBufferData(GL_ARRAY_BUFFER, size, staged, GL_STATIC_DRAW);
    return;
  }
  gl.glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_STATIC_DRAW);
  gl.glBindBuffer(GL_COPY_READ_BUFFER, g_gl.objects.ring);
  // The data is already in the ring, so the GPU copies it across and the CPU need not read it back
  // from mapped memory.
  gl.glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, ring_offset, 0, size);
  gl.glBindBuffer(GL_COPY_READ_BUFFER, 0);
}

// ---- attribute pointers ----

void PointAttribute(GLuint index, const Attribute& at, uintptr_t base) {
  // base is 0 for a buffer of the draw's own and the ring offset for data in the ring. GL records
  // the buffer bound to GL_ARRAY_BUFFER with each pointer, so the right one must be bound before
  // this.
  const void* pointer = reinterpret_cast<const void*>(base + at.offset);
  const GLsizei stride = static_cast<GLsizei>(at.buffer_stride);
  const GLint n = static_cast<GLint>(at.format.components);
  switch (at.format.type) {
    case kTypeBytesD3d:
      // GL accepts GL_BGRA as a size only for four normalised components, so shorter ones keep
      // their plain count.
      gl.glVertexAttribPointer(index, n == 4 ? GL_BGRA : n, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                               pointer);
      break;
    case kTypeBytesGl:
      gl.glVertexAttribPointer(index, n, GL_UNSIGNED_BYTE, GL_TRUE, stride, pointer);
      break;
    case kTypeShortsNormalised:
      gl.glVertexAttribPointer(index, n, GL_SHORT, GL_TRUE, stride, pointer);
      break;
    case kTypeShorts:
      gl.glVertexAttribPointer(index, n, GL_SHORT, GL_FALSE, stride, pointer);
      break;
    case kTypePackedNormal:
      gl.glVertexAttribPointer(index, 3, GL_FLOAT, GL_FALSE, stride, pointer);
      break;
    default:
      gl.glVertexAttribPointer(index, n, GL_FLOAT, GL_FALSE, stride, pointer);
      break;
  }
}

void PointAttributes(const MethodShadow& s, const StreamWork& work, uintptr_t base) {
  for (GLuint a = 0; a < kVertexAttributes; ++a) {
    const Attribute& at = work.attributes[a];
    if (at.has_source) {
      gl.glEnableVertexAttribArray(a);
      PointAttribute(a, at, base);
    } else {
      // Disabling the array is what makes GL use the constant; an array left enabled by an earlier
      // draw would be read instead.
      gl.glDisableVertexAttribArray(a);
      const float* v = s.attributes[a];
      gl.glVertexAttrib4f(a, v[0], v[1], v[2], v[3]);
    }
  }
}

StreamWork g_work;
uint64_t g_gather_ticks;  // copying vertex data in the last stream

// FillBuffer, timed.
void Gather(const StreamWork& work, uint32_t count, const uint32_t* compaction, uint8_t* out) {
  const uint64_t start = plat::PerfCounter();
  FillBuffer(work, count, compaction, out);
  g_gather_ticks += plat::PerfCounter() - start;
}

}  // namespace

bool StreamVertices(const MethodShadow& s, const DrawRecord& record, uint32_t first, uint32_t count,
                    const uint32_t* compaction, uint32_t range) {
  StreamWork& work = g_work;
  work.span_count = 0;
  const bool inline_words = record.inline_count != 0;
  // An empty range is handled as one vertex, because the length formulas subtract 1 from it.
  if (range == 0) range = 1;
  if (!ResolveSources(s, record, first, range, &work)) return false;
  if (compaction != nullptr) {
    // A compaction picks single vertices, so no array can be copied as a block and each one is
    // gathered separately.
    for (Attribute& at : work.attributes) at.separate = at.has_source;
  } else {
    MergeSpans(&work, inline_words);
  }
  LayOut(&work, count);

  VertexCacheEntry* entry = nullptr;
  uint64_t hash = 0;
  bool dirty = false;
  // Without a write watch there is no way to notice changed memory, and inline words have no guest
  // address to watch, so neither is cached.
  if (!inline_words && g_gl.write_watch) {
    hash = VertexSourceHash(s, work, first, count, compaction, range);
    entry = ChooseCacheEntry(hash);
    if (entry->hash == hash) dirty = WrittenSince(work, entry->watch_frame);
  }
  gl.glBindVertexArray(g_gl.objects.vertex_array);
  if (entry != nullptr && entry->hash == hash && entry->buffer != 0) {
    // One write after the upload is enough to stop caching this source; copying it into a static
    // buffer again for each change would cost more than streaming it.
    if (dirty) entry->volatile_data = true;
    if (!dirty && !entry->volatile_data && entry->size == work.total &&
        entry->mask == SourceMask(work)) {
      gl.glBindBuffer(GL_ARRAY_BUFFER, entry->buffer);
      entry->lru = ++g_vertex_cache_clock;
      g_gl_stats.vertex_cache_hits.fetch_add(1, std::memory_order_relaxed);
      CountPerFrame(kCountDrawsOnGpu);
      PointAttributes(s, work, 0);
      return true;
    }
  }

  uint32_t ring_offset = 0;
  uint8_t* staged = nullptr;
  // Larger data skips the ring. So does data for which the ring is missing or its next slot is
  // still held by the GPU.
  const bool in_ring =
      work.total <= kRingSlotBytes && RingAllocate(static_cast<uint32_t>(work.total), &ring_offset);
  if (in_ring) {
    Gather(work, count, compaction, RingMemory() + ring_offset);
  } else {
    staged = StagingBuffer(work.total);
    if (staged == nullptr) return false;
    Gather(work, count, compaction, staged);
  }

  uintptr_t base = 0;
  // An entry goes unused only if it is volatile for this very hash; a volatile entry chosen for a
  // different hash is overwritten.
  if (entry != nullptr && !(entry->volatile_data && entry->hash == hash)) {
    StoreInCacheEntry(entry, hash, work, staged, ring_offset);
  } else if (!in_ring) {
    gl.glBindBuffer(GL_ARRAY_BUFFER, g_gl.objects.vertex_buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(work.total), staged, GL_STREAM_DRAW);
  } else {
    gl.glBindBuffer(GL_ARRAY_BUFFER, g_gl.objects.ring);
    base = ring_offset;
  }
  g_gl_stats.vertices_uploaded.fetch_add(count, std::memory_order_relaxed);
  CountPerFrame(kCountVerticesUploaded, count);
  PointAttributes(s, work, base);
  return true;
}

// Reading resets the sum, so each tick is reported once.
uint64_t TakeGatherTicks() {
  const uint64_t ticks = g_gather_ticks;
  g_gather_ticks = 0;
  return ticks;
}

bool RingAllocate(uint32_t size, uint32_t* offset) {
  if (RingMemory() == nullptr || size == 0 || size > kRingSlotBytes) return false;
  uint32_t start = AlignUp(g_ring.head, kRingAlignment);
  // An allocation has to be contiguous, so one that does not fit before the end starts again at 0
  // and the tail stays unused for this round.
  if (static_cast<uint64_t>(start) + size > kRingBytes) start = 0;
  const uint32_t last = (start + size - 1) / kRingSlotBytes;
  // The current slot is already owned and is skipped. As a size is limited to one slot, at most
  // one new slot is entered per call.
  for (uint32_t slot = start / kRingSlotBytes; slot <= last; ++slot)
    if (slot != g_ring.slot && !EnterSlot(slot)) return false;
  // The head moves only after success, so a refused request takes no space.
  g_ring.head = start + size;
  *offset = start;
  return true;
}

// Call this after the draw has been issued: a fence made here follows that draw in the command
// stream. The slot still being filled has no pending bit and gets no fence.
void CreatePendingFences() {
  if (g_ring.pending == 0) return;
  for (uint32_t slot = 0; slot < kRingSlots; ++slot)
    if (g_ring.pending & (1u << slot)) CreateFence(slot);
  g_ring.pending = 0;
}

uint8_t* RingMemory() {
  return static_cast<uint8_t*>(g_gl.objects.ring_memory);
}

VertexRingState VertexRingStateForTesting() {
  VertexRingState state = {g_ring.head, g_ring.slot, g_ring.pending, 0};
  for (uint32_t slot = 0; slot < kRingSlots; ++slot)
    if (g_ring.fences[slot] != nullptr) state.fenced |= 1u << slot;
  return state;
}

void ResetVertexStreamForTesting() {
  // The GL objects are deleted before the tables are cleared, as their names would be lost
  // otherwise.
  for (GLsync& fence : g_ring.fences)
    if (fence != nullptr) gl.glDeleteSync(fence);
  g_ring = VertexRing{};
  for (VertexCacheEntry& entry : g_vertex_cache)
    if (entry.buffer != 0) gl.glDeleteBuffers(1, &entry.buffer);
  std::memset(g_vertex_cache, 0, sizeof g_vertex_cache);
  g_vertex_cache_clock = 0;
}

uint32_t InlineWordsOfFormat(uint32_t format) {
  return DecodeFormat(format).inline_words;
}

}  // namespace orv
