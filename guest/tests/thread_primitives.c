/* The current thread's object against what fs: names, interlocked register calls (results, and
 * counts from four threads at once), a try-enter of a critical section that another thread holds,
 * and the exact range RtlZeroMemory clears. Each thread ends with 0, or with the number of its
 * first failed check. */
#include "sync_checks.h"

#define COUNTERS 4
#define ROUNDS 1500

static volatile LONG counter, ready;
static PVOID counter_threads[COUNTERS];
static RTL_CRITICAL_SECTION section;

static VOID __stdcall Count(PVOID context) {
  const ULONG index = (ULONG)context;
  PVOID self = KeGetCurrentThread();
  CHECK(201, self == (PVOID)FsWord(0x28));
  counter_threads[index] = self;
  /* All four count at the same time. */
  InterlockedIncrement(&ready);
  while (ready < COUNTERS) NtYieldExecution();
  for (int i = 0; i < ROUNDS; ++i) {
    InterlockedIncrement(&counter);
    InterlockedIncrement(&counter);
    InterlockedDecrement(&counter);
  }
  PsTerminateSystemThread(0);
}

static VOID __stdcall TryHeld(PVOID context) {
  (void)context;
  CHECK(211, RtlTryEnterCriticalSection(&section) == 0);
  PsTerminateSystemThread(0);
}

static VOID __stdcall TryFree(PVOID context) {
  (void)context;
  CHECK(221, RtlTryEnterCriticalSection(&section) == 1);
  CHECK(222, section.OwningThread == KeGetCurrentThread() && section.RecursionCount == 1);
  RtlLeaveCriticalSection(&section);
  PsTerminateSystemThread(0);
}

static void RunThread(PKSTART_ROUTINE routine) {
  HANDLE thread, id;
  CHECK(91, PsCreateSystemThread(&thread, &id, routine, 0, 0) == STATUS_SUCCESS);
  CHECK(92, NtWaitForSingleObject(thread, 0, 0) == STATUS_SUCCESS);
  NtClose(thread);
}

static void InterlockedResults(void) {
  static const struct {
    LONG start, after_increment, after_decrement;
  } cases[] = {{5, 6, 4}, {-1, 0, -2}, {0x7FFFFFFF, (LONG)0x80000000, 0x7FFFFFFE}};
  for (int i = 0; i < 3; ++i) {
    volatile LONG value = cases[i].start;
    CHECK(1, InterlockedIncrement(&value) == cases[i].after_increment &&
                 value == cases[i].after_increment);
    value = cases[i].start;
    CHECK(2, InterlockedDecrement(&value) == cases[i].after_decrement &&
                 value == cases[i].after_decrement);
    value = cases[i].start;
    CHECK(3, InterlockedExchange(&value, 77) == cases[i].start && value == 77);
  }
}

static void CountFromFourThreads(void) {
  HANDLE threads[COUNTERS], id;
  for (ULONG i = 0; i < COUNTERS; ++i)
    CHECK(11, PsCreateSystemThread(&threads[i], &id, Count, (PVOID)i, 0) == STATUS_SUCCESS);
  for (int i = 0; i < COUNTERS; ++i) {
    CHECK(12, NtWaitForSingleObject(threads[i], 0, 0) == STATUS_SUCCESS);
    NtClose(threads[i]);
  }
  CHECK(13, counter == COUNTERS * ROUNDS);
  /* Each thread has an object of its own, none the main thread's. */
  PVOID self = KeGetCurrentThread();
  CHECK(14, self == (PVOID)FsWord(0x28) && (Word((ULONG)self) & 0xFF) == 6);
  for (int i = 0; i < COUNTERS; ++i) {
    CHECK(15, counter_threads[i] != 0 && counter_threads[i] != self);
    for (int j = 0; j < i; ++j) CHECK(16, counter_threads[i] != counter_threads[j]);
  }
}

static void TryEnter(void) {
  RtlInitializeCriticalSection(&section);
  CHECK(31, RtlTryEnterCriticalSection(&section) == 1);
  CHECK(32, RtlTryEnterCriticalSection(&section) == 1); /* the owner enters again */
  CHECK(33, section.OwningThread == KeGetCurrentThread() && section.RecursionCount == 2);
  RunThread(TryHeld);
  RtlLeaveCriticalSection(&section);
  RunThread(TryHeld); /* still held once */
  RtlLeaveCriticalSection(&section);
  CHECK(34, section.OwningThread == 0 && section.RecursionCount == 0);
  RunThread(TryFree);
}

static void ZeroMemory(void) {
  UCHAR bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = 0xAA;
  RtlZeroMemory(bytes + 3, 9);
  for (int i = 0; i < 16; ++i) CHECK(41, bytes[i] == ((i >= 3 && i < 12) ? 0 : 0xAA));
  RtlZeroMemory(bytes, 0);
  CHECK(42, bytes[0] == 0xAA);
}

int start(void) {
  InterlockedResults();
  CountFromFourThreads();
  TryEnter();
  ZeroMemory();
  PsTerminateSystemThread(0);
}
