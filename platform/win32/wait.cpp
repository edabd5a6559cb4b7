// Waitable objects on Windows: a WaitObject pointer is the kernel object's handle, so every call is
// the system's own and any handle the game holds (events, threads) converts.
#include <windows.h>

#include <new>

#include "platform/wait.h"

namespace plat {

namespace {

HANDLE AsHandle(WaitObject* object) {
  return reinterpret_cast<HANDLE>(object);
}
WaitObject* AsObject(HANDLE handle) {
  return reinterpret_cast<WaitObject*>(handle);
}

// An alert is a user APC that does nothing: it only ends an alertable wait.
void CALLBACK NoOperation(ULONG_PTR) {}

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

bool SetWaitEvent(WaitObject* event) {
  return SetEvent(AsHandle(event)) != 0;
}
bool ResetWaitEvent(WaitObject* event) {
  return ResetEvent(AsHandle(event)) != 0;
}
bool PulseWaitEvent(WaitObject* event) {
  return PulseEvent(AsHandle(event)) != 0;
}
bool ReleaseWaitMutex(WaitObject* mutex) {
  return ReleaseMutex(AsHandle(mutex)) != 0;
}

bool ReleaseWaitSemaphore(WaitObject* semaphore, int32_t count, int32_t* previous) {
  LONG before = 0;
  if (!ReleaseSemaphore(AsHandle(semaphore), count, &before)) return false;
  if (previous != nullptr) *previous = before;
  return true;
}

WaitObject* ThreadWaitObject(Thread* thread) {
  return reinterpret_cast<WaitObject*>(thread);
}

uint32_t WaitForObjects(uint32_t count, WaitObject* const* objects, bool wait_all,
                        uint32_t timeout_ms, bool alertable) {
  if (count == 0 || count > kMaximumWaitObjects || objects == nullptr) return kWaitFailed;
  HANDLE handles[kMaximumWaitObjects];
  for (uint32_t i = 0; i < count; ++i) handles[i] = AsHandle(objects[i]);
  const DWORD timeout = timeout_ms == kWaitForever ? INFINITE : timeout_ms;
  return WaitForMultipleObjectsEx(count, handles, wait_all, timeout, alertable);
}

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

void ReleaseWaitObject(WaitObject* object) {
  CloseHandle(AsHandle(object));
}

// ---- recursive lock ---------------------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 48, "RecursiveLock storage too small");

static CRITICAL_SECTION* AsSection(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

RecursiveLock::RecursiveLock() {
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
void RecursiveLock::Leave() {
  LeaveCriticalSection(AsSection(storage_));
}

}  // namespace plat
