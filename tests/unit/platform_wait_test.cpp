// The platform's waitable objects and waits, its calendar conversion and its walk of the
// structured exception chain, with the results Windows gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "platform/seh.h"
#include "platform/system_time.h"
#include "platform/thread.h"
#include "platform/wait.h"

namespace plat {
namespace {

// Chain links and unwind targets are 32-bit words. The cast loses nothing as long as pointers are
// 32 bits wide, which the register tests also rely on.
uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Runs body on a new thread and returns it (already resumed).
template <typename Body>
Thread* Start(Body* body) {
  uint32_t error = 0;
  // The body is passed by address, not copied, so the caller's object must live until the thread
  // has ended. The lambda captures nothing, which lets it serve as a plain function pointer; the
  // template parameter restores the type.
  Thread* thread = CreateSuspendedThread(
      [](void* argument) -> uint32_t {
        (*static_cast<Body*>(argument))();
        return 0;
      },
      body, 256 * 1024, &error);
  EXPECT_NE(thread, nullptr);
  ResumeThread(thread);
  return thread;
}

TEST(WaitObjects, EventsGiveWhatTheirResetModeSays) {
  WaitObject* automatic = CreateWaitEvent(false, true);
  WaitObject* manual = CreateWaitEvent(true, true);
  // A successful wait takes the signal of an auto-reset event, so the second poll finds it unset.
  // The manual one stays set until ResetWaitEvent.
  EXPECT_EQ(WaitForObject(automatic, 0, false), kWaitObject0);
  EXPECT_EQ(WaitForObject(automatic, 0, false), kWaitTimeout);
  EXPECT_EQ(WaitForObject(manual, 0, false), kWaitObject0);
  EXPECT_EQ(WaitForObject(manual, 0, false), kWaitObject0);
  ResetWaitEvent(manual);
  EXPECT_EQ(WaitForObject(manual, 0, false), kWaitTimeout);
}

TEST(WaitObjects, AnyGivesTheFirstSignalledAllNeedsEveryOne) {
  WaitObject* a = CreateWaitEvent(false, false);
  WaitObject* b = CreateWaitEvent(false, true);
  WaitObject* c = CreateWaitSemaphore(1, 2);
  WaitObject* objects[3] = {a, b, c};
  // a is unset and b is the first one ready, so the result carries index 1. Only b is taken: the
  // semaphore, ready too, keeps its count of 1.
  EXPECT_EQ(WaitForObjects(3, objects, false, 0, false), kWaitObject0 + 1);
  // a and b are both unset now. A wait for all that fails must take nothing, or the semaphore
  // would have no count left for the successful wait below.
  EXPECT_EQ(WaitForObjects(3, objects, true, 0, false), kWaitTimeout);
  SetWaitEvent(a);
  SetWaitEvent(b);
  EXPECT_EQ(WaitForObjects(3, objects, true, 0, false), kWaitObject0);
  // All three were taken: nothing is left for a wait-any.
  EXPECT_EQ(WaitForObjects(3, objects, false, 0, false), kWaitTimeout);
  // Waiting for all with the same object listed twice is refused outright.
  WaitObject* twice[2] = {a, a};
  EXPECT_EQ(WaitForObjects(2, twice, true, 0, false), kWaitFailed);
  // The array has only three entries, so the refusal has to come from the count alone, before the
  // entries are read.
  EXPECT_EQ(WaitForObjects(kMaximumWaitObjects + 1, objects, false, 0, false), kWaitFailed);
}

TEST(WaitObjects, SemaphoreStopsAtItsMaximum) {
  WaitObject* semaphore = CreateWaitSemaphore(0, 2);
  int32_t previous = -1;
  EXPECT_TRUE(ReleaseWaitSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  // One more would make 3 with a maximum of 2. The release is refused as a whole and the count
  // stays 2, so exactly two of the polls below succeed.
  EXPECT_FALSE(ReleaseWaitSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(WaitForObject(semaphore, 0, false), kWaitObject0);
  EXPECT_EQ(WaitForObject(semaphore, 0, false), kWaitObject0);
  EXPECT_EQ(WaitForObject(semaphore, 0, false), kWaitTimeout);
}

TEST(WaitObjects, MutexIsRecursiveAndAbandonedWhenItsOwnerEnds) {
  WaitObject* mutex = CreateWaitMutex(false);
  std::atomic<int> step{0};
  // Two waits and one release leave the mutex held once when the thread ends, which is what
  // abandons it.
  auto owner = [&] {
    EXPECT_EQ(WaitForObject(mutex, 0, false), kWaitObject0);
    EXPECT_EQ(WaitForObject(mutex, 0, false), kWaitObject0);  // again: recursion
    EXPECT_TRUE(ReleaseWaitMutex(mutex));
    step = 1;
  };  // ends still owning it once
  Thread* thread = Start(&owner);
  // The thread's own object is signalled at its end, so after this wait the captured locals are no
  // longer in use by it.
  EXPECT_EQ(WaitForObject(ThreadWaitObject(thread), 10000, false), kWaitObject0);
  EXPECT_EQ(step.load(), 1);
  EXPECT_FALSE(ReleaseWaitMutex(mutex));  // not the owner
  // Abandoned by the time its owner counts as ended: no wait needed.
  EXPECT_EQ(WaitForObject(mutex, 0, false), kWaitAbandoned0);
  EXPECT_EQ(WaitForObject(mutex, 0, false), kWaitObject0);  // the abandonment is reported once
  // The wait that reported the abandonment gave ownership too, and the next one added a second
  // hold. Two releases are therefore due, and the third finds that this thread owns nothing.
  EXPECT_TRUE(ReleaseWaitMutex(mutex));
  EXPECT_TRUE(ReleaseWaitMutex(mutex));
  EXPECT_FALSE(ReleaseWaitMutex(mutex));
}

TEST(WaitObjects, TimeoutLastsAtLeastItsLength) {
  WaitObject* event = CreateWaitEvent(true, false);
  // Read before the wait begins, so that the measured span covers all of it.
  const uint64_t start = PerfCounter();
  EXPECT_EQ(WaitForObject(event, 20, false), kWaitTimeout);
  // Multiplying first keeps the fraction of a second that the division would drop. The result is
  // rounded down, so 19.9 ms counts as 19 and fails.
  EXPECT_GE((PerfCounter() - start) * 1000 / PerfFrequency(), 20u);
}

TEST(WaitObjects, AlertEndsOnlyAlertableWaits) {
  // Nothing sets this event, so a wait on it can end only by an alert or by its timeout.
  WaitObject* never = CreateWaitEvent(true, false);
  std::atomic<uint32_t> result{0};
  std::atomic<bool> waiting{false};
  auto waiter = [&] {
    waiting = true;
    result = WaitForObject(never, 20000, true);
  };
  Thread* thread = Start(&waiter);
  while (!waiting) SleepMs(1);
  // waiting is set just before the wait starts, so this allows the thread time to get into it. An
  // alert that came early would stay pending and end the wait all the same, as the second half
  // shows.
  SleepMs(20);
  EXPECT_TRUE(AlertThread(thread));
  EXPECT_EQ(WaitForObject(ThreadWaitObject(thread), 10000, false), kWaitObject0);
  EXPECT_EQ(result.load(), kWaitIoCompletion);

  // A non-alertable wait leaves the alert for the next alertable one.
  std::atomic<int> phase{0};
  auto later = [&] {
    while (phase.load() == 0) SleepMs(1);
    // With the alert already pending, this wait still runs out its 30 ms and does not use the
    // alert up.
    EXPECT_EQ(WaitForObject(never, 30, false), kWaitTimeout);
    EXPECT_EQ(SleepAlertable(20000, true), kWaitIoCompletion);
  };
  Thread* second = Start(&later);
  // Sent while phase still holds the thread in its loop, so the alert is pending before either of
  // the waits under test begins.
  EXPECT_TRUE(AlertThread(second));
  phase = 1;
  EXPECT_EQ(WaitForObject(ThreadWaitObject(second), 10000, false), kWaitObject0);
}

TEST(WaitObjects, PulseReleasesTheWaiterAndLeavesTheEventReset) {
  WaitObject* event = CreateWaitEvent(true, false);
  std::atomic<bool> waiting{false}, done{false};
  // Starts as a value that no successful wait gives, so the final check shows that the pulse ended
  // the wait and not its timeout.
  std::atomic<uint32_t> result{kWaitFailed};
  auto waiter = [&] {
    waiting = true;
    result = WaitForObject(event, 20000, false);
    done = true;
  };
  Thread* thread = Start(&waiter);
  while (!waiting) SleepMs(1);
  // A pulse before the wait has begun releases nobody: pulse until the waiter is out.
  for (int i = 0; i < 20000 && !done.load(); ++i) {
    EXPECT_TRUE(PulseWaitEvent(event));
    // The event is manual-reset, so if a pulse had left it set, this poll would succeed.
    EXPECT_EQ(WaitForObject(event, 0, false), kWaitTimeout);
    SleepMs(1);
  }
  EXPECT_EQ(WaitForObject(ThreadWaitObject(thread), 10000, false), kWaitObject0);
  EXPECT_EQ(result.load(), kWaitObject0);
  EXPECT_EQ(WaitForObject(event, 0, false), kWaitTimeout);
}

TEST(WaitObjects, ChangesReportTheStateBefore) {
  WaitObject* event = CreateWaitEvent(true, false);
  int32_t previous = 9;
  // The three event calls share one signature, so a table can drive them in sequence on a single
  // event.
  struct Step {
    bool (*change)(WaitObject*, int32_t*);
    int32_t before;
  };
  // Each row depends on the state left by the row before: set finds 0, set again finds 1, pulse
  // finds 1 and leaves the event reset, so the next pulse finds 0, as does the set after it; the
  // two resets then find 1 and 0.
  const Step steps[] = {{SetWaitEvent, 0},   {SetWaitEvent, 1}, {PulseWaitEvent, 1},
                        {PulseWaitEvent, 0}, {SetWaitEvent, 0}, {ResetWaitEvent, 1},
                        {ResetWaitEvent, 0}};
  for (const Step& step : steps) {
    EXPECT_TRUE(step.change(event, &previous));
    EXPECT_EQ(previous, step.before);
  }
  // A mutex's count before a release: 1 - the times its owner holds it.
  WaitObject* mutex = CreateWaitMutex(true);
  // Created owned and then taken again, the mutex is held twice: 1 - 2 gives the -1 below, and
  // after one release 1 - 1 gives 0.
  EXPECT_EQ(WaitForObject(mutex, 0, false), kWaitObject0);
  EXPECT_TRUE(ReleaseWaitMutex(mutex, &previous));
  EXPECT_EQ(previous, -1);
  EXPECT_TRUE(ReleaseWaitMutex(mutex, &previous));
  EXPECT_EQ(previous, 0);
  // A marker value: a refused release must leave previous unwritten.
  previous = 9;
  EXPECT_FALSE(ReleaseWaitMutex(mutex, &previous));
  EXPECT_EQ(previous, 9);
}

TEST(WaitObjects, KindsAndSecondReferences) {
  uint32_t error = 0;
  Thread* thread =
      CreateSuspendedThread([](void*) -> uint32_t { return 0; }, nullptr, 64 * 1024, &error);
  ASSERT_NE(thread, nullptr);
  const struct {
    WaitObject* object;
    WaitKind kind;
  } cases[] = {{CreateWaitEvent(true, false), WaitKind::kEvent},
               {CreateWaitMutex(false), WaitKind::kMutex},
               {CreateWaitSemaphore(0, 1), WaitKind::kSemaphore},
               {ThreadWaitObject(thread), WaitKind::kThread}};
  for (const auto& c : cases) EXPECT_EQ(KindOfWaitObject(c.object), c.kind);
  ResumeThread(thread);
  EXPECT_EQ(WaitForObject(ThreadWaitObject(thread), 10000, false), kWaitObject0);

  // A second reference is the same object, and outlives the release of the first.
  WaitObject* semaphore = CreateWaitSemaphore(0, 2);
  // Both pointers share one count. Two are released through second, one is taken through
  // semaphore, and the one left is still there for second after the first reference is gone;
  // semaphore must not be used after its release.
  WaitObject* second = DuplicateWaitObject(semaphore);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(KindOfWaitObject(second), WaitKind::kSemaphore);
  EXPECT_TRUE(ReleaseWaitSemaphore(second, 2, nullptr));
  EXPECT_EQ(WaitForObject(semaphore, 0, false), kWaitObject0);
  ReleaseWaitObject(semaphore);
  EXPECT_EQ(WaitForObject(second, 0, false), kWaitObject0);
  EXPECT_EQ(WaitForObject(second, 0, false), kWaitTimeout);
}

TEST(WaitObjects, HandlesNameTheirObjectsUntilClosed) {
  WaitObject* event = CreateWaitEvent(false, false);
  const uint32_t handle = HandleOf(event);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ObjectOfHandle(handle), event);
  // A reference held across the close keeps the object; the value names nothing afterwards.
  EXPECT_EQ(ReferenceHandle(handle), event);
  EXPECT_TRUE(CloseHandleValue(handle));
  // The event can still be used through its pointer because of the reference taken before the
  // close.
  EXPECT_TRUE(SetWaitEvent(event));
  // The reference is given back by value, although that value no longer resolves. It was what kept
  // the object, so event is not touched after this.
  UnreferenceHandle(handle);
  EXPECT_EQ(ReferenceHandle(handle), nullptr);
  EXPECT_FALSE(CloseHandleValue(handle));
}

TEST(SystemTime, FileTimesAndCalendarFields) {
  // Times count units of 100 ns from the start of 1601. The fields run from year to millisecond,
  // with the weekday last and Sunday as 0. In the third row 12:34:56.789 is 45296789 ms, times
  // 10000 gives the 452967890000 added to midnight.
  struct Case {
    uint64_t time;
    TimeFields fields;
  } cases[] = {
      {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
      {116444736000000000ull, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {125911584000000000ull + 452967890000ull, {2000, 1, 1, 12, 34, 56, 789, 6}},
      {125962560000000000ull, {2000, 2, 29, 0, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    TimeFields fields;
    ASSERT_TRUE(FileTimeToFields(c.time, &fields)) << c.time;
    EXPECT_EQ(0, std::memcmp(&fields, &c.fields, sizeof fields)) << c.time;
    // Starts at 1 because the first case expects 0: a conversion that wrote nothing would
    // otherwise pass.
    uint64_t back = 1;
    ASSERT_TRUE(FieldsToFileTime(c.fields, &back));
    EXPECT_EQ(back, c.time);
  }
  // One bad field in each row: 29 February in a common year, month 13, a year before the count
  // begins, and hour 24.
  const TimeFields invalid[] = {{2001, 2, 29, 0, 0, 0, 0, 0},
                                {2000, 13, 1, 0, 0, 0, 0, 0},
                                {1600, 12, 31, 0, 0, 0, 0, 0},
                                {2000, 1, 1, 24, 0, 0, 0, 0}};
  for (const TimeFields& fields : invalid) {
    uint64_t time;
    EXPECT_FALSE(FieldsToFileTime(fields, &time)) << fields.year << "-" << fields.month;
  }
}

// ---- the exception chain ----------------------------------------------------------------------

struct Frame {
  // Must stay first: the chain stores the frame's address as that of its registration, and a
  // handler gets the same address back as a Frame pointer.
  ExceptionRegistration link;
  int id;
};

// One entry per handler call, in order of calling, with the same index in all three arrays.
// Handlers write it through Note, and SetUp clears it before each chain test.
struct Calls {
  int order[16];
  uint32_t flags[16];
  uint32_t codes[16];
  int count;
} g_calls;

void Note(Frame* frame, SehRecord* record) {
  // Calls past the sixteenth are dropped, so a dispatch that never settles cannot write beyond the
  // arrays; the count of 16 then fails the test's own check.
  if (g_calls.count < 16) {
    g_calls.order[g_calls.count] = frame->id;
    g_calls.flags[g_calls.count] = record->flags;
    g_calls.codes[g_calls.count] = record->code;
    ++g_calls.count;
  }
}

extern "C" uint32_t SearchOn(SehRecord* record, Frame* frame, SehContext*, void*) {
  Note(frame, record);
  return kExceptionContinueSearch;
}

extern "C" uint32_t ContinueOn(SehRecord* record, Frame* frame, SehContext*, void*) {
  Note(frame, record);
  // In an unwind the frames are only being told to clean up, so there is nothing to continue and
  // the handler lets the walk go on.
  return (record->flags & kExceptionUnwinding) != 0 ? kExceptionContinueSearch
                                                    : kExceptionContinueExecution;
}

// Raises a second exception from inside the handler of the first.
extern "C" uint32_t RaiseAgainOn(SehRecord* record, Frame* frame, SehContext* context, void*) {
  Note(frame, record);
  // The second exception comes back to this same handler while the first call is still running.
  // Without this check it would raise another one each time and never end.
  if (record->code == 0xE0000001) {
    SehRecord second;
    std::memset(&second, 0, sizeof second);
    second.code = 0xE0000002;
    EXPECT_EQ(RaiseToFrameHandlers(&second, context), FrameDispatch::kContinueExecution);
  }
  // The second exception was continued, but the first is still open, so the outer handler is asked
  // about it next.
  return kExceptionContinueSearch;
}

// The chain's head is the first word of the thread block, the word that an instruction reads at
// fs:0.
uint32_t ChainHead() {
  uint32_t head;
  std::memcpy(&head, CurrentThreadBlock(), 4);
  return head;
}

void SetChainHead(uint32_t head) {
  std::memcpy(CurrentThreadBlock(), &head, 4);
}

// The record is filled in before the head points to it, so the chain is whole at every step. The
// frame belongs to the caller and must outlive its place in the chain.
void Push(Frame* frame, int id, const void* handler) {
  frame->id = id;
  frame->link.next = ChainHead();
  frame->link.handler = Address(handler);
  SetChainHead(Address(frame));
}

// Gives each test an empty call log, a zeroed context and a record with code 0xE0000001, and puts
// the thread's chain back afterwards. The block must be attached before ChainHead reads it, so
// SetUp does that first. The frames lie on the test's stack, so TearDown restores the saved head
// to leave no link to them.
class ExceptionChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(AttachThreadBlock(), nullptr);
    saved_ = ChainHead();
    g_calls = Calls{};
    std::memset(&record_, 0, sizeof record_);
    std::memset(&context_, 0, sizeof context_);
    record_.code = 0xE0000001;
  }
  void TearDown() override { SetChainHead(saved_); }

  uint32_t saved_;
  SehRecord record_;
  SehContext context_;
};

TEST_F(ExceptionChain, HandlersAreAskedNewestFirstUntilOneContinues) {
  Frame outer, middle, inner;
  Push(&outer, 1, reinterpret_cast<const void*>(&SearchOn));
  Push(&middle, 2, reinterpret_cast<const void*>(&ContinueOn));
  Push(&inner, 3, reinterpret_cast<const void*>(&SearchOn));
  // inner (3) passes, middle (2) continues, and the walk stops there: outer is never asked, hence
  // two calls.
  EXPECT_EQ(RaiseToFrameHandlers(&record_, &context_), FrameDispatch::kContinueExecution);
  ASSERT_EQ(g_calls.count, 2);
  EXPECT_EQ(g_calls.order[0], 3);
  EXPECT_EQ(g_calls.order[1], 2);
  EXPECT_EQ(ChainHead(), Address(&inner));  // the dispatcher's own guard record is gone again
}

TEST_F(ExceptionChain, NonContinuableExceptionCannotBeContinued) {
  Frame only;
  Push(&only, 1, reinterpret_cast<const void*>(&ContinueOn));
  record_.flags = kExceptionNoncontinuable;
  // The handler answers continue to both exceptions. The second answer does not start a third
  // round: the dispatch gives up as not handled after two calls.
  EXPECT_EQ(RaiseToFrameHandlers(&record_, &context_), FrameDispatch::kNotHandled);
  // The handler is asked again about the dispatcher's own exception, which names the first.
  ASSERT_EQ(g_calls.count, 2);
  EXPECT_EQ(g_calls.codes[1], kStatusNoncontinuableException);
}

TEST_F(ExceptionChain, ExceptionInsideAHandlerIsNested) {
  Frame outer, inner;
  Push(&outer, 1, reinterpret_cast<const void*>(&ContinueOn));
  Push(&inner, 2, reinterpret_cast<const void*>(&RaiseAgainOn));
  EXPECT_EQ(RaiseToFrameHandlers(&record_, &context_), FrameDispatch::kContinueExecution);
  // first (inner), second (inner, nested: its handler was running), second (outer, no longer
  // nested past the frame that was running), first (outer).
  ASSERT_EQ(g_calls.count, 4);
  EXPECT_EQ(g_calls.order[1], 2);
  EXPECT_EQ(g_calls.codes[1], 0xE0000002u);
  // This call reaches the frame whose handler is still busy with the first exception, and the flag
  // tells the handler so.
  EXPECT_NE(g_calls.flags[1] & kExceptionNestedCall, 0u);
  EXPECT_EQ(g_calls.order[2], 1);
  EXPECT_EQ(g_calls.flags[2] & kExceptionNestedCall, 0u);
  // The handler that raised the second exception returned to the search, so the last call carries
  // the first code again.
  EXPECT_EQ(g_calls.codes[3], 0xE0000001u);
}

TEST_F(ExceptionChain, UnwindCallsTheFramesAboveTheTargetAndRemovesThem) {
  // An array fixes the frames' order in memory: newer frames lie lower, as on a real stack.
  Frame frames[3];
  Frame& target = frames[2];
  Frame& middle = frames[1];
  Frame& inner = frames[0];
  Push(&target, 1, reinterpret_cast<const void*>(&SearchOn));
  Push(&middle, 2, reinterpret_cast<const void*>(&SearchOn));
  Push(&inner, 3, reinterpret_cast<const void*>(&SearchOn));
  // The target's own handler is not called and its frame stays on the chain: only 3 and then 2 are
  // told, and the head moves to the target.
  EXPECT_TRUE(UnwindFrames(Address(&target), &record_));
  ASSERT_EQ(g_calls.count, 2);
  EXPECT_EQ(g_calls.order[0], 3);
  EXPECT_EQ(g_calls.order[1], 2);
  // Masking both bits and comparing with one proves two things: unwinding is set, and exit unwind
  // is not, since a target frame was given.
  EXPECT_EQ(g_calls.flags[0] & (kExceptionUnwinding | kExceptionExitUnwind), kExceptionUnwinding);
  EXPECT_EQ(ChainHead(), Address(&target));
}

TEST(NtStatus, DosErrors) {
  EXPECT_EQ(NtStatusToDosError(0), 0u);
  EXPECT_EQ(NtStatusToDosError(0xC0000034), 2u);   // name not found: file not found
  EXPECT_EQ(NtStatusToDosError(0xC000000D), 87u);  // invalid parameter
  // The upper half 0x8007 marks a Win32 error, and the lower 16 bits are the error code itself.
  EXPECT_EQ(NtStatusToDosError(0x80070005), 5u);   // a Win32 error carried as status
}

}  // namespace
}  // namespace plat
