// The graphics engine's summary at the end of a run, in the run log: kicks, frames, primitives,
// clears, the rasteriser's work, textures and the methods of the first frame and of the run.
#include <cstdio>

#include "core/gpu/debug_pictures.h"
#include "core/gpu/fixups.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/graphics.h"
#include "core/gpu/perf_lines.h"
#include "core/gpu/pgraph_log.h"
#include "core/gpu/pusher.h"
#include "core/gpu/rasteriser.h"
#include "core/gl/renderer.h"
#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {
namespace {

// With a sleep of kLockRetryMs after each failed try, 50 tries wait about 500 ms in total before
// the summary is given up.
constexpr int kLockTries = 50;
constexpr uint32_t kLockRetryMs = 10;

// The index is the primitive type number that also indexes g.primitives: 5 gives TRIANGLES, 8
// gives QUADS. The numbers 11 to 15 have no name and print as "?", so a count in one of those
// slots still gets a line.
const char* const kPrimitiveTypeNames[kPrimitiveSlots] = {"END",
                                                          "POINTS",
                                                          "LINES",
                                                          "LINE_LOOP",
                                                          "LINE_STRIP",
                                                          "TRIANGLES",
                                                          "TRIANGLE_STRIP",
                                                          "TRIANGLE_FAN",
                                                          "QUADS",
                                                          "QUAD_STRIP",
                                                          "POLYGON",
                                                          "?",
                                                          "?",
                                                          "?",
                                                          "?",
                                                          "?"};

// Walks the methods by byte offset, one 32-bit word apart, so kMethodCount slots span kMethodCount
// * 4 bytes. The counter comes in as a function, which lets the first frame and the whole run
// share one walk.
void MethodTable(const char* title, uint32_t (*count)(uint32_t method)) {
  LogLine("pgraph: %s", title);
  uint32_t distinct = 0;
  for (uint32_t method = 0; method < kMethodCount * 4; method += 4) {
    uint32_t n = count(method);
    // Methods that were never sent get no line and do not count as distinct.
    if (n == 0) continue;
    ++distinct;
    char name[kMethodNameCapacity];
    MethodName(method, name, sizeof name);
    LogLine("  %8u  %04X %s", n, method, name);
  }
  LogLine("pgraph: %u distinct methods", distinct);
}

}  // namespace

// Runs at the end of a run, when another thread may have been stopped while it held the pusher
// lock. It therefore tries for the lock a limited number of times, and falls back to the parts it
// prints without it.
void WriteGraphicsSummary() {
  if (!PgraphLogOpen()) return;
  bool locked = false;
  for (int attempt = 0; attempt < kLockTries && !locked; ++attempt) {
    // A plain Enter could block for good here if the holder no longer runs.
    locked = PusherLock().TryEnter();
    if (!locked) plat::SleepMs(kLockRetryMs);
  }
  const char* last = LastPerfLine();
  if (!locked) {
    LogLine("pgraph: summary skipped (lock busy)%s%s", last[0] != 0 ? "; last measurement: " : "",
            last);
    // This is called with the pusher lock held on the full path and without it here, so it must
    // work in both cases.
    WriteOpenGlSummary();
    return;
  }
  FlushPendingLine();
  if (last[0] != 0) LogLine("pgraph: last measurement: %s", last);
  // The statistics are copied into locals while the lock is held, and the lines below print from
  // these copies.
  GraphicsStats g = GraphicsStatistics();
  RasteriserStats r = RasteriserStatistics();
  FixupCounters fixups = FixupCounts();
  LogLine(
      "pgraph: %u kicks, %u data words, %u frames (FLIP_STALL), %u BEGIN_END, %u DRAW_ARRAYS, "
      "%u clears (%u color), %u semaphores, %u pb errors, %u push buffer fixups (%u chained "
      "late), %u D3D_BlockOnTime waits woken up",
      KickCount(), DataWordCount(), FlipStallCount(), g.begin_end, g.draw_arrays, r.clears,
      r.color_clears, g.semaphores, Pusher().errors, fixups.fixups, fixups.chained_late,
      fixups.block_wakes);
  StallRescueCounters rescue = StallRescueCounts();
  LogLine(
      "pgraph: %u D3D_BlockOnTime waits woken with the GPU idle (patch passed before it "
      "landed); stall rescue: %u kicks of D3D's put, %u waits woken",
      fixups.idle_wakes, rescue.kicks, rescue.waits_woken);
  // The sum is printed ahead of its three parts: 5 by position, 0 by surface and 2 points or lines
  // give 7.
  uint32_t not_drawn = r.not_drawn_position + r.not_drawn_surface + r.not_drawn_points_lines;
  // This adds up method calls, not primitives: 16-bit and 32-bit element writes plus DRAW_ARRAYS.
  uint32_t arrays =
      MethodTotal(kMethodArrayElement16) + MethodTotal(kMethodArrayElement32) + g.draw_arrays;
  LogLine(
      "pgraph: rasterizer: %u triangles, %llu pixels written; %u primitives not drawn (%u with "
      "non-XYZRHW position, %u without surface, %u points/lines); %u DRAW_ARRAYS and "
      "ARRAY_ELEMENT not drawn",
      r.triangles, static_cast<unsigned long long>(r.pixels), not_drawn, r.not_drawn_position,
      r.not_drawn_surface, r.not_drawn_points_lines, arrays);
  LogLine(
      "pgraph: textures: %u SET_TEXTURE_OFFSET, %u distinct offsets; first frame with "
      "primitives: %d; %d PNG",
      g.texture_offset_sets, g.distinct_texture_offsets, g.first_primitive_frame,
      static_cast<int>(FramePicturesWritten()));
  // Starts at 1 because type 0 is END, which closes a primitive and draws nothing.
  for (uint32_t type = 1; type < kPrimitiveSlots; ++type)
    if (g.primitives[type] != 0)
      LogLine("  primitives %-14s %u", kPrimitiveTypeNames[type], g.primitives[type]);
  MethodTable("first frame (up to the first FLIP_STALL), by method:", MethodFirstFrameCount);
  MethodTable("total by method:", MethodTotal);
  WriteOpenGlSummary();
  FlushPgraphLogFile();
  // Only the path that got the lock reaches this line; the early return above never owned it.
  PusherLock().Leave();
}

}  // namespace orv
