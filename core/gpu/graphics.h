// The graphics engine's entry points: start-up (the PGRAPH log), the trace window, the method
// word and bulk run calls of the pusher, object binding, the vblank hook and register 0x400B10.
// The engine's state machine proper (surfaces, primitives, renderers) builds on these.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kSubchannels = 8;
constexpr uint32_t kMethodCount = 2048;  // method offsets 0..0x1FFC in words
constexpr uint32_t kMethodSetObject = 0x0000;
constexpr uint32_t kMethodNoOperation = 0x0100;
constexpr uint32_t kMethodFlipStall = 0x0130;
constexpr uint32_t kMethodDither = 0x0310;  // on class 0x44: the value register 0x400B10 reads
constexpr uint32_t kContextMethodsStart = 0x180;
constexpr uint32_t kContextMethodsEnd = 0x200;

// Creates the pusher's locks and the PGRAPH log, writes its first line and chooses the renderer.
// Returns 0, or -1 when the log cannot be created (no log; software rasteriser).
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

// Run-long counts for the frame end, the time spent in draws and clears (performance-counter
// ticks), and whether the software rasteriser draws (true unless the OpenGL renderer started).
uint32_t BeginEndCount();
uint32_t DrawArraysCount();
uint32_t ClearCount();
uint64_t DrawAndClearTicks();
bool SoftwareMode();

// Back to the state of a fresh start, for unit tests (the log stays as it is).
void ResetGraphicsForTesting();

}  // namespace orv
