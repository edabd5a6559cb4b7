// Dispatcher objects: each guest event, mutant, semaphore, thread or timer is mapped to a host
// waitable object created on first use, and the guest-visible signal state is kept in step with
// it. Also the event and handle services, and the calls other parts of the core use to signal the
// game's events.
#pragma once

#include <cstdint>

#include "platform/wait.h"

namespace orv {

constexpr uint32_t kHostObjectSlots = 8192;
constexpr uint32_t kHostObjectHashMultiplier = 1615;

// The host object of a guest dispatcher object, created by its header type on a miss. Null (and a
// log line) for a type that is not supported or when the map is full.
plat::WaitObject* HostObjectFor(uint32_t object);
// The mapped host object, or null; never creates one.
plat::WaitObject* MappedHostObject(uint32_t object);
// The map's home slot of a guest address.
uint32_t HostObjectSlot(uint32_t object);

// For a guest object initialised again at an address the map already holds: an event or timer of
// the same kind has its host event reset; any other object gets a fresh host object.
void RefreshHostObject(uint32_t object);

// The guest signal state and the host event of an event or timer change together under a lock of
// the object's own, so that a set landing while a waiter takes the previous one is never lost:
// signal (state 1 and host set); before a wait, a cleared guest state resets the host event; after
// a satisfied wait on a synchronization object, the state is cleared unless the host event was
// set again meanwhile.
void SetGuestSignal(uint32_t object, plat::WaitObject* host);
void PrepareGuestWait(uint32_t object, plat::WaitObject* host);
void FinishGuestWait(uint32_t object, plat::WaitObject* host);

// Signals a guest event (KEVENT address): signal state 1 and its host event set. For the GPU
// model (the device's KEVENTs) and the file services (an I/O request's event object).
void SignalGuestEvent(uint32_t event);
// Sets the event behind an NT handle the game holds (NtCreateEvent's). False when the handle is
// no event. For the file services, whose requests name their event by handle.
bool SignalEventHandle(uint32_t handle);

// The object a create service hands out for Xbox object attributes (0 for none): the fresh object
// when they hold no name or a new one (then recorded under it); for a name already made, the
// fresh object is released and a second reference to the named one comes back with *status set
// to STATUS_OBJECT_NAME_EXISTS when the attributes ask to open an existing object; otherwise null,
// with *status the refusal (name collision, type mismatch).
constexpr uint32_t kNamedObjectCount = 256;
plat::WaitObject* NamedObject(uint32_t attributes, plat::WaitKind kind, plat::WaitObject* fresh,
                              uint32_t* status);

// NtClose asks the file services first: a closer returns true when it owned the handle, with the
// status to return in *status.
using HandleCloser = bool (*)(uint32_t handle, uint32_t* status);
void SetFileHandleCloser(HandleCloser closer);

}  // namespace orv
