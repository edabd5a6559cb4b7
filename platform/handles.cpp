// The game's handle tables: a slot per value, with an open flag and a reference count.
#include "platform/handles.h"

#include <new>

namespace plat {

struct HandleTable::Slot {
  void* object;
  uint32_t references;  // one for the open value, one per Reference not yet given back
  bool open;
  bool in_use;  // issued and its object not yet gone
};

HandleTable::HandleTable(uint32_t base, uint32_t capacity, ReleaseRoutine release)
    : base_(base),
      capacity_(capacity),
      release_(release),
      slots_(new (std::nothrow) Slot[capacity]()) {}

HandleTable::~HandleTable() {
  delete[] slots_;
}

bool HandleTable::Covers(uint32_t value) const {
  return value >= base_ && (value & 3) == 0 && (value - base_) / 4 < capacity_;
}

HandleTable::Slot* HandleTable::SlotOf(uint32_t value) const {
  return Covers(value) && slots_ != nullptr ? &slots_[(value - base_) / 4] : nullptr;
}

uint32_t HandleTable::Issue(void* object) {
  if (slots_ == nullptr) return 0;
  uint32_t value = 0;
  lock_.Enter();
  for (uint32_t tried = 0; tried < capacity_; ++tried) {
    const uint32_t index = (cursor_ + tried) % capacity_;
    Slot& slot = slots_[index];
    if (slot.in_use) continue;
    slot = Slot{object, 1, true, true};
    cursor_ = (index + 1) % capacity_;
    value = base_ + 4 * index;
    break;
  }
  lock_.Leave();
  return value;
}

uint32_t HandleTable::Open(void* object) {
  return object != nullptr ? Issue(object) : 0;
}

uint32_t HandleTable::Reserve() {
  return Issue(nullptr);
}

void HandleTable::Bind(uint32_t value, void* object) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return;
  lock_.Enter();
  if (slot->open && slot->object == nullptr) slot->object = object;
  lock_.Leave();
}

void* HandleTable::Reference(uint32_t value) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return nullptr;
  lock_.Enter();
  void* object = slot->open ? slot->object : nullptr;
  if (object != nullptr) ++slot->references;
  lock_.Leave();
  return object;
}

void HandleTable::DropReference(Slot* slot) {
  // Called with the lock held; leaves it.
  void* gone = nullptr;
  if (--slot->references == 0) {
    gone = slot->object;
    *slot = Slot{};
  }
  lock_.Leave();
  if (gone != nullptr && release_ != nullptr) release_(gone);
}

void HandleTable::Unreference(uint32_t value) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return;
  lock_.Enter();
  if (slot->references == 0) {
    lock_.Leave();
    return;
  }
  DropReference(slot);
}

bool HandleTable::IsOpen(uint32_t value) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return false;
  lock_.Enter();
  const bool open = slot->open && slot->object != nullptr;
  lock_.Leave();
  return open;
}

bool HandleTable::Close(uint32_t value) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return false;
  lock_.Enter();
  if (!slot->open) {
    lock_.Leave();
    return false;
  }
  slot->open = false;
  DropReference(slot);
  return true;
}

}  // namespace plat
