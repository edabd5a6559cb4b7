/* Several threads at the NV2A registers at once: each writes and reads back a register of its
 * own (all on one page) and reads the identification register, ROUNDS times, while the others do
 * the same. Every access faults and must be served on the thread that made it. A worker whose
 * check fails ends with the check's number; the boot thread prints what the workers did. */
#include "sync_checks.h"

#define WORKERS 4
#define ROUNDS 5000
#define OWN_REGISTER(w) (0xFD0A0100 + 4 * (w)) /* PRMFB, one page for all */
#define BOOT0 0xFD000000

static inline ULONG Read(ULONG address) { return *(volatile ULONG*)address; }
static inline void Write(ULONG address, ULONG value) { *(volatile ULONG*)address = value; }

static KEVENT go, done[WORKERS];
static volatile ULONG rounds[WORKERS], failed[WORKERS];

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
  DbgPrint("nv2a threads: rounds %lu %lu %lu %lu", rounds[0], rounds[1], rounds[2], rounds[3]);
  for (ULONG w = 0; w < WORKERS; ++w) CHECK(10 + w, failed[w] == 0 && rounds[w] == ROUNDS);
  PsTerminateSystemThread(0);
}
