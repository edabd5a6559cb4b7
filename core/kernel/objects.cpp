// The host object map and the services of events, mutants, semaphores and NT handles.
#include "core/kernel/objects.h"

#include <atomic>
#include <string>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/file_services.h"
#include "core/kernel/kernel.h"
#include "core/kernel/object_names.h"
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

// ---- named objects ------------------------------------------------------------------------------

namespace {

// Events, mutants and semaphores made with a name. The table keeps a reference of its own, so a
// named object stays for the rest of the run once made (the Xbox drops it with its last handle):
// a later create of the same name opens it.
struct NamedEntry {
  std::string name;
  plat::WaitKind kind;
  plat::WaitObject* object;
};

constexpr uint32_t kObjectAttributeOpenIf = 0x80;  // OBJ_OPENIF: an existing object is opened

NamedEntry g_named[kNamedObjectCount];
plat::Lock g_named_lock;

NamedEntry* FindNamed(const char* name) {
  for (NamedEntry& entry : g_named)
    if (entry.object != nullptr && EqualIgnoringCase(entry.name.c_str(), name)) return &entry;
  return nullptr;
}

}  // namespace

plat::WaitObject* NamedObject(uint32_t attributes, plat::WaitKind kind, plat::WaitObject* fresh,
                              uint32_t* status) {
  char name[kObjectPathCapacity];
  if (attributes == 0 || !ObjectPathOfAttributes(attributes, name, sizeof name) || name[0] == 0)
    return fresh;
  const bool open_if = (At<uint32_t>(attributes)[2] & kObjectAttributeOpenIf) != 0;
  plat::WaitObject* result = fresh;
  g_named_lock.Enter();
  if (NamedEntry* existing = FindNamed(name)) {
    plat::ReleaseWaitObject(fresh);
    result = nullptr;
    if (existing->kind != kind) {
      *status = kStatusObjectTypeMismatch;
    } else if (!open_if) {
      *status = kStatusNameCollision;
    } else if ((result = plat::DuplicateWaitObject(existing->object)) != nullptr) {
      *status = kStatusObjectNameExists;
    } else {
      *status = kStatusNoMemory;
    }
  } else {
    NamedEntry* free_entry = nullptr;
    for (NamedEntry& entry : g_named)
      if (entry.object == nullptr && free_entry == nullptr) free_entry = &entry;
    plat::WaitObject* kept = free_entry ? plat::DuplicateWaitObject(fresh) : nullptr;
    if (kept != nullptr) {
      free_entry->name = name;
      free_entry->kind = kind;
      free_entry->object = kept;
    } else {
      LogLine("%snamed object '%s': the table is full, made without its name", kDetailPrefix, name);
    }
  }
  g_named_lock.Leave();
  return result;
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

// The object behind an NT handle, held for the scope so that a close on another thread cannot
// end it meanwhile.
class HeldHandle {
 public:
  explicit HeldHandle(uint32_t handle) : handle_(handle), object_(plat::ReferenceHandle(handle)) {}
  ~HeldHandle() {
    if (object_ != nullptr) plat::UnreferenceHandle(handle_);
  }
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  plat::WaitObject* get() const { return object_; }

  // Success when the handle names an object of the kind, else the status that refuses it.
  uint32_t Check(plat::WaitKind kind) const {
    if (object_ == nullptr) return kStatusInvalidHandle;
    return plat::KindOfWaitObject(object_) == kind ? kStatusSuccess : kStatusObjectTypeMismatch;
  }

 private:
  const uint32_t handle_;
  plat::WaitObject* const object_;
};

void StoreIfAsked(uint32_t address, int32_t value) {
  if (address != 0) AtomicStore32(address, static_cast<uint32_t>(value));
}

// A fresh object's handle for the game (a name in the attributes is looked up first); the status.
uint32_t IssueHandle(uint32_t handle_out, uint32_t attributes, plat::WaitKind kind,
                     plat::WaitObject* object) {
  if (object == nullptr) return kStatusNoMemory;
  uint32_t status = kStatusSuccess;
  object = NamedObject(attributes, kind, object, &status);
  if (object == nullptr) return status;
  const uint32_t handle = plat::HandleOf(object);
  if (handle == 0) {
    plat::ReleaseWaitObject(object);
    return kStatusNoMemory;
  }
  if (handle_out != 0) AtomicStore32(handle_out, handle);
  return status;
}

// (handle out, object attributes, event type, initial state)
uint64_t NtCreateEvent(uint32_t* args) {
  return IssueHandle(args[0], args[1], plat::WaitKind::kEvent,
                     plat::CreateWaitEvent(args[2] == kNotificationEvent, (args[3] & 0xFF) != 0));
}

// (handle, previous state out): a handle of another kind cannot be set (0xC0000008).
uint64_t NtSetEvent(uint32_t* args) {
  const HeldHandle event(args[0]);
  if (event.Check(plat::WaitKind::kEvent) != kStatusSuccess) return kStatusInvalidHandle;
  int32_t previous = 0;
  if (!plat::SetWaitEvent(event.get(), &previous)) return kStatusInvalidHandle;
  StoreIfAsked(args[1], previous);
  return kStatusSuccess;
}

// (handle)
uint64_t NtClearEvent(uint32_t* args) {
  const HeldHandle event(args[0]);
  if (const uint32_t refused = event.Check(plat::WaitKind::kEvent)) return refused;
  return plat::ResetWaitEvent(event.get()) ? kStatusSuccess : kStatusInvalidHandle;
}

// (handle, previous state out): releases the threads waiting now and leaves the event reset.
uint64_t NtPulseEvent(uint32_t* args) {
  const HeldHandle event(args[0]);
  if (const uint32_t refused = event.Check(plat::WaitKind::kEvent)) return refused;
  int32_t previous = 0;
  if (!plat::PulseWaitEvent(event.get(), &previous)) return kStatusInvalidHandle;
  StoreIfAsked(args[1], previous);
  return kStatusSuccess;
}

// (handle out, object attributes, initial owner): an initial owner is the calling thread.
uint64_t NtCreateMutant(uint32_t* args) {
  return IssueHandle(args[0], args[1], plat::WaitKind::kMutex,
                     plat::CreateWaitMutex((args[2] & 0xFF) != 0));
}

// (handle, previous count out): the count before, 1 - the times the owner holds it.
uint64_t NtReleaseMutant(uint32_t* args) {
  const HeldHandle mutant(args[0]);
  if (const uint32_t refused = mutant.Check(plat::WaitKind::kMutex)) return refused;
  int32_t previous = 0;
  if (!plat::ReleaseWaitMutex(mutant.get(), &previous)) return kStatusMutantNotOwned;
  StoreIfAsked(args[1], previous);
  return kStatusSuccess;
}

// (handle out, object attributes, initial count, maximum count)
uint64_t NtCreateSemaphore(uint32_t* args) {
  const int32_t initial = static_cast<int32_t>(args[2]);
  const int32_t maximum = static_cast<int32_t>(args[3]);
  if (maximum <= 0 || initial < 0 || initial > maximum) return kStatusInvalidParameter;
  return IssueHandle(args[0], args[1], plat::WaitKind::kSemaphore,
                     plat::CreateWaitSemaphore(initial, maximum));
}

// (handle, release count, previous count out)
uint64_t NtReleaseSemaphore(uint32_t* args) {
  const int32_t count = static_cast<int32_t>(args[1]);
  const HeldHandle semaphore(args[0]);
  if (const uint32_t refused = semaphore.Check(plat::WaitKind::kSemaphore)) return refused;
  if (count <= 0) return kStatusInvalidParameter;
  int32_t previous = 0;
  if (!plat::ReleaseWaitSemaphore(semaphore.get(), count, &previous))
    return kStatusSemaphoreLimitExceeded;
  StoreIfAsked(args[2], previous);
  return kStatusSuccess;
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
    {kOrdNtClearEvent, NtClearEvent},
    {kOrdNtClose, NtClose},
    {kOrdNtCreateEvent, NtCreateEvent},
    {kOrdNtCreateMutant, NtCreateMutant},
    {kOrdNtCreateSemaphore, NtCreateSemaphore},
    {kOrdNtPulseEvent, NtPulseEvent},
    {kOrdNtReleaseMutant, NtReleaseMutant},
    {kOrdNtReleaseSemaphore, NtReleaseSemaphore},
    {kOrdNtSetEvent, NtSetEvent},
};

}  // namespace

const KernelFamily kObjectServices = {
    kObjectRegistrations,
    static_cast<int>(sizeof kObjectRegistrations / sizeof *kObjectRegistrations)};

}  // namespace orv
