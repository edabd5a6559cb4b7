// The platform's first exception handler with real faults: each kind of fault arrives as the
// Windows exception record, and the registers the handler changes are the ones execution goes on
// with.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/exceptions.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/seh.h"
#include "platform/thread.h"

namespace plat {
namespace {

// What the test handler saw last, and what it does: skip the faulting instruction (skip bytes),
// set EAX, or leave the exception to the next handler.
struct Seen {
  ExceptionRecord record;
  CpuContext context;
  int count;
};
Seen g_seen;
uint32_t g_skip;
uint32_t g_set_eax;
bool g_pass_on;

ExceptionDisposition TestHandler(ExceptionRecord* record, CpuContext* context) {
  g_seen.record = *record;
  g_seen.context = *context;
  ++g_seen.count;
  if (g_pass_on) return ExceptionDisposition::kContinueSearch;
  if (record->code == kExceptionSingleStep) {
    context->eflags &= ~kTrapFlag;
    return ExceptionDisposition::kContinueExecution;
  }
  context->eip += g_skip;
  if (g_set_eax) context->eax = g_set_eax;
  return ExceptionDisposition::kContinueExecution;
}

class PlatformExceptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InstallFirstExceptionHandler(TestHandler)); }
  void SetUp() override {
    memset(&g_seen, 0, sizeof g_seen);
    g_skip = 0;
    g_set_eax = 0;
    g_pass_on = false;
  }
};

template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 20000 && !condition(); ++i) SleepMs(1);
  return condition();
}

uint32_t Address(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A page that faults on every access.
uint8_t* ClosedPage() {
  static uint8_t* page = [] {
    void* base = Reserve(nullptr, 0x10000, false);
    EXPECT_NE(base, nullptr);
    EXPECT_TRUE(Commit(base, kPageSize, Protection::kNoAccess));
    return static_cast<uint8_t*>(base);
  }();
  return page;
}

TEST_F(PlatformExceptionTest, AccessViolationsNameTheKindAndAddressAndResumeWithTheContext) {
  uint8_t* page = ClosedPage();
  uint32_t value = 0;
  // mov (%ecx), %eax: two bytes, skipped by the handler, which sets EAX instead.
  g_skip = 2;
  g_set_eax = 0x5A5A1234;
  asm volatile(".byte 0x8b, 0x01" : "=a"(value) : "c"(page + 0x10), "a"(0) : "memory");
  EXPECT_EQ(value, 0x5A5A1234u);
  EXPECT_EQ(g_seen.record.code, kExceptionAccessViolation);
  EXPECT_EQ(g_seen.record.parameter_count, 2u);
  EXPECT_EQ(g_seen.record.parameters[0], kAccessRead);
  EXPECT_EQ(g_seen.record.parameters[1], Address(page + 0x10));
  EXPECT_EQ(g_seen.record.address, g_seen.context.eip);
  EXPECT_EQ(g_seen.context.ecx, Address(page + 0x10));

  // mov %edx, 4(%ecx): three bytes.
  g_skip = 3;
  g_set_eax = 0;
  asm volatile(".byte 0x89, 0x51, 0x04" : : "c"(page), "d"(7) : "memory");
  EXPECT_EQ(g_seen.record.parameters[0], kAccessWrite);
  EXPECT_EQ(g_seen.record.parameters[1], Address(page + 4));
  EXPECT_EQ(g_seen.context.edx, 7u);
}

TEST_F(PlatformExceptionTest, OtherFaultsArriveWithTheirWindowsCodes) {
  struct Case {
    void (*run)();
    uint32_t code;
    uint32_t skip;  // bytes the handler skips
  } cases[] = {
      {[] { asm volatile("ud2"); }, kExceptionIllegalInstruction, 2},
      {[] { asm volatile("cli"); }, kExceptionPrivilegedInstruction, 1},
      {[] { asm volatile("hlt"); }, kExceptionPrivilegedInstruction, 1},
      {[] {
         asm volatile("inb %%dx, %%al" : : "d"(0x80C0) : "eax");
       },
       kExceptionPrivilegedInstruction, 1},
      {[] { asm volatile("wbinvd"); }, kExceptionPrivilegedInstruction, 2},
      {[] { asm volatile("divl %%ecx"
                         :
                         : "a"(1), "d"(0), "c"(0)); }, kExceptionIntDivideByZero, 2},
      {[] { asm volatile("int3"); }, kExceptionBreakpoint, 1},
  };
  for (const Case& c : cases) {
    memset(&g_seen, 0, sizeof g_seen);
    g_skip = c.skip;
    c.run();
    EXPECT_EQ(g_seen.count, 1);
    EXPECT_EQ(g_seen.record.code, c.code) << std::hex << c.code;
    EXPECT_EQ(g_seen.record.address, g_seen.context.eip);  // int3 too: at the instruction
  }
}

TEST_F(PlatformExceptionTest, TheTrapFlagGivesOneSingleStep) {
  uint32_t steps_before = 0;
  // Set the trap flag, then one more instruction: the step arrives after it.
  asm volatile(
      "pushfl\n"
      "orl $0x100, (%%esp)\n"
      "popfl\n"
      "nop\n"
      "nop\n"
      :
      :
      : "memory", "cc");
  steps_before = g_seen.count;
  EXPECT_GE(steps_before, 1);
  EXPECT_EQ(g_seen.record.code, kExceptionSingleStep);
  EXPECT_EQ(g_seen.context.eflags & kTrapFlag, kTrapFlag);
  asm volatile("nop");
  EXPECT_EQ(g_seen.count, steps_before);  // cleared: no more steps
}

// A handler of the game's chain at fs:[0] (cdecl, as the game's compiler calls it): it takes a
// ud2 and goes on after it with EAX set.
uint32_t g_chain_code;
extern "C" int ChainHandler(SehRecord* record, void*, SehContext* context, void*) {
  g_chain_code = record->code;
  context->eip += 2;
  context->eax = 99;
  return static_cast<int>(kExceptionContinueExecution);
}

TEST_F(PlatformExceptionTest, PassedOnExceptionsReachTheThreadsOwnHandlers) {
  g_pass_on = true;
  uint32_t eax = 0;
  std::thread([&] {
    uint8_t* block = AttachThreadBlock();
    ASSERT_NE(block, nullptr);
    ExceptionRegistration registration;
    memcpy(&registration.next, block, 4);
    registration.handler = Address(reinterpret_cast<void*>(&ChainHandler));
    const uint32_t frame = Address(&registration);
    memcpy(block, &frame, 4);
    asm volatile("ud2" : "=a"(eax) : "a"(0) : "memory");
    memcpy(block, &registration.next, 4);
  }).join();
  EXPECT_EQ(g_seen.record.code, kExceptionIllegalInstruction);
  EXPECT_EQ(g_chain_code, kExceptionIllegalInstruction);
  EXPECT_EQ(eax, 99u);
}

// A handler of the chain that catches the fault as an __except block does: it never returns to
// the dispatcher, and the thread goes on from its own frame.
void* g_catch_jump[5];
extern "C" int CatchingHandler(SehRecord*, void*, SehContext*, void*) {
  __builtin_longjmp(g_catch_jump, 1);
}

struct Catching {
  std::atomic<int> caught{0};
  std::atomic<bool> go{false};
};

uint32_t CatchAFaultThenWait(void* argument) {
  Catching* c = static_cast<Catching*>(argument);
  uint8_t* block = AttachThreadBlock();
  ExceptionRegistration registration;
  memcpy(&registration.next, block, 4);
  registration.handler = Address(reinterpret_cast<void*>(&CatchingHandler));
  const uint32_t frame = Address(&registration);
  memcpy(block, &frame, 4);
  if (__builtin_setjmp(g_catch_jump) == 0) asm volatile("ud2");
  memcpy(block, &registration.next, 4);
  c->caught = 1;
  while (!c->go.load()) {
  }
  return 0;
}

TEST_F(PlatformExceptionTest, AThreadThatCaughtAFaultCanBeSuspended) {
  g_pass_on = true;
  Catching c;
  Thread* thread = CreateSuspendedThread(CatchAFaultThenWait, &c, 256 * 1024, nullptr);
  ASSERT_NE(thread, nullptr);
  ResumeThread(thread);
  ASSERT_TRUE(Eventually([&] { return c.caught.load() != 0; }));
  EXPECT_EQ(SuspendThread(thread, 5000), 0);
  ResumeThread(thread);
  c.go = true;
  ASSERT_TRUE(Eventually([&] { return ThreadEnded(thread); }));
}

TEST_F(PlatformExceptionTest, ModulesAreToldApart) {
  char name[64] = {};
  ASSERT_TRUE(ModuleNameOf(reinterpret_cast<uintptr_t>(&TestHandler), name, sizeof name));
  EXPECT_NE(strstr(name, "platform_exceptions_test"), nullptr) << name;
  EXPECT_TRUE(SameModule(reinterpret_cast<uintptr_t>(&TestHandler),
                         reinterpret_cast<uintptr_t>(&ClosedPage)));
  EXPECT_FALSE(
      SameModule(reinterpret_cast<uintptr_t>(&TestHandler), reinterpret_cast<uintptr_t>(&strlen)));
  EXPECT_FALSE(ModuleNameOf(reinterpret_cast<uintptr_t>(ClosedPage()), name, sizeof name));
}

TEST_F(PlatformExceptionTest, HandlerDataIsPerThreadAndStartsZeroed) {
  uint8_t* data = HandlerThreadData();
  for (size_t i = 0; i < kHandlerThreadDataSize; ++i) EXPECT_EQ(data[i], 0);
  data[0] = 0x77;
  uint8_t other = 0xFF;
  std::thread([&] { other = HandlerThreadData()[0]; }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(HandlerThreadData()[0], 0x77);
  data[0] = 0;
}

// Thread-local data (glibc reaches it through gs) after a signal that a thread took once a newer
// thread existed: qemu-i386 reloaded gs on the way back from a table shared by all threads, and
// the thread went on with the newest thread's data.
__thread int t_marker;

enum class SignalKind {
  kSuspension,  // a suspension and resumption
  kFault,       // an int3 that the handler skips
  kWriteWatch,  // a write to a watched page, which the write watch takes on its own
};

struct MarkedThread {
  int marker;
  SignalKind kind;
  volatile uint8_t* watched = nullptr;
  std::atomic<int> phase{0};  // 1: marked, 2: looked
  std::atomic<bool> go{false};
  int seen = 0, seen_after_child = 0, child_seen = 0;
  int* seen_at = nullptr;
  int* child_at = nullptr;
};

uint32_t MarkChild(void* argument) {
  MarkedThread* m = static_cast<MarkedThread*>(argument);
  t_marker = m->marker + 100;
  m->child_seen = t_marker;
  m->child_at = &t_marker;
  return 0;
}

uint32_t MarkTakeSignalAndLook(void* argument) {
  MarkedThread* m = static_cast<MarkedThread*>(argument);
  t_marker = m->marker;
  m->phase.store(1);
  while (!m->go.load()) {
  }
  if (m->kind == SignalKind::kFault) asm volatile("int3");
  if (m->kind == SignalKind::kWriteWatch) *m->watched = 1;
  m->seen = t_marker;
  m->seen_at = &t_marker;
  // A thread it creates after the signal gets data of its own.
  uint32_t error = 0;
  Thread* child = CreateSuspendedThread(MarkChild, m, 256 * 1024, &error);
  if (child != nullptr) {
    ResumeThread(child);
    while (!ThreadEnded(child)) SleepMs(1);
  }
  m->seen_after_child = t_marker;
  m->phase.store(2);
  return 0;
}

TEST_F(PlatformExceptionTest, AThreadKeepsItsOwnDataAfterASignal) {
  auto* watched = static_cast<uint8_t*>(Reserve(nullptr, 2 * kPageSize, true));
  ASSERT_NE(watched, nullptr);
  ASSERT_TRUE(Commit(watched, 2 * kPageSize, Protection::kReadWrite));
  uint32_t offsets[2];
  for (SignalKind kind : {SignalKind::kSuspension, SignalKind::kFault, SignalKind::kWriteWatch}) {
    SCOPED_TRACE(static_cast<int>(kind));
    g_skip = 1;
    ASSERT_GE(WrittenPages(watched, 2 * kPageSize, offsets, 2), 0);  // arms the watch again
    MarkedThread first, newest;
    first.marker = 1;
    first.kind = kind;
    first.watched = watched;
    newest.marker = 2;
    newest.kind = kind;
    newest.watched = watched + kPageSize;
    uint32_t error = 0;
    Thread* a = CreateSuspendedThread(MarkTakeSignalAndLook, &first, 256 * 1024, &error);
    ASSERT_NE(a, nullptr);
    ResumeThread(a);
    ASSERT_TRUE(Eventually([&] { return first.phase.load() == 1; }));
    Thread* b = CreateSuspendedThread(MarkTakeSignalAndLook, &newest, 256 * 1024, &error);
    ASSERT_NE(b, nullptr);
    ResumeThread(b);
    ASSERT_TRUE(Eventually([&] { return newest.phase.load() == 1; }));
    if (kind == SignalKind::kSuspension) {
      ASSERT_EQ(SuspendThread(a), 0);
      ASSERT_EQ(ResumeThread(a), 1);
    }
    first.go.store(true);
    ASSERT_TRUE(Eventually([&] { return first.phase.load() == 2; }));
    EXPECT_EQ(first.seen, 1);
    EXPECT_EQ(first.child_seen, 101);
    EXPECT_NE(first.child_at, first.seen_at);
    EXPECT_EQ(first.seen_after_child, 1);
    newest.go.store(true);
    ASSERT_TRUE(Eventually([&] { return newest.phase.load() == 2; }));
    EXPECT_EQ(newest.seen, 2);
    EXPECT_NE(newest.seen_at, first.seen_at);
    ASSERT_TRUE(Eventually([&] { return ThreadEnded(a) && ThreadEnded(b); }));
  }
}

}  // namespace
}  // namespace plat
