/* Two producers and two consumers hand HANDOFFS numbered items through a ring of 64 slots
 * guarded by a critical section, counted by two semaphores (filled and free slots), started by
 * one notification event and reported back by one synchronization event per thread. Every item
 * must arrive exactly once. */
#include "thread_checks.h"

#ifndef HANDOFFS
#define HANDOFFS 20000
#endif
#define RING 64
#define PRODUCERS 2
#define CONSUMERS 2
/* HANDOFFS must divide evenly by both counts: with 20001, each producer would send 10000 items and
   item 20000 would never arrive, failing check 4. */
#define PER_PRODUCER (HANDOFFS / PRODUCERS)
#define PER_CONSUMER (HANDOFFS / CONSUMERS)

static RTL_CRITICAL_SECTION ring_lock;
static KSEMAPHORE filled, free_slots;
static KEVENT go;
static KEVENT done[PRODUCERS + CONSUMERS];
static ULONG ring[RING];
static ULONG head, tail;
static UCHAR seen[HANDOFFS];
/* Incremented outside the lock, which is enough because it is only compared with zero: a lost
   increment still leaves it nonzero. */
static volatile LONG doubled;

static VOID __stdcall Producer(PVOID context) {
  /* Producer 1 starts at 10000 and sends 10000 to 19999, so the producers' ranges never overlap. */
  ULONG first = (ULONG)context * PER_PRODUCER;
  KeWaitForSingleObject(&go, Executive, KernelMode, 0, 0);
  for (ULONG i = 0; i < PER_PRODUCER; ++i) {
    /* Waits before taking the lock: a producer sleeping on a full ring while holding it would keep
       consumers from freeing a slot. */
    KeWaitForSingleObject(&free_slots, Executive, KernelMode, 0, 0);
    RtlEnterCriticalSection(&ring_lock);
    /* head counts on without wrapping to the ring size, so item 64 lands in slot 0 again and the
       final value is the total sent. */
    ring[head++ % RING] = first + i;
    RtlLeaveCriticalSection(&ring_lock);
    KeReleaseSemaphore(&filled, 0, 1, 0);
  }
  KeSetEvent(&done[(ULONG)context], 0, 0);
  PsTerminateSystemThread(0);
}

static VOID __stdcall Consumer(PVOID context) {
  KeWaitForSingleObject(&go, Executive, KernelMode, 0, 0);
  for (ULONG i = 0; i < PER_CONSUMER; ++i) {
    KeWaitForSingleObject(&filled, Executive, KernelMode, 0, 0);
    RtlEnterCriticalSection(&ring_lock);
    ULONG item = ring[tail++ % RING];
    RtlLeaveCriticalSection(&ring_lock);
    /* The slot is given back only once its item is copied out, or a producer could overwrite it. */
    KeReleaseSemaphore(&free_slots, 0, 1, 0);
    if (item >= HANDOFFS || seen[item]++ != 0) ++doubled;
  }
  KeSetEvent(&done[PRODUCERS + (ULONG)context], 0, 0);
  PsTerminateSystemThread(0);
}

int start(void) {
  RtlInitializeCriticalSection(&ring_lock);
  KeInitializeSemaphore(&filled, 0, RING);
  KeInitializeSemaphore(&free_slots, RING, RING);
  KeInitializeEvent(&go, NotificationEvent, 0);
  PVOID waits[PRODUCERS + CONSUMERS];
  for (ULONG i = 0; i < PRODUCERS + CONSUMERS; ++i) {
    KeInitializeEvent(&done[i], SynchronizationEvent, 0);
    waits[i] = &done[i];
    HANDLE handle, id;
    /* Threads 2 and 3 become consumers 0 and 1, which signal done[2] and done[3]. */
    CHECK(1, PsCreateSystemThread(&handle, &id, i < PRODUCERS ? Producer : Consumer,
                                  (PVOID)(i < PRODUCERS ? i : i - PRODUCERS), 0) == STATUS_SUCCESS);
  }
  KeSetEvent(&go, 0, 0);
  CHECK(2, KeWaitForMultipleObjects(PRODUCERS + CONSUMERS, waits, WaitAll, Executive, KernelMode,
                                    0, 0, 0) == STATUS_SUCCESS);
  CHECK(3, doubled == 0);
  /* The consumers take exactly HANDOFFS items together, so a duplicate also leaves some other item
     at 0. */
  for (ULONG i = 0; i < HANDOFFS; ++i) CHECK(4, seen[i] == 1);
  CHECK(5, head == HANDOFFS && tail == HANDOFFS && ring_lock.LockCount == -1);
  CHECK(6, filled.Header.SignalState == 0 && free_slots.Header.SignalState == RING);
  PsTerminateSystemThread(0);
}
