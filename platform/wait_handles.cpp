// The game's handles of waitable objects, the same on both systems: a table of handles.h in front
// of the objects, and waits and sets that hold each object for the whole call.
#include "platform/handles.h"
#include "platform/wait.h"

namespace plat {
namespace {

void ReleaseObject(void* object) {
  ReleaseWaitObject(static_cast<WaitObject*>(object));
}

HandleTable& WaitHandles() {
  static HandleTable table(kWaitHandleBase, kWaitHandleCapacity, ReleaseObject);
  return table;
}

// The object of a value with a reference taken when it is a wait object's (a thread's needs none:
// the thread outlives its values); null when the value names nothing.
WaitObject* TakeObject(uint32_t handle) {
  if (WaitHandles().Covers(handle))
    return static_cast<WaitObject*>(WaitHandles().Reference(handle));
  Thread* thread = ThreadFromHandle(handle);
  return thread != nullptr ? ThreadWaitObject(thread) : nullptr;
}

void GiveBack(uint32_t handle) {
  if (WaitHandles().Covers(handle)) WaitHandles().Unreference(handle);
}

}  // namespace

uint32_t HandleOf(WaitObject* object) {
  return WaitHandles().Open(object);
}

WaitObject* ObjectOfHandle(uint32_t handle) {
  WaitObject* object = TakeObject(handle);
  if (object != nullptr) GiveBack(handle);
  return object;
}

WaitObject* ReferenceHandle(uint32_t handle) {
  return TakeObject(handle);
}

void UnreferenceHandle(uint32_t handle) {
  GiveBack(handle);
}

bool CloseHandleValue(uint32_t handle) {
  if (WaitHandles().Covers(handle)) return WaitHandles().Close(handle);
  return CloseThreadHandle(handle);
}

uint32_t WaitForHandles(uint32_t count, const uint32_t* handles, bool wait_all, uint32_t timeout_ms,
                        bool alertable, bool* known) {
  *known = true;
  if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) return kWaitFailed;
  WaitObject* objects[kMaximumWaitObjects];
  uint32_t taken = 0;
  while (taken < count && (objects[taken] = TakeObject(handles[taken])) != nullptr) ++taken;
  uint32_t result = kWaitFailed;
  if (taken == count) {
    result = WaitForObjects(count, objects, wait_all, timeout_ms, alertable);
  } else {
    *known = false;
  }
  for (uint32_t i = 0; i < taken; ++i) GiveBack(handles[i]);
  return result;
}

bool SetEventHandle(uint32_t handle) {
  WaitObject* event = TakeObject(handle);
  if (event == nullptr) return false;
  const bool set = SetWaitEvent(event);
  GiveBack(handle);
  return set;
}

}  // namespace plat
