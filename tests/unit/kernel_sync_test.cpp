// The dispatcher-object kernel: the vblank cadence and timer steps, timeout conversion, counter
// scaling, the map slots, the GPU model's hooks (signalling a guest event, wait observation, the
// vblank interrupt through the timer thread) and the critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/kernel/critical_sections.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/exports.h"
#include "core/kernel/interrupts.h"
#include "core/kernel/kernel.h"
#include "core/kernel/objects.h"
#include "core/kernel/time.h"
#include "core/kernel/timers.h"
#include "core/kernel/waits.h"
#include "platform/platform.h"
#include "platform/system_time.h"

namespace orv {
namespace {

// Checks timing arithmetic by calling plain functions with chosen times, and checks waits,
// interrupts and critical sections by calling kernel exports through their ordinals. An export
// takes its arguments as an array of 32-bit words, with objects and timeouts given as addresses,
// and the test then reads the result from the object's own memory. The export table must exist
// before the first such call, which is why those tests use the fixture. Two tests involve a second
// thread, so they share atomics with it and poll in bounded loops.
uint64_t Call(uint16_t ordinal, std::initializer_list<uint32_t> arguments) {
  // Words beyond the given arguments stay zero. The array holds sixteen, so a call must not pass
  // more.
  uint32_t words[16] = {};
  int i = 0;
  for (uint32_t word : arguments) words[i++] = word;
  return KernelImplementationOf(ordinal)(words);
}

class KernelSync : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because Call looks its function up by ordinal.
  static void SetUpTestSuite() { ASSERT_EQ(BuildKernelExportTable(), 0); }
};

TEST(VblankCadence, KeptWhenLateUpToFiftyMillisecondsElseRestarted) {
  struct Case {
    uint64_t scheduled, now, next;
  } cases[] = {
      {100000, 100000, 116667},  // on time
      {100000, 140000, 116667},  // 40 ms late: the cadence from the scheduled time
      {100000, 150000, 116667},  // 50 ms late: still kept
      {100000, 150001, 166668},  // past the limit: restarted from now
      {100000, 160000, 176667},  // 60 ms late: restarted
      {0, 5000000, 5016667},     // the first vblank
  };
  // The period is 16667 microseconds. At 150000 the lateness is exactly 50000 and the next time is
  // 100000 + 16667. One microsecond later it is counted from now, 150001 + 16667 = 166668.
  for (const Case& c : cases)
    EXPECT_EQ(NextVblankTime(c.scheduled, c.now), c.next) << c.scheduled << " at " << c.now;
}

TEST(TimerSteps, DelayedPeriodicTimerFiresOnceThenOnCadence) {
  // Due at 16 ms, then every 16 ms, and active. A step fires when now has reached the due time, so
  // 15 does not fire and 16 does.
  TimerEntry entry{0x1000, 16, 16, true};
  EXPECT_FALSE(StepTimerEntry(&entry, 15));
  EXPECT_TRUE(StepTimerEntry(&entry, 16));
  EXPECT_EQ(entry.due_ms, 32u);
  // The thread comes back 100 ms late: one fire, the next one period from now.
  EXPECT_TRUE(StepTimerEntry(&entry, 116));
  // 116 + 16 = 132. The periods missed since 32 are not made up one by one.
  EXPECT_EQ(entry.due_ms, 132u);
  EXPECT_FALSE(StepTimerEntry(&entry, 131));
  EXPECT_TRUE(StepTimerEntry(&entry, 132));
  EXPECT_EQ(entry.due_ms, 148u);

  // A period of zero means one shot: the first fire clears active, and later steps return false.
  TimerEntry once{0x2000, 10, 0, true};
  EXPECT_TRUE(StepTimerEntry(&once, 50));
  EXPECT_FALSE(once.active);
  EXPECT_FALSE(StepTimerEntry(&once, 60));
}

TEST(Timeouts, ConvertedToMillisecondsRoundedUp) {
  // Negative values are relative times in units of 100 ns, 10000 to the millisecond. -10001 is
  // just over 1 ms and becomes 2, so a wait never ends early through rounding.
  const int64_t relative[][2] = {{-50000, 5}, {-1, 1}, {-10000, 1}, {-10001, 2}, {0, 0}};
  for (const auto& c : relative) EXPECT_EQ(DueTimeMs(c[0]), static_cast<uint32_t>(c[1])) << c[0];
  EXPECT_EQ(TimeoutMs(nullptr), plat::kWaitForever);
  // Positive values are absolute system times. This one lies a second back, so nothing is left to
  // wait.
  const int64_t past = static_cast<int64_t>(plat::SystemTime100ns() - 10000000);
  EXPECT_EQ(DueTimeMs(past), 0u);
  const int64_t later = static_cast<int64_t>(plat::SystemTime100ns() + 2000 * 10000);
  // The clock moves on between building the time and converting it, so up to 10 ms may already be
  // gone.
  EXPECT_GE(DueTimeMs(later), 1990u);
  EXPECT_LE(DueTimeMs(later), 2000u);
}

TEST(PerformanceCounter, ScaledWithoutLosingTheRemainder) {
  EXPECT_EQ(ScaleCount(1000000000, 1000000000, kXboxClockHz), kXboxClockHz);
  EXPECT_EQ(ScaleCount(3600ull * 1000000000 + 1, 1000000000, kXboxClockHz), 3600ull * kXboxClockHz);
  // 15 counts at 10 per second are 1.5 s: one whole second gives 733333333, the other 5 counts
  // give 366666666.5, cut to 366666666, and the sum is 1099999999.
  EXPECT_EQ(ScaleCount(15, 10, 733333333), 1099999999u);
}

TEST(Maps, HomeSlots) {
  // The address is divided by 4 and negated with unsigned wrap before the multiplication. Here
  // that gives 8192 - 1615 = slot 6577.
  EXPECT_EQ(HostObjectSlot(0x00000004), (0u - 1u) * 1615u % 8192u);
  EXPECT_EQ(HostObjectSlot(0x80001000), (0u - 0x20000400u) * 1615u % 8192u);
  EXPECT_EQ(CriticalSectionSlot(0x00012340), (0x48D0u * 31153u) % 65536u % 16384u);
}

TEST_F(KernelSync, GpuSignalsAGuestEventAWaiterTakes) {
  alignas(4) static uint8_t event[16];
  Call(kOrdKeInitializeEvent, {Address(event), kSynchronizationEvent, 0});
  SignalGuestEvent(Address(event));
  EXPECT_EQ(SignalState(Address(event)), 1u);
  // A zero timeout turns the wait into a poll, so an unsignalled event returns a timeout status at
  // once and cannot hang the test.
  const int64_t zero = 0;
  // A successful wait on a synchronization event resets it, so one signal satisfies one wait and
  // the second call times out.
  EXPECT_EQ(Call(kOrdKeWaitForSingleObject, {Address(event), 0, 0, 0, Address(&zero)}),
            kStatusSuccess);
  EXPECT_EQ(SignalState(Address(event)), 0u);
  EXPECT_EQ(Call(kOrdKeWaitForSingleObject, {Address(event), 0, 0, 0, Address(&zero)}),
            kStatusTimeout);
}

TEST_F(KernelSync, WaitObservationCountsStartedWaitsAndWaiters) {
  alignas(4) static uint8_t watched[16], other[16];
  Call(kOrdKeInitializeEvent, {Address(watched), kNotificationEvent, 1});
  Call(kOrdKeInitializeEvent, {Address(other), kNotificationEvent, 1});
  EXPECT_EQ(ObserveStartedWaits(Address(watched)), 0u);  // a new object starts at 0
  const int64_t zero = 0;
  for (int i = 0; i < 3; ++i)
    Call(kOrdKeWaitForSingleObject, {Address(watched), 0, 0, 0, Address(&zero)});
  Call(kOrdKeWaitForSingleObject, {Address(other), 0, 0, 0, Address(&zero)});
  EXPECT_EQ(ObserveStartedWaits(Address(watched)), 3u);
  EXPECT_EQ(ObserveStartedWaits(Address(watched)), 0u);  // read and cleared
  // This object was waited on once, but before it was observed, so that wait is not reported.
  EXPECT_EQ(ObserveStartedWaits(Address(other)), 0u);

  // Waiters: counted while they wait.
  Call(kOrdKeInitializeEvent, {Address(watched), kNotificationEvent, 0});
  // Observation has to be pointed at the object before the thread starts waiting on it.
  ObserveWaiters(Address(watched));
  std::atomic<bool> done{false};
  uint32_t error = 0;
  struct Shared {
    uint32_t object;
    std::atomic<bool>* done;
  } shared{Address(watched), &done};
  plat::Thread* waiter = plat::CreateSuspendedThread(
      [](void* argument) -> uint32_t {
        Shared* s = static_cast<Shared*>(argument);
        // The last argument is a null timeout, which waits without limit, so the thread goes on
        // only once the event is signalled.
        Call(kOrdKeWaitForSingleObject, {s->object, 0, 0, 0, 0});
        s->done->store(true);
        return 0;
      },
      &shared, 256 * 1024, &error);
  ASSERT_NE(waiter, nullptr);
  plat::ResumeThread(waiter);
  // Signalling before the thread is counted would leave no blocked waiter to observe.
  for (int i = 0; i < 5000 && CurrentWaiters() == 0; ++i) plat::SleepMs(1);
  EXPECT_EQ(CurrentWaiters(), 1u);
  SignalGuestEvent(Address(watched));
  for (int i = 0; i < 5000 && !done.load(); ++i) plat::SleepMs(1);
  EXPECT_TRUE(done.load());
  EXPECT_EQ(CurrentWaiters(), 0u);
}

// The GPU model's stand-ins.
std::atomic<bool> g_vblank_on{false};
std::atomic<int> g_vblanks{0};
std::atomic<int> g_service_calls{0};
std::atomic<uint32_t> g_service_irql{0};
bool VblankEnabled() {
  return g_vblank_on.load();
}
bool RaiseVblank() {
  ++g_vblanks;
  return true;
}
__attribute__((stdcall)) uint32_t VblankService(uint32_t, uint32_t context) {
  // Stored before the counter is raised, so a test that has seen the count also sees the level.
  g_service_irql = CurrentIrql();
  if (context == 0xC0DE) ++g_service_calls;
  return 1;
}

TEST_F(KernelSync, VblankInterruptRunsOnTheTimerThreadWhileTheGpuEnablesIt) {
  alignas(4) static uint8_t interrupt[32];
  SetGpuVblankHooks(GpuVblankHooks{VblankEnabled, RaiseVblank});
  Call(kOrdKeInitializeInterrupt,
       {Address(interrupt), Address(reinterpret_cast<const void*>(&VblankService)), 0xC0DE,
        kFirstInterruptVector + kVblankBusLevel, 23, 0, 0});
  EXPECT_EQ(Call(kOrdKeConnectInterrupt, {Address(interrupt)}), 1u);
  EXPECT_TRUE(TimerThreadStarted());
  plat::SleepMs(100);
  // 100 ms spans about six vblank periods, enough for a stray one to show.
  EXPECT_EQ(g_vblanks.load(), 0);  // not enabled: no vblank at all
  g_vblank_on = true;
  // Setting the flag does not by itself notify the timer thread.
  WakeTimerThread();
  for (int i = 0; i < 10000 && g_service_calls.load() < 3; ++i) plat::SleepMs(1);
  EXPECT_GE(g_service_calls.load(), 3);
  EXPECT_EQ(g_service_irql.load(), 23u);
  // The hooks stay installed after this test, so the flag is put back to stop further vblanks.
  g_vblank_on = false;
}

TEST_F(KernelSync, CriticalSectionIsRecursiveAndKeepsItsCounts) {
  alignas(4) static uint8_t section[0x1C];
  const uint32_t s = Address(section);
  Call(kOrdRtlInitializeCriticalSection, {s});
  EXPECT_EQ(section[0], 1);
  EXPECT_EQ(section[2], 4);
  // A free section has a lock count of -1 and each enter adds one, so two enters by the owner give
  // 1 with a recursion of 2.
  EXPECT_EQ(AtomicLoad32(s + kCriticalSectionLockCount), 0xFFFFFFFFu);
  Call(kOrdRtlEnterCriticalSection, {s});
  Call(kOrdRtlEnterCriticalSection, {s});
  EXPECT_EQ(AtomicLoad32(s + kCriticalSectionLockCount), 1u);
  EXPECT_EQ(AtomicLoad32(s + kCriticalSectionRecursion), 2u);
  Call(kOrdRtlLeaveCriticalSection, {s});
  Call(kOrdRtlLeaveCriticalSection, {s});
  EXPECT_EQ(AtomicLoad32(s + kCriticalSectionLockCount), 0xFFFFFFFFu);
  EXPECT_EQ(AtomicLoad32(s + kCriticalSectionRecursion), 0u);
}

}  // namespace
}  // namespace orv
