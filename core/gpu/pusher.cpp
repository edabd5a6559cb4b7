/*
 * Turns guest writes of PUT into parsed push-buffer words for the graphics engine and tracks the
 * GET value the guest reads back. KickFifo either runs the kick on the calling thread or, once a
 * poster is set, queues it for RunFifoWorker; both paths reach RunKick, which resolves the DMA
 * object to host memory and hands it to Parse. Parser state lives in g_state and carries over
 * between kicks, so kicks must run in order, under the pusher lock. The queue has its own lock,
 * which the worker releases before it takes the pusher lock. g_position lets GET reads follow a
 * running kick without waiting for it.
 */
#include "core/gpu/pusher.h"

#include <atomic>

#include "core/gpu/dma.h"
#include "core/gpu/fixups.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/graphics.h"
#include "core/gpu/pgraph_log.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"

namespace orv {
namespace {

constexpr uint32_t kPageMask = 0xFFF;
constexpr uint32_t kQueueOps = 64;
constexpr uint32_t kUntranslatedNotes = 16;  // run-log notes about DMA objects outside memory
// A hostile push buffer can make millions of errors per kick: outside the traced frames only the
// first error lines are written, and only the first stopped kicks reach the run log.
constexpr uint32_t kUntracedErrorLines = 256;
constexpr uint32_t kStoppedKickReports = 64;

// ---- the parser ----

inline bool IsOldJump(uint32_t w) {
  // The top three bits must be 001 and the low two bits clear, so 0x20001000 is an old jump to
  // 0x1000.
  return (w & 0xE0000003) == 0x20000000;
}

uint32_t Smallest(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

// ---- kicks ----

struct KickBook {
  uint32_t kicks = 0;
  std::atomic<uint32_t> sequence{0};
  KickRecord ring[kKickRingSize] = {};
  // Holds the first events of the current kick; RunKick resets event_count, and events past the
  // capacity are dropped.
  PushEvent events[kKickEventsKept] = {};
  uint32_t event_count = 0;
  uint32_t untranslated_notes = 0;
  uint32_t untraced_error_lines = 0;
  uint32_t stopped_reports = 0;
};

// Changed by kicks under the pusher lock. A method run cut off by PUT leaves its count, method and
// subchannel here for the next kick.
PusherState g_state;
KickBook g_book;
std::atomic<uint32_t> g_position{0};  // published for GET reads while a worker runs
std::atomic<uint64_t> g_parse_ticks{0}, g_kick_ticks{0}, g_lock_ticks{0};
// Whole kick calls from PUT writes, and the kick under the pusher lock (software mode) or the
// worker's pass for one kick (OpenGL mode).
std::atomic<uint64_t> g_put_call_ticks{0}, g_kick_call_ticks{0};

plat::Lock& TheLock() {
  // Allocated once and never freed, so the lock stays usable while static objects are destroyed at
  // exit.
  static plat::Lock* lock = new plat::Lock;
  return *lock;
}

void OnPushEvent(const PushEvent& event) {
  // The parser sends the event before it moves to the target, so the fixups run before any word at
  // the target is read.
  if (event.kind == PushEventKind::kJump || event.kind == PushEventKind::kOldJump ||
      event.kind == PushEventKind::kCall)
    RunLateFixupChain();
  if (g_book.event_count < kKickEventsKept) g_book.events[g_book.event_count++] = event;
  g_position.store(event.offset, std::memory_order_relaxed);
  // Gathered method words go out first, which keeps them ahead of this event in the log.
  FlushPendingLine();
  bool traced = InTraceWindowNow();
  // Traced frames log every event; elsewhere only errors pass, and only until the line budget is
  // used up.
  if (!traced &&
      (event.kind != PushEventKind::kError || g_book.untraced_error_lines >= kUntracedErrorLines))
    return;
  PgraphPrint("   pb %s at 0x%08X (word 0x%08X) -> 0x%08X\n", PushEventName(event.kind),
              event.offset, event.word, event.target);
  // The counter moves only for untraced errors and stops at the limit, because the test above then
  // returns early. The closing note is therefore written once.
  if (!traced && ++g_book.untraced_error_lines == kUntracedErrorLines)
    PgraphPrint("   pb: %u errors written outside the traced frames; later ones are only counted\n",
                kUntracedErrorLines);
}

void LogKickEvents() {
  for (uint32_t i = 0; i < g_book.event_count; ++i) {
    const PushEvent& e = g_book.events[i];
    LogLine("        %d at 0x%08X (word 0x%08X) -> 0x%08X", static_cast<int>(e.kind), e.offset,
            e.word, e.target);
  }
}

// ---- the queue (OpenGL mode) ----

enum class OpKind : uint8_t { kKick, kSetGet };

struct QueueOp {
  OpKind kind;
  uint16_t instance;
  uint32_t value;  // PUT of a kick, or the GET written
};

// Kicks and GET writes in the order the game made them. A GET write while the worker drains is
// queued behind the kicks before it instead of waiting under the register lock.
struct KickQueue {
  // Guards the plain fields below. busy means a worker pass has been requested or is draining;
  // running means it is inside a kick, when g_position is fresher than get.
  plat::Lock lock;
  uint32_t get = 0, put = 0;
  uint16_t instance = 0;
  bool started = false, busy = false;
  std::atomic<bool> running{false};
  QueueOp ops[kQueueOps] = {};
  uint32_t head = 0, size = 0;
  uint32_t overflows = 0;
};

KickQueue& Queue() {
  static KickQueue* queue = new KickQueue;
  return *queue;
}

// Doubles as the mode switch: while null, kicks run at once on the calling thread and the queue is
// not used.
void (*g_poster)() = nullptr;

QueueOp* Tail(KickQueue& q) {
  // The ring wraps: with head 62 and size 3 the tail is at (62 + 3 - 1) % 64 = 0.
  return q.size == 0 ? nullptr : &q.ops[(q.head + q.size - 1) % kQueueOps];
}

// Appends an operation, merging it into the tail when both are of one kind (a later PUT
// supersedes an earlier one, as does a later GET). A full queue merges into the tail anyway.
void Enqueue(KickQueue& q, OpKind kind, uint16_t instance, uint32_t value) {
  // The caller holds the queue lock. A merge replaces the tail in place, which may be the very
  // kick the worker is running; RunFifoWorker checks for that afterwards.
  QueueOp* tail = Tail(q);
  if (tail == nullptr || tail->kind != kind) {
    if (q.size < kQueueOps) {
      q.ops[(q.head + q.size) % kQueueOps] = QueueOp{kind, instance, value};
      ++q.size;
      return;
    }
    if (q.overflows++ == 0) LogLine("pgraph: kick queue full; a GET write or kick merged");
  }
  *tail = QueueOp{kind, instance, value};
}

void PopOp(KickQueue& q) {
  q.head = (q.head + 1) % kQueueOps;
  --q.size;
}

}  // namespace

const char* PushEventName(PushEventKind kind) {
  switch (kind) {
    case PushEventKind::kJump:
      return "JMP";
    case PushEventKind::kOldJump:
      return "old JMP";
    case PushEventKind::kCall:
      return "CALL";
    case PushEventKind::kReturn:
      return "RETURN";
    case PushEventKind::kError:
      return "ERROR";
    default:
      return "?";
  }
}

namespace {

// The parser, for any receiver of words and events: the kick's calls the engine directly, tests
// and tools pass callbacks.
template <typename Sink>
uint32_t Parse(PusherState* s, const uint8_t* base, uint32_t length, uint32_t start, uint32_t put,
               uint32_t word_limit, const Sink& sink) {
  // The empty range below makes the first word fail the range test, so its page is checked before
  // the read.
  uint32_t pos = start, taken = 0;
  // Host bytes [checked_low, checked_high) lie on pages found readable in this call.
  uint64_t checked_low = 1, checked_high = 0;
  const uint64_t host_base = reinterpret_cast<uintptr_t>(base);
  for (;;) {
    // PUT is compared for equality because jumps may lead backwards past it. The word limit ends
    // loops: a jump to itself takes one word per turn and stops after word_limit turns.
    if (pos == put || taken >= word_limit) break;
    // Testing length < pos first keeps length - pos from wrapping. At pos == length the difference
    // is 0, which is an error too; the event carries length as its target.
    if (length < pos || length - pos < 4 || (pos & 3) != 0) {
      ++s->errors;
      sink.Event(PushEvent{PushEventKind::kError, pos, 0, length});
      break;
    }
    const uint64_t host = host_base + pos;
    if (host < checked_low || host + 4 > checked_high) {
      // A word may straddle two host pages when the DMA object's base is not page aligned.
      if (!HostPageReadableCached(static_cast<uintptr_t>(host)) ||
          !HostPageReadableCached(static_cast<uintptr_t>(host + 3))) {
        ++s->errors;
        sink.Event(PushEvent{PushEventKind::kError, pos, 0, length});
        break;
      }
      // With host 0x12FFE the word ends at 0x13001, so the range becomes 0x12000 up to 0x14000,
      // covering both checked pages.
      checked_low = host & ~uint64_t{kPageMask};
      checked_high = ((host + 3) & ~uint64_t{kPageMask}) + kPageMask + 1;
      // Published when a new page range is entered rather than for each word, so a concurrent GET
      // read sees coarse progress at little cost.
      g_position.store(pos, std::memory_order_relaxed);
    }
    const uint8_t* at = base + pos;
    if (s->count != 0) {
      // Data words: as many as the checked pages, PUT (or the buffer's end) and the limit allow.
      uint32_t to_end = (put > pos && put <= length ? put - pos : length - pos) / 4;
      uint32_t n =
          Smallest(Smallest(s->count, to_end),
                   Smallest(static_cast<uint32_t>((checked_high - host) / 4), word_limit - taken));
      // Only a non-increasing run can go in bulk, as all its words belong to one method. The host
      // address must be aligned for the uint32_t pointer, and a sink that returns false gets the
      // words one by one.
      if (s->non_increasing && n > 1 && (host & 3) == 0 &&
          sink.Bulk(s->subchannel, s->method, reinterpret_cast<const uint32_t*>(at), n)) {
        s->words += n;
      } else {
        // Each word is read just before it is handed on: a fixup may have patched it.
        const uint32_t subchannel = s->subchannel;
        uint32_t method = s->method;
        for (uint32_t i = 0; i < n; ++i) {
          sink.Word(subchannel, method, Load32(at + 4 * i), s->non_increasing);
          // The mask wraps the method within its range: 0x1FFC + 4 becomes 0.
          if (!s->non_increasing) method = (method + 4) & 0x1FFC;
        }
        // Saved so that a run split by a page range, PUT or the word limit resumes at the right
        // method.
        s->method = method;
        s->words += n;
      }
      taken += n;
      s->count -= n;
      pos += 4 * n;
      continue;
    }
    const uint32_t w = Load32(at);
    ++s->words;
    ++taken;
    if (IsOldJump(w)) {
      // The mask removes the 001 tag and leaves a byte offset from the DMA object's base.
      uint32_t target = w & 0x1FFFFFFF;
      sink.Event(PushEvent{PushEventKind::kOldJump, pos, w, target});
      pos = target;
    } else if ((w & 3) == 1) {
      uint32_t target = w & ~3u;
      sink.Event(PushEvent{PushEventKind::kJump, pos, w, target});
      pos = target;
    } else if ((w & 3) == 2) {
      // There is one return_offset, so calls cannot nest; a second CALL ends the parse and leaves
      // the first return address intact.
      if (s->subroutine) {
        ++s->errors;
        sink.Event(PushEvent{PushEventKind::kError, pos, w, 0});
        break;
      }
      uint32_t target = w & ~3u;
      // Execution resumes after the CALL word: a CALL at 0x200 returns to 0x204. The flag and
      // offset persist in the state, so a subroutine may span kicks.
      s->return_offset = pos + 4;
      s->subroutine = true;
      sink.Event(PushEvent{PushEventKind::kCall, pos, w, target});
      pos = target;
    } else if (w == kReturnWord && s->subroutine) {
      s->subroutine = false;
      sink.Event(PushEvent{PushEventKind::kReturn, pos, w, s->return_offset});
      pos = s->return_offset;
    } else if ((w & 0xE0030003) == 0 || (w & 0xE0030003) == 0x40000000) {
      // For example, 0x00082100 gives method 0x100, subchannel 1 and count 2; 0x40082100 is the
      // same header, non-increasing. A count of 0 just moves on to the next word.
      s->method = w & 0x1FFC;
      s->subchannel = (w >> 13) & 7;
      s->count = (w >> 18) & 0x7FF;
      s->non_increasing = (w & 0x40000000) != 0;
      pos += 4;
    } else {  // garbage, or a return outside a subroutine: skipped
      // Unlike the other errors this one does not stop the parse. A return word outside a
      // subroutine lands here because bit 17 fails the header mask.
      ++s->errors;
      sink.Event(PushEvent{PushEventKind::kError, pos, w, 0});
      pos += 4;
    }
  }
  s->position = pos;
  return pos;
}

struct CallbackSink {
  // Held by reference, so the callbacks must outlive the parse. Their pointers are called without
  // a null check, so all three must be set.
  const PushCallbacks& callbacks;
  void Word(uint32_t subchannel, uint32_t method, uint32_t value, bool non_increasing) const {
    callbacks.method_word(subchannel, method, value, non_increasing);
  }
  bool Bulk(uint32_t subchannel, uint32_t method, const uint32_t* words, uint32_t count) const {
    return callbacks.bulk_run(subchannel, method, words, count);
  }
  void Event(const PushEvent& event) const { callbacks.event(event); }
};

// As a template argument this lets the kick call the engine directly, without going through
// function pointers for each word.
struct EngineSink {
  void Word(uint32_t subchannel, uint32_t method, uint32_t value, bool non_increasing) const {
    MethodWord(subchannel, method, value, non_increasing);
  }
  bool Bulk(uint32_t subchannel, uint32_t method, const uint32_t* words, uint32_t count) const {
    return BulkRun(subchannel, method, words, count);
  }
  void Event(const PushEvent& event) const { OnPushEvent(event); }
};

}  // namespace

uint32_t ParsePushBuffer(PusherState* s, const uint8_t* base, uint32_t length, uint32_t start,
                         uint32_t put, uint32_t word_limit, const PushCallbacks& callbacks) {
  // Works on the caller's state and leaves g_state alone, but Parse still publishes its progress
  // to g_position.
  return Parse(s, base, length, start, put, word_limit, CallbackSink{callbacks});
}

uint32_t RunKick(uint32_t dma_instance, uint32_t get, uint32_t put) {
  const uint64_t kick_start = plat::PerfCounter();
  uint32_t instance = dma_instance * 16;
  DmaObject object = {0, kNoDmaObjectLimit};
  // A failed lookup falls back to base 0 and the default limit, discarding whatever the lookup
  // left in object.
  if (!LookUpDmaObject(instance, &object)) object = DmaObject{0, kNoDmaObjectLimit};
  uint32_t limit = object.limit;
  const uint8_t* host = nullptr;
  uint32_t mapped = GpuMappedLength(object.base);
  if (mapped != 0) {
    host = TranslateGpuAddress(object.base, 1);
    // The limit is the last valid offset, so it is clipped to mapped - 1. With 0x4000000 bytes
    // mapped, a limit of 0xFFFFFFFF becomes 0x3FFFFFF and limit + 1 cannot overflow.
    if (limit >= mapped) limit = mapped - 1;
  }
  uint32_t kick = ++g_book.kicks;
  if (InTraceWindowNow())
    PgraphPrint("-- kick %u: GET 0x%08X -> PUT 0x%08X (DMA object 0x%05X: physical 0x%08X)\n", kick,
                get, put, instance, object.base);
  uint32_t words_at_entry = DataWordCount();
  uint32_t count_at_entry = g_state.count;
  bool subroutine_at_entry = g_state.subroutine;
  g_book.event_count = 0;

  // A kick skipped for lack of host memory counts as having reached PUT, so it is not reported as
  // stopped below.
  uint32_t end = put;
  if (host != nullptr) {
    uint64_t parse_start = plat::PerfCounter();
    // limit + 1 bytes; a limit of 0xFFFFFFFF cannot come through the clip above.
    end = Parse(&g_state, host, limit + 1, get, put, kPushWordLimit, EngineSink{});
    g_parse_ticks += plat::PerfCounter() - parse_start;
  } else if (get != put && g_book.untranslated_notes < kUntranslatedNotes) {
    ++g_book.untranslated_notes;
    LogLine("%sPGRAPH: kick %u skipped: DMA object 0x%05X at physical 0x%08X is not game memory",
            kDetailPrefix, kick, instance, object.base);
  }
  g_position.store(end, std::memory_order_relaxed);

  // The unsigned difference stays right even if the data word counter wraps during the kick.
  uint32_t grown = DataWordCount() - words_at_entry;
  if (grown > kHugeKickWords) {
    LogLine("%sPGRAPH: huge kick: on entry count %d, subroutine %d; events:", kDetailPrefix,
            static_cast<int>(count_at_entry), subroutine_at_entry ? 1 : 0);
    LogKickEvents();
    LogLine("%sPGRAPH: huge kick %u: %u words, GET 0x%08X -> PUT 0x%08X, ends at 0x%08X",
            kDetailPrefix, kick, grown, get, put, end);
  }
  // The mask picks the slot because the ring size is a power of two: sequence 17 goes to slot 1.
  uint32_t slot = g_book.sequence.fetch_add(1) & (kKickRingSize - 1);
  // The last field is the running total of words taken, not the number in this kick.
  g_book.ring[slot] = KickRecord{get, put, end, g_state.words};
  FlushPendingLine();
  if (end != put) {
    PgraphPrint("   pb: stopped at 0x%08X without reaching PUT 0x%08X; GET = PUT forced\n", end,
                put);
    if (g_book.stopped_reports < kStoppedKickReports) {
      LogLine("%sPGRAPH: kick %u stopped at 0x%08X (GET 0x%08X, PUT 0x%08X); first jumps:",
              kDetailPrefix, kick, end, get, put);
      LogKickEvents();
      if (++g_book.stopped_reports == kStoppedKickReports)
        LogLine("%sPGRAPH: %u stopped kicks reported; later ones are only counted", kDetailPrefix,
                kStoppedKickReports);
    }
  }
  FlushPgraphLogFile();
  g_kick_ticks += plat::PerfCounter() - kick_start;
  return end;
}

namespace {

uint32_t KickHere(uint16_t dma_instance, uint32_t get, uint32_t put) {
  uint64_t wait_start = plat::PerfCounter();
  TheLock().Enter();
  const uint64_t locked = plat::PerfCounter();
  g_lock_ticks += locked - wait_start;
  g_state.position = get;
  RunKick(dma_instance, get, put);
  TheLock().Leave();
  g_kick_call_ticks += plat::PerfCounter() - locked;
  // Returns PUT even when the parser stopped early, so a bad buffer cannot leave GET stuck short
  // of PUT.
  return put;
}

uint32_t QueueKick(uint16_t dma_instance, uint32_t get, uint32_t put) {
  KickQueue& q = Queue();
  q.lock.Enter();
  // Only the first kick takes GET from the caller; from then on the queue's own get counts and the
  // argument is ignored.
  if (!q.started) {
    q.get = get;
    q.started = true;
  }
  q.instance = dma_instance;
  q.put = put;
  // PUT equal to GET is dropped only when nothing is queued or running, since pending work may
  // still move GET.
  if (q.size != 0 || q.busy || put != q.get) Enqueue(q, OpKind::kKick, dma_instance, put);
  // Setting busy under the lock means one post covers all kicks that arrive until the worker finds
  // the queue empty.
  bool post = !q.busy && q.size != 0;
  if (post) q.busy = true;
  uint32_t result = q.get;
  q.lock.Leave();
  // Posted after the lock is released, because the worker needs the same lock.
  if (post) g_poster();
  return result;
}

}  // namespace

uint32_t KickFifo(uint16_t dma_instance, uint32_t get, uint32_t put) {
  const uint64_t start = plat::PerfCounter();
  const uint32_t result =
      g_poster == nullptr ? KickHere(dma_instance, get, put) : QueueKick(dma_instance, get, put);
  g_put_call_ticks += plat::PerfCounter() - start;
  return result;
}

uint32_t FifoQueueGet(uint32_t register_get) {
  if (g_poster == nullptr) return register_get;
  KickQueue& q = Queue();
  q.lock.Enter();
  // Before the first kick the register value stands. While a kick runs the parser's position is
  // returned; between kicks it is the GET reached so far.
  uint32_t get = !q.started                   ? register_get
                 : q.busy && q.running.load() ? g_position.load(std::memory_order_relaxed)
                                              : q.get;
  q.lock.Leave();
  return get;
}

void SetFifoQueueGet(uint32_t value) {
  if (g_poster == nullptr) return;
  KickQueue& q = Queue();
  q.lock.Enter();
  if (q.busy)
    Enqueue(q, OpKind::kSetGet, 0, value);  // applied by the worker after the kicks before it
  else
    q.get = value;
  q.lock.Leave();
}

void SetFifoWorkerPoster(void (*post)()) {
  g_poster = post;
}

void RunFifoWorker() {
  KickQueue& q = Queue();
  uint32_t last_put = 0;
  for (;;) {
    q.lock.Enter();
    // Clears operations that need no parsing. With GET 0x80, a GET write of 0x100 followed by a
    // kick to 0x100 sets get and then drops the kick as empty.
    while (q.size != 0 && (q.ops[q.head].kind == OpKind::kSetGet || q.ops[q.head].value == q.get)) {
      if (q.ops[q.head].kind == OpKind::kSetGet) q.get = q.ops[q.head].value;
      PopOp(q);
    }
    if (q.size == 0) {
      // Cleared under the same lock that found the queue empty, so a kick arriving afterwards sees
      // busy unset and posts again instead of being lost.
      q.busy = false;
      last_put = q.put;
      q.lock.Leave();
      break;
    }
    // The operation is copied but stays in the queue during the run, so a newer PUT can still
    // merge into it.
    const QueueOp op = q.ops[q.head];
    const uint32_t get = q.get;
    q.lock.Leave();

    const uint64_t pass_start = plat::PerfCounter();
    TheLock().Enter();
    g_state.position = get;
    // Stored before running is set, so a GET read that sees running does not pick up the position
    // of the previous kick.
    g_position.store(get, std::memory_order_relaxed);
    q.running = true;
    RunKick(op.instance, get, op.value);
    TheLock().Leave();
    // Includes the wait for the pusher lock, which KickHere counts separately in g_lock_ticks.
    g_kick_call_ticks += plat::PerfCounter() - pass_start;

    q.lock.Enter();
    q.running = false;
    q.get = op.value;
    // Popped only if unchanged. If PUT moved from 0x200 to 0x300 during the run, the head now
    // holds 0x300 and the next pass parses from 0x200 to 0x300.
    if (q.size != 0 && q.ops[q.head].kind == OpKind::kKick && q.ops[q.head].value == op.value)
      PopOp(q);
    q.lock.Leave();
    PacerChance();  // a frame ended in that kick: the render thread waits for its slot
  }
  IdleWake(last_put);
}

bool FifoRunsOnWorker() {
  return g_poster != nullptr;
}

FifoQueueState FifoQueueSnapshot() {
  KickQueue& q = Queue();
  q.lock.Enter();
  FifoQueueState state = {q.get, q.put, q.started, q.busy, q.running.load()};
  q.lock.Leave();
  return state;
}

plat::Lock& PusherLock() {
  return TheLock();
}

const PusherState& Pusher() {
  // Refers to the live state, which kicks change under the pusher lock; hold PusherLock() for a
  // consistent view.
  return g_state;
}

uint32_t PusherPosition() {
  return g_position.load(std::memory_order_relaxed);
}

uint32_t KickCount() {
  return g_book.kicks;
}

uint32_t KickSequence() {
  return g_book.sequence.load();
}

KickRecord KickRingEntry(uint32_t sequence) {
  // Any sequence maps to a slot, so one older than the ring's 16 entries yields a newer kick's
  // record.
  return g_book.ring[sequence & (kKickRingSize - 1)];
}

uint32_t KickEventCount() {
  return g_book.event_count;
}

PushEvent KickEventAt(uint32_t index) {
  // An index past the kept events gives a zeroed event, whose kind is kUnknown.
  return index < g_book.event_count ? g_book.events[index] : PushEvent{};
}

PusherTimes PusherTimeTotals() {
  // Each total is loaded on its own, so values read during a kick may come from slightly different
  // moments.
  return PusherTimes{g_parse_ticks.load(), g_kick_ticks.load(), g_lock_ticks.load(),
                     g_put_call_ticks.load(), g_kick_call_ticks.load()};
}

void ResetPusherForTesting() {
  // Fields are reset one by one because the atomic members make the book and the queue
  // unassignable. No lock is taken, so no kick or worker may be running. Ring records and tick
  // totals are kept.
  g_state = PusherState{};
  g_book.kicks = 0;
  g_book.sequence = 0;
  g_book.event_count = 0;
  g_book.untranslated_notes = 0;
  g_book.untraced_error_lines = 0;
  g_book.stopped_reports = 0;
  g_position = 0;
  KickQueue& q = Queue();
  q.get = q.put = 0;
  q.instance = 0;
  q.started = q.busy = false;
  q.running = false;
  q.head = q.size = 0;
  g_poster = nullptr;
}

}  // namespace orv
