/*
 * Turns method words into kept 3D state, vertex lists, draws, clears, semaphore writes and frame
 * ends. MethodWord counts and logs each word, deals with binding and context methods itself and
 * passes what remains for the 3D class to Method3d; BulkRun is a shorter path for runs of vertex
 * data. A non-zero BEGIN_END empties the two word lists, the words after it fill them, and a zero
 * BEGIN_END draws them through the OpenGL callbacks or the software rasteriser. All of this shares
 * one Engine and takes no lock here, so callers have to serialise their calls. StartGraphicsEngine
 * needs the options in place, since they decide the trace window and the renderer.
 */
#include "core/gpu/graphics.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gpu/dma.h"
#include "core/gpu/debug_pictures.h"
#include "core/gpu/fixups.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pgraph_log.h"
#include "core/gpu/pusher.h"
#include "core/gpu/rasteriser.h"
#include "core/kernel/guest_address.h"
#include "core/gl/renderer.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr uint32_t kClass3d = 0x97;
constexpr uint32_t kClassGdi = 0x44;
constexpr uint32_t kTraceFramesFromAt = 3;
constexpr uint32_t kContextSlots = (kContextMethodsEnd - kContextMethodsStart) / 4;
constexpr const char kPgraphFirstLine[] =
    "orv-loader H7a: PGRAPH methods (f = frame, s = subchannel, method, NV097 name)\n";

constexpr uint32_t kTextureOffsetHash = 0x9E3779B1;

// The arrays and the state have no initialisers: g_engine starts zeroed because it has static
// storage, which a plain local Engine would not.
struct Engine {
  int32_t first_primitive_frame = -1;
  bool tracing = false;       // the current frame is in the trace window
  // Lets MethodWord and BulkRun drop a leftover line once when tracing has stopped, instead of on
  // each untraced word.
  bool pending_line = false;  // a word may wait in the pending log line
  uint32_t data_words = 0;
  uint32_t bulk_words = 0;
  uint32_t method_total[kMethodCount];
  uint32_t method_first_frame[kMethodCount];
  uint8_t subchannel_class[kSubchannels];
  uint32_t context_dma[kContextSlots];
  EngineState state;
  uint32_t begin_end = 0, draw_arrays = 0, clears = 0, semaphores = 0;
  uint32_t primitives[kPrimitiveSlots];
  uint32_t texture_offset_sets = 0, distinct_texture_offsets = 0;
  uint32_t texture_offsets[kTextureOffsetSlots];  // offset + 1, 0 when empty
  uint64_t draw_ticks = 0, clear_ticks = 0;
};

Engine g_engine;
WordList g_inline_words, g_index_list;  // kept across resets: reused from primitive to primitive
RendererCalls g_renderer;
bool g_opengl = false;
std::string g_log_base;
// Kept apart from Engine and atomic, so a register read can load it without holding the lock that
// covers the engine.
std::atomic<uint32_t> g_class44_value{0};

// Class 0 means nothing is bound yet; counting it as 3D lets methods sent before any SET_OBJECT
// take effect.
bool IsClass3d(uint8_t object_class) {
  return object_class == 0 || object_class == kClass3d;
}

// The window test is cached in a flag because MethodWord consults it for each word. Call this
// after anything that changes the answer: a new frame or the first primitive.
void RefreshTraceWindow() {
  g_engine.tracing = InTraceWindow(CurrentFrame());
}

// Counts distinct texture offsets in an open-addressed table with linear probing. Entries are
// stored as offset + 1, so offset 0 is held as 1 and differs from an empty slot.
void NoteTextureOffset(uint32_t offset) {
  Engine& e = g_engine;
  ++e.texture_offset_sets;
  uint32_t entry = offset + 1;
  // The shift keeps the top 13 bits of the product, 0..8191, which matches kTextureOffsetSlots; a
  // table of another size needs another shift. Offset 1 lands in slot 5062.
  uint32_t slot = (offset * kTextureOffsetHash) >> 19;
  for (uint32_t probes = 0; probes < kTextureOffsetSlots; ++probes) {
    uint32_t& held = e.texture_offsets[slot];
    if (held == entry) return;
    if (held == 0) {
      // Stopping at 4096 entries leaves half the table empty, so probes stay short. Later new
      // offsets still count as sets, but the distinct count stays at 4096.
      if (e.distinct_texture_offsets >= kTextureOffsetsKept) return;
      held = entry;
      ++e.distinct_texture_offsets;
      return;
    }
    slot = (slot + 1) % kTextureOffsetSlots;
  }
}

// Opens a primitive: both lists start empty, so words left from outside a primitive do not get
// into this one.
void BeginPrimitive(uint32_t value) {
  Engine& e = g_engine;
  e.state.primitive = value;
  g_inline_words.count = 0;
  g_index_list.count = 0;
  // Runs once per run. The frame has to be stored before RefreshTraceWindow, which compares
  // against it; the rest of this frame is then logged even when the options leave it out.
  if (e.first_primitive_frame < 0) {
    e.first_primitive_frame = static_cast<int32_t>(CurrentFrame());
    FlushPendingLine();
    PgraphPrint("==== first BEGIN_END with primitives in frame %u\n", CurrentFrame());
    RefreshTraceWindow();
  }
  ++e.begin_end;
  if (g_options.debug_shots != 0) DumpStageTextures();
  // The mask keeps any value inside the 16 counters: 0x12 is counted in slot 2.
  ++e.primitives[value & (kPrimitiveSlots - 1)];
}

// Draws what was collected since BeginPrimitive and adds the time to draw_ticks. In OpenGL mode
// inline words win over indices, and a primitive with neither makes no draw call.
void EndPrimitive() {
  Engine& e = g_engine;
  uint64_t start = plat::PerfCounter();
  if (g_opengl) {
    // The record points into the shared lists, which are emptied below and may move when they next
    // grow, so the renderer must not keep these pointers after the call.
    DrawRecord record = {e.state.primitive, nullptr, 0, nullptr, 0};
    if (g_inline_words.count != 0) {
      record.inline_words = g_inline_words.words;
      record.inline_count = g_inline_words.count;
      g_renderer.draw(record);
    } else if (g_index_list.count != 0) {
      record.indices = g_index_list.words;
      record.index_count = g_index_list.count;
      g_renderer.draw(record);
    }
  } else {
    // Takes no arguments, so the open primitive and the lists must stay as they are until it
    // returns; they are cleared only afterwards.
    RasteriserDraw();
  }
  e.draw_ticks += plat::PerfCounter() - start;
  e.state.primitive = 0;
  g_inline_words.count = 0;
  g_index_list.count = 0;
}

// Writes the value to guest memory at the semaphore object's base plus the stored offset: base
// 0x1000 and offset 0x10 give 0x1010. With no object bound or no translation for the address, the
// release is counted but nothing is written.
void ReleaseSemaphore(uint32_t value) {
  Engine& e = g_engine;
  ++e.semaphores;
  DmaObject object;
  uint32_t instance = ContextDmaInstance(kMethodContextDmaSemaphore);
  if (instance == 0 || !LookUpDmaObject(instance, &object)) return;
  uint8_t* at = TranslateGpuAddress(object.base + e.state.semaphore_offset, 4);
  if (at != nullptr) Store32(at, value);
}

void Clear(uint32_t value) {
  Engine& e = g_engine;
  ++e.clears;
  uint64_t start = plat::PerfCounter();
  if (g_opengl)
    g_renderer.clear(value);
  else
    RasteriserClear(value);
  e.clear_ticks += plat::PerfCounter() - start;
}

// Splits the method into a stage and a field: 0x1B4C is 0x4C past the start, so stage 1, field
// 0x0C, its control0. False for a field not kept here, which sends the method on to the switch in
// Method3d.
bool TextureMethod(uint32_t method, uint32_t value) {
  if (method < kMethodTextureOffset || method >= kMethodTextureOffset + 4 * kTextureStageStride)
    return false;
  TextureStage& stage =
      g_engine.state.texture[(method - kMethodTextureOffset) / kTextureStageStride];
  switch ((method - kMethodTextureOffset) % kTextureStageStride) {
    case kMethodTextureOffset - kMethodTextureOffset:
      stage.offset = value;
      NoteTextureOffset(value);
      return true;
    case kMethodTextureFormat - kMethodTextureOffset:
      stage.format = value;
      return true;
    case kMethodTextureControl0 - kMethodTextureOffset:
      stage.control0 = value;
      return true;
    case kMethodTextureControl1 - kMethodTextureOffset:
      stage.control1 = value;
      return true;
    case kMethodTextureImageRect - kMethodTextureOffset:
      stage.image_rect = value;
      return true;
    case kMethodTexturePalette - kMethodTextureOffset:
      stage.palette = value;
      return true;
    default:
      return false;
  }
}

// The 3D class's method table.
void Method3d(uint32_t method, uint32_t value) {
  Engine& e = g_engine;
  EngineState& st = e.state;
  // One word per attribute, handled as a range: 0x1768 is 8 bytes past the start and sets
  // attribute 2.
  if (method >= kMethodVertexDataArrayFormat &&
      method < kMethodVertexDataArrayFormat + 4 * kVertexAttributes) {
    st.vertex_format[(method - kMethodVertexDataArrayFormat) / 4] = value;
    return;
  }
  if (TextureMethod(method, value)) return;
  switch (method) {
    case kMethodFlipStall:
      // FlipStall comes first: the trace window is then worked out for the frame that follows, not
      // the one just ended.
      FlipStall();
      RefreshTraceWindow();
      break;
    case kMethodSurfaceClipHorizontal:
      st.surface_clip_horizontal = value;
      break;
    case kMethodSurfaceClipVertical:
      st.surface_clip_vertical = value;
      break;
    case kMethodSurfaceFormat:
      st.surface_format = value;
      break;
    case kMethodSurfacePitch:
      st.surface_pitch = value;
      break;
    case kMethodSurfaceColorOffset:
      st.surface_color_offset = value;
      break;
    case kMethodAlphaTestEnable:
      st.alpha_test_enable = value & 1;
      break;
    case kMethodBlendEnable:
      st.blend_enable = value & 1;
      break;
    case kMethodAlphaFunc:
      st.alpha_func = value;
      break;
    case kMethodAlphaRef:
      st.alpha_ref = value;
      break;
    case kMethodBlendSourceFactor:
      st.blend_source_factor = value;
      break;
    case kMethodBlendDestinationFactor:
      st.blend_destination_factor = value;
      break;
    case kMethodBeginEnd:
      if (value != 0)
        BeginPrimitive(value);
      else
        EndPrimitive();
      break;
    case kMethodArrayElement16:
      // Two indices per word, low half first: 0x00020001 appends 1, then 2. Indices are collected
      // only in OpenGL mode.
      if (g_opengl) {
        AppendWord(&g_index_list, value & 0xFFFF);
        AppendWord(&g_index_list, value >> 16);
      }
      break;
    case kMethodArrayElement32:
      if (g_opengl) AppendWord(&g_index_list, value);
      break;
    case kMethodDrawArrays:
      ++e.draw_arrays;
      if (g_opengl) {
        // The top byte holds the count less one and the low 24 bits the first vertex: 0x03000010
        // becomes indices 16, 17, 18 and 19. Expanding ranges this way lets several of them in one
        // primitive end as a single draw.
        uint32_t first = value & 0xFFFFFF, count = (value >> 24) + 1;
        for (uint32_t i = 0; i < count; ++i) AppendWord(&g_index_list, first + i);
      }
      break;
    case kMethodInlineArray:
      AppendWord(&g_inline_words, value);
      break;
    case kMethodVertexData4ubDiffuse:
      st.diffuse = value;
      break;
    case kMethodSemaphoreOffset:
      st.semaphore_offset = value;
      break;
    case kMethodSemaphoreRelease:
      ReleaseSemaphore(value);
      break;
    case kMethodColorClearValue:
      st.color_clear_value = value;
      break;
    case kMethodClearSurface:
      Clear(value);
      break;
    case kMethodClearRectHorizontal:
      st.clear_rect_horizontal = value;
      break;
    case kMethodClearRectVertical:
      st.clear_rect_vertical = value;
      break;
    default:
      break;
  }
}

// Twelve doublings take the first 4096 entries to the limit of 0x1000000. The result of realloc is
// checked before it replaces the pointer, so a failure leaves the list and its contents intact.
bool GrowList(WordList* list) {
  if (list->capacity >= kVertexListLimit) return false;
  uint32_t capacity = list->capacity == 0 ? kVertexListFirstCapacity : list->capacity * 2;
  if (capacity > kVertexListLimit) capacity = kVertexListLimit;
  void* grown = std::realloc(list->words, static_cast<size_t>(capacity) * sizeof(uint32_t));
  if (grown == nullptr) return false;
  list->words = static_cast<uint32_t*>(grown);
  list->capacity = capacity;
  return true;
}

}  // namespace

bool AppendWord(WordList* list, uint32_t word) {
  if (list->count == list->capacity && !GrowList(list)) return false;
  list->words[list->count++] = word;
  return true;
}

// Copies blocks into the free room and uses AppendWord only to make a full list grow. For 5000
// words into a list without memory: one word grows it to 4096, 4095 are copied, one more grows it
// to 8192, and the last 903 are copied.
uint32_t AppendWords(WordList* list, const uint32_t* words, uint32_t count) {
  uint32_t taken = 0;
  while (taken < count) {
    uint32_t room = list->capacity - list->count;
    if (room == 0) {
      if (!AppendWord(list, words[taken])) break;  // grows, or the rest is dropped
      ++taken;
      continue;
    }
    uint32_t block = count - taken < room ? count - taken : room;
    std::memcpy(list->words + list->count, words + taken, block * sizeof(uint32_t));
    list->count += block;
    taken += block;
  }
  return taken;
}

// The OpenGL renderer when it starts; the software rasteriser for the run otherwise.
void ChooseOpenGlRenderer() {
  char message[512] = "";
  if (StartOpenGlRenderer(message, sizeof message) == 0)
    LogLine("pgraph: OpenGL render (%s)", message);
  else
    LogLine("pgraph: no OpenGL (%s): software rasterizer", message);
}

int StartGraphicsEngine(const char* pgraph_log_path) {
  RefreshTraceWindow();
  // A log that cannot be created costs the log and the debug pictures named after it, nothing
  // else: the renderer is chosen as it would be with the log.
  const bool logged = OpenPgraphLog(pgraph_log_path);
  if (!logged) {
    LogLine("nv2a: cannot create the PGRAPH log %s", pgraph_log_path);
  } else {
    g_log_base = pgraph_log_path;
    size_t dot = g_log_base.find_last_of('.');
    // The dot counts only when no path separator follows it: "logs/run.txt" becomes "logs/run",
    // while "logs.d/run" keeps its whole name.
    if (dot != std::string::npos && g_log_base.find_first_of("/\\", dot) == std::string::npos)
      g_log_base.erase(dot);
    PgraphPrint("%s", kPgraphFirstLine);
    FlushPgraphLogFile();
    LogLine("nv2a: PGRAPH log at %s", pgraph_log_path);
  }
  bool window = g_options.window_mode != WindowMode::kNone;
  // Without a window the software rasteriser is used whatever renderer was asked for.
  if (!window || g_options.renderer == RendererChoice::kSoft)
    LogLine("pgraph: software rasterizer%s", window ? "" : " (no --window)");
  else
    ChooseOpenGlRenderer();
  return logged ? 0 : -1;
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

// Three windows joined: the first pgraph_frames frames, the frame of the first primitive, and
// three frames from pgraph_at, where 0 turns that one off. With pgraph_frames 2 and pgraph_at 10,
// frames 0, 1, 10, 11 and 12 qualify.
bool InTraceWindow(uint32_t frame) {
  if (frame < g_options.pgraph_frames) return true;
  // The sign test must precede the cast, which would turn -1 into frame 0xFFFFFFFF.
  if (g_engine.first_primitive_frame >= 0 &&
      frame == static_cast<uint32_t>(g_engine.first_primitive_frame))
    return true;
  uint32_t at = g_options.pgraph_at;
  // Testing frame >= at first keeps the unsigned subtraction from wrapping.
  return at != 0 && frame >= at && frame - at < kTraceFramesFromAt;
}

// Subchannel and method index arrays unmasked here, so callers must pass a subchannel below 8 and
// a method below 0x2000. Counting and logging come before any handling, so words that are then
// ignored show up too.
void MethodWord(uint32_t subchannel, uint32_t method, uint32_t value, bool non_increasing) {
  Engine& e = g_engine;
  ++e.data_words;
  ++e.method_total[method >> 2];
  if (!FirstFrameComplete()) ++e.method_first_frame[method >> 2];
  // Read before the word is handled, so a SET_OBJECT is logged with the class bound until then.
  uint8_t object_class = e.subchannel_class[subchannel];
  if (e.tracing) {
    AddToPendingLine(CurrentFrame(), subchannel, method, value, non_increasing, object_class);
    e.pending_line = true;
  } else if (e.pending_line) {
    DropPendingLine();
    e.pending_line = false;
  }
  if (method < kContextMethodsEnd) {
    // Fixup values are acted on whatever class is bound; other NO_OPERATION values go on like
    // ordinary methods.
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
        // A failed lookup stores 0 and so clears the earlier binding, unlike BindObject, which
        // keeps the old class.
        if (!LookUpRamht(value, &instance)) instance = 0;
        e.context_dma[(method - kContextMethodsStart) / 4] = instance;
      }
      // Returns for other classes too, so context methods reach neither the renderer's observer
      // nor Method3d.
      return;
    }
  }
  if (object_class == kClassGdi) {
    if (method == kMethodDither) g_class44_value.exchange(value);
    return;
  }
  if (!IsClass3d(object_class)) return;
  // The observer runs before Method3d because the same word may start a draw or clear there, and
  // the renderer should have seen it by then.
  if (g_opengl) g_renderer.observe(method, value);
  Method3d(method, value);
}

// Does for a whole run what MethodWord does word by word, but only for the three vertex data
// methods, whose effect is a plain append.
bool BulkRun(uint32_t subchannel, uint32_t method, const uint32_t* words, uint32_t count) {
  Engine& e = g_engine;
  if (method != kMethodArrayElement16 && method != kMethodArrayElement32 &&
      method != kMethodInlineArray)
    return false;
  // Tracing needs each word logged, so the caller must then send them singly. Refusing an empty
  // run also protects the words[count - 1] read below.
  if (e.tracing || !IsClass3d(e.subchannel_class[subchannel & 7]) || count == 0) return false;
  e.data_words += count;
  e.bulk_words += count;
  e.method_total[method >> 2] += count;
  if (!FirstFrameComplete()) e.method_first_frame[method >> 2] += count;
  if (e.pending_line) {
    DropPendingLine();
    e.pending_line = false;
  }
  if (g_opengl) g_renderer.bulk_last_word(method, words[count - 1]);
  if (method == kMethodInlineArray) {
    AppendWords(&g_inline_words, words, count);
  } else if (g_opengl && method == kMethodArrayElement32) {
    // Index words of 32 bits go in as they are; the 16-bit ones below have to be split, low half
    // first, as in Method3d.
    AppendWords(&g_index_list, words, count);
  } else if (g_opengl) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!AppendWord(&g_index_list, words[i] & 0xFFFF)) break;
      if (!AppendWord(&g_index_list, words[i] >> 16)) break;
    }
  }
  // In software mode index runs end here counted but not stored, and true still tells the caller
  // that the words are consumed.
  return true;
}

uint8_t SubchannelClass(uint32_t subchannel) {
  return g_engine.subchannel_class[subchannel & 7];
}

void BindObject(uint32_t subchannel, uint32_t handle) {
  uint32_t instance = 0;
  if (!LookUpRamht(handle, &instance)) return;
  const uint8_t* object = InstanceMemory(instance, 4);
  if (object == nullptr) return;
  // The class is the low byte of the object's first word, so a word ending in 0x97 binds the 3D
  // class.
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
  // The mask wraps offsets past the table instead of reading beyond it: 0x2004 gives the total of
  // 0x0004.
  return g_engine.method_total[(method >> 2) & (kMethodCount - 1)];
}

uint32_t MethodFirstFrameCount(uint32_t method) {
  return g_engine.method_first_frame[(method >> 2) & (kMethodCount - 1)];
}

// A reference to the live state, which changes with later method words; copy what has to outlast
// them.
const EngineState& GraphicsState() {
  return g_engine.state;
}

const WordList& InlineWords() {
  return g_inline_words;
}

const WordList& IndexList() {
  return g_index_list;
}

// The calls are stored before the flag is set, since the flag alone decides whether they are used.
void UseOpenGlRenderer(const RendererCalls& calls) {
  g_renderer = calls;
  g_opengl = true;
}

bool SoftwareMode() {
  return !g_opengl;
}

bool ContextDmaObject(uint32_t method, DmaObject* object) {
  if (method < kContextMethodsStart || method >= kContextMethodsEnd) return false;
  uint32_t instance = g_engine.context_dma[(method - kContextMethodsStart) / 4];
  // Still returns true with a zeroed object, so callers tell an unbound context by base and limit
  // of 0, not by the result.
  if (instance == 0 || !LookUpDmaObject(instance, object)) *object = DmaObject{0, 0};
  return true;
}

GraphicsStats GraphicsStatistics() {
  const Engine& e = g_engine;
  GraphicsStats stats = {};
  stats.begin_end = e.begin_end;
  stats.draw_arrays = e.draw_arrays;
  stats.clears = e.clears;
  stats.semaphores = e.semaphores;
  std::memcpy(stats.primitives, e.primitives, sizeof stats.primitives);
  stats.texture_offset_sets = e.texture_offset_sets;
  stats.distinct_texture_offsets = e.distinct_texture_offsets;
  stats.bulk_words = e.bulk_words;
  stats.first_primitive_frame = e.first_primitive_frame;
  return stats;
}

uint32_t BeginEndCount() {
  return g_engine.begin_end;
}

uint32_t DrawArraysCount() {
  return g_engine.draw_arrays;
}

uint32_t ClearCount() {
  return g_engine.clears;
}

uint64_t DrawTicks() {
  return g_engine.draw_ticks;
}

uint64_t ClearTicks() {
  return g_engine.clear_ticks;
}

uint64_t DrawAndClearTicks() {
  return g_engine.draw_ticks + g_engine.clear_ticks;
}

const char* PgraphLogBase() {
  return g_log_base.c_str();
}

uint32_t ContextDmaInstance(uint32_t method) {
  if (method < kContextMethodsStart || method >= kContextMethodsEnd) return 0;
  return g_engine.context_dma[(method - kContextMethodsStart) / 4];
}

// Only the list counts are reset; their memory and capacity stay for reuse.
void ResetGraphicsForTesting() {
  DropPendingLine();
  g_engine = Engine();
  std::memset(g_engine.method_total, 0, sizeof g_engine.method_total);
  std::memset(g_engine.method_first_frame, 0, sizeof g_engine.method_first_frame);
  std::memset(g_engine.subchannel_class, 0, sizeof g_engine.subchannel_class);
  std::memset(g_engine.context_dma, 0, sizeof g_engine.context_dma);
  g_engine.state = EngineState();
  std::memset(g_engine.primitives, 0, sizeof g_engine.primitives);
  std::memset(g_engine.texture_offsets, 0, sizeof g_engine.texture_offsets);
  g_inline_words.count = 0;
  g_index_list.count = 0;
  g_renderer = RendererCalls();
  g_opengl = false;
  g_class44_value = 0;
  // Comes last because it depends on the cleared first primitive frame. The frame number is kept
  // by the frame end, so reset that before this call if the flag is to match frame 0.
  RefreshTraceWindow();
}

}  // namespace orv
