// Layouts of the Xbox kernel's dispatcher objects, DPCs, interrupts and critical sections, which
// live in the game's own memory, and small accessors for their fields.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/kernel/guest_address.h"

namespace orv {

// Dispatcher header, common to events, mutants, semaphores, threads and timers.
constexpr uint32_t kHeaderType = 0x00;          // 8 bits
constexpr uint32_t kHeaderSize = 0x02;          // 8 bits, in 32-bit words
constexpr uint32_t kHeaderSignalState = 0x04;   // 32 bits
constexpr uint32_t kHeaderWaitListHead = 0x08;  // two pointers
constexpr uint32_t kHeaderBytes = 0x10;

// Header types.
constexpr uint8_t kNotificationEvent = 0;
constexpr uint8_t kSynchronizationEvent = 1;
constexpr uint8_t kMutantObject = 2;
constexpr uint8_t kSemaphoreObject = 5;
constexpr uint8_t kThreadObject = 6;
constexpr uint8_t kNotificationTimer = 8;
constexpr uint8_t kSynchronizationTimer = 9;

constexpr uint8_t kEventWords = 4;
constexpr uint32_t kSemaphoreLimit = 0x10;
constexpr uint8_t kSemaphoreWords = 5;
constexpr uint32_t kMutantOwnerThread = 0x18;
constexpr uint32_t kMutantAbandoned = 0x1C;  // 8 bits
constexpr uint8_t kMutantWords = 8;

// Timer.
constexpr uint32_t kTimerDueTime = 0x10;  // 64 bits
constexpr uint32_t kTimerDpc = 0x20;
constexpr uint32_t kTimerPeriod = 0x24;  // milliseconds
constexpr uint32_t kTimerBytes = 40;
constexpr uint8_t kTimerWords = 10;

// DPC.
constexpr uint16_t kDpcObjectType = 19;
constexpr uint32_t kDpcType = 0x00;      // 16 bits
constexpr uint32_t kDpcInserted = 0x02;  // 8 bits
constexpr uint32_t kDpcRoutine = 0x0C;
constexpr uint32_t kDpcContext = 0x10;
constexpr uint32_t kDpcArgument1 = 0x14;
constexpr uint32_t kDpcArgument2 = 0x18;
constexpr uint32_t kDpcBytes = 28;

// Interrupt.
constexpr uint32_t kInterruptRoutine = 0x00;
constexpr uint32_t kInterruptContext = 0x04;
constexpr uint32_t kInterruptBusLevel = 0x08;
constexpr uint32_t kInterruptIrql = 0x0C;
constexpr uint32_t kInterruptConnected = 0x10;    // 8 bits
constexpr uint32_t kInterruptShareVector = 0x11;  // 8 bits
constexpr uint32_t kInterruptMode = 0x12;         // 8 bits

// Critical section.
constexpr uint8_t kCriticalSectionType = 1;
constexpr uint8_t kCriticalSectionWords = 4;
constexpr uint32_t kCriticalSectionLockCount = 0x10;  // -1 when free
constexpr uint32_t kCriticalSectionRecursion = 0x14;
constexpr uint32_t kCriticalSectionOwner = 0x18;
constexpr uint32_t kCriticalSectionBytes = 0x1C;

inline uint8_t HeaderType(uint32_t object) {
  return AtomicLoad8(object + kHeaderType);
}
inline uint32_t SignalState(uint32_t object) {
  return AtomicLoad32(object + kHeaderSignalState);
}
inline void SetSignalState(uint32_t object, uint32_t state) {
  AtomicStore32(object + kHeaderSignalState, state);
}

// Writes a fresh dispatcher header: zeros, type, size, signal state, empty wait list.
inline void InitializeHeader(uint32_t object, uint8_t type, uint8_t words, uint32_t state) {
  std::memset(At(object), 0, kHeaderBytes);
  At(object)[kHeaderType] = type;
  At(object)[kHeaderSize] = words;
  AtomicStore32(object + kHeaderSignalState, state);
  const uint32_t list = object + kHeaderWaitListHead;
  AtomicStore32(list, list);
  AtomicStore32(list + 4, list);
}

}  // namespace orv
