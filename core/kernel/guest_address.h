// Guest addresses are host addresses: the game's 32-bit values become pointers and back.
#pragma once

#include <cstdint>

namespace orv {

template <typename T>
T* At(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace orv
