// The graphics engine: start-up (the PGRAPH log and the renderer), the trace window, the method
// word and bulk run calls of the pusher, object binding, the vblank hook and register 0x400B10,
// and the part of the 3D class's state the GPU model keeps: surfaces, blending, vertex formats,
// texture stages, clears, the vertex data of the open primitive and the draw statistics.
#pragma once

#include <cstdint>

#include "core/gpu/dma.h"

namespace orv {

constexpr uint32_t kSubchannels = 8;
constexpr uint32_t kMethodCount = 2048;  // method offsets 0..0x1FFC in words
constexpr uint32_t kMethodSetObject = 0x0000;
constexpr uint32_t kMethodNoOperation = 0x0100;
constexpr uint32_t kMethodDither = 0x0310;  // on class 0x44: the value register 0x400B10 reads
constexpr uint32_t kContextMethodsStart = 0x180;
constexpr uint32_t kContextMethodsEnd = 0x200;

// 3D class (NV097) methods the engine acts on.
constexpr uint32_t kMethodFlipStall = 0x0130;
constexpr uint32_t kMethodContextDmaA = 0x0184;
constexpr uint32_t kMethodContextDmaB = 0x0188;
constexpr uint32_t kMethodContextDmaColor = 0x0194;
constexpr uint32_t kMethodContextDmaSemaphore = 0x01A4;
constexpr uint32_t kMethodSurfaceClipHorizontal = 0x0200;
constexpr uint32_t kMethodSurfaceClipVertical = 0x0204;
constexpr uint32_t kMethodSurfaceFormat = 0x0208;
constexpr uint32_t kMethodSurfacePitch = 0x020C;
constexpr uint32_t kMethodSurfaceColorOffset = 0x0210;
constexpr uint32_t kMethodAlphaTestEnable = 0x0300;
constexpr uint32_t kMethodBlendEnable = 0x0304;
constexpr uint32_t kMethodAlphaFunc = 0x033C;
constexpr uint32_t kMethodAlphaRef = 0x0340;
constexpr uint32_t kMethodBlendSourceFactor = 0x0344;
constexpr uint32_t kMethodBlendDestinationFactor = 0x0348;
constexpr uint32_t kMethodVertexDataArrayFormat = 0x1760;  // 16 attributes
constexpr uint32_t kMethodBeginEnd = 0x17FC;
constexpr uint32_t kMethodArrayElement16 = 0x1800;
constexpr uint32_t kMethodArrayElement32 = 0x1808;
constexpr uint32_t kMethodDrawArrays = 0x1810;
constexpr uint32_t kMethodInlineArray = 0x1818;
constexpr uint32_t kMethodVertexData4ubDiffuse = 0x194C;  // SET_VERTEX_DATA4UB, attribute 3
constexpr uint32_t kMethodTextureOffset = 0x1B00;         // stage i at + 0x40 * i
constexpr uint32_t kMethodTextureFormat = 0x1B04;
constexpr uint32_t kMethodTextureControl0 = 0x1B0C;
constexpr uint32_t kTextureEnableBit = 1u << 30;  // in SET_TEXTURE_CONTROL0
constexpr uint32_t kMethodTextureControl1 = 0x1B10;
constexpr uint32_t kMethodTextureImageRect = 0x1B1C;
constexpr uint32_t kMethodTexturePalette = 0x1B20;
constexpr uint32_t kTextureStageStride = 0x40;
constexpr uint32_t kMethodSemaphoreOffset = 0x1D6C;
constexpr uint32_t kMethodSemaphoreRelease = 0x1D70;
constexpr uint32_t kMethodColorClearValue = 0x1D90;
constexpr uint32_t kMethodClearSurface = 0x1D94;
constexpr uint32_t kMethodClearRectHorizontal = 0x1D98;
constexpr uint32_t kMethodClearRectVertical = 0x1D9C;

constexpr uint32_t kVertexAttributes = 16;
constexpr uint32_t kTextureStages = 4;
constexpr uint32_t kPrimitiveSlots = 16;
constexpr uint32_t kVertexListFirstCapacity = 4096;
constexpr uint32_t kVertexListLimit = 0x1000000;  // entries
constexpr uint32_t kTextureOffsetSlots = 8192;
constexpr uint32_t kTextureOffsetsKept = 4096;

struct TextureStage {
  uint32_t offset, format, control0, control1, image_rect, palette;
};

// The 3D state the GPU model keeps (all 0 at start).
struct EngineState {
  uint32_t surface_clip_horizontal;  // x in bits 0..15, width in 16..31
  uint32_t surface_clip_vertical;    // y, height
  uint32_t surface_format;  // colour 0..3, zeta 4..7, type 8..11, log2 width 16..23, height 24..31
  uint32_t surface_pitch;   // colour pitch 0..15, zeta pitch 16..31
  uint32_t surface_color_offset;
  uint32_t alpha_test_enable, blend_enable;  // bit 0 of the value
  uint32_t alpha_func, alpha_ref, blend_source_factor, blend_destination_factor;
  uint32_t vertex_format[kVertexAttributes];
  uint32_t diffuse;  // the current diffuse colour, A8R8G8B8
  TextureStage texture[kTextureStages];
  uint32_t semaphore_offset;
  uint32_t color_clear_value;
  uint32_t clear_rect_horizontal;  // x0 in bits 0..15, x1 in 16..31, inclusive
  uint32_t clear_rect_vertical;
  uint32_t primitive;  // the open primitive (SET_BEGIN_END value), 0 when none
};
const EngineState& GraphicsState();

// A growable list of words: 4096 entries on first use, then doubling up to kVertexListLimit.
struct WordList {
  uint32_t* words = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};
// Appends one word; false (the word dropped) at the limit or without memory.
bool AppendWord(WordList* list, uint32_t word);
// Appends a run, growing as needed; the words that do not fit are dropped. Returns those taken.
uint32_t AppendWords(WordList* list, const uint32_t* words, uint32_t count);

// The vertex data of the open primitive: inline words (both modes) and indices (OpenGL mode).
const WordList& InlineWords();
const WordList& IndexList();

// What the OpenGL renderer gets at the end of a primitive: inline words or indices, never both.
struct DrawRecord {
  uint32_t primitive;  // SET_BEGIN_END value, 1..10
  const uint32_t* inline_words;
  uint32_t inline_count;
  const uint32_t* indices;
  uint32_t index_count;
};

// The OpenGL renderer's side of the engine. Installed once when that renderer starts; the engine
// is then in OpenGL mode for the rest of the run.
struct RendererCalls {
  void (*observe)(uint32_t method, uint32_t value);
  void (*draw)(const DrawRecord& record);
  void (*clear)(uint32_t value);
  // A bulk run bypasses the observer: the renderer's shadow takes the run's last word.
  void (*bulk_last_word)(uint32_t method, uint32_t value);
};
void UseOpenGlRenderer(const RendererCalls& calls);
// True unless the OpenGL renderer started.
bool SoftwareMode();

// The DMA object bound by a context method (0x180..0x1FC): false for any other method; base and
// limit 0 when nothing is bound there or the instance holds no object.
bool ContextDmaObject(uint32_t method, DmaObject* object);

// Statistics of the run.
struct GraphicsStats {
  uint32_t begin_end, draw_arrays, clears, semaphores;
  uint32_t primitives[kPrimitiveSlots];  // by SET_BEGIN_END value & 0xF
  uint32_t texture_offset_sets, distinct_texture_offsets;
  uint32_t bulk_words;
  int32_t first_primitive_frame;  // -1 until the first primitive
};
GraphicsStats GraphicsStatistics();
uint32_t BeginEndCount();
uint32_t DrawArraysCount();
uint32_t ClearCount();
// Performance-counter ticks spent in draws, in clears, and in both, so far.
uint64_t DrawTicks();
uint64_t ClearTicks();
uint64_t DrawAndClearTicks();
uint32_t MethodFirstFrameCount(uint32_t method);
// The end-of-run summary in the run log (only with a PGRAPH log); takes the pusher lock, giving up
// after about half a second.
void WriteGraphicsSummary();
// The PGRAPH log path without its extension ("" without a log): debug files are named after it.
const char* PgraphLogBase();

// Creates the pusher's locks and the PGRAPH log, writes its first line and chooses the renderer.
// Returns 0, or -1 when the log cannot be created (the run goes on without it, with the same
// renderer).
int StartGraphicsEngine(const char* pgraph_log_path);
void GraphicsVblank(uint32_t vblank_count);
// The last value of method 0x310 on a class 0x44 object (register 0x400B10).
uint32_t PgraphRegisterB10();

// The frame being drawn (FLIP_STALLs so far) and whether its methods are logged.
uint32_t CurrentFrame();
bool InTraceWindow(uint32_t frame);
inline bool InTraceWindowNow() {
  return InTraceWindow(CurrentFrame());
}

// Every data word the pusher takes (subchannel, method offset, value, non-increasing).
void MethodWord(uint32_t subchannel, uint32_t method, uint32_t value, bool non_increasing);
// A run of non-increasing words offered in one call; false when the engine wants them one by one.
bool BulkRun(uint32_t subchannel, uint32_t method, const uint32_t* words, uint32_t count);

// The class bound to a subchannel (0 when nothing is bound).
uint8_t SubchannelClass(uint32_t subchannel);
// SET_OBJECT: binds the object of a RAMHT handle to a subchannel; a failed lookup changes nothing.
void BindObject(uint32_t subchannel, uint32_t handle);

// Counters: all data words, and per method the run total and the first frame's count.
uint32_t DataWordCount();
uint32_t MethodTotal(uint32_t method);
// The RAMIN instance a context method (0x180..0x1FC) on the 3D class resolved to (0: none).
uint32_t ContextDmaInstance(uint32_t method);

// Back to the state of a fresh start, for unit tests (the log stays as it is).
void ResetGraphicsForTesting();

}  // namespace orv
