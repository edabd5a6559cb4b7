// The kernel's time sources: the performance counter at the Xbox processor's clock, the system
// time and its calendar fields, the interrupt time and the tick count.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint64_t kXboxClockHz = 733333333;  // the Xbox processor's clock

// A host performance-counter value at frequency as a count of the given rate, computed with the
// remainder so that no precision is lost.
uint64_t ScaleCount(uint64_t count, uint64_t frequency, uint64_t rate);

// Records the tick count at kernel start; KeTickCount counts from there. Called once at start.
void StartKernelClock();
// The watcher's job every 5 ms: KeTickCount = host tick count - tick count at kernel start.
void UpdateKernelTickCount();

}  // namespace orv
