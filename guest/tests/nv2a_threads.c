/* Several threads at the NV2A registers at once: each writes and reads back a register of its
 * own (all on one page) and reads the identification register, ROUNDS times, while the others do
 * the same and the vblank ISR acknowledges its interrupts from the kernel's timer thread. Every
 * access faults and must be served on the thread that made it. A worker whose check fails ends
 * with the check's number; the boot thread prints what the workers and the ISR did. */
#include "sync_checks.h"

#define WORKERS 4
#define ROUNDS 5000
#define OWN_REGISTER(w) (0xFD0A0100 + 4 * (w)) /* PRMFB, one page for all */
#define BOOT0 0xFD000000

static inline ULONG Read(ULONG address) { return *(volatile ULONG*)address; }
static inline void Write(ULONG address, ULONG value) { *(volatile ULONG*)address = value; }

static KEVENT go, done[WORKERS];
static volatile ULONG rounds[WORKERS], failed[WORKERS];
static volatile ULONG isr_runs, isr_bad;

/* Touches the PCRTC block only, so that the workers' blocks keep exact counts. */
static BOOLEAN __stdcall VblankIsr(PKINTERRUPT interrupt, PVOID context) {
  (void)interrupt;
  (void)context;
  if (Read(0xFD600100) != 1) ++isr_bad;
  Write(0xFD600100, 1);
  ++isr_runs;
  return 1;
}

static VOID __stdcall Worker(PVOID context) {
  ULONG w = (ULONG)context - 1;
  KeWaitForSingleObject(&go, Executive, KernelMode, 0, 0);
  for (ULONG i = 0; i < ROUNDS; ++i) {
    ULONG value = (w << 24) | i;
    Write(OWN_REGISTER(w), value);
    if (Read(OWN_REGISTER(w)) != value) {
      failed[w] = 1;
      break;
    }
    if (Read(BOOT0) != 0x02A000A3) {
      failed[w] = 2;
      break;
    }
    rounds[w] = i + 1;
  }
  KeSetEvent(&done[w], 0, 0);
  PsTerminateSystemThread(failed[w]);
}

int start(void) {
  static KINTERRUPT interrupt;
  KIRQL irql;
  ULONG vector = HalGetInterruptVector(3, &irql);
  KeInitializeInterrupt(&interrupt, VblankIsr, 0, vector, irql, LevelSensitive, 0);
  CHECK(3, KeConnectInterrupt(&interrupt));
  Write(0xFD600140, 1);
  Write(0xFD000140, 1);
  for (ULONG waited = 0; isr_runs < 2 && waited < 100; ++waited) {
    LARGE_INTEGER pause = Relative(100000); /* 10 ms */
    KeDelayExecutionThread(KernelMode, 0, &pause);
  }
  CHECK(4, isr_runs >= 2);
  KeInitializeEvent(&go, NotificationEvent, 0);
  PVOID waits[WORKERS];
  for (ULONG w = 0; w < WORKERS; ++w) {
    KeInitializeEvent(&done[w], NotificationEvent, 0);
    waits[w] = &done[w];
    HANDLE handle, id;
    CHECK(1, PsCreateSystemThread(&handle, &id, Worker, (PVOID)(w + 1), 0) == STATUS_SUCCESS);
  }
  KeSetEvent(&go, 0, 0);
  CHECK(2, KeWaitForMultipleObjects(WORKERS, waits, WaitAll, Executive, KernelMode, 0, 0, 0) ==
               STATUS_SUCCESS);
  Write(0xFD600140, 0);
  DbgPrint("nv2a threads: rounds %lu %lu %lu %lu", rounds[0], rounds[1], rounds[2], rounds[3]);
  DbgPrint("nv2a threads: %lu vblank interrupts, %lu with the pending bit clear", isr_runs,
           isr_bad);
  CHECK(5, isr_bad == 0);
  for (ULONG w = 0; w < WORKERS; ++w) CHECK(10 + w, failed[w] == 0 && rounds[w] == ROUNDS);
  PsTerminateSystemThread(0);
}
