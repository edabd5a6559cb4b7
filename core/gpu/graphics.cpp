#include "core/gpu/graphics.h"

#include <atomic>
#include <cstring>

#include "core/gpu/dma.h"
#include "core/gpu/fixups.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pgraph_log.h"
#include "core/gpu/pusher.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"

namespace orv {
namespace {

constexpr uint32_t kClass3d = 0x97;
constexpr uint32_t kClassGdi = 0x44;
constexpr uint32_t kTraceFramesFromAt = 3;
constexpr uint32_t kContextSlots = (kContextMethodsEnd - kContextMethodsStart) / 4;
constexpr const char kPgraphFirstLine[] =
    "orv-loader H7a: PGRAPH methods (f = frame, s = subchannel, method, NV097 name)\n";

struct Engine {
  int32_t first_primitive_frame = -1;
  bool tracing = false;       // the current frame is in the trace window
  bool pending_line = false;  // a word may wait in the pending log line
  uint32_t data_words = 0;
  uint32_t method_total[kMethodCount];
  uint32_t method_first_frame[kMethodCount];
  uint8_t subchannel_class[kSubchannels];
  uint32_t context_dma[kContextSlots];
};

Engine g_engine;
std::atomic<uint32_t> g_class44_value{0};

bool IsClass3d(uint8_t object_class) {
  return object_class == 0 || object_class == kClass3d;
}

void RefreshTraceWindow() {
  g_engine.tracing = InTraceWindow(FrameNumber());
}

}  // namespace

int StartGraphicsEngine(const char* pgraph_log_path) {
  RefreshTraceWindow();
  if (!OpenPgraphLog(pgraph_log_path)) {
    LogLine("nv2a: cannot create the PGRAPH log %s", pgraph_log_path);
    return -1;
  }
  PgraphPrint("%s", kPgraphFirstLine);
  FlushPgraphLogFile();
  LogLine("nv2a: PGRAPH log at %s", pgraph_log_path);
  bool window = g_options.window_mode != WindowMode::kNone;
  if (!window || g_options.renderer == RendererChoice::kSoft)
    LogLine("pgraph: software rasterizer%s", window ? "" : " (no --window)");
  else
    LogLine("pgraph: no OpenGL (%s): software rasterizer", "the OpenGL renderer is not built");
  return 0;
}

void GraphicsVblank(uint32_t vblank_count) {
  VblankHook(vblank_count);
}

uint32_t PgraphRegisterB10() {
  return g_class44_value.load();
}

uint32_t CurrentFrame() {
  return FrameNumber();
}

bool InTraceWindow(uint32_t frame) {
  if (frame < g_options.pgraph_frames) return true;
  if (g_engine.first_primitive_frame >= 0 &&
      frame == static_cast<uint32_t>(g_engine.first_primitive_frame))
    return true;
  uint32_t at = g_options.pgraph_at;
  return at != 0 && frame >= at && frame - at < kTraceFramesFromAt;
}

void MethodWord(uint32_t subchannel, uint32_t method, uint32_t value, bool non_increasing) {
  Engine& e = g_engine;
  ++e.data_words;
  ++e.method_total[method >> 2];
  if (!FirstFrameComplete()) ++e.method_first_frame[method >> 2];
  uint8_t object_class = e.subchannel_class[subchannel];
  if (e.tracing) {
    AddToPendingLine(FrameNumber(), subchannel, method, value, non_increasing, object_class);
    e.pending_line = true;
  } else if (e.pending_line) {
    DropPendingLine();
    e.pending_line = false;
  }
  if (method < kContextMethodsEnd) {
    if (method == kMethodNoOperation && IsNoOperationFixup(value)) {
      RunNoOperation(value);
      return;
    }
    if (method == kMethodSetObject) {
      BindObject(subchannel, value);
      return;
    }
    if (method >= kContextMethodsStart) {
      if (IsClass3d(object_class)) {
        uint32_t instance = 0;
        if (!LookUpRamht(value, &instance)) instance = 0;
        e.context_dma[(method - kContextMethodsStart) / 4] = instance;
      }
      return;
    }
  }
  if (IsClass3d(object_class) && method == kMethodFlipStall) {
    FlipStall();
    RefreshTraceWindow();
    return;
  }
  if (object_class == kClassGdi) {
    if (method == kMethodDither) g_class44_value.exchange(value);
    return;
  }
  // The 3D class's methods act in the engine's state machine, which builds on this entry.
}

bool BulkRun(uint32_t, uint32_t, const uint32_t*, uint32_t) {
  return false;  // no vertex collection yet: every word goes through MethodWord
}

uint8_t SubchannelClass(uint32_t subchannel) {
  return g_engine.subchannel_class[subchannel & 7];
}

void BindObject(uint32_t subchannel, uint32_t handle) {
  uint32_t instance = 0;
  if (!LookUpRamht(handle, &instance)) return;
  const uint8_t* object = InstanceMemory(instance, 4);
  if (object == nullptr) return;
  uint8_t object_class = static_cast<uint8_t>(Load32(object) & 0xFF);
  g_engine.subchannel_class[subchannel & 7] = object_class;
  FlushPendingLine();
  if (g_engine.tracing)
    PgraphPrint("   subchannel %u = object 0x%08X, class 0x%02X (instance 0x%05X)\n", subchannel,
                handle, object_class, instance);
}

uint32_t DataWordCount() {
  return g_engine.data_words;
}

uint32_t MethodTotal(uint32_t method) {
  return g_engine.method_total[(method >> 2) & (kMethodCount - 1)];
}

uint32_t ContextDmaInstance(uint32_t method) {
  if (method < kContextMethodsStart || method >= kContextMethodsEnd) return 0;
  return g_engine.context_dma[(method - kContextMethodsStart) / 4];
}

void ResetGraphicsForTesting() {
  DropPendingLine();
  g_engine = Engine();
  std::memset(g_engine.method_total, 0, sizeof g_engine.method_total);
  std::memset(g_engine.method_first_frame, 0, sizeof g_engine.method_first_frame);
  std::memset(g_engine.subchannel_class, 0, sizeof g_engine.subchannel_class);
  std::memset(g_engine.context_dma, 0, sizeof g_engine.context_dma);
  g_class44_value = 0;
  RefreshTraceWindow();
}

}  // namespace orv
