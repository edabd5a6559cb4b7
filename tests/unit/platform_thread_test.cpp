// The platform layer's threads: suspend counts, the context of a stopped thread, events, CPU
// time, handles and thread-local slots, and the fs: thread block read by fs: instructions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "platform/thread.h"

// Loads known values into the general registers and spins at orv_test_spin_loop until the word
// that the argument points to is not 0.
extern "C" void OrvTestSpin(volatile uint32_t* release) __asm__("orv_test_spin");
// The two labels bound the loop's code, so a test can tell from a stopped thread's eip whether it
// is in the loop. Declared as arrays, their names give the addresses themselves and no byte is
// loaded.
extern "C" char orv_test_spin_loop[], orv_test_spin_loop_end[];
// The four pushes save the registers that the C calling convention makes the callee keep, and they
// move the argument to 20(%esp): 16 bytes pushed plus 4 of return address. ebp carries the
// pointer, so it gets no pattern. The loop only compares and jumps, which changes nothing but
// flags, so the loaded values hold wherever in it the thread is stopped.
asm(".text\n"
    ".globl orv_test_spin, orv_test_spin_loop, orv_test_spin_loop_end\n"
    "orv_test_spin:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 20(%esp), %ebp\n"
    "  movl $0x11111111, %eax\n"
    "  movl $0x22222222, %ecx\n"
    "  movl $0x33333333, %edx\n"
    "  movl $0x44444444, %ebx\n"
    "  movl $0x55555555, %esi\n"
    "  movl $0x66666666, %edi\n"
    "orv_test_spin_loop:\n"
    "  cmpl $0, (%ebp)\n"
    "  je orv_test_spin_loop\n"
    "orv_test_spin_loop_end:\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

namespace plat {
namespace {

constexpr size_t kTestStack = 256 * 1024;

// Waits for a condition that another thread brings about; fails after a generous limit.
template <typename Condition>
bool Eventually(Condition condition) {
  // At 1 ms or more a turn the limit is at least 20 seconds. The condition may run thousands of
  // times, so it must bear being repeated.
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    SleepMs(1);
  }
  // One more look after the last sleep, so that a condition met during that sleep still counts.
  return condition();
}

// Shared between a test and its thread. It lies on the test's stack, so a test sets stop and waits
// for the thread's end before it returns.
struct Counting {
  std::atomic<uint32_t> count{0};
  std::atomic<bool> stop{false};
};

// A rising count shows that the thread runs, and a still one that it is stopped. It never blocks,
// so it also uses CPU time steadily, which CpuTimeGrowsWithWork needs.
uint32_t CountUntilStopped(void* argument) {
  Counting* c = static_cast<Counting*>(argument);
  while (!c->stop.load()) c->count.fetch_add(1);
  return 0;
}

// Both calls return the suspend count as it was before the call, and the thread runs only at count
// 0. From creation: 1, suspend returns 1 (now 2), resume returns 2 (now 1, still stopped), resume
// returns 1 (now 0, running).
TEST(PlatformThreadTest, SuspendAndResumeCountAsOnWindows) {
  Counting c;
  uint32_t error = 0;
  Thread* thread = CreateSuspendedThread(CountUntilStopped, &c, kTestStack, &error);
  ASSERT_NE(thread, nullptr) << error;
  EXPECT_NE(ThreadId(thread), 0u);

  // Created with count 1; a second suspension needs a second resumption before it runs.
  EXPECT_EQ(SuspendThread(thread), 1);
  EXPECT_EQ(ResumeThread(thread), 2);
  // Time enough for the thread to count if the first resumption had wrongly let it go.
  SleepMs(20);
  EXPECT_EQ(c.count.load(), 0u);
  EXPECT_EQ(ResumeThread(thread), 1);
  ASSERT_TRUE(Eventually([&] { return c.count.load() > 0; }));

  EXPECT_EQ(SuspendThread(thread), 0);
  EXPECT_EQ(SuspendThread(thread), 1);
  // Read with no delay after the suspension, so the comparisons below hold only if the thread has
  // stopped counting by the time SuspendThread returns.
  const uint32_t stopped_at = c.count.load();
  SleepMs(30);
  EXPECT_EQ(c.count.load(), stopped_at);
  EXPECT_EQ(ResumeThread(thread), 2);
  SleepMs(10);
  EXPECT_EQ(c.count.load(), stopped_at);
  EXPECT_EQ(ResumeThread(thread), 1);
  // One resumption too many: the count is already 0, which is returned, and the thread keeps
  // running, as the next check shows.
  EXPECT_EQ(ResumeThread(thread), 0);
  ASSERT_TRUE(Eventually([&] { return c.count.load() > stopped_at; }));

  c.stop.store(true);
  ASSERT_TRUE(Eventually([&] { return ThreadEnded(thread); }));
  // A thread that has ended has no count to give, so the result is -1.
  EXPECT_EQ(SuspendThread(thread), -1);
}

uint32_t Spin(void* argument) {
  OrvTestSpin(static_cast<volatile uint32_t*>(argument));
  return 0;
}

TEST(PlatformThreadTest, ContextOfASuspendedThreadHoldsItsRegisters) {
  // The assembly reads this word through ebp, so it must outlive the thread: the test waits for
  // the thread's end before it returns.
  volatile uint32_t release = 0;
  uint32_t error = 0;
  Thread* thread = CreateSuspendedThread(Spin, const_cast<uint32_t*>(&release), kTestStack, &error);
  ASSERT_NE(thread, nullptr);
  ResumeThread(thread);
  const uint32_t loop = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(orv_test_spin_loop));
  const uint32_t loop_end =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(orv_test_spin_loop_end));
  CpuContext context{};
  // Until it has reached the loop.
  ASSERT_TRUE(Eventually([&] {
    // Each attempt is a full suspend, read and resume. The thread has to run on between attempts
    // or it could never reach the loop, and the previous count of 0 confirms that no attempt left
    // a suspension behind.
    EXPECT_EQ(SuspendThread(thread), 0);
    const bool read = GetThreadContext(thread, &context);
    ResumeThread(thread);
    // Before the loop some of the moves may still be to come, so only an eip inside it makes the
    // register values certain. The context is a copy, so it can be checked after the thread has
    // been resumed.
    return read && context.eip >= loop && context.eip < loop_end;
  }));
  EXPECT_EQ(context.eax, 0x11111111u);
  EXPECT_EQ(context.ecx, 0x22222222u);
  EXPECT_EQ(context.edx, 0x33333333u);
  EXPECT_EQ(context.ebx, 0x44444444u);
  EXPECT_EQ(context.esi, 0x55555555u);
  EXPECT_EQ(context.edi, 0x66666666u);
  EXPECT_EQ(context.ebp, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&release)));
  // Registers are numbered as x86 instructions encode them: eax, ecx, edx, ebx, esp, ebp, esi,
  // edi. No pattern was loaded into esp or ebp, so for 4 and 5 the expected value is the context's
  // own field.
  for (int number = 0; number < 8; ++number) {
    const uint32_t expected[8] = {0x11111111,  0x22222222,  0x33333333, 0x44444444,
                                  context.esp, context.ebp, 0x55555555, 0x66666666};
    EXPECT_EQ(*GeneralRegister(&context, number), expected[number]) << number;
  }
  release = 1;
  ASSERT_TRUE(Eventually([&] { return ThreadEnded(thread); }));
}

TEST(PlatformThreadTest, EventsFollowTheirResetMode) {
  struct Case {
    bool manual_reset, initially_set;
    bool first_wait, second_wait;
  } cases[] = {
      {false, true, true, false},  // auto-reset: one waiter takes it
      {true, true, true, true},    // manual: stays set
      {false, false, false, false},
      {true, false, false, false},
  };
  // A wait of 0 only polls. The second poll shows whether the first one used up the signal, so
  // every row needs a new event.
  for (const Case& c : cases) {
    Event event(c.manual_reset, c.initially_set);
    EXPECT_EQ(event.Wait(0), c.first_wait) << c.manual_reset << c.initially_set;
    EXPECT_EQ(event.Wait(0), c.second_wait) << c.manual_reset << c.initially_set;
  }
  Event manual(true, true);
  manual.Reset();
  EXPECT_FALSE(manual.Wait(30));  // times out
  manual.Set();
  EXPECT_TRUE(manual.Wait(30));
}

TEST(PlatformThreadTest, SetFromAnotherThreadEndsAnUnlimitedWait) {
  // Both events start unset, so neither unlimited wait can end before the other thread has called
  // Set.
  struct Pair {
    Event ready{false, false};
    Event go{false, false};
  } pair;
  Thread* thread = CreateSuspendedThread(
      [](void* argument) -> uint32_t {
        Pair* p = static_cast<Pair*>(argument);
        p->ready.Set();
        // Gives the main thread time to get into its wait on go, so that Set most likely has to
        // wake a waiter.
        SleepMs(20);
        p->go.Set();
        return 0;
      },
      &pair, kTestStack, nullptr);
  ASSERT_NE(thread, nullptr);
  ResumeThread(thread);
  EXPECT_TRUE(pair.ready.Wait());
  EXPECT_TRUE(pair.go.Wait());
  ASSERT_TRUE(Eventually([&] { return ThreadEnded(thread); }));
}

TEST(PlatformThreadTest, CpuTimeGrowsWithWork) {
  Counting c;
  Thread* thread = CreateSuspendedThread(CountUntilStopped, &c, kTestStack, nullptr);
  ASSERT_NE(thread, nullptr);
  ResumeThread(thread);
  // A new thread may not have been charged any time yet, so its first nonzero reading is polled
  // for.
  ASSERT_TRUE(Eventually([&] { return ThreadCycles(thread) > 0; }));
  const uint64_t first = ThreadCycles(thread);
  ASSERT_TRUE(Eventually([&] { return ThreadCycles(thread) > first; }));
  // A stopped thread uses none once it has parked.
  SuspendThread(thread);
  SleepMs(20);
  const uint64_t stopped = ThreadCycles(thread);
  SleepMs(30);
  EXPECT_EQ(ThreadCycles(thread), stopped);
  // It has to run again before its end is awaited: while suspended it could not see stop.
  ResumeThread(thread);
  c.stop.store(true);
  ASSERT_TRUE(Eventually([&] { return ThreadEnded(thread); }));
}

TEST(PlatformThreadTest, HandlesSlotsAndExit) {
  struct Shared {
    uint32_t slot;
    void* seen_before;
    void* seen_after;
    std::atomic<bool> after_exit{false};
  } shared{AllocateThreadSlot(), nullptr, nullptr};
  ASSERT_NE(shared.slot, kNoThreadSlot);
  int mine = 0;
  // Set here before the thread starts, so the null that the thread finds in the same slot proves
  // that values are kept per thread.
  SetThreadSlot(shared.slot, &mine);

  Thread* thread = CreateSuspendedThread(
      [](void* argument) -> uint32_t {
        Shared* s = static_cast<Shared*>(argument);
        s->seen_before = GetThreadSlot(s->slot);
        SetThreadSlot(s->slot, s);
        s->seen_after = GetThreadSlot(s->slot);
        // Does not return, so the store after it must never happen; after_exit staying false is
        // the proof.
        ExitCurrentThread(7);
        s->after_exit.store(true);
        return 0;
      },
      &shared, kTestStack, nullptr);
  ASSERT_NE(thread, nullptr);

  const uint32_t handle = DuplicateThreadHandle(thread);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ThreadId(ThreadFromHandle(handle)), ThreadId(thread));
  EXPECT_EQ(ThreadFromHandle(handle + 0x1000), nullptr);
  EXPECT_EQ(ThreadFromHandle(0), nullptr);

  ResumeThread(thread);
  ASSERT_TRUE(Eventually([&] { return ThreadEnded(thread); }));
  EXPECT_EQ(shared.seen_before, nullptr);
  EXPECT_EQ(shared.seen_after, &shared);
  EXPECT_FALSE(shared.after_exit.load());
  // The thread stored its own pointer under the same slot number, and this thread's value is
  // untouched by it.
  EXPECT_EQ(GetThreadSlot(shared.slot), &mine);
}

// What a thread saw through fs: after attaching its block and writing a marker through the
// pointer.
struct BlockView {
  uint32_t marker;
  std::atomic<int>* attached;
  uint8_t* block;
  // Named after their offsets in the block: 0x28 is where the marker is written, 0x18 holds the
  // block's own address, and 0x00 holds the head of the exception chain.
  uint32_t fs_28, fs_18, fs_00;
  uint32_t chain_link, chain_handler;
  bool current_matches;
};

uint32_t ReadBlockThroughFs(void* argument) {
  BlockView* view = static_cast<BlockView*>(argument);
  view->block = AttachThreadBlock();
  if (view->block == nullptr) return 1;
  std::memcpy(view->block + 0x28, &view->marker, 4);
  // Both threads have their blocks before either reads.
  view->attached->fetch_add(1);
  while (view->attached->load() < 2) SleepMs(1);
  // Were the fs: base shared by the threads, the later attachment would have replaced the earlier
  // one, and one thread would now read the other's marker.
  asm volatile("movl %%fs:0x28, %0" : "=r"(view->fs_28));
  asm volatile("movl %%fs:0x18, %0" : "=r"(view->fs_18));
  asm volatile("movl %%fs:0x00, %0" : "=r"(view->fs_00));
  // The head is the address of a record of two words, the next link and then the handler.
  const uint32_t* record = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(view->fs_00));
  view->chain_link = record[0];
  view->chain_handler = record[1];
  view->current_matches = CurrentThreadBlock() == view->block;
  return 0;
}

TEST(PlatformThreadTest, FsReadsTheBlockOfTheCallingThread) {
  std::atomic<int> attached{0};
  BlockView views[2] = {};
  views[0].marker = 0xA5C3E1F7;
  views[1].marker = 0x0BADF00D;
  Thread* threads[2];
  for (int i = 0; i < 2; ++i) {
    views[i].attached = &attached;
    threads[i] = CreateSuspendedThread(ReadBlockThroughFs, &views[i], kTestStack, nullptr);
    ASSERT_NE(threads[i], nullptr);
    ResumeThread(threads[i]);
  }
  // The first thread waits in its barrier until the second has attached, so the ends are awaited
  // only after both have been started.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Eventually([&] { return ThreadEnded(threads[i]); }));
    ASSERT_NE(views[i].block, nullptr);
    EXPECT_EQ(views[i].fs_28, views[i].marker);
    EXPECT_EQ(views[i].fs_18, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(views[i].block)));
    EXPECT_EQ(views[i].chain_link, 0xFFFFFFFFu);  // one terminal record
    EXPECT_NE(views[i].chain_handler, 0u);
    EXPECT_TRUE(views[i].current_matches);
  }
  EXPECT_NE(views[0].block, views[1].block);
}

TEST(PlatformThreadTest, CopyReadableBytesRefusesUnreadableMemory) {
  const uint32_t word = 0x12345678;
  uint32_t copy = 0;
  EXPECT_TRUE(CopyReadableBytes(&word, &copy, 4));
  EXPECT_EQ(copy, word);
  // An address that cannot be read gives false instead of a fault.
  EXPECT_FALSE(CopyReadableBytes(nullptr, &copy, 4));
}

// probes is both the prober's progress and the word that all the threads copy; done counts the
// readers whose copy succeeded.
struct Probing {
  std::atomic<uint32_t> probes{0};
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> done{0};
};

uint32_t ProbeUntilStopped(void* argument) {
  Probing* p = static_cast<Probing*>(argument);
  uint32_t word = 0;
  while (!p->stop.load()) {
    CopyReadableBytes(&p->probes, &word, 4);
    p->probes.fetch_add(1);
  }
  return 0;
}

uint32_t ProbeOnce(void* argument) {
  Probing* p = static_cast<Probing*>(argument);
  uint32_t word = 0;
  if (CopyReadableBytes(&p->probes, &word, 4)) p->done.fetch_add(1);
  return 0;
}

// The thread report probes memory while the other threads stay suspended wherever they were,
// possibly in the middle of a probe of their own.
TEST(PlatformThreadTest, CopyReadableBytesWorksWhileAnotherProberIsSuspended) {
  // Each round stops the prober at an arbitrary point of its loop, so many rounds raise the chance
  // of stopping it inside a copy. Each round uses up one reader.
  constexpr uint32_t kRounds = 40;
  Probing p;
  uint32_t error = 0;
  // The readers exist before the prober: under qemu-i386 a thread that returns from a signal
  // handler reloads gs from a table that the newest thread has rewritten.
  Thread* readers[kRounds];
  for (Thread*& reader : readers) {
    reader = CreateSuspendedThread(ProbeOnce, &p, kTestStack, &error);
    ASSERT_NE(reader, nullptr) << error;
  }
  Thread* prober = CreateSuspendedThread(ProbeUntilStopped, &p, kTestStack, &error);
  ASSERT_NE(prober, nullptr) << error;
  EXPECT_EQ(ResumeThread(prober), 1);
  for (uint32_t round = 1; round <= kRounds; ++round) {
    const uint32_t before = p.probes.load();
    // A new probe shows that the prober is really running again after the last round's resumption.
    ASSERT_TRUE(Eventually([&] { return p.probes.load() > before; }));
    ASSERT_EQ(SuspendThread(prober), 0);
    ResumeThread(readers[round - 1]);
    // If the stopped probe held something that other probes need, this reader would hang and done
    // would stay at round - 1.
    ASSERT_TRUE(Eventually([&] { return p.done.load() == round; })) << "round " << round;
    ASSERT_EQ(ResumeThread(prober), 1);
  }
  p.stop.store(true);
  ASSERT_TRUE(Eventually([&] { return ThreadEnded(prober); }));
}

}  // namespace
}  // namespace plat
