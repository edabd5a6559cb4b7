/* Timers and DPCs: a DPC inserted twice runs once; a periodic timer whose DPC holds the timer
 * thread up for 100 ms fires once for the missed periods and then keeps its 16 ms cadence; the
 * interrupt vector of the vblank level. */
#include "sync_checks.h"

#define FIRES 5

static KEVENT dpc_ran, timer_done;
static volatile LONG dpc_runs;
static volatile LONG fires;
static LONGLONG fire_times[FIRES];

static VOID __stdcall CountRuns(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  (void)dpc;
  (void)context;
  if ((ULONG)argument1 == 0x11 && (ULONG)argument2 == 0x22) ++dpc_runs;
  KeSetEvent(&dpc_ran, 0, 0);
}

static VOID __stdcall RecordFire(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  (void)dpc;
  (void)context;
  (void)argument1;
  (void)argument2;
  if (fires >= FIRES) return;
  fire_times[fires] = KeQueryPerformanceCounter();
  if (++fires == 1) KeStallExecutionProcessor(100000); /* the timer thread falls 100 ms behind */
  if (fires == FIRES) KeSetEvent(&timer_done, 0, 0);
}

static void DpcInsertedTwiceRunsOnce(void) {
  static KDPC dpc;
  KeInitializeEvent(&dpc_ran, NotificationEvent, 0);
  KeInitializeDpc(&dpc, CountRuns, (PVOID)0x1234);
  CHECK(1, dpc.Type == 19 && dpc.DeferredContext == (PVOID)0x1234);
  /* At DPC level the timer thread cannot run it between the two inserts. */
  KIRQL old = KeRaiseIrqlToDpcLevel();
  CHECK(2, KeInsertQueueDpc(&dpc, (PVOID)0x11, (PVOID)0x22) == 1);
  CHECK(3, KeInsertQueueDpc(&dpc, (PVOID)0x33, (PVOID)0x44) == 0);
  KfLowerIrql(old);
  CHECK(4, KeWaitForSingleObject(&dpc_ran, Executive, KernelMode, 0, 0) == STATUS_SUCCESS);
  LARGE_INTEGER settle = Relative(50 * 10000);
  KeDelayExecutionThread(KernelMode, 0, &settle);
  CHECK(5, dpc_runs == 1 && dpc.Inserted == 0);
  CHECK(6, KeRemoveQueueDpc(&dpc) == 0);
}

static void PeriodicTimerKeepsItsCadence(void) {
  static KTIMER timer;
  static KDPC dpc;
  KeInitializeEvent(&timer_done, NotificationEvent, 0);
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  CHECK(11, timer.Header.Type == 9 && timer.Header.Size == 10);
  KeInitializeDpc(&dpc, RecordFire, 0);
  CHECK(12, KeSetTimerEx(&timer, Relative(16 * 10000), 16, &dpc) == 0);
  LARGE_INTEGER limit = Relative(5000 * 10000);
  CHECK(13, KeWaitForSingleObject(&timer_done, Executive, KernelMode, 0, &limit) == STATUS_SUCCESS);
  CHECK(14, KeCancelTimer(&timer) == 1);
  CHECK(15, KeCancelTimer(&timer) == 0);
  /* One late fire right after the stall, not one per missed period; then 16 ms apart. */
  ULONG gaps[FIRES - 1];
  for (int i = 0; i < FIRES - 1; ++i)
    gaps[i] = (ULONG)(fire_times[i + 1] - fire_times[i]) / (COUNTS_PER_MS / 10);
  CHECK(16, gaps[0] >= 950);
  /* The cadence after it: a burst of catch-up fires would take almost no time; one fire late
   * on a loaded machine only shortens the gap after it, not the three together. */
  ULONG after = 0;
  for (int i = 1; i < FIRES - 1; ++i) after += gaps[i];
  CHECK(17, after >= (FIRES - 2) * 130);
}

static void VblankInterruptVector(void) {
  KIRQL irql = 0;
  CHECK(21, HalGetInterruptVector(3, &irql) == 51);
  CHECK(22, irql == 23);
}

int start(void) {
  DpcInsertedTwiceRunsOnce();
  PeriodicTimerKeepsItsCadence();
  VblankInterruptVector();
  PsTerminateSystemThread(0);
}
