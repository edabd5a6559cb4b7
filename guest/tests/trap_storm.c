/* Four threads and a periodic timer's DPC trap on device memory at the same time for STORM_MS
 * milliseconds: words of their own on pages that all of them share, a page of their own and a
 * double word that crosses from one page into the next, each written and read back; the APU's
 * revision register, whose reads have a value of their own; and the vblank port. Every read must
 * return what the same thread wrote last. A worker whose check fails records the check's number
 * and ends; the boot thread checks everything once the workers are done and prints the counts. */
#include "sync_checks.h"

#ifndef STORM_MS
#define STORM_MS 1500
#endif
#define WORKERS 4
#define DPC_AREA WORKERS /* the DPC's words follow the workers' */
#define WORDS 4

#define APU_REVISION 0xFE820010
#define SHARED_APU 0xFE820400  /* + 0x20 per thread: one page for all */
#define SHARED_AC97 0xFEC00800 /* + 0x20 per thread: one page for all */
#define OWN_PAGE 0xFED00000    /* + 0x1000 per thread */
#define CROSSING 0xFEA00FFE    /* + 0x2000 per thread: two bytes on each page */
#define TIMER_PERIOD_MS 2
#define TAKING_TURNS 16 /* first rounds with a 1 ms pause after each: the logged notes interleave */

static inline ULONG Read(ULONG address) { return *(volatile ULONG*)address; }
static inline void Write(ULONG address, ULONG value) { *(volatile ULONG*)address = value; }

static inline void ReadVblankPort(void) {
  UCHAR value;
  __asm__ volatile("inb %%dx, %%al" : "=a"(value) : "d"(0x80C0));
  (void)value;
}

/* Writes value + k to the thread's words in every area; 0 when all read back, else the number of
 * the area that did not. */
static ULONG WriteAndReadBack(ULONG area, ULONG value) {
  for (ULONG k = 0; k < WORDS; ++k) {
    Write(SHARED_APU + 0x20 * area + 4 * k, value + k);
    Write(SHARED_AC97 + 0x20 * area + 4 * k, value ^ k);
    Write(OWN_PAGE + 0x1000 * area + 4 * k, value - k);
  }
  Write(CROSSING + 0x2000 * area, ~value);
  for (ULONG k = 0; k < WORDS; ++k) {
    if (Read(SHARED_APU + 0x20 * area + 4 * k) != value + k) return 1;
    if (Read(SHARED_AC97 + 0x20 * area + 4 * k) != (value ^ k)) return 2;
    if (Read(OWN_PAGE + 0x1000 * area + 4 * k) != value - k) return 3;
  }
  if (Read(CROSSING + 0x2000 * area) != ~value) return 4;
  if (Read(APU_REVISION) != 0x80) return 5;
  return 0;
}

static KEVENT go, done[WORKERS];
static volatile ULONG rounds[WORKERS];
static volatile ULONG failed[WORKERS];
static volatile ULONG dpc_runs, dpc_failed;

static VOID __stdcall Worker(PVOID context) {
  ULONG w = (ULONG)context - 1;
  KeWaitForSingleObject(&go, Executive, KernelMode, 0, 0);
  ULONG start = KeTickCount;
  for (ULONG i = 0;; ++i) {
    ULONG failure = WriteAndReadBack(w, (w << 28) | (i & 0x0FFFFFFF));
    ReadVblankPort();
    if (failure != 0) {
      failed[w] = failure;
      break;
    }
    rounds[w] = i + 1;
    KeQueryPerformanceCounter(); /* a kernel call now and then, between traps */
    if (i < TAKING_TURNS) {
      LARGE_INTEGER pause = Relative(10000);
      KeDelayExecutionThread(KernelMode, 0, &pause);
    }
    if (KeTickCount - start >= STORM_MS) break;
  }
  KeSetEvent(&done[w], 0, 0);
  PsTerminateSystemThread(failed[w]);
}

static VOID __stdcall Storm(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  (void)dpc;
  (void)context;
  (void)argument1;
  (void)argument2;
  ULONG run = ++dpc_runs;
  if (WriteAndReadBack(DPC_AREA, 0xD0000000 | run) != 0) ++dpc_failed;
}

int start(void) {
  static KTIMER timer;
  static KDPC dpc;
  KeInitializeEvent(&go, NotificationEvent, 0);
  PVOID waits[WORKERS];
  for (ULONG w = 0; w < WORKERS; ++w) {
    KeInitializeEvent(&done[w], NotificationEvent, 0);
    waits[w] = &done[w];
    HANDLE handle, id;
    CHECK(2, PsCreateSystemThread(&handle, &id, Worker, (PVOID)(w + 1), 0) == STATUS_SUCCESS);
  }
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  KeInitializeDpc(&dpc, Storm, 0);
  CHECK(1, KeSetTimerEx(&timer, Relative(TIMER_PERIOD_MS * 10000), TIMER_PERIOD_MS, &dpc) == 0);
  KeSetEvent(&go, 0, 0);
  CHECK(3, KeWaitForMultipleObjects(WORKERS, waits, WaitAll, Executive, KernelMode, 0, 0, 0) ==
               STATUS_SUCCESS);
  KeCancelTimer(&timer);
  DbgPrint("storm: rounds %lu %lu %lu %lu, DPC runs %lu", rounds[0], rounds[1], rounds[2],
           rounds[3], dpc_runs);
  for (ULONG w = 0; w < WORKERS; ++w) CHECK(10 + w, failed[w] == 0 && rounds[w] > 0);
  CHECK(20, dpc_failed == 0 && dpc_runs > 0);
  PsTerminateSystemThread(0);
}
