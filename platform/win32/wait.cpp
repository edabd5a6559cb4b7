// Waitable objects on Windows: a WaitObject pointer is the kernel object's handle, so every call is
// the system's own and any handle the game holds (events, threads) converts.
#include <windows.h>

#include <cwchar>
#include <new>

#include "platform/wait.h"
#include "platform/win32/lookup.h"

namespace plat {

namespace {

// Creates, changes, waits on and releases kernel events, mutexes and semaphores, casting between
// pointer and handle with no table or wrapper in between. Event and mutex changes go through
// ChangeState, which prefers ntdll routines because they report the earlier state. Alerts join two
// calls: AlertThread queues an empty APC, and an alertable wait or sleep in the target thread ends
// because of it. Created and duplicated objects hold a handle until ReleaseWaitObject closes it.
// RecursiveLock stands apart, built on a critical section.
HANDLE AsHandle(WaitObject* object) {
  return reinterpret_cast<HANDLE>(object);
}
WaitObject* AsObject(HANDLE handle) {
  return reinterpret_cast<WaitObject*>(handle);
}

// An alert is a user APC that does nothing: it only ends an alertable wait.
void CALLBACK NoOperation(ULONG_PTR) {}

// The system's own routines that report an object's state before a change, and its type.
using StateRoutine = LONG(WINAPI*)(HANDLE, LONG*);
using QueryObjectRoutine = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kObjectTypeInformation = 2;
// Must match the layout the system writes at the start of its answer, as KindOfWaitObject reads it
// in place.
struct CountedWideString {
  USHORT length;  // in bytes
  USHORT maximum_length;
  const wchar_t* buffer;
};

struct StateRoutines {
  StateRoutine set_event, reset_event, pulse_event, release_mutant;
  QueryObjectRoutine query_object;
};

const StateRoutines& Routines() {
  // Filled once, on the first call, even when several threads arrive together. A null entry is
  // allowed for: ChangeState falls back and KindOfWaitObject answers kOther.
  static const StateRoutines routines = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return StateRoutines{
        LookUp<StateRoutine>(ntdll, "NtSetEvent"), LookUp<StateRoutine>(ntdll, "NtResetEvent"),
        LookUp<StateRoutine>(ntdll, "NtPulseEvent"), LookUp<StateRoutine>(ntdll, "NtReleaseMutant"),
        LookUp<QueryObjectRoutine>(ntdll, "NtQueryObject")};
  }();
  return routines;
}

// A state change through the system routine (which reports the state before), else through the
// plain call without it.
bool ChangeState(StateRoutine routine, BOOL(WINAPI* plain)(HANDLE), WaitObject* object,
                 int32_t* previous) {
  // The plain call cannot report the earlier state, so *previous keeps the caller's value even
  // though the result is true.
  if (routine == nullptr) return plain(AsHandle(object)) != 0;
  LONG before = 0;
  // The routine returns a signed status, negative on failure; *previous is then left alone.
  if (routine(AsHandle(object), &before) < 0) return false;
  if (previous != nullptr) *previous = before;
  return true;
}

}  // namespace

WaitObject* CreateWaitEvent(bool manual_reset, bool initially_set) {
  return AsObject(CreateEventW(nullptr, manual_reset, initially_set, nullptr));
}

WaitObject* CreateWaitMutex(bool owned) {
  return AsObject(CreateMutexW(nullptr, owned, nullptr));
}

WaitObject* CreateWaitSemaphore(int32_t initial_count, int32_t maximum_count) {
  return AsObject(CreateSemaphoreW(nullptr, initial_count, maximum_count, nullptr));
}

WaitKind KindOfWaitObject(WaitObject* object) {
  const QueryObjectRoutine query = Routines().query_object;
  // The type information begins with the type's name as a counted wide string.
  alignas(8) unsigned char buffer[512];
  ULONG length = 0;
  if (object == nullptr || query == nullptr ||
      query(AsHandle(object), kObjectTypeInformation, buffer, sizeof buffer, &length) < 0)
    return WaitKind::kOther;
  const CountedWideString* name = reinterpret_cast<const CountedWideString*>(buffer);
  // The length counts bytes: "Event" gives 10 / 2 = 5 characters. Comparing lengths first rejects
  // longer names that merely begin with the text, and no terminator is needed.
  const size_t characters = name->length / sizeof(wchar_t);
  auto is = [&](const wchar_t* text) {
    return wcslen(text) == characters && wcsncmp(name->buffer, text, characters) == 0;
  };
  if (is(L"Event")) return WaitKind::kEvent;
  // The kernel's type name for a mutex is Mutant.
  if (is(L"Mutant")) return WaitKind::kMutex;
  if (is(L"Semaphore")) return WaitKind::kSemaphore;
  if (is(L"Thread")) return WaitKind::kThread;
  return WaitKind::kOther;
}

bool SetWaitEvent(WaitObject* event, int32_t* previous) {
  return ChangeState(Routines().set_event, SetEvent, event, previous);
}
bool ResetWaitEvent(WaitObject* event, int32_t* previous) {
  return ChangeState(Routines().reset_event, ResetEvent, event, previous);
}
bool PulseWaitEvent(WaitObject* event, int32_t* previous) {
  return ChangeState(Routines().pulse_event, PulseEvent, event, previous);
}
bool ReleaseWaitMutex(WaitObject* mutex, int32_t* previous) {
  return ChangeState(Routines().release_mutant, ReleaseMutex, mutex, previous);
}

// ReleaseSemaphore reports the earlier count itself. A release that would pass the maximum fails
// and adds nothing: at 3 of 4, releasing 2 leaves 3.
bool ReleaseWaitSemaphore(WaitObject* semaphore, int32_t count, int32_t* previous) {
  LONG before = 0;
  if (!ReleaseSemaphore(AsHandle(semaphore), count, &before)) return false;
  if (previous != nullptr) *previous = before;
  return true;
}

// The same handle under another type, not a new one: releasing the result closes the thread's own
// handle.
WaitObject* ThreadWaitObject(Thread* thread) {
  return reinterpret_cast<WaitObject*>(thread);
}

uint32_t WaitForObjects(uint32_t count, WaitObject* const* objects, bool wait_all,
                        uint32_t timeout_ms, bool alertable) {
  // The count must be checked before the copy below, which fills a fixed array.
  if (count == 0 || count > kMaximumWaitObjects || objects == nullptr) return kWaitFailed;
  HANDLE handles[kMaximumWaitObjects];
  for (uint32_t i = 0; i < count; ++i) handles[i] = AsHandle(objects[i]);
  const DWORD timeout = timeout_ms == kWaitForever ? INFINITE : timeout_ms;
  return WaitForMultipleObjectsEx(count, handles, wait_all, timeout, alertable);
}

// The APC runs only in an alertable wait. If the thread is not in one, the alert stays queued and
// ends its next one.
bool AlertThread(Thread* thread) {
  return thread != nullptr && QueueUserAPC(NoOperation, reinterpret_cast<HANDLE>(thread), 0) != 0;
}

uint32_t SleepAlertable(uint32_t ms, bool alertable) {
  const DWORD result = SleepEx(ms == kWaitForever ? INFINITE : ms, alertable);
  return result == WAIT_IO_COMPLETION ? kWaitIoCompletion : 0;
}

void YieldThread() {
  SwitchToThread();
}

// The copy is a second handle to the same kernel object, with its own release; the object lives
// until its last handle is closed.
WaitObject* DuplicateWaitObject(WaitObject* object) {
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, AsHandle(object), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return AsObject(copy);
}

void ReleaseWaitObject(WaitObject* object) {
  CloseHandle(AsHandle(object));
}

// ---- recursive lock ---------------------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 48, "RecursiveLock storage too small");

static CRITICAL_SECTION* AsSection(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

RecursiveLock::RecursiveLock() {
  // The section is built inside the lock's own storage, so it must stay at this address until the
  // destructor deletes it.
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
RecursiveLock::~RecursiveLock() {
  DeleteCriticalSection(AsSection(storage_));
}
void RecursiveLock::Enter() {
  EnterCriticalSection(AsSection(storage_));
}
bool RecursiveLock::TryEnter() {
  return TryEnterCriticalSection(AsSection(storage_)) != 0;
}
// Only the owning thread may call this, once for each successful Enter or TryEnter.
void RecursiveLock::Leave() {
  LeaveCriticalSection(AsSection(storage_));
}

}  // namespace plat
