// Waitable objects of the host: events, mutexes and semaphores, one wait routine for one or many
// objects with wait-all or wait-any, timeouts and alertable waits, thread alerts, handle values
// for the game, and a recursive lock. Windows: the system's own objects and waits. Linux: objects
// of the layer's own over one mutex and a condition variable per waiting thread, with the same
// results.
#pragma once

#include <cstdint>

#include "platform/thread.h"

namespace plat {

struct WaitObject;

// Results of WaitForObjects, as Windows numbers them.
constexpr uint32_t kWaitObject0 = 0x00000000;       // + index of the satisfying object
constexpr uint32_t kWaitAbandoned0 = 0x00000080;    // + index of an abandoned mutex
constexpr uint32_t kWaitIoCompletion = 0x000000C0;  // an alertable wait ended by an alert
constexpr uint32_t kWaitTimeout = 0x00000102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kMaximumWaitObjects = 64;

// Creation; null on failure. Objects live until closed (those never closed, forever).
WaitObject* CreateWaitEvent(bool manual_reset, bool initially_set);
// A mutex owned by the calling thread when owned is true. It is abandoned when its owner ends.
WaitObject* CreateWaitMutex(bool owned);
WaitObject* CreateWaitSemaphore(int32_t initial_count, int32_t maximum_count);

// What an object is, for services that must refuse an object of another kind.
enum class WaitKind : uint8_t { kEvent, kMutex, kSemaphore, kThread, kOther };
WaitKind KindOfWaitObject(WaitObject* object);

// False when the object is not of that kind (or the call fails). Where previous is given, it
// receives the event's state before the call (1 set, 0 reset).
bool SetWaitEvent(WaitObject* event, int32_t* previous = nullptr);
bool ResetWaitEvent(WaitObject* event, int32_t* previous = nullptr);
// Releases the threads waiting now (one for an auto-reset event) and leaves the event reset.
bool PulseWaitEvent(WaitObject* event, int32_t* previous = nullptr);
// False when the calling thread does not own the mutex. Where previous is given, it receives the
// mutex's count before the release as the NT kernel counts it: 1 free, 0 held once, -1 held twice.
bool ReleaseWaitMutex(WaitObject* mutex, int32_t* previous = nullptr);
// False when the count would pass the maximum; *previous (if given) receives the count before.
bool ReleaseWaitSemaphore(WaitObject* semaphore, int32_t count, int32_t* previous);

// The thread as a waitable object, signalled once it has ended.
WaitObject* ThreadWaitObject(Thread* thread);

// Waits for all (wait_all) or any of count objects (1 to kMaximumWaitObjects), at most timeout_ms
// milliseconds (kWaitForever: no limit). An alertable wait also ends when the thread is alerted.
// Returns kWaitObject0 + i, kWaitAbandoned0 + i, kWaitIoCompletion, kWaitTimeout or kWaitFailed
// (bad arguments, or the same object twice in a wait-all).
uint32_t WaitForObjects(uint32_t count, WaitObject* const* objects, bool wait_all,
                        uint32_t timeout_ms, bool alertable);
inline uint32_t WaitForObject(WaitObject* object, uint32_t timeout_ms, bool alertable) {
  return WaitForObjects(1, &object, false, timeout_ms, alertable);
}

// Alerts a thread: its current or next alertable wait or sleep ends with kWaitIoCompletion.
bool AlertThread(Thread* thread);
// Sleeps ms milliseconds; returns 0, or kWaitIoCompletion when an alertable sleep was alerted.
uint32_t SleepAlertable(uint32_t ms, bool alertable);
// Gives the processor to another ready thread.
void YieldThread();

// Handle values for the game (a table of handles.h, shared by both systems). HandleOf issues a new
// value for the object (0 when every value is in use), which owns the object from then on;
// ObjectOfHandle turns an open value, or a thread handle value of thread.h, back into the object
// (null when it is none); CloseHandleValue closes an object's value, or a thread handle value
// (false when it is not an open one). The object goes with its last value and its last use
// (ReleaseWaitObject).
uint32_t HandleOf(WaitObject* object);
WaitObject* ObjectOfHandle(uint32_t handle);
// The object of an open value held until UnreferenceHandle(handle), so that a close on another
// thread cannot end it meanwhile; null (nothing held) when the value names nothing.
WaitObject* ReferenceHandle(uint32_t handle);
void UnreferenceHandle(uint32_t handle);
// A second reference to the object that lives until it is released on its own (ReleaseWaitObject):
// for a second handle value of one object. Null on failure.
WaitObject* DuplicateWaitObject(WaitObject* object);
bool CloseHandleValue(uint32_t handle);
// WaitForObjects and SetWaitEvent on objects named by handle values, each held for the call so
// that a close on another thread cannot end it meanwhile. kWaitFailed (false) with *known false
// when a value names nothing.
uint32_t WaitForHandles(uint32_t count, const uint32_t* handles, bool wait_all, uint32_t timeout_ms,
                        bool alertable, bool* known);
bool SetEventHandle(uint32_t handle);
// What becomes of an object once its last value has gone: Windows closes the host handle; Linux
// keeps the object, which a guest object's map or a wait may still use.
void ReleaseWaitObject(WaitObject* object);

// A recursive lock: the owner may enter again and leaves as often as it entered.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  void Enter();
  bool TryEnter();
  void Leave();

 private:
  alignas(8) unsigned char storage_[48];
};

}  // namespace plat
