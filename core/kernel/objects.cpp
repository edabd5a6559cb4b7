// The host object map and the services of events, mutants, semaphores and NT handles.
#include "core/kernel/objects.h"

#include <atomic>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/kernel.h"
#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {

namespace {

// Entries are filled once under the lock and never removed: a lookup reads them without it (the
// address is published after the object). Only a re-initialised object replaces its host object.
struct HostEntry {
  std::atomic<uint32_t> address;
  std::atomic<plat::WaitObject*> object;
  uint8_t type;  // the header type it was created for
};

constexpr uint32_t kSignalLocks = 64;

HostEntry g_map[kHostObjectSlots];
plat::Lock g_map_lock;
plat::Lock g_signal_locks[kSignalLocks];
std::atomic<HandleCloser> g_file_closer{nullptr};

bool IsEventType(uint8_t type) {
  return type == kNotificationEvent || type == kSynchronizationEvent ||
         type == kNotificationTimer || type == kSynchronizationTimer;
}

bool IsManualReset(uint8_t type) {
  return type == kNotificationEvent || type == kNotificationTimer;
}

// A host object for the object's current header; null for other types.
plat::WaitObject* CreateHostObject(uint32_t object, uint8_t type) {
  switch (type) {
    case kNotificationEvent:
    case kSynchronizationEvent:
    case kNotificationTimer:
    case kSynchronizationTimer:
      return plat::CreateWaitEvent(IsManualReset(type), SignalState(object) != 0);
    case kMutantObject:
      return plat::CreateWaitMutex(false);
    case kSemaphoreObject: {
      const int32_t limit = static_cast<int32_t>(AtomicLoad32(object + kSemaphoreLimit));
      const int32_t count = static_cast<int32_t>(SignalState(object));
      return plat::CreateWaitSemaphore(count < 0 ? 0 : count, limit > 0 ? limit : 1);
    }
    case kThreadObject: {
      GuestThread* thread = FindGuestThreadByObject(object);
      return thread != nullptr ? plat::ThreadWaitObject(thread->host) : nullptr;
    }
    default:
      return nullptr;
  }
}

HostEntry* FindEntry(uint32_t object) {
  uint32_t slot = HostObjectSlot(object);
  for (uint32_t probe = 0; probe < kHostObjectSlots; ++probe) {
    HostEntry& entry = g_map[slot];
    const uint32_t address = entry.address.load(std::memory_order_acquire);
    if (address == object) return &entry;
    if (address == 0) return nullptr;
    slot = (slot + 1) % kHostObjectSlots;
  }
  return nullptr;
}

void LogUnsupported(uint32_t object, uint8_t type) {
  LogLine("%sdispatcher object 0x%08X of type %u not supported", kDetailPrefix, object, type);
}

}  // namespace

uint32_t HostObjectSlot(uint32_t object) {
  return ((0u - (object >> 2)) * kHostObjectHashMultiplier) % kHostObjectSlots;
}

plat::WaitObject* MappedHostObject(uint32_t object) {
  HostEntry* entry = FindEntry(object);
  return entry != nullptr ? entry->object.load(std::memory_order_acquire) : nullptr;
}

plat::WaitObject* HostObjectFor(uint32_t object) {
  if (plat::WaitObject* found = MappedHostObject(object)) return found;
  const uint8_t type = HeaderType(object);
  g_map_lock.Enter();
  plat::WaitObject* host = MappedHostObject(object);
  if (host == nullptr) {
    uint32_t slot = HostObjectSlot(object);
    HostEntry* free_entry = nullptr;
    for (uint32_t probe = 0; probe < kHostObjectSlots && free_entry == nullptr; ++probe) {
      if (g_map[slot].address.load(std::memory_order_relaxed) == 0) free_entry = &g_map[slot];
      slot = (slot + 1) % kHostObjectSlots;
    }
    if (free_entry != nullptr) host = CreateHostObject(object, type);
    if (host != nullptr) {
      free_entry->type = type;
      free_entry->object.store(host, std::memory_order_release);
      free_entry->address.store(object, std::memory_order_release);
    }
  }
  g_map_lock.Leave();
  if (host == nullptr) LogUnsupported(object, type);
  return host;
}

void RefreshHostObject(uint32_t object) {
  const uint8_t type = HeaderType(object);
  g_map_lock.Enter();
  HostEntry* entry = FindEntry(object);
  if (entry != nullptr) {
    if (IsEventType(type) && IsEventType(entry->type) &&
        IsManualReset(type) == IsManualReset(entry->type)) {
      plat::ResetWaitEvent(entry->object.load());
      entry->type = type;
    } else if (plat::WaitObject* fresh = CreateHostObject(object, type)) {
      // The old host object stays alive: a thread may still wait for it.
      entry->type = type;
      entry->object.store(fresh, std::memory_order_release);
    }
  }
  g_map_lock.Leave();
}

namespace {

plat::Lock& SignalLockOf(uint32_t object) {
  return g_signal_locks[(object >> 3) % kSignalLocks];
}

}  // namespace

void SetGuestSignal(uint32_t object, plat::WaitObject* host) {
  plat::Lock& lock = SignalLockOf(object);
  lock.Enter();
  SetSignalState(object, 1);
  if (host != nullptr) plat::SetWaitEvent(host);
  lock.Leave();
}

void PrepareGuestWait(uint32_t object, plat::WaitObject* host) {
  if (!IsEventType(HeaderType(object)) || SignalState(object) != 0) return;
  plat::Lock& lock = SignalLockOf(object);
  lock.Enter();
  plat::ResetWaitEvent(host);
  // The game may change signal states directly in memory: look again after the reset.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (SignalState(object) != 0) plat::SetWaitEvent(host);
  lock.Leave();
}

void FinishGuestWait(uint32_t object, plat::WaitObject* host) {
  const uint8_t type = HeaderType(object);
  if (type != kSynchronizationEvent && type != kSynchronizationTimer) return;
  plat::Lock& lock = SignalLockOf(object);
  lock.Enter();
  SetSignalState(object, 0);
  if (plat::WaitForObject(host, 0, false) == plat::kWaitObject0) {
    SetSignalState(object, 1);
    plat::SetWaitEvent(host);
  }
  lock.Leave();
}

void SignalGuestEvent(uint32_t event) {
  SetGuestSignal(event, HostObjectFor(event));
}

bool SignalEventHandle(uint32_t handle) {
  return plat::SetEventHandle(handle);
}

void SetFileHandleCloser(HandleCloser closer) {
  g_file_closer.store(closer);
}

// ---- services -----------------------------------------------------------------------------------

namespace {

// (event, type, state)
uint64_t KeInitializeEvent(uint32_t* args) {
  const uint32_t event = args[0];
  InitializeHeader(event, static_cast<uint8_t>(args[1]), kEventWords, args[2] & 0xFF);
  RefreshHostObject(event);
  if ((args[2] & 0xFF) != 0) plat::SetWaitEvent(HostObjectFor(event));
  return 0;
}

// (event, increment, wait)
uint64_t KeSetEvent(uint32_t* args) {
  const uint32_t event = args[0];
  const uint32_t old = SignalState(event);
  SetGuestSignal(event, HostObjectFor(event));
  return old;
}

// (event): the signal state only; waits reset the host event of a cleared guest event.
uint64_t KeResetEvent(uint32_t* args) {
  const uint32_t event = args[0];
  const uint32_t old = AtomicExchange32(event + kHeaderSignalState, 0);
  if (plat::WaitObject* host = MappedHostObject(event)) plat::ResetWaitEvent(host);
  return old;
}

// (event, increment, wait): releases the threads waiting now and leaves the event not signalled.
uint64_t KePulseEvent(uint32_t* args) {
  const uint32_t event = args[0];
  const uint32_t old = SignalState(event);
  plat::WaitObject* host = HostObjectFor(event);
  SetSignalState(event, 0);
  if (host != nullptr) plat::PulseWaitEvent(host);
  return old;
}

// (semaphore, count, limit)
uint64_t KeInitializeSemaphore(uint32_t* args) {
  const uint32_t semaphore = args[0];
  InitializeHeader(semaphore, kSemaphoreObject, kSemaphoreWords, args[1]);
  AtomicStore32(semaphore + kSemaphoreLimit, args[2]);
  RefreshHostObject(semaphore);
  return 0;
}

// (semaphore, increment, adjustment, wait): the count before.
uint64_t KeReleaseSemaphore(uint32_t* args) {
  const uint32_t semaphore = args[0];
  const int32_t adjustment = static_cast<int32_t>(args[2]);
  plat::WaitObject* host = HostObjectFor(semaphore);
  int32_t previous = 0;
  if (host == nullptr || !plat::ReleaseWaitSemaphore(host, adjustment, &previous)) {
    LogLine("%sKeReleaseSemaphore 0x%08X by %d: past its limit", kDetailPrefix, semaphore,
            adjustment);
    return SignalState(semaphore);
  }
  return AtomicAdd32(semaphore + kHeaderSignalState, adjustment) -
         static_cast<uint32_t>(adjustment);
}

// (mutant, initial owner)
uint64_t KeInitializeMutant(uint32_t* args) {
  const uint32_t mutant = args[0];
  const bool owned = (args[1] & 0xFF) != 0;
  GuestThread* thread = CurrentGuestThread();
  InitializeHeader(mutant, kMutantObject, kMutantWords, owned ? 0 : 1);
  AtomicStore32(mutant + kMutantOwnerThread, owned && thread ? Address(thread->thread_object) : 0);
  AtomicStore32(mutant + kMutantAbandoned, 0);
  RefreshHostObject(mutant);
  plat::WaitObject* host = HostObjectFor(mutant);
  // Owned from the start: the calling thread takes the fresh host mutex at once.
  if (owned && host != nullptr) plat::WaitForObject(host, 0, false);
  return 0;
}

// (mutant, increment, abandoned, wait): the signal state before.
uint64_t KeReleaseMutant(uint32_t* args) {
  const uint32_t mutant = args[0];
  plat::WaitObject* host = HostObjectFor(mutant);
  if (host == nullptr || !plat::ReleaseWaitMutex(host)) return SignalState(mutant);
  const uint32_t state = AtomicAdd32(mutant + kHeaderSignalState, 1);
  if (state == 1) AtomicStore32(mutant + kMutantOwnerThread, 0);
  return state - 1;
}

// (handle out, object attributes, event type, initial state)
uint64_t NtCreateEvent(uint32_t* args) {
  plat::WaitObject* event =
      plat::CreateWaitEvent(args[2] == kNotificationEvent, (args[3] & 0xFF) != 0);
  const uint32_t handle = plat::HandleOf(event);
  if (handle == 0) return kStatusNoMemory;
  if (args[0] != 0) AtomicStore32(args[0], handle);
  return kStatusSuccess;
}

// (handle, previous state out)
uint64_t NtSetEvent(uint32_t* args) {
  if (args[1] != 0) AtomicStore32(args[1], 0);
  return plat::SetEventHandle(args[0]) ? kStatusSuccess : kStatusInvalidHandle;
}

// (handle)
uint64_t NtClose(uint32_t* args) {
  uint32_t status = kStatusSuccess;
  if (HandleCloser closer = g_file_closer.load()) {
    if (closer(args[0], &status)) return status;
  }
  return plat::CloseHandleValue(args[0]) ? kStatusSuccess : kStatusInvalidHandle;
}

const KernelRegistration kObjectRegistrations[] = {
    {kOrdKeInitializeEvent, KeInitializeEvent},
    {kOrdKeInitializeMutant, KeInitializeMutant},
    {kOrdKeInitializeSemaphore, KeInitializeSemaphore},
    {kOrdKePulseEvent, KePulseEvent},
    {kOrdKeReleaseMutant, KeReleaseMutant},
    {kOrdKeReleaseSemaphore, KeReleaseSemaphore},
    {kOrdKeResetEvent, KeResetEvent},
    {kOrdKeSetEvent, KeSetEvent},
    {kOrdNtClose, NtClose},
    {kOrdNtCreateEvent, NtCreateEvent},
    {kOrdNtSetEvent, NtSetEvent},
};

}  // namespace

const KernelFamily kObjectServices = {
    kObjectRegistrations,
    static_cast<int>(sizeof kObjectRegistrations / sizeof *kObjectRegistrations)};

}  // namespace orv
