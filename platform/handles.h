// Handle values for the game. Every kind of handle the game holds (threads, files, waitable
// objects) comes from a table of this one shape over a range of its own: base + 4 n, multiples of
// 4 as Windows handle values are. A table resolves only the values it issued and has not closed,
// so a value from the game never reaches an object, or a host handle, that the game was not given.
// Closing a value takes it out of use at once; its object goes (the table's release routine) when
// the last reference taken through Reference is given back, so that a handle closed on one thread
// is never freed under another thread that is using it. A slot is issued again only once its
// object has gone.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace plat {

class HandleTable {
 public:
  using ReleaseRoutine = void (*)(void* object);
  // release (may be null) is called outside the table's lock when an object goes.
  HandleTable(uint32_t base, uint32_t capacity, ReleaseRoutine release);
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Issues a value for object (not null); 0 when every value is in use.
  uint32_t Open(void* object);
  // Issues a value that resolves to nothing until Bind gives it its object: for a caller that
  // must know a value can be had before it makes the object.
  uint32_t Reserve();
  void Bind(uint32_t value, void* object);

  // The object of an open value with a reference taken on it, or null (nothing taken). Every
  // non-null result is given back with Unreference.
  void* Reference(uint32_t value);
  void Unreference(uint32_t value);
  // Whether the value is open now (for checks that use nothing of the object).
  bool IsOpen(uint32_t value);
  // Takes the value out of use; false when it is not an open value of this table.
  bool Close(uint32_t value);

  // Whether the value lies in this table's range (issued or not).
  bool Covers(uint32_t value) const;

 private:
  struct Slot;
  Slot* SlotOf(uint32_t value) const;  // null outside the range
  uint32_t Issue(void* object);
  void DropReference(Slot* slot);  // releases the object with the last reference

  const uint32_t base_;
  const uint32_t capacity_;
  const ReleaseRoutine release_;
  Slot* slots_;
  uint32_t cursor_ = 0;  // where the search for a free slot starts: values are not reused at once
  Lock lock_;            // taken by issuers only
};

// A reference held for a scope: the object of an open value, or null.
template <typename Object>
class HandleReference {
 public:
  HandleReference(HandleTable& table, uint32_t value)
      : table_(table), value_(value), object_(static_cast<Object*>(table.Reference(value))) {}
  ~HandleReference() {
    if (object_ != nullptr) table_.Unreference(value_);
  }
  HandleReference(const HandleReference&) = delete;
  HandleReference& operator=(const HandleReference&) = delete;
  Object* get() const { return object_; }
  Object* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  HandleTable& table_;
  const uint32_t value_;
  Object* const object_;
};

// The ranges of the game's handle values, apart from each other and from the kernel's link
// handles (0x4C4E0000 to 0x4C4E003F).
constexpr uint32_t kThreadHandleBase = 0x40000000u;
constexpr uint32_t kThreadHandleCapacity = 1024;
constexpr uint32_t kFileHandleBase = 0x48000000u;
constexpr uint32_t kFileHandleCapacity = 4096;
constexpr uint32_t kWaitHandleBase = 0x50000000u;
constexpr uint32_t kWaitHandleCapacity = 8192;

}  // namespace plat
