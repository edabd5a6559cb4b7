// Waits on guest dispatcher objects and NT handles, delays, and the wait observation the GPU model
// uses to count the game's waits on its device events.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kStatusAlerted = 0x00000101;
constexpr uint32_t kStatusUserApc = 0x000000C0;
constexpr uint32_t kStatusAbandonedWait0 = 0x00000080;
constexpr uint32_t kWaitAll = 0;
constexpr uint32_t kWaitAny = 1;

// A wait's timeout (optional pointer to a signed 64-bit time in 100 ns units) in milliseconds:
// none is infinite (plat::kWaitForever); negative is relative, rounded up; 0 is 0; positive is an
// absolute system time, the rest of the time until then rounded up, or 0 when it has passed.
uint32_t TimeoutMs(const int64_t* timeout);
// The same for a time given by value.
uint32_t DueTimeMs(int64_t time);

// Waits on guest objects as KeWaitForMultipleObjects does (count up to 64, wait type 0 all, 1
// any); returns the NT status.
uint32_t WaitForGuestObjects(uint32_t count, const uint32_t* objects, uint32_t wait_type,
                             bool alertable, const int64_t* timeout);

// Wait observation for the GPU model. Started waits: names the observed object and returns the
// waits started on it since the last call, clearing the count (a new object starts at 0 and
// returns 0). Current waiters: names the object whose waiting threads are counted, and the count.
uint32_t ObserveStartedWaits(uint32_t object);
void ObserveWaiters(uint32_t object);
uint32_t CurrentWaiters();

}  // namespace orv
