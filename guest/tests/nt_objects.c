/* Dispatcher objects by handle, as an SDK's run-time uses them: mutants (recursion counts, a
 * release by a thread that does not own it, one left by a thread that ended), semaphores (their
 * limit, refused counts), clearing and pulsing events, object names, and handles of the wrong
 * kind. Each thread ends with 0, or with the number of its first failed check. */
#include "sync_checks.h"

#define STATUS_ABANDONED ((NTSTATUS)0x00000080L)
#define STATUS_OBJECT_NAME_EXISTS ((NTSTATUS)0x40000000L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_MUTANT_NOT_OWNED ((NTSTATUS)0xC0000046L)
#define STATUS_SEMAPHORE_LIMIT_EXCEEDED ((NTSTATUS)0xC0000047L)

static HANDLE shared; /* the object the helper thread works on */

static VOID __stdcall ReleaseForeign(PVOID context) {
  (void)context;
  LONG previous = 5;
  CHECK(201, NtReleaseMutant(shared, &previous) == STATUS_MUTANT_NOT_OWNED && previous == 5);
  PsTerminateSystemThread(0);
}

static VOID __stdcall TakeAndEnd(PVOID context) {
  (void)context;
  LARGE_INTEGER zero = Relative(0);
  CHECK(211, NtWaitForSingleObject(shared, 0, &zero) == STATUS_SUCCESS);
  PsTerminateSystemThread(0); /* still holding it */
}

static VOID __stdcall WaitForPulse(PVOID context) {
  (void)context;
  CHECK(221, NtWaitForSingleObject(shared, 0, 0) == STATUS_SUCCESS);
  PsTerminateSystemThread(0);
}

/* Runs routine on a new thread and waits for its end. */
static void RunThread(PKSTART_ROUTINE routine) {
  HANDLE thread, id;
  CHECK(91, PsCreateSystemThread(&thread, &id, routine, 0, 0) == STATUS_SUCCESS);
  CHECK(92, NtWaitForSingleObject(thread, 0, 0) == STATUS_SUCCESS);
  CHECK(93, NtClose(thread) == STATUS_SUCCESS);
}

static void Mutants(void) {
  HANDLE mutant;
  LONG previous = 9;
  LARGE_INTEGER zero = Relative(0);
  CHECK(1, NtCreateMutant(&mutant, 0, 1) == STATUS_SUCCESS && mutant != 0);
  CHECK(2, NtWaitForSingleObject(mutant, 0, &zero) == STATUS_SUCCESS); /* held twice */
  shared = mutant;
  RunThread(ReleaseForeign);
  /* The count before each release: -1 held twice, 0 held once; free, nobody may release it. */
  CHECK(3, NtReleaseMutant(mutant, &previous) == STATUS_SUCCESS && previous == -1);
  CHECK(4, NtReleaseMutant(mutant, &previous) == STATUS_SUCCESS && previous == 0);
  CHECK(5, NtReleaseMutant(mutant, 0) == STATUS_MUTANT_NOT_OWNED);
  /* A thread that ends holding it leaves it abandoned to the next waiter. */
  RunThread(TakeAndEnd);
  CHECK(6, NtWaitForSingleObject(mutant, 0, &zero) == STATUS_ABANDONED);
  CHECK(7, NtReleaseMutant(mutant, &previous) == STATUS_SUCCESS && previous == 0);
  CHECK(8, NtClose(mutant) == STATUS_SUCCESS);
  CHECK(9, NtReleaseMutant(mutant, 0) == STATUS_INVALID_HANDLE);
}

static void Semaphores(void) {
  static const LONG refused[][2] = {{0, 0}, {-1, 2}, {3, 2}, {0, -1}}; /* initial, maximum */
  HANDLE semaphore;
  LONG previous = 9;
  LARGE_INTEGER zero = Relative(0);
  for (int i = 0; i < 4; ++i)
    CHECK(21, NtCreateSemaphore(&semaphore, 0, refused[i][0], refused[i][1]) ==
                  STATUS_INVALID_PARAMETER);
  CHECK(22, NtCreateSemaphore(&semaphore, 0, 1, 2) == STATUS_SUCCESS);
  CHECK(23, NtReleaseSemaphore(semaphore, 1, &previous) == STATUS_SUCCESS && previous == 1);
  /* Past the limit: refused, the count and the previous count untouched. */
  previous = 9;
  CHECK(24, NtReleaseSemaphore(semaphore, 1, &previous) == STATUS_SEMAPHORE_LIMIT_EXCEEDED &&
                previous == 9);
  CHECK(25, NtReleaseSemaphore(semaphore, 0, 0) == STATUS_INVALID_PARAMETER);
  CHECK(26, NtWaitForSingleObject(semaphore, 0, &zero) == STATUS_SUCCESS);
  CHECK(27, NtWaitForSingleObject(semaphore, 0, &zero) == STATUS_SUCCESS);
  CHECK(28, NtWaitForSingleObject(semaphore, 0, &zero) == STATUS_TIMEOUT);
  CHECK(29, NtReleaseSemaphore(semaphore, 2, &previous) == STATUS_SUCCESS && previous == 0);
  CHECK(30, NtClose(semaphore) == STATUS_SUCCESS);
}

static void Events(void) {
  HANDLE event, waiter, id;
  LONG previous = 9;
  LARGE_INTEGER zero = Relative(0), ten_ms = Relative(10 * 10000);
  CHECK(41, NtCreateEvent(&event, 0, NotificationEvent, 1) == STATUS_SUCCESS);
  CHECK(42, NtClearEvent(event) == STATUS_SUCCESS);
  CHECK(43, NtWaitForSingleObject(event, 0, &zero) == STATUS_TIMEOUT);
  CHECK(44, NtSetEvent(event, &previous) == STATUS_SUCCESS && previous == 0);
  CHECK(45, NtSetEvent(event, &previous) == STATUS_SUCCESS && previous == 1);
  CHECK(46, NtPulseEvent(event, &previous) == STATUS_SUCCESS && previous == 1);
  CHECK(47, NtWaitForSingleObject(event, 0, &zero) == STATUS_TIMEOUT); /* left reset */
  /* A pulse releases a thread waiting now: pulse until the waiter has been caught waiting. */
  shared = event;
  CHECK(48, PsCreateSystemThread(&waiter, &id, WaitForPulse, 0, 0) == STATUS_SUCCESS);
  int pulses = 0;
  do {
    CHECK(49, NtPulseEvent(event, &previous) == STATUS_SUCCESS && previous == 0);
  } while (NtWaitForSingleObject(waiter, 0, &ten_ms) == STATUS_TIMEOUT && ++pulses < 500);
  CHECK(50, pulses < 500);
  CHECK(51, NtWaitForSingleObject(event, 0, &zero) == STATUS_TIMEOUT);
  CHECK(52, NtClose(waiter) == STATUS_SUCCESS && NtClose(event) == STATUS_SUCCESS);
}

static void WrongHandles(void) {
  HANDLE event, mutant, semaphore;
  CHECK(61, NtCreateEvent(&event, 0, SynchronizationEvent, 0) == STATUS_SUCCESS);
  CHECK(62, NtCreateMutant(&mutant, 0, 0) == STATUS_SUCCESS);
  CHECK(63, NtCreateSemaphore(&semaphore, 0, 0, 1) == STATUS_SUCCESS);
  CHECK(64, NtReleaseMutant(event, 0) == STATUS_OBJECT_TYPE_MISMATCH);
  CHECK(65, NtReleaseSemaphore(mutant, 1, 0) == STATUS_OBJECT_TYPE_MISMATCH);
  CHECK(66, NtClearEvent(semaphore) == STATUS_OBJECT_TYPE_MISMATCH);
  CHECK(67, NtPulseEvent(mutant, 0) == STATUS_OBJECT_TYPE_MISMATCH);
  CHECK(68, NtSetEvent(semaphore, 0) == STATUS_INVALID_HANDLE);
  CHECK(69, NtClearEvent((HANDLE)0x12345678) == STATUS_INVALID_HANDLE);
  CHECK(70, NtReleaseSemaphore(0, 1, 0) == STATUS_INVALID_HANDLE);
  NtClose(mutant);
  NtClose(semaphore);
}

static void SetName(OBJECT_STRING* name, const char* text) {
  USHORT n = 0;
  while (text[n]) ++n;
  name->Length = n;
  name->MaximumLength = (USHORT)(n + 1);
  name->Buffer = (PCHAR)text;
}

static void Names(void) {
  OBJECT_STRING name;
  OBJECT_ATTRIBUTES plain = {0, &name, 0}, open_if = {0, &name, OBJ_OPENIF};
  HANDLE first, second, other;
  LONG previous = 9;
  LARGE_INTEGER zero = Relative(0);
  SetName(&name, "\\BaseNamedObjects\\orv.tokens");
  CHECK(81, NtCreateSemaphore(&first, &plain, 0, 5) == STATUS_SUCCESS);
  /* The same name opens the same object through a second handle. */
  CHECK(82,
        NtCreateSemaphore(&second, &open_if, 0, 5) == STATUS_OBJECT_NAME_EXISTS && second != first);
  CHECK(83, NtReleaseSemaphore(second, 2, &previous) == STATUS_SUCCESS && previous == 0);
  CHECK(84, NtWaitForSingleObject(first, 0, &zero) == STATUS_SUCCESS);
  CHECK(85, NtClose(second) == STATUS_SUCCESS);
  CHECK(86, NtReleaseSemaphore(first, 1, &previous) == STATUS_SUCCESS && previous == 1);
  /* Without OBJ_OPENIF the name collides; another kind of object under it does not match. */
  CHECK(87, NtCreateSemaphore(&other, &plain, 0, 5) == STATUS_OBJECT_NAME_COLLISION);
  CHECK(88, NtCreateMutant(&other, &open_if, 0) == STATUS_OBJECT_TYPE_MISMATCH);
  SetName(&name, "\\BASENAMEDOBJECTS\\ORV.TOKENS");
  CHECK(89, NtCreateSemaphore(&other, &open_if, 0, 5) == STATUS_OBJECT_NAME_EXISTS);
  SetName(&name, "\\BaseNamedObjects\\orv.other");
  CHECK(90, NtCreateMutant(&other, &plain, 0) == STATUS_SUCCESS);
}

int start(void) {
  Mutants();
  Semaphores();
  Events();
  WrongHandles();
  Names();
  PsTerminateSystemThread(0);
}
