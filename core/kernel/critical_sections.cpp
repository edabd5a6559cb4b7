// Critical sections: the map from guest sections to host locks and the RTL services.
#include "core/kernel/critical_sections.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/kernel.h"
#include "core/runtime/stop.h"
#include "platform/platform.h"
#include "platform/wait.h"

namespace orv {

namespace {

// Filled once and never removed, so lookups read without the lock: the address is published
// after the lock it names.
struct SectionEntry {
  std::atomic<uint32_t> address;
  std::atomic<plat::RecursiveLock*> lock;
};

SectionEntry g_sections[kCriticalSectionSlots];
plat::Lock g_sections_lock;

plat::RecursiveLock* FindSection(uint32_t section) {
  uint32_t slot = CriticalSectionSlot(section);
  for (uint32_t probe = 0; probe < kCriticalSectionSlots; ++probe) {
    const uint32_t address = g_sections[slot].address.load(std::memory_order_acquire);
    if (address == section) return g_sections[slot].lock.load(std::memory_order_acquire);
    if (address == 0) return nullptr;
    slot = (slot + 1) % kCriticalSectionSlots;
  }
  return nullptr;
}

// The section's host lock, made when missing; a full map stops the run.
plat::RecursiveLock* SectionLock(uint32_t section) {
  if (plat::RecursiveLock* lock = FindSection(section)) return lock;
  g_sections_lock.Enter();
  plat::RecursiveLock* lock = FindSection(section);
  if (lock == nullptr) {
    uint32_t slot = CriticalSectionSlot(section);
    for (uint32_t probe = 0; probe < kCriticalSectionSlots; ++probe) {
      if (g_sections[slot].address.load(std::memory_order_relaxed) == 0) {
        lock = new (std::nothrow) plat::RecursiveLock;
        if (lock != nullptr) {
          g_sections[slot].lock.store(lock, std::memory_order_release);
          g_sections[slot].address.store(section, std::memory_order_release);
        }
        break;
      }
      slot = (slot + 1) % kCriticalSectionSlots;
    }
  }
  g_sections_lock.Leave();
  if (lock == nullptr) Stop(StopReason::kCrash, "critical section table full");
  return lock;
}

// The guest fields of a section the calling thread has just entered.
void RecordEntry(uint32_t section) {
  AtomicAdd32(section + kCriticalSectionLockCount, 1);
  AtomicStore32(section + kCriticalSectionRecursion,
                AtomicLoad32(section + kCriticalSectionRecursion) + 1);
  GuestThread* thread = CurrentGuestThread();
  AtomicStore32(section + kCriticalSectionOwner, thread ? Address(thread->thread_object) : 0);
}

void EnterSection(uint32_t section) {
  SectionLock(section)->Enter();
  RecordEntry(section);
}

// Enters only when no other thread holds the section (its owner enters again); true when entered.
bool TryEnterSection(uint32_t section) {
  if (!SectionLock(section)->TryEnter()) return false;
  RecordEntry(section);
  return true;
}

void LeaveSection(uint32_t section) {
  plat::RecursiveLock* lock = FindSection(section);
  if (lock == nullptr) return;
  const uint32_t recursion = AtomicLoad32(section + kCriticalSectionRecursion);
  if (static_cast<int32_t>(recursion) <= 1) {
    AtomicStore32(section + kCriticalSectionRecursion, 0);
    AtomicStore32(section + kCriticalSectionOwner, 0);
  } else {
    AtomicStore32(section + kCriticalSectionRecursion, recursion - 1);
  }
  AtomicAdd32(section + kCriticalSectionLockCount, -1);
  lock->Leave();
}

}  // namespace

uint32_t CriticalSectionSlot(uint32_t section) {
  return static_cast<uint16_t>((section >> 2) * kCriticalSectionHashMultiplier) %
         kCriticalSectionSlots;
}

// ---- services -----------------------------------------------------------------------------------

namespace {

// (section)
uint64_t RtlInitializeCriticalSection(uint32_t* args) {
  const uint32_t section = args[0];
  std::memset(At(section), 0, kCriticalSectionBytes);
  At(section)[kHeaderType] = kCriticalSectionType;
  At(section)[kHeaderSize] = kCriticalSectionWords;
  AtomicStore32(section + kCriticalSectionLockCount, 0xFFFFFFFF);
  SectionLock(section);
  return 0;
}

// RtlEnterCriticalSection and RtlEnterCriticalSectionAndRegion (section): both wait for the
// section. (The region part, holding off asynchronous procedure calls, has nothing to do here.)
uint64_t RtlEnterCriticalSection(uint32_t* args) {
  EnterSection(args[0]);
  return 0;
}

// (section): a BOOLEAN, true when the calling thread now holds the section.
uint64_t RtlTryEnterCriticalSection(uint32_t* args) {
  return TryEnterSection(args[0]) ? 1 : 0;
}

// RtlLeaveCriticalSection and RtlLeaveCriticalSectionAndRegion (section)
uint64_t RtlLeaveCriticalSection(uint32_t* args) {
  LeaveSection(args[0]);
  return 0;
}

const KernelRegistration kCriticalSectionRegistrations[] = {
    {kOrdRtlEnterCriticalSection, RtlEnterCriticalSection},
    {kOrdRtlEnterCriticalSectionAndRegion, RtlEnterCriticalSection},
    {kOrdRtlInitializeCriticalSection, RtlInitializeCriticalSection},
    {kOrdRtlLeaveCriticalSection, RtlLeaveCriticalSection},
    {kOrdRtlLeaveCriticalSectionAndRegion, RtlLeaveCriticalSection},
    {kOrdRtlTryEnterCriticalSection, RtlTryEnterCriticalSection},
};

}  // namespace

const KernelFamily kCriticalSectionServices = {
    kCriticalSectionRegistrations,
    static_cast<int>(sizeof kCriticalSectionRegistrations / sizeof *kCriticalSectionRegistrations)};

}  // namespace orv
