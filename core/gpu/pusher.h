// The command FIFO pusher: kicks queued from PUT writes, the push-buffer parser (methods, jumps,
// calls, returns), the kick ring and events, and GET as the game sees it. Kicks run at once on the
// thread that wrote PUT (software rendering) or, once a worker poster is set, are queued and
// drained by a worker on the render thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace orv {

constexpr uint32_t kPushWordLimit = 0x400000;  // words one kick may take
constexpr uint32_t kHugeKickWords = 0x100000;  // data words that make a kick worth a report
constexpr uint32_t kNoDmaObjectLimit = 0x3FFFFFF;
constexpr uint32_t kKickRingSize = 16;
constexpr uint32_t kKickEventsKept = 6;
constexpr uint32_t kReturnWord = 0x00020000;

// The parser's state, kept from kick to kick: a header cut by PUT continues in the next kick.
struct PusherState {
  uint32_t method;      // 0..0x1FFC, a multiple of 4
  uint32_t subchannel;  // 0..7
  uint32_t count;       // data words still expected
  bool non_increasing;
  bool subroutine;
  uint32_t return_offset;
  uint32_t words;   // all words taken in the run
  uint32_t errors;  // push-buffer errors
  uint32_t position;
};

enum class PushEventKind : uint32_t { kUnknown, kJump, kOldJump, kCall, kReturn, kError };
const char* PushEventName(PushEventKind kind);

struct PushEvent {
  PushEventKind kind;
  uint32_t offset, word, target;
};

// Where the parser sends what it finds. The kick wires these to the graphics engine.
struct PushCallbacks {
  void (*method_word)(uint32_t subchannel, uint32_t method, uint32_t value, bool non_increasing);
  bool (*bulk_run)(uint32_t subchannel, uint32_t method, const uint32_t* words, uint32_t count);
  void (*event)(const PushEvent& event);
};

// Walks the push buffer at host base (length bytes) from start until PUT, an error, or word_limit
// words; every word's host page is checked before it is read. Returns the end position (also
// stored in state).
uint32_t ParsePushBuffer(PusherState* state, const uint8_t* base, uint32_t length, uint32_t start,
                         uint32_t put, uint32_t word_limit, const PushCallbacks& callbacks);

// A PUT write (or the FIFO run check) kicks the queue; returns the GET to store. Called with the
// register lock held.
uint32_t KickFifo(uint16_t dma_instance, uint32_t get, uint32_t put);
uint32_t FifoQueueGet(uint32_t register_get);  // what a guest read of GET returns
void SetFifoQueueGet(uint32_t value);          // a guest write of GET

// The render thread's way of running the queue: post() must make that thread call
// RunFifoWorker() soon. Set once at start-up by the OpenGL renderer; without it kicks run at once.
void SetFifoWorkerPoster(void (*post)());
void RunFifoWorker();
// Whether kicks are queued for the render thread (OpenGL mode) rather than run at once.
bool FifoRunsOnWorker();

// The queue as the watchdog and the stall rescue see it, read under the queue lock.
struct FifoQueueState {
  uint32_t get, put;
  bool started, busy, running;
};
FifoQueueState FifoQueueSnapshot();

// One kick from GET to PUT through the DMA object at RAMIN instance × 16, under the pusher lock.
// Returns where the parser ended.
uint32_t RunKick(uint32_t dma_instance, uint32_t get, uint32_t put);

plat::Lock& PusherLock();
const PusherState& Pusher();
uint32_t PusherPosition();
uint32_t KickCount();

struct KickRecord {
  uint32_t get, put, end, words;
};
// The kick ring: the last 16 kicks, newest at sequence - 1.
uint32_t KickSequence();
KickRecord KickRingEntry(uint32_t sequence);
// Events of the current (or last) kick, up to 6.
uint32_t KickEventCount();
PushEvent KickEventAt(uint32_t index);

// Performance-counter ticks spent so far: parsing, whole kicks, waiting for the pusher lock,
// inside the kick calls of PUT writes, and in kick calls (software mode: under the pusher lock;
// OpenGL mode: the worker's pass for one kick).
struct PusherTimes {
  uint64_t parse, kick, lock_wait, put_calls, kick_calls;
};
PusherTimes PusherTimeTotals();

void ResetPusherForTesting();

}  // namespace orv
