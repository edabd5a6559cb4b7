// Guest memory, the one vocabulary the core uses for it. Guest addresses are host addresses: the
// game's 32-bit values become pointers and back. Fields are little-endian, as on the host, and
// may sit at any alignment. Fields that the game and other threads change concurrently are read
// and written whole with the atomics below.
#pragma once

#include <cstdint>
#include <cstring>

namespace orv {

template <typename T = uint8_t>
T* At(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Little-endian loads and stores at any alignment.
inline uint16_t Load16(const void* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline uint32_t Load32(const void* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline uint64_t Load64(const void* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline void Store16(void* at, uint16_t value) {
  std::memcpy(at, &value, sizeof value);
}
inline void Store32(void* at, uint32_t value) {
  std::memcpy(at, &value, sizeof value);
}
inline void Store64(void* at, uint64_t value) {
  std::memcpy(at, &value, sizeof value);
}

// Whole, sequentially consistent accesses to fields shared with the game's other threads.
inline uint8_t AtomicLoad8(uint32_t address) {
  return __atomic_load_n(At<uint8_t>(address), __ATOMIC_SEQ_CST);
}
inline void AtomicStore8(uint32_t address, uint8_t value) {
  __atomic_store_n(At<uint8_t>(address), value, __ATOMIC_SEQ_CST);
}
inline uint32_t AtomicLoad32(uint32_t address) {
  return __atomic_load_n(At<uint32_t>(address), __ATOMIC_SEQ_CST);
}
inline void AtomicStore32(uint32_t address, uint32_t value) {
  __atomic_store_n(At<uint32_t>(address), value, __ATOMIC_SEQ_CST);
}
inline uint32_t AtomicExchange32(uint32_t address, uint32_t value) {
  return __atomic_exchange_n(At<uint32_t>(address), value, __ATOMIC_SEQ_CST);
}
inline uint32_t AtomicAdd32(uint32_t address, int32_t delta) {  // returns the new value
  return __atomic_add_fetch(At<uint32_t>(address), static_cast<uint32_t>(delta), __ATOMIC_SEQ_CST);
}

}  // namespace orv
