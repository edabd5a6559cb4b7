// The game's critical sections: each guest RTL_CRITICAL_SECTION is backed by a recursive host
// lock found through a map of guest addresses.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kCriticalSectionSlots = 16384;
constexpr uint32_t kCriticalSectionHashMultiplier = 31153;

// The map's home slot of a guest address.
uint32_t CriticalSectionSlot(uint32_t section);

}  // namespace orv
