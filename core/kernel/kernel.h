// The emulated kernel's shared vocabulary: implementations, their families and status values.
#pragma once

#include <cstdint>

namespace orv {

// An implementation gets the call's 32-bit argument words and returns the value that reaches the
// game in EDX:EAX.
using KernelImplementation = uint64_t (*)(uint32_t* args);

struct KernelRegistration {
  uint16_t ordinal;
  KernelImplementation implementation;
};

// A family of services: a constant list of registrations.
struct KernelFamily {
  const KernelRegistration* entries;
  int count;
};

// Every export's ordinal as kOrd<export name>, made from the one export list, so that a family
// registers an implementation under its export's name and never under a hand-copied number.
#define KERNEL_EXPORT(ordinal, name, kind, words) constexpr uint16_t kOrd##name = ordinal;
#include "core/kernel/exports.inc"
#undef KERNEL_EXPORT

// NT status values as the Xbox kernel defines them.
constexpr uint32_t kStatusSuccess = 0x00000000;
constexpr uint32_t kStatusTimeout = 0x00000102;
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoMemory = 0xC0000017;
constexpr uint32_t kStatusObjectNameExists = 0x40000000;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusBufferTooSmall = 0xC0000023;
constexpr uint32_t kStatusObjectTypeMismatch = 0xC0000024;
constexpr uint32_t kStatusNameNotFound = 0xC0000034;
constexpr uint32_t kStatusNameCollision = 0xC0000035;
constexpr uint32_t kStatusPathNotFound = 0xC000003A;
constexpr uint32_t kStatusMutantNotOwned = 0xC0000046;
constexpr uint32_t kStatusSemaphoreLimitExceeded = 0xC0000047;

// Families of services, each defined beside its implementations.
extern const KernelFamily kThreadServices;           // core/exec/thread_services.cpp
extern const KernelFamily kObjectServices;           // core/kernel/objects.cpp
extern const KernelFamily kWaitServices;             // core/kernel/waits.cpp
extern const KernelFamily kTimerServices;            // core/kernel/timers.cpp
extern const KernelFamily kInterruptServices;        // core/kernel/interrupts.cpp
extern const KernelFamily kTimeServices;             // core/kernel/time.cpp
extern const KernelFamily kCriticalSectionServices;  // core/kernel/critical_sections.cpp
extern const KernelFamily kSystemControlServices;    // core/kernel/system_control.cpp
extern const KernelFamily kMemoryServices;           // core/kernel/memory_services.cpp
extern const KernelFamily kSettingsServices;         // core/kernel/settings.cpp
extern const KernelFamily kHardwareServices;         // core/kernel/hardware.cpp
extern const KernelFamily kSectionServices;          // core/kernel/sections.cpp
extern const KernelFamily kDebugServices;            // core/kernel/debug.cpp
extern const KernelFamily kCryptoServices;           // core/kernel/crypto.cpp
extern const KernelFamily kStringServices;           // core/kernel/strings.cpp
extern const KernelFamily kFileServices;             // core/kernel/file_services.cpp
extern const KernelFamily kFileInformationServices;  // core/kernel/file_information.cpp
extern const KernelFamily kInterlockedServices;      // core/kernel/interlocked.cpp
extern const KernelFamily kSmbusServices;            // core/kernel/smbus.cpp
extern const KernelFamily kObjectDirectoryServices;  // core/kernel/object_directories.cpp

}  // namespace orv
