// Emulated interrupt request levels, interrupt objects and calls of the game's routines. Raising a
// guest thread to DPC level (2) or above takes the one dispatcher lock, which gives the mutual
// exclusion a single Xbox processor gives: DPCs, timer DPCs and interrupt service routines run
// raised, so they never overlap with game code that runs raised on any thread.
#pragma once

#include <cstdint>

#include "core/exec/guest_call.h"

namespace orv {

constexpr uint8_t kPassiveLevel = 0;
constexpr uint8_t kDispatchLevel = 2;
constexpr uint8_t kSynchLevel = 28;
constexpr uint32_t kFirstInterruptVector = 48;  // vector = bus level + 48
constexpr uint32_t kIrqlOfBusLevelZero = 26;    // IRQL = 26 - bus level
constexpr uint32_t kVblankBusLevel = 3;         // the GPU's vblank interrupt
constexpr uint32_t kAudioBusLevel = 5;          // the audio processor's interrupt

// The calling guest thread's level; 0 on other threads.
uint8_t CurrentIrql();
// Raises to level (a no-op returning 0 on threads that are not guest threads); returns the level
// before. Crossing 2 upwards enters the kernel (no suspension while the lock is held) and the
// dispatcher lock.
uint8_t RaiseIrql(uint8_t level);
// Lowers to level; crossing 2 downwards leaves the dispatcher lock and the kernel.
void LowerIrql(uint8_t level);

// The connected vblank and audio interrupt objects (0 when none was connected).
uint32_t VblankInterrupt();
uint32_t AudioInterrupt();
bool InterruptConnected(uint32_t interrupt);
// Raises to the interrupt's IRQL, calls its service routine (interrupt, service context) and
// lowers again, if it is still connected.
void RunInterruptServiceRoutine(uint32_t interrupt);

}  // namespace orv
