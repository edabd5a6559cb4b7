// What a draw costs the OpenGL renderer, from the NV097 methods to the GL draw call: draws and
// vertices per second for small (one triangle) and large (65535 vertices) inline draws, the same
// through index lists into a static vertex array (uploaded once, then found in the vertex cache),
// and the program cache: a hit on the last-used program against a switch between two programs.
// Each figure is the median of several rounds; the GL queue is finished inside every round. The
// triangles are small, so that the figures are not the driver's fill rate.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "core/gpu/dma.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/gl/draw.h"
#include "core/gl/renderer_state.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

using orv::MethodWord;

constexpr int kRounds = 5;
constexpr uint32_t kRamhtOffset = 0x10000;
constexpr uint32_t k3dHandle = 0xBEEF0097, kMemoryHandle = 0xBEEF0C01;
constexpr uint32_t k3dInstance = 0x1010, kMemoryInstance = 0x1030;
constexpr uint32_t kMemoryBytes = 0x01000000;  // surface, then the vertex array
constexpr uint32_t kArrayOffset = 0x00200000;
constexpr uint32_t kWidth = 720, kHeight = 480;
constexpr uint32_t kLargeVertices = 65535;
constexpr uint32_t kVertexBytes = 20;  // x, y, z, rhw, colour

uint8_t* g_arena;
uint8_t* g_memory;

void Store32(uint8_t* at, uint32_t value) {
  std::memcpy(at, &value, 4);
}

uint32_t Bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

void M(uint32_t method, uint32_t value) {
  MethodWord(0, method, value, false);
}

double Milliseconds(uint64_t ticks) {
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

using bench::Median;

void Finish() {
  uint32_t pixel;
  orv::gl.glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &pixel);
}

// RAMHT entries for the 3D object and one DMA object over the whole test memory.
bool SetUpObjects() {
  orv::SetShadowWord(orv::kRamhtRegister, 0x100);
  orv::SetShadowWord(orv::kChannelRegister, 0);
  Store32(orv::InstanceMemory(k3dInstance, 12), 0x97);
  orv::WriteDmaObject(kMemoryInstance, static_cast<uint32_t>(g_memory - g_arena), kMemoryBytes - 1);
  orv::WriteRamhtEntry(kRamhtOffset, 0, k3dHandle, k3dInstance);
  orv::WriteRamhtEntry(kRamhtOffset, 1, kMemoryHandle, kMemoryInstance);
  orv::BindObject(0, k3dHandle);
  return true;
}

// A 720 x 480 surface, the pass-through vertex program, positions and colours interleaved.
void SetUpState() {
  M(0x0194, kMemoryHandle);  // colour DMA
  M(0x019C, kMemoryHandle);  // vertex DMA A
  M(0x0200, kWidth << 16);
  M(0x0204, kHeight << 16);
  M(0x0208, 0x0008);
  M(0x020C, kWidth * 4);
  M(0x0210, 0);
  const uint32_t program[12] = {
      0,
      (2u << 25) | (1u << 21) | 0x1Bu,
      (2u << 26) | (0xFFu << 2),
      (2u << 28) | (0xEu << 24) | (12u << 20) | (1u << 12) | (1u << 11) | (1u << 2),
      0,
      (1u << 21) | (3u << 9) | 0x1Bu,
      2u << 26,
      (0xFu << 12) | (1u << 11) | (3u << 3),
      0,
      (1u << 21) | (9u << 9) | 0x1Bu,
      2u << 26,
      (0xFu << 12) | (1u << 11) | (9u << 3) | 1u};
  M(0x1E9C, 0);
  for (uint32_t i = 0; i < 12; ++i) M(0x0B00 + 4 * i, program[i]);
  M(0x1EA0, 0);
  M(0x1E94, 2);
  for (uint32_t a = 0; a < 16; ++a)
    M(0x1760 + 4 * a, a == 0   ? 0x42u | (kVertexBytes << 8)
                      : a == 3 ? 0x40u | (kVertexBytes << 8)
                               : 2u);
  M(0x1720, kArrayOffset);
  M(0x1720 + 12, kArrayOffset + 16);
}

// Small triangles (two pixels a side) spread over the surface, so that the figures are about
// vertices and draws rather than fill rate.
void FillArray() {
  uint8_t* v = g_memory + kArrayOffset;
  for (uint32_t i = 0; i < kLargeVertices; ++i, v += kVertexBytes) {
    const uint32_t triangle = i / 3, corner = i % 3;
    const float x = static_cast<float>((triangle * 7) % (kWidth - 4) + (corner == 1 ? 2 : 0));
    const float y = static_cast<float>((triangle * 13) % (kHeight - 4) + (corner == 2 ? 2 : 0));
    Store32(v, Bits(x));
    Store32(v + 4, Bits(y));
    Store32(v + 8, Bits(0.5f));
    Store32(v + 12, Bits(1.0f));
    Store32(v + 16, 0xFF000000u | i);
  }
}

// One inline draw of count vertices, straight from the array's bytes, as the pusher hands a
// long INLINE_ARRAY run over.
void InlineDraw(uint32_t count) {
  M(orv::kMethodBeginEnd, 5);
  if (!orv::BulkRun(0, orv::kMethodInlineArray,
                    reinterpret_cast<const uint32_t*>(g_memory + kArrayOffset), count * 5))
    std::printf("inline words not taken as a run\n");
  M(orv::kMethodBeginEnd, 0);
}

// One draw of count vertices through DRAW_ARRAYS runs of 256.
void ArrayDraw(uint32_t count) {
  M(orv::kMethodBeginEnd, 5);
  for (uint32_t start = 0; start < count; start += 256) {
    const uint32_t run = std::min(256u, count - start);
    M(orv::kMethodDrawArrays, ((run - 1) << 24) | start);
  }
  M(orv::kMethodBeginEnd, 0);
}

void Report(const char* what, void (*draw)(uint32_t), uint32_t vertices, int draws) {
  std::vector<double> per_draw;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t started_at = plat::PerfCounter();
    for (int i = 0; i < draws; ++i) draw(vertices);
    Finish();
    per_draw.push_back(Milliseconds(plat::PerfCounter() - started_at) / draws);
  }
  const double ms = Median(per_draw);
  std::printf("%-34s %9.0f draws/s %12.0f vertices/s (%.3f ms a draw)\n", what, 1000.0 / ms,
              1000.0 * vertices / ms, ms);
  const uint32_t not_drawn = orv::g_gl_stats.not_drawn.load();
  if (not_drawn != 0)
    std::printf("  (%u draws so far not drawn: the figures mean nothing)\n", not_drawn);
}

// The program cache: the same program draw after draw, against two programs in turn (the start
// slot alternates between two copies of the program, so every draw misses the last-used entry).
void ReportProgramSwitches() {
  std::vector<double> same, alternating;
  const uint32_t copy_slot = 16;
  M(0x1E9C, copy_slot);
  const std::vector<uint32_t> program(orv::g_gl.shadow.program, orv::g_gl.shadow.program + 12);
  for (uint32_t i = 0; i < 12; ++i) M(0x0B00 + 4 * i, program[i]);
  for (int round = 0; round < kRounds; ++round) {
    constexpr int kDraws = 200;
    uint64_t started_at = plat::PerfCounter();
    for (int i = 0; i < kDraws; ++i) InlineDraw(3);
    Finish();
    same.push_back(Milliseconds(plat::PerfCounter() - started_at) / kDraws);
    started_at = plat::PerfCounter();
    for (int i = 0; i < kDraws; ++i) {
      M(0x1EA0, (i & 1) != 0 ? copy_slot : 0);
      InlineDraw(3);
    }
    Finish();
    alternating.push_back(Milliseconds(plat::PerfCounter() - started_at) / kDraws);
  }
  M(0x1EA0, 0);
  std::printf("program cache: %.3f ms a draw on the last-used program, %.3f ms switching\n",
              Median(same), Median(alternating));
}

}  // namespace

int main() {
  static char log_path[] = ORV_BENCH_WORK_DIR "/bench_draw.log";
  if (orv::OpenLog(log_path) != 0) return 1;
  g_arena = static_cast<uint8_t*>(plat::Reserve(nullptr, orv::kArenaSize, false));
  if (g_arena == nullptr) return 1;
  orv::UseArenaForTesting(g_arena, 0);
  g_memory = static_cast<uint8_t*>(orv::ArenaAllocate(kMemoryBytes, 0x1000, 0, 0));
  orv::SetDefaultOptions(&orv::g_options);
  orv::g_options.pgraph_frames = 0;  // no traced frames: tracing every method is not a draw's cost
  orv::g_options.no_pacing = true;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (g_memory == nullptr ||
      orv::StartGraphicsEngine(ORV_BENCH_WORK_DIR "/bench_draw-pgraph.log") != 0)
    return 1;
  orv::g_gl.config.scale = 1.0f;
  orv::ResetShadowDefaults(&orv::g_gl.shadow);
  if (orv::StartRendererHere(nullptr) != 0) {
    std::printf("draws: no OpenGL context here (needs EGL, or a window on Windows)\n");
    return 0;
  }
  orv::UseOpenGlRenderer(orv::RendererCalls{
      [](uint32_t m, uint32_t v) { orv::ObserveMethod(&orv::g_gl.shadow, m, v); },
      orv::DrawPrimitive, orv::ClearSurface,
      [](uint32_t m, uint32_t v) { orv::ShadowBulkLastWord(&orv::g_gl.shadow, m, v); }});
  orv::SetRendererFlip([](const char* shot) { return orv::FlipFrame(shot); });
  SetUpObjects();
  SetUpState();
  FillArray();
  // The frame of the first primitive is traced method by method: the figures start after it.
  ArrayDraw(3);
  M(0x0130, 0);  // FLIP_STALL
  std::printf("vertex streaming: %s\n",
              orv::g_gl.objects.ring_memory != nullptr ? "ring" : "buffer uploads");
  Report("small inline draws (3 vertices)", InlineDraw, 3, 2000);
  Report("large inline draws (65535)", InlineDraw, kLargeVertices, 10);
  Report("small array draws (3, cached)", ArrayDraw, 3, 2000);
  Report("large array draws (65535, cached)", ArrayDraw, kLargeVertices, 20);
  ReportProgramSwitches();
  return 0;
}
