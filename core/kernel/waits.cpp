// Waits on guest objects and NT handles, delays, yields, thread alerts and the wait observation.
#include "core/kernel/waits.h"

#include <atomic>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/kernel.h"
#include "core/kernel/objects.h"
#include "platform/system_time.h"
#include "platform/wait.h"

namespace orv {

namespace {

constexpr uint64_t kTicksPerMs = 10000;  // 100 ns units
// Finite waits are capped one below plat::kWaitForever, so that a very long timeout never turns
// into an infinite one.
constexpr uint32_t kLongestFiniteWaitMs = plat::kWaitForever - 1;

// The wait observation: each pair is an observed object and its count. Object 0 means that nothing
// is observed. WaitForGuestObjects raises the counts, and the Observe functions name the objects
// from other calls, which is why these are atomics.
std::atomic<uint32_t> g_started_object{0};
std::atomic<uint32_t> g_started_count{0};
std::atomic<uint32_t> g_waiters_object{0};
std::atomic<uint32_t> g_waiters_count{0};

// Rounding up keeps a wait from ending early: 1 tick gives 1 ms and 10001 ticks give 2. Testing
// the remainder, instead of adding kTicksPerMs - 1 first, cannot overflow for tick counts near the
// top of 64 bits.
uint32_t MsRoundedUp(uint64_t ticks) {
  const uint64_t ms = ticks / kTicksPerMs + (ticks % kTicksPerMs != 0 ? 1 : 0);
  return ms < kLongestFiniteWaitMs ? static_cast<uint32_t>(ms) : kLongestFiniteWaitMs;
}

// The NT status of a host wait result over count objects.
uint32_t WaitStatus(uint32_t result, uint32_t count) {
  // A result below count is the index of the object that ended the wait, and the guest gets it
  // added to the success status.
  if (result < count) return kStatusSuccess + result;
  if (result >= plat::kWaitAbandoned0 && result < plat::kWaitAbandoned0 + count)
    return kStatusAbandonedWait0 + (result - plat::kWaitAbandoned0);
  if (result == plat::kWaitTimeout) return kStatusTimeout;
  if (result == plat::kWaitIoCompletion) return kStatusUserApc;
  return kStatusInvalidHandle;
}

// The guest side of a satisfied wait: synchronization events and timers are cleared, semaphores
// counted down, mutants taken by the calling thread.
void Satisfy(uint32_t object, plat::WaitObject* host) {
  // Types without a case here keep their signal state after a wait.
  switch (HeaderType(object)) {
    case kSynchronizationEvent:
    case kSynchronizationTimer:
      FinishGuestWait(object, host);
      break;
    case kSemaphoreObject:
      AtomicAdd32(object + kHeaderSignalState, -1);
      break;
    case kMutantObject: {
      AtomicAdd32(object + kHeaderSignalState, -1);
      GuestThread* thread = CurrentGuestThread();
      // The owner is stored as 0 when the calling thread has no GuestThread.
      AtomicStore32(object + kMutantOwnerThread, thread ? Address(thread->thread_object) : 0);
      break;
    }
    default:
      break;
  }
}

uint32_t WaitOnHandles(uint32_t count, const uint32_t* handles, bool wait_all, bool alertable,
                       const int64_t* timeout) {
  if (count == 0 || count > plat::kMaximumWaitObjects) return kStatusInvalidParameter;
  // When the platform call clears known, its result is ignored and the guest gets the invalid
  // handle status.
  bool known = true;
  const uint32_t result =
      plat::WaitForHandles(count, handles, wait_all, TimeoutMs(timeout), alertable, &known);
  return known ? WaitStatus(result, count) : kStatusInvalidHandle;
}

// Guest address 0 means that no timeout was given, which TimeoutMs then turns into an infinite
// wait.
const int64_t* TimeoutArgument(uint32_t address) {
  return address != 0 ? reinterpret_cast<const int64_t*>(At(address)) : nullptr;
}

}  // namespace

uint32_t DueTimeMs(int64_t time) {
  // -15000 is 15000 ticks from now and gives 2 ms. The negation is done unsigned because the most
  // negative 64-bit value has no positive signed counterpart.
  if (time < 0) return MsRoundedUp(0 - static_cast<uint64_t>(time));
  if (time == 0) return 0;
  // The clock is read once, so the comparison and the subtraction below use the same time and the
  // difference cannot wrap.
  const uint64_t now = plat::SystemTime100ns();
  const uint64_t at = static_cast<uint64_t>(time);
  return at > now ? MsRoundedUp(at - now) : 0;
}

uint32_t TimeoutMs(const int64_t* timeout) {
  return timeout != nullptr ? DueTimeMs(*timeout) : plat::kWaitForever;
}

// Each guest object is paired with a host object, the thread waits on the host objects, and
// Satisfy then applies the result to the guest headers. The array of hosts keeps the order of
// objects, so a host result index also names the guest object.
uint32_t WaitForGuestObjects(uint32_t count, const uint32_t* objects, uint32_t wait_type,
                             bool alertable, const int64_t* timeout) {
  if (count == 0 || count > plat::kMaximumWaitObjects) return kStatusInvalidParameter;
  plat::WaitObject* hosts[plat::kMaximumWaitObjects] = {};
  for (uint32_t i = 0; i < count; ++i) {
    hosts[i] = HostObjectFor(objects[i]);
    // One object without a host object fails the whole call before anything is counted or waited
    // on.
    if (hosts[i] == nullptr) return kStatusInvalidHandle;
    PrepareGuestWait(objects[i], hosts[i]);
  }
  // Both observed objects are read once, so the whole array is compared with the same two
  // addresses even if another thread changes them meanwhile.
  const uint32_t started = g_started_object.load(std::memory_order_relaxed);
  const uint32_t watched = g_waiters_object.load(std::memory_order_relaxed);
  bool counted = false;
  for (uint32_t i = 0; i < count; ++i) {
    // Started waits are counted per matching entry, while the current waiters below go up by one
    // per call, however often the object is listed.
    if (started != 0 && objects[i] == started) g_started_count.fetch_add(1);
    if (watched != 0 && objects[i] == watched) counted = true;
  }
  if (counted) g_waiters_count.fetch_add(1);
  const uint32_t result =
      plat::WaitForObjects(count, hosts, wait_type == kWaitAll, TimeoutMs(timeout), alertable);
  // The decrement follows the flag and not the observed object, so it matches the increment even
  // if ObserveWaiters named another object during the wait.
  if (counted) g_waiters_count.fetch_sub(1);

  const uint32_t status = WaitStatus(result, count);
  // Both success and abandoned statuses give an index: with two objects, 0x81 gives 1. A user APC
  // status gives 0xC0 - 0x80 = 64, which is never below a count of at most 64, so no object is
  // then touched.
  const uint32_t index = status < count ? status : status - kStatusAbandonedWait0;
  if (index < count) {
    if (wait_type == kWaitAll) {
      // A wait for all consumes every object, also when the status reports an abandoned mutant.
      for (uint32_t i = 0; i < count; ++i) Satisfy(objects[i], hosts[i]);
    } else {
      Satisfy(objects[index], hosts[index]);
    }
  }
  return status;
}

uint32_t ObserveStartedWaits(uint32_t object) {
  // Naming a new object drops the count of the previous one. If three waits start on the same
  // object between two calls, the second call returns 3, and a further call straight after it
  // returns 0.
  if (g_started_object.exchange(object) != object) {
    g_started_count.store(0);
    return 0;
  }
  return g_started_count.exchange(0);
}

void ObserveWaiters(uint32_t object) {
  g_waiters_object.store(object);
}
uint32_t CurrentWaiters() {
  return g_waiters_count.load();
}

// ---- services -----------------------------------------------------------------------------------

namespace {

// (object, wait reason, wait mode, alertable, timeout)
uint64_t KeWaitForSingleObject(uint32_t* args) {
  // The single object becomes an array of one. The wait reason and wait mode are not used.
  const uint32_t object = args[0];
  // The alertable flag is a byte in a 32-bit argument slot, so only the low byte is tested.
  return WaitForGuestObjects(1, &object, kWaitAny, (args[3] & 0xFF) != 0, TimeoutArgument(args[4]));
}

// (count, objects, wait type, wait reason, wait mode, alertable, timeout, wait blocks)
uint64_t KeWaitForMultipleObjects(uint32_t* args) {
  const uint32_t count = args[0];
  // The count is checked before the guest address of the array is translated.
  if (count == 0 || count > plat::kMaximumWaitObjects) return kStatusInvalidParameter;
  return WaitForGuestObjects(count, At<uint32_t>(args[1]), args[2], (args[5] & 0xFF) != 0,
                             TimeoutArgument(args[6]));
}

// (handle, alertable, timeout)
uint64_t NtWaitForSingleObject(uint32_t* args) {
  // The argument slot itself holds the handle, so its address serves as an array of one.
  return WaitOnHandles(1, &args[0], false, (args[1] & 0xFF) != 0, TimeoutArgument(args[2]));
}

// (handle, wait mode, alertable, timeout)
uint64_t NtWaitForSingleObjectEx(uint32_t* args) {
  return WaitOnHandles(1, &args[0], false, (args[2] & 0xFF) != 0, TimeoutArgument(args[3]));
}

// (count, handles, wait type, wait mode, alertable, timeout)
uint64_t NtWaitForMultipleObjectsEx(uint32_t* args) {
  const uint32_t count = args[0];
  if (count == 0 || count > plat::kMaximumWaitObjects) return kStatusInvalidParameter;
  // Any wait type other than kWaitAll is treated as a wait for any.
  return WaitOnHandles(count, At<uint32_t>(args[1]), args[2] == kWaitAll, (args[4] & 0xFF) != 0,
                       TimeoutArgument(args[5]));
}

// (wait mode, alertable, interval)
uint64_t KeDelayExecutionThread(uint32_t* args) {
  // Without an interval the sleep is infinite, and only an alertable one can then be ended by an
  // alert.
  const uint32_t ms = TimeoutMs(TimeoutArgument(args[2]));
  return plat::SleepAlertable(ms, (args[1] & 0xFF) != 0) == plat::kWaitIoCompletion
             ? kStatusUserApc
             : kStatusSuccess;
}

uint64_t NtYieldExecution(uint32_t*) {
  plat::YieldThread();
  return kStatusSuccess;
}

// (thread object): alerts the thread (an alertable wait of it ends) and resumes it once; the
// suspend count before.
uint64_t KeAlertResumeThread(uint32_t* args) {
  // An unknown thread object gives 0, the same answer as for a thread that was not suspended.
  GuestThread* thread = FindGuestThreadByObject(args[0]);
  if (thread == nullptr) return 0;
  // The alert is posted before the resume, so that a suspended thread already has it when it runs
  // again.
  plat::AlertThread(thread->host);
  const int32_t previous = ResumeGuestThread(thread);
  return previous < 0 ? 0 : static_cast<uint32_t>(previous);
}

const KernelRegistration kWaitRegistrations[] = {
    {kOrdKeAlertResumeThread, KeAlertResumeThread},
    {kOrdKeDelayExecutionThread, KeDelayExecutionThread},
    {kOrdKeWaitForMultipleObjects, KeWaitForMultipleObjects},
    {kOrdKeWaitForSingleObject, KeWaitForSingleObject},
    {kOrdNtWaitForSingleObject, NtWaitForSingleObject},
    {kOrdNtWaitForSingleObjectEx, NtWaitForSingleObjectEx},
    {kOrdNtWaitForMultipleObjectsEx, NtWaitForMultipleObjectsEx},
    {kOrdNtYieldExecution, NtYieldExecution},
};

}  // namespace

// The count is derived from the table, so a new service needs only its row above.
const KernelFamily kWaitServices = {
    kWaitRegistrations, static_cast<int>(sizeof kWaitRegistrations / sizeof *kWaitRegistrations)};

}  // namespace orv
