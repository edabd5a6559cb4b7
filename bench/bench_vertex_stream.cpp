// What streaming vertices costs: vertices a second gathered for small (3-vertex) and large
// (64k-vertex) draws of inline words, through the vertex ring and through a buffer upload, and the
// cost of a draw whose static geometry is already in a GL buffer. Each figure is the median of
// several rounds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/gl/renderer_state.h"
#include "core/gl/vertex_stream.h"
#include "platform/exceptions.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

constexpr int kRounds = 7;
constexpr uint32_t kTriangles = 5;
constexpr uint32_t kMethodVertexDmaA = 0x019C, kMethodArrayOffset = 0x1720;
constexpr uint32_t kRamhtOffset = 0x10000;
constexpr uint32_t k3dHandle = 0xBEEF0097, kVertexHandle = 0xBEEF0A00;
constexpr uint32_t k3dInstance = 0x1010, kVertexInstance = 0x1020;
constexpr uint32_t kWordsPerVertex = 4;  // three floats of position, a D3D colour
// The component type is in the low bits and the component count from bit 4. BenchCacheHit adds the
// stride in bytes from bit 8.
constexpr uint32_t kPositionFormat = 2 | (3 << 4);
constexpr uint32_t kColourFormat = 0 | (4 << 4);

orv::MethodShadow g_shadow;

double Seconds(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

using bench::Median;

// Declines every exception, so the search goes on to the next handler.
plat::ExceptionDisposition PassOn(plat::ExceptionRecord*, plat::CpuContext*) {
  return plat::ExceptionDisposition::kContinueSearch;
}

// The shadow holds one word per method, so a method's byte address is shifted right by 2. Array 3
// has its offset at 0x1720 + 12 = 0x172C, which is entry 0x5CB.
void SetArray(uint32_t a, uint32_t format, uint32_t offset) {
  g_shadow.methods[(orv::kMethodVertexDataArrayFormat + 4 * a) >> 2] = format;
  g_shadow.methods[(kMethodArrayOffset + 4 * a) >> 2] = offset;
}

// Vertices a second for draws of `vertices` inline vertices, `draws` of them a round.
double InlineRate(uint32_t vertices, uint32_t draws) {
  std::vector<uint32_t> words(vertices * kWordsPerVertex);
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = i * 2654435761u;
  // An inline draw: the vertex words are given directly and there are no indices. The record
  // points into words, which must stay alive and unresized through all the rounds.
  const orv::DrawRecord record = {kTriangles, words.data(), static_cast<uint32_t>(words.size()),
                                  nullptr, 0};
  std::vector<double> rates;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t started_at = plat::PerfCounter();
    for (uint32_t d = 0; d < draws; ++d) {
      // Only the streaming is measured, with no draw call issued. The fences are created after
      // each draw, so their cost is part of the figure.
      orv::StreamVertices(g_shadow, record, 0, vertices, nullptr, vertices);
      orv::CreatePendingFences();
    }
    // Waits until OpenGL has finished the round's work. Without it the clock would stop with
    // uploads still queued, and the rate would come out too high.
    orv::gl.glFinish();
    rates.push_back(static_cast<double>(vertices) * draws /
                    Seconds(plat::PerfCounter() - started_at));
  }
  return Median(rates);
}

// Measures each size through the ring, if the renderer has one, and then with the ring pointer set
// to null, which leaves buffer uploads as the only way.
void BenchStreaming() {
  SetArray(0, kPositionFormat, 0);
  SetArray(3, kColourFormat, 0);
  void* const ring = orv::g_gl.objects.ring_memory;
  // Small draws need many repeats to be timed: a round streams 60000 vertices in the first case
  // and 2621440 in the second.
  const struct {
    const char* name;
    uint32_t vertices, draws;
  } sizes[] = {{"3-vertex draws", 3, 20000}, {"64k-vertex draws", 65536, 40}};
  for (const auto& size : sizes) {
    if (ring != nullptr)
      std::printf("%-17s through the ring: %8.2f M vertices/s\n", size.name,
                  InlineRate(size.vertices, size.draws) / 1e6);
    orv::g_gl.objects.ring_memory = nullptr;  // buffer uploads only
    std::printf("%-17s buffer upload:    %8.2f M vertices/s\n", size.name,
                InlineRate(size.vertices, size.draws) / 1e6);
    // Put back so that the next size can use the ring again and the renderer keeps its own
    // pointer.
    orv::g_gl.objects.ring_memory = ring;
  }
}

// Static geometry in a write-watched arena, bound through a vertex DMA object.
bool SetUpStaticGeometry(uint32_t vertices) {
  plat::InstallFirstExceptionHandler(PassOn);
  auto* arena = static_cast<uint8_t*>(plat::Reserve(nullptr, orv::kArenaSize, true));
  if (arena == nullptr) return false;
  orv::UseArenaForTesting(arena, 0);
  // 16 bytes a vertex is kWordsPerVertex words of 4 bytes, the same layout as the inline draws.
  auto* data = static_cast<uint8_t*>(orv::ArenaAllocate(vertices * 16, 0x1000, 0, 0));
  if (data == nullptr) return false;
  // Makes every position float 0x3F3F3F3F, about 0.747, an ordinary finite number.
  std::memset(data, 0x3F, vertices * 16);
  // Builds what the two methods at the end look up: the instance of each object and a hash table
  // entry leading from its handle to that instance. The entries must exist before MethodWord names
  // the handles. The DMA object's limit is the last valid byte, so 1024 vertices give 16383.
  orv::SetShadowWord(orv::kRamhtRegister, 0x100);
  orv::Store32(orv::InstanceMemory(k3dInstance, 12), 0x97);
  orv::WriteRamhtEntry(kRamhtOffset, 0, k3dHandle, k3dInstance);
  orv::WriteRamhtEntry(kRamhtOffset, 1, kVertexHandle, kVertexInstance);
  orv::WriteDmaObject(kVertexInstance, static_cast<uint32_t>(data - arena), vertices * 16 - 1);
  orv::MethodWord(0, orv::kMethodSetObject, k3dHandle, false);
  orv::MethodWord(0, kMethodVertexDmaA, kVertexHandle, false);
  return true;
}

void BenchCacheHit() {
  if (!orv::g_gl.write_watch) {
    std::printf("static geometry: no write watch here\n");
    return;
  }
  constexpr uint32_t kVertices = 1024, kDraws = 20000;
  // Vertices are 16 bytes apart, with the colour at byte 12 after the three position floats.
  SetArray(0, kPositionFormat | (16 << 8), 0);
  SetArray(3, kColourFormat | (16 << 8), 12);
  static const uint32_t index = 0;
  // The record has a single index, but each StreamVertices call asks for vertices 0 to 1023, so
  // the whole range is looked up.
  const orv::DrawRecord record = {kTriangles, nullptr, 0, &index, 1};
  // This first call is left out of both the timing and the hit count, which is read just after it.
  orv::StreamVertices(g_shadow, record, 0, kVertices, nullptr, kVertices);  // the upload
  const uint32_t hits = orv::g_gl_stats.vertex_cache_hits.load();
  std::vector<double> per_draw;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t started_at = plat::PerfCounter();
    for (uint32_t d = 0; d < kDraws; ++d)
      orv::StreamVertices(g_shadow, record, 0, kVertices, nullptr, kVertices);
    per_draw.push_back(Seconds(plat::PerfCounter() - started_at) * 1e6 / kDraws);
  }
  // With every draw served from the cache this is 20000 x 7 = 140000. A lower count means that the
  // printed time also includes draws that missed.
  const uint32_t hit_draws = orv::g_gl_stats.vertex_cache_hits.load() - hits;
  std::printf("static geometry already on the GPU (%u vertices): %.3f us a draw (%u of %u hits)\n",
              kVertices, Median(per_draw), hit_draws, kDraws * kRounds);
}

}  // namespace

int main() {
  // Must cover the kVertices that BenchCacheHit streams, as the DMA object ends with the last
  // vertex allocated here. A machine without an arena or OpenGL skips the benchmark and still
  // returns 0.
  if (!SetUpStaticGeometry(1024)) {
    std::printf("no arena\n");
    return 0;
  }
  orv::g_gl.config.scale = 1.0f;
  orv::ResetShadowDefaults(&orv::g_gl.shadow);
  orv::ResetShadowDefaults(&g_shadow);
  if (orv::StartRendererHere(nullptr) != 0) {
    std::printf("no OpenGL context here (needs EGL, or a window on Windows)\n");
    return 0;
  }
  BenchCacheHit();
  // Drops the strides and offsets BenchCacheHit left in the shadow, since inline vertices are
  // packed words rather than arrays in memory.
  orv::ResetShadowDefaults(&g_shadow);
  BenchStreaming();
  return 0;
}
