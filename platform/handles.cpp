// The game's handle tables: a slot per value whose state word holds an open flag and a reference
// count, changed by compare-and-swap, so that looking a value up takes no lock (every read and
// write of a file does it). Issuing takes a lock, so that two issuers never take one slot.
#include "platform/handles.h"

#include <atomic>
#include <new>

namespace plat {

namespace {

constexpr uint32_t kOpen = 0x80000000u;  // the value resolves; it holds one of the references
constexpr uint32_t kReferenceMask = 0x7FFFFFFFu;

}  // namespace

struct HandleTable::Slot {
  // 0: free. Otherwise the open flag and the references: one for the open value, one per
  // Reference not yet given back.
  std::atomic<uint32_t> state{0};
  std::atomic<void*> object{nullptr};
};

HandleTable::HandleTable(uint32_t base, uint32_t capacity, ReleaseRoutine release)
    : base_(base),
      capacity_(capacity),
      release_(release),
      slots_(new (std::nothrow) Slot[capacity]) {}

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
    if (slot.state.load() != 0) continue;
    slot.object.store(object);
    slot.state.store(kOpen | 1);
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
  if (slot == nullptr || (slot->state.load() & kOpen) == 0) return;
  void* expected = nullptr;
  slot->object.compare_exchange_strong(expected, object);
}

void* HandleTable::Reference(uint32_t value) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return nullptr;
  uint32_t state = slot->state.load();
  do {
    if ((state & kOpen) == 0) return nullptr;
  } while (!slot->state.compare_exchange_weak(state, state + 1));
  // Held now: the object cannot go, and a reserved value resolves to nothing until bound.
  void* object = slot->object.load();
  if (object == nullptr) DropReference(slot);
  return object;
}

void HandleTable::DropReference(Slot* slot) {
  // Read while still held: once the count reaches 0 the slot may be issued again at once.
  void* object = slot->object.load();
  const uint32_t before = slot->state.fetch_sub(1);
  if ((before & kReferenceMask) != 1) return;
  if (object != nullptr && release_ != nullptr) release_(object);
}

void HandleTable::Unreference(uint32_t value) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return;
  // A value given back more often than it was taken changes nothing.
  uint32_t state = slot->state.load();
  if ((state & kReferenceMask) <= ((state & kOpen) ? 1u : 0u)) return;
  DropReference(slot);
}

bool HandleTable::IsOpen(uint32_t value) {
  Slot* slot = SlotOf(value);
  return slot != nullptr && (slot->state.load() & kOpen) != 0 && slot->object.load() != nullptr;
}

bool HandleTable::Close(uint32_t value) {
  Slot* slot = SlotOf(value);
  if (slot == nullptr) return false;
  uint32_t state = slot->state.load();
  do {
    if ((state & kOpen) == 0) return false;
  } while (!slot->state.compare_exchange_weak(state, state & ~kOpen));
  DropReference(slot);  // the open value's own reference
  return true;
}

}  // namespace plat
