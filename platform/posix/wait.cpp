// Waitable objects on Linux. One process-wide mutex guards the state of every object; each
// waiting thread sleeps on a condition variable of its own, registered with every object it waits
// for, and a change of an object wakes its registered waiters, which test their whole condition
// again. Mutexes remember their owner's record, which abandons them when the thread ends. Threads
// as objects are signalled by their end, which nothing announces, so waits on them look again
// every few milliseconds.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <new>

#include "platform/platform.h"
#include "platform/posix/signals.h"
#include "platform/wait.h"

namespace plat {

namespace {

// Puts events, mutexes, semaphores and thread ends behind one wait call. WaitForObjects tries its
// condition, then links itself to each object and sleeps; the set, pulse and release calls change
// an object and signal the linked threads, which retry through TrySatisfy. Signalled tests and
// Acquire takes, both under one hold of g_lock, so no other thread can slip in between. Alerts
// arrive through the same condition variable as object changes, and SleepAlertable waits for them
// alone. The recursive lock at the end is a plain pthread mutex that shares none of this state.
enum class Kind { kEvent, kMutex, kSemaphore, kThread };

// Longest single sleep of a wait that includes a thread: with a 5 ms timeout it looks again after
// about 2, 4 and 5 ms.
constexpr uint32_t kThreadPollMs = 2;

struct Waiter;

// One object's link to a thread waiting for it.
struct Registration {
  Waiter* waiter;
  // Links live in the stack frame of WaitForObjects, so each must leave its list before that call
  // returns.
  Registration* next;
};

}  // namespace

struct WaitObject {
  // Set in NewObject and not changed afterwards, which is why callers may test it before taking
  // g_lock.
  Kind kind;
  bool manual_reset;   // events
  int32_t count;       // events: 1 set; semaphores: the count
  int32_t maximum;     // semaphores
  Waiter* owner;       // mutexes
  uint32_t recursion;  // mutexes
  bool abandoned;      // mutexes: the owner ended while holding it
  // Chains a mutex into its owner's list, or a thread object into g_thread_objects; an object has
  // one kind, so the two uses cannot clash.
  WaitObject* next_owned;
  Thread* thread;  // threads
  Registration* waiters;
};

namespace {

// A thread's record: its condition variable, its pending alert, the mutexes it owns.
struct Waiter {
  pthread_cond_t cond;
  Thread* thread;  // null on threads the layer did not create
  bool alert_pending;
  WaitObject* pulsed;  // an event pulsed while this thread waited for it
  WaitObject* owned;
  Waiter* next;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Waiter* g_waiters;             // every record of a layer thread, for AlertThread
WaitObject* g_thread_objects;  // ThreadWaitObject's objects, linked through next_owned
pthread_key_t g_waiter_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;

// Call with g_lock held. Every registered thread is woken, even for an auto-reset event: the first
// whose condition holds takes it, and the others find it reset and sleep again. One signal per
// waiter is enough, since only its own thread sleeps on that condition variable.
void WakeWaiters(WaitObject* object) {
  for (Registration* r = object->waiters; r != nullptr; r = r->next)
    pthread_cond_signal(&r->waiter->cond);
}

// Called at the end of a thread that has a record: its mutexes become abandoned.
void OnThreadEnd(void* value) {
  Waiter* waiter = static_cast<Waiter*>(value);
  if (waiter == nullptr) return;
  pthread_mutex_lock(&g_lock);
  for (WaitObject* mutex = waiter->owned; mutex != nullptr;) {
    // Read before next_owned is cleared below; otherwise the walk would end after the first mutex.
    WaitObject* next = mutex->next_owned;
    mutex->owner = nullptr;
    mutex->recursion = 0;
    mutex->abandoned = true;
    mutex->next_owned = nullptr;
    WakeWaiters(mutex);
    mutex = next;
  }
  waiter->owned = nullptr;
  pthread_mutex_unlock(&g_lock);
}

void CreateKey() {
  pthread_key_create(&g_waiter_key, OnThreadEnd);
}

Waiter* NewWaiter(Thread* thread) {
  Waiter* waiter = new (std::nothrow) Waiter();
  if (waiter == nullptr) return nullptr;
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Must match the clock NowNs reads. Condition variables use the realtime clock by default,
  // against which these deadlines would mean nothing.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&waiter->cond, &attributes);
  pthread_condattr_destroy(&attributes);
  waiter->thread = thread;
  // Records without a Thread stay off the list and are reached only through the thread's key
  // value.
  if (thread != nullptr) {
    waiter->next = g_waiters;
    g_waiters = waiter;
  }
  return waiter;
}

}  // namespace

// Lets the calling thread give up its mutexes ahead of the key's destructor. The key has to exist
// before it is read, and a thread without a record does nothing here. A later run by the
// destructor finds an empty list unless the thread has taken a mutex since.
void AbandonOwnedMutexes() {
  pthread_once(&g_key_once, CreateKey);
  OnThreadEnd(pthread_getspecific(g_waiter_key));
}

namespace {

// The record of thread, made on first need. Called with g_lock held.
Waiter* WaiterOf(Thread* thread) {
  for (Waiter* w = g_waiters; w != nullptr; w = w->next)
    if (w->thread == thread) return w;
  return NewWaiter(thread);
}

// The calling thread's record. Called with g_lock held.
Waiter* CurrentWaiter() {
  pthread_once(&g_key_once, CreateKey);
  Waiter* waiter = static_cast<Waiter*>(pthread_getspecific(g_waiter_key));
  if (waiter != nullptr) return waiter;
  Thread* self = ThreadFromHandle(kCurrentThreadHandle);
  // AlertThread may already have made a record for this thread; WaiterOf finds it, so an alert
  // sent before the first wait is kept.
  waiter = self != nullptr ? WaiterOf(self) : NewWaiter(nullptr);
  if (waiter != nullptr) pthread_setspecific(g_waiter_key, waiter);
  return waiter;
}

WaitObject* NewObject(Kind kind) {
  // The parentheses zero every field, so a new object starts unset, unowned and without waiters,
  // and creators fill in only what differs.
  WaitObject* object = new (std::nothrow) WaitObject();
  if (object != nullptr) object->kind = kind;
  return object;
}

bool Signalled(const WaitObject* object, const Waiter* waiter) {
  switch (object->kind) {
    case Kind::kEvent:
      // A pulse leaves count at 0, so the mark in the waiter's own record stands in for the
      // signal.
      return object->count > 0 || waiter->pulsed == object;
    case Kind::kSemaphore:
      return object->count > 0;
    case Kind::kMutex:
      // The owner passes too, or a thread waiting again for a mutex it holds would block on
      // itself.
      return object->owner == nullptr || object->owner == waiter;
    case Kind::kThread:
      return ThreadEnded(object->thread);
  }
  return false;
}

// Takes a signalled object for waiter; true when it was an abandoned mutex.
bool Acquire(WaitObject* object, Waiter* waiter) {
  switch (object->kind) {
    case Kind::kEvent:
      if (!object->manual_reset) object->count = 0;
      return false;
    case Kind::kSemaphore:
      // Reached only after Signalled held under the same lock, so count is at least 1 here.
      --object->count;
      return false;
    case Kind::kMutex: {
      // Abandonment is reported once: the next thread to take the mutex gets true and clears the
      // flag.
      const bool abandoned = object->abandoned;
      object->abandoned = false;
      // Only a first acquisition links the mutex. Linking it again on a recursive one could make
      // next_owned point back at itself and the walk in OnThreadEnd endless.
      if (object->owner != waiter) {
        object->owner = waiter;
        object->next_owned = waiter->owned;
        waiter->owned = object;
      }
      ++object->recursion;
      return abandoned;
    }
    case Kind::kThread:
      return false;
  }
  return false;
}

// One attempt at the whole condition; kWaitTimeout when it does not hold yet.
uint32_t TrySatisfy(uint32_t count, WaitObject* const* objects, bool wait_all, Waiter* waiter) {
  uint32_t result = kWaitTimeout;
  if (wait_all) {
    // Nothing is taken until all objects are signalled, so a wait for a free mutex and an unset
    // event leaves the mutex to others meanwhile.
    bool all = true;
    for (uint32_t i = 0; i < count && all; ++i) all = Signalled(objects[i], waiter);
    if (all) {
      result = kWaitObject0;
      // All objects are taken, but the first abandoned mutex decides the result: with abandoned
      // ones at indexes 1 and 3 it is kWaitAbandoned0 + 1.
      for (uint32_t i = 0; i < count; ++i)
        if (Acquire(objects[i], waiter) && result == kWaitObject0) result = kWaitAbandoned0 + i;
    }
  } else {
    // The lowest signalled index wins and only that object is taken; later ones keep their state.
    for (uint32_t i = 0; i < count; ++i) {
      if (!Signalled(objects[i], waiter)) continue;
      result = Acquire(objects[i], waiter) ? kWaitAbandoned0 + i : kWaitObject0 + i;
      break;
    }
  }
  // A pulse counts for this one attempt, whether or not it completed the condition.
  waiter->pulsed = nullptr;
  return result;
}

// Deadlines are kept in nanoseconds, so that a wait of n milliseconds lasts at least n.
constexpr uint64_t kNanosecondsPerMs = 1000000;

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Splits into whole seconds and a remainder below one second, as timespec requires: 2500000000
// gives 2 s and 500000000 ns.
timespec AtNs(uint64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(ns % 1000000000u);
  return ts;
}

void Unregister(WaitObject* object, Waiter* waiter) {
  for (Registration** link = &object->waiters; *link != nullptr; link = &(*link)->next) {
    // Removes one link per call; an object listed twice in a wait for any is cleared by the two
    // calls made for it.
    if ((*link)->waiter == waiter) {
      *link = (*link)->next;
      return;
    }
  }
}

}  // namespace

WaitObject* CreateWaitEvent(bool manual_reset, bool initially_set) {
  WaitObject* event = NewObject(Kind::kEvent);
  if (event == nullptr) return nullptr;
  event->manual_reset = manual_reset;
  event->count = initially_set ? 1 : 0;
  return event;
}

WaitObject* CreateWaitMutex(bool owned) {
  WaitObject* mutex = NewObject(Kind::kMutex);
  if (mutex == nullptr || !owned) return mutex;
  pthread_mutex_lock(&g_lock);
  Waiter* self = CurrentWaiter();
  if (self != nullptr) Acquire(mutex, self);
  pthread_mutex_unlock(&g_lock);
  return mutex;
}

WaitObject* CreateWaitSemaphore(int32_t initial_count, int32_t maximum_count) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) return nullptr;
  WaitObject* semaphore = NewObject(Kind::kSemaphore);
  if (semaphore == nullptr) return nullptr;
  semaphore->count = initial_count;
  semaphore->maximum = maximum_count;
  return semaphore;
}

WaitKind KindOfWaitObject(WaitObject* object) {
  if (object == nullptr) return WaitKind::kOther;
  switch (object->kind) {
    case Kind::kEvent:
      return WaitKind::kEvent;
    case Kind::kMutex:
      return WaitKind::kMutex;
    case Kind::kSemaphore:
      return WaitKind::kSemaphore;
    case Kind::kThread:
      return WaitKind::kThread;
  }
  return WaitKind::kOther;
}

bool SetWaitEvent(WaitObject* event, int32_t* previous) {
  if (event == nullptr || event->kind != Kind::kEvent) return false;
  pthread_mutex_lock(&g_lock);
  if (previous != nullptr) *previous = event->count;
  // Events do not count: two sets in a row before a wait still let only one wait through an
  // auto-reset event.
  event->count = 1;
  WakeWaiters(event);
  pthread_mutex_unlock(&g_lock);
  return true;
}

bool ResetWaitEvent(WaitObject* event, int32_t* previous) {
  if (event == nullptr || event->kind != Kind::kEvent) return false;
  pthread_mutex_lock(&g_lock);
  if (previous != nullptr) *previous = event->count;
  // Nobody is woken, since a reset cannot make a wait's condition true.
  event->count = 0;
  pthread_mutex_unlock(&g_lock);
  return true;
}

bool PulseWaitEvent(WaitObject* event, int32_t* previous) {
  if (event == nullptr || event->kind != Kind::kEvent) return false;
  pthread_mutex_lock(&g_lock);
  if (previous != nullptr) *previous = event->count;
  // Only threads registered now are marked; a later wait sees count 0. An auto-reset event marks
  // just the head of the list, which is the latest registration.
  for (Registration* r = event->waiters; r != nullptr; r = r->next) {
    r->waiter->pulsed = event;
    pthread_cond_signal(&r->waiter->cond);
    if (!event->manual_reset) break;
  }
  event->count = 0;
  pthread_mutex_unlock(&g_lock);
  return true;
}

bool ReleaseWaitMutex(WaitObject* mutex, int32_t* previous) {
  if (mutex == nullptr || mutex->kind != Kind::kMutex) return false;
  pthread_mutex_lock(&g_lock);
  Waiter* self = CurrentWaiter();
  const bool owner = self != nullptr && mutex->owner == self;
  // Computed before the decrement: a mutex held once reports 0, one held three times reports -2. A
  // caller that is not the owner leaves previous untouched.
  if (owner && previous != nullptr) *previous = 1 - static_cast<int32_t>(mutex->recursion);
  if (owner && --mutex->recursion == 0) {
    mutex->owner = nullptr;
    // Mutexes may be released in any order, so this one can sit anywhere in the list.
    for (WaitObject** link = &self->owned; *link != nullptr; link = &(*link)->next_owned) {
      if (*link == mutex) {
        *link = mutex->next_owned;
        break;
      }
    }
    mutex->next_owned = nullptr;
    WakeWaiters(mutex);
  }
  pthread_mutex_unlock(&g_lock);
  return owner;
}

bool ReleaseWaitSemaphore(WaitObject* semaphore, int32_t count, int32_t* previous) {
  if (semaphore == nullptr || semaphore->kind != Kind::kSemaphore || count <= 0) return false;
  pthread_mutex_lock(&g_lock);
  const int32_t before = semaphore->count;
  // Subtracting avoids the overflow that before + count could hit. With maximum 5 and count 3,
  // releasing 2 fits; releasing 3 fails and changes nothing.
  const bool fits = count <= semaphore->maximum - before;
  if (fits) {
    semaphore->count = before + count;
    WakeWaiters(semaphore);
    if (previous != nullptr) *previous = before;
  }
  pthread_mutex_unlock(&g_lock);
  return fits;
}

WaitObject* ThreadWaitObject(Thread* thread) {
  if (thread == nullptr) return nullptr;
  pthread_mutex_lock(&g_lock);
  // Searching first gives each thread a single object, so repeated calls return the same pointer.
  WaitObject* object = g_thread_objects;
  while (object != nullptr && object->thread != thread) object = object->next_owned;
  if (object == nullptr && (object = NewObject(Kind::kThread)) != nullptr) {
    object->thread = thread;
    object->next_owned = g_thread_objects;
    g_thread_objects = object;
  }
  pthread_mutex_unlock(&g_lock);
  return object;
}

uint32_t WaitForObjects(uint32_t count, WaitObject* const* objects, bool wait_all,
                        uint32_t timeout_ms, bool alertable) {
  if (count == 0 || count > kMaximumWaitObjects || objects == nullptr) return kWaitFailed;
  bool polls = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (objects[i] == nullptr) return kWaitFailed;
    polls = polls || objects[i]->kind == Kind::kThread;
    // A wait for all refuses duplicates: a semaphore at 1 listed twice would pass both tests and
    // then be taken down to -1.
    if (!wait_all) continue;
    for (uint32_t j = 0; j < i; ++j)
      if (objects[j] == objects[i]) return kWaitFailed;
  }
  pthread_mutex_lock(&g_lock);
  Waiter* self = CurrentWaiter();
  if (self == nullptr) {
    pthread_mutex_unlock(&g_lock);
    return kWaitFailed;
  }
  uint32_t result;
  // Tested ahead of the objects, so an alert ends the wait without taking any of them, even with a
  // zero timeout. A wait that is not alertable leaves it pending.
  if (alertable && self->alert_pending) {
    self->alert_pending = false;
    pthread_mutex_unlock(&g_lock);
    return kWaitIoCompletion;
  }
  result = TrySatisfy(count, objects, wait_all, self);
  if (result != kWaitTimeout || timeout_ms == 0) {
    pthread_mutex_unlock(&g_lock);
    return result;
  }
  // g_lock stays held from the failed attempt until the condition wait releases it atomically, so
  // no change can fall between test and sleep unnoticed.
  Registration links[kMaximumWaitObjects];
  for (uint32_t i = 0; i < count; ++i) {
    links[i] = Registration{self, objects[i]->waiters};
    objects[i]->waiters = &links[i];
  }
  // Fixed once, so early wakeups and polls do not lengthen the wait.
  const uint64_t deadline =
      timeout_ms == kWaitForever ? UINT64_MAX : NowNs() + timeout_ms * kNanosecondsPerMs;
  for (;;) {
    uint64_t until = deadline;
    if (polls) {
      const uint64_t poll = NowNs() + kThreadPollMs * kNanosecondsPerMs;
      if (poll < until) until = poll;
    }
    if (until == UINT64_MAX) {
      pthread_cond_wait(&self->cond, &g_lock);
    } else {
      const timespec at = AtNs(until);
      pthread_cond_timedwait(&self->cond, &g_lock, &at);
    }
    if (alertable && self->alert_pending) {
      self->alert_pending = false;
      result = kWaitIoCompletion;
      break;
    }
    result = TrySatisfy(count, objects, wait_all, self);
    if (result != kWaitTimeout) break;
    // Checked after the attempt, so an object signalled right at the deadline still counts; result
    // is kWaitTimeout on this exit.
    if (deadline != UINT64_MAX && NowNs() >= deadline) break;
  }
  for (uint32_t i = 0; i < count; ++i) Unregister(objects[i], self);
  // An alert can end the wait with a pulse mark still set, which would falsely satisfy a later
  // wait for that event.
  self->pulsed = nullptr;
  pthread_mutex_unlock(&g_lock);
  return result;
}

bool AlertThread(Thread* thread) {
  if (thread == nullptr || ThreadEnded(thread)) return false;
  pthread_mutex_lock(&g_lock);
  Waiter* waiter = WaiterOf(thread);
  if (waiter != nullptr) {
    // A flag, not a count: two alerts before the thread looks end one wait.
    waiter->alert_pending = true;
    pthread_cond_signal(&waiter->cond);
  }
  pthread_mutex_unlock(&g_lock);
  return waiter != nullptr;
}

uint32_t SleepAlertable(uint32_t ms, bool alertable) {
  if (!alertable) {
    SleepMs(ms);
    return 0;
  }
  pthread_mutex_lock(&g_lock);
  Waiter* self = CurrentWaiter();
  uint32_t result = 0;
  const uint64_t deadline = ms == kWaitForever ? UINT64_MAX : NowNs() + ms * kNanosecondsPerMs;
  // The alert is tested before the deadline, so a sleep of 0 ms still collects a pending one.
  // Other wakeups just go round again.
  while (self != nullptr) {
    if (self->alert_pending) {
      self->alert_pending = false;
      result = kWaitIoCompletion;
      break;
    }
    if (deadline != UINT64_MAX && NowNs() >= deadline) break;
    if (deadline == UINT64_MAX) {
      pthread_cond_wait(&self->cond, &g_lock);
    } else {
      const timespec at = AtNs(deadline);
      pthread_cond_timedwait(&self->cond, &g_lock, &at);
    }
  }
  pthread_mutex_unlock(&g_lock);
  return result;
}

void YieldThread() {
  sched_yield();
}

WaitObject* DuplicateWaitObject(WaitObject* object) {
  return object;  // objects are never freed here
}

void ReleaseWaitObject(WaitObject*) {
  // Kept: a guest object's map or a wait that looked the object up may still use it.
}

// ---- recursive lock ---------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= 48, "RecursiveLock storage too small");

static pthread_mutex_t* AsMutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

RecursiveLock::RecursiveLock() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Lets the holder enter again; each successful entry then needs its own Leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
}
RecursiveLock::~RecursiveLock() {
  pthread_mutex_destroy(AsMutex(storage_));
}
void RecursiveLock::Enter() {
  pthread_mutex_lock(AsMutex(storage_));
}
// Does not block, and succeeds for a thread that already holds the lock.
bool RecursiveLock::TryEnter() {
  return pthread_mutex_trylock(AsMutex(storage_)) == 0;
}
void RecursiveLock::Leave() {
  pthread_mutex_unlock(AsMutex(storage_));
}

}  // namespace plat
