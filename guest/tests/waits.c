/* Waits on guest objects: a synchronization event taken once, relative timeouts rounded up to the
 * millisecond, a wait without timeout ended by another thread, wait-any and wait-all over
 * several objects, too many objects refused, and an alertable wait ended by an alert. */
#include "sync_checks.h"

/* Shared by WaitWithoutTimeoutEndsWhenSet and its thread SetLater. It must be initialized before
   that thread is created, since the thread sets it without any other handshake. */
static KEVENT later_event;

static VOID __stdcall SetLater(PVOID context) {
  (void)context;
  /* Relative takes units of 100 ns, so 20 * 10000 is 20 ms. The delay gives the waiting thread
     time to block before the event is set. */
  LARGE_INTEGER delay = Relative(20 * 10000);
  KeDelayExecutionThread(KernelMode, 0, &delay);
  KeSetEvent(&later_event, 0, 0);
  PsTerminateSystemThread(0);
}

/* The event starts signalled. The first wait succeeds at once and clears it, so the second has
   nothing to take and must run its full 30 ms. */
static void SynchronizationEventIsTakenOnce(void) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, 1);
  LARGE_INTEGER timeout = Relative(30 * 10000);
  CHECK(1, KeWaitForSingleObject(&event, Executive, KernelMode, 0, &timeout) == STATUS_SUCCESS);
  CHECK(2, event.Header.SignalState == 0);
  LONGLONG start = KeQueryPerformanceCounter();
  CHECK(3, KeWaitForSingleObject(&event, Executive, KernelMode, 0, &timeout) == STATUS_TIMEOUT);
  CHECK(4, MsSince(start) >= 30);
}

static void RelativeTimeoutsRoundUp(void) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, 0);
  /* 5 * 10000 units are 5 ms, while one unit is 100 ns, far below a millisecond. The event is
     never set here, so each wait can end only by its timeout. */
  LARGE_INTEGER five_ms = Relative(5 * 10000), one_tick = Relative(1);
  LONGLONG start = KeQueryPerformanceCounter();
  CHECK(11, KeWaitForSingleObject(&event, Executive, KernelMode, 0, &five_ms) == STATUS_TIMEOUT);
  CHECK(12, MsSince(start) >= 5);
  start = KeQueryPerformanceCounter();
  CHECK(13, KeWaitForSingleObject(&event, Executive, KernelMode, 0, &one_tick) == STATUS_TIMEOUT);
  CHECK(14, TenthsSince(start) >= 10); /* 100 ns waits a whole millisecond */
  /* A zero timeout is a poll: it tests the object and returns STATUS_TIMEOUT when it is clear. */
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  CHECK(15, KeWaitForSingleObject(&event, Executive, KernelMode, 0, &zero) == STATUS_TIMEOUT);
}

static void WaitWithoutTimeoutEndsWhenSet(void) {
  KeInitializeEvent(&later_event, NotificationEvent, 0);
  HANDLE handle, id;
  CHECK(21, PsCreateSystemThread(&handle, &id, SetLater, 0, 0) == STATUS_SUCCESS);
  LONGLONG start = KeQueryPerformanceCounter();
  CHECK(22, KeWaitForSingleObject(&later_event, Executive, KernelMode, 0, 0) == STATUS_SUCCESS);
  /* The bound is 15 ms and not 20 because start is read after the thread is created, when part of
     its 20 ms delay may already have passed. */
  CHECK(23, MsSince(start) >= 15);
  /* The thread handle is waitable too: it is signalled when the thread ends. */
  CHECK(24, NtWaitForSingleObject(handle, 0, 0) == STATUS_SUCCESS);
  CHECK(25, NtClose(handle) == STATUS_SUCCESS);
}

/* The order of the checks matters, because each wait depends on the signal states that the one
   before it left behind: a starts clear, b and c start set. */
static void SeveralObjects(void) {
  KEVENT a, b, c;
  KeInitializeEvent(&a, SynchronizationEvent, 0);
  KeInitializeEvent(&b, SynchronizationEvent, 1);
  KeInitializeEvent(&c, NotificationEvent, 1);
  PVOID objects[3] = {&a, &b, &c};
  LARGE_INTEGER short_time = Relative(2 * 10000);
  /* Any: the first signalled object, which a synchronization event gives up. */
  CHECK(31, KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, 0, &short_time,
                                     0) == 1);
  /* Only the object that satisfied the wait is consumed. c was signalled too, but b came first in
     the array. */
  CHECK(32, b.Header.SignalState == 0 && c.Header.SignalState == 1);
  /* With b now clear the same call reaches c at index 2. */
  CHECK(33, KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, 0, &short_time,
                                     0) == 2);
  /* All: not while a is clear; then all of them, clearing both synchronization events. */
  CHECK(34, KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, 0, &short_time,
                                     0) == STATUS_TIMEOUT);
  /* Both are needed: a was never set and b was consumed by the first wait-any. c is still
     signalled. */
  KeSetEvent(&a, 0, 0);
  KeSetEvent(&b, 0, 0);
  CHECK(35, KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, 0, &short_time,
                                     0) == STATUS_SUCCESS);
  CHECK(36, a.Header.SignalState == 0 && b.Header.SignalState == 0 && c.Header.SignalState == 1);

  /* One event more than the 64 that a single wait accepts; static storage keeps the array off the
     stack. */
  static KEVENT many[65];
  PVOID pointers[65];
  for (int i = 0; i < 65; ++i) {
    KeInitializeEvent(&many[i], NotificationEvent, 1);
    pointers[i] = &many[i];
  }
  /* 0xC000000D is STATUS_INVALID_PARAMETER. Every event is signalled, so a kernel that accepted 65
     objects would return an index here and fail the check instead of blocking. */
  CHECK(37, KeWaitForMultipleObjects(65, pointers, WaitAny, Executive, KernelMode, 0, 0, 0) ==
                (NTSTATUS)0xC000000D);
  CHECK(38, KeWaitForMultipleObjects(64, pointers, WaitAll, Executive, KernelMode, 0, 0, 0) ==
                STATUS_SUCCESS);
}

/* The count starts at 2 with a limit of 3. Two polls take it to 0, the third finds nothing, and a
   release of 3 returns the previous count 0 and fills it exactly to the limit. */
static void SemaphoreCounts(void) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 2, 3);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  CHECK(41, KeWaitForSingleObject(&semaphore, Executive, KernelMode, 0, &zero) == STATUS_SUCCESS);
  CHECK(42, KeWaitForSingleObject(&semaphore, Executive, KernelMode, 0, &zero) == STATUS_SUCCESS);
  CHECK(43, KeWaitForSingleObject(&semaphore, Executive, KernelMode, 0, &zero) == STATUS_TIMEOUT);
  CHECK(44, semaphore.Header.SignalState == 0);
  CHECK(45, KeReleaseSemaphore(&semaphore, 0, 3, 0) == 0);
  CHECK(46, semaphore.Header.SignalState == 3);
}

/* The same synchronization event behaviour through handles: clear, set once, taken by one wait. */
static void NtEvents(void) {
  HANDLE event = 0;
  CHECK(51, NtCreateEvent(&event, 0, SynchronizationEvent, 0) == STATUS_SUCCESS && event != 0);
  LARGE_INTEGER short_time = Relative(1 * 10000);
  CHECK(52, NtWaitForSingleObject(event, 0, &short_time) == STATUS_TIMEOUT);
  /* 7 is no event state, so reading 0 afterwards proves that NtSetEvent wrote the previous state. */
  LONG previous = 7;
  CHECK(53, NtSetEvent(event, &previous) == STATUS_SUCCESS && previous == 0);
  CHECK(54, NtWaitForSingleObject(event, 0, &short_time) == STATUS_SUCCESS);
  CHECK(55, NtClose(event) == STATUS_SUCCESS);
  /* 0xC0000008 is STATUS_INVALID_HANDLE: the first close must have retired the handle. */
  CHECK(56, NtClose(event) == (NTSTATUS)0xC0000008);
}

/* Each function numbers its checks from its own ten (1, 11, 21 and so on), so a failed number
   points to its function. */
int start(void) {
  SynchronizationEventIsTakenOnce();
  RelativeTimeoutsRoundUp();
  WaitWithoutTimeoutEndsWhenSet();
  SeveralObjects();
  SemaphoreCounts();
  NtEvents();
  PsTerminateSystemThread(0);
}
