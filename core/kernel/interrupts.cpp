// Emulated IRQL with the dispatcher lock, interrupt objects and their services.
#include "core/kernel/interrupts.h"

#include <atomic>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/kernel.h"
#include "core/kernel/timers.h"
#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {

namespace {

// Guest addresses of the interrupt objects last connected at the two bus levels that fire.
// Disconnecting leaves the address here and clears only the object's own flag, so a nonzero value
// does not mean the interrupt is connected.
std::atomic<uint32_t> g_vblank_interrupt{0};
std::atomic<uint32_t> g_audio_interrupt{0};

// Stands for IRQL 2 and above; created on first use.
plat::Lock& DispatcherLock() {
  static plat::Lock lock;
  return lock;
}

}  // namespace

uint8_t CurrentIrql() {
  GuestThread* thread = CurrentGuestThread();
  return thread != nullptr ? static_cast<uint8_t>(thread->irql) : 0;
}

// The lock is taken only when the level crosses from below 2 to 2 or above. Going 0 to 2 enters
// it, and a nested 2 to 28 just stores the new level, so one thread holds it once however deep the
// raises go. The caller must hand the returned level back to LowerIrql.
uint8_t RaiseIrql(uint8_t level) {
  GuestThread* thread = CurrentGuestThread();
  if (thread == nullptr) return 0;
  const uint8_t old = static_cast<uint8_t>(thread->irql);
  if (level >= kDispatchLevel && old < kDispatchLevel) {
    // Comes before the lock, since a thread suspended while holding it would block every other
    // guest thread that tries to raise.
    EnterKernel(thread);
    DispatcherLock().Enter();
  }
  thread->irql = level;
  return old;
}

void LowerIrql(uint8_t level) {
  GuestThread* thread = CurrentGuestThread();
  if (thread == nullptr) return;
  // No crossing: 28 to 2 must keep the lock, and 1 to 0 never had it.
  if (level >= kDispatchLevel || thread->irql < kDispatchLevel) {
    thread->irql = level;
    return;
  }
  thread->irql = level;
  // Released in the reverse order of RaiseIrql, so the thread is still inside the kernel until the
  // lock is free.
  DispatcherLock().Leave();
  LeaveKernel(thread);
}

uint32_t VblankInterrupt() {
  return g_vblank_interrupt.load();
}
uint32_t AudioInterrupt() {
  return g_audio_interrupt.load();
}

bool InterruptConnected(uint32_t interrupt) {
  return interrupt != 0 && AtomicLoad8(interrupt + kInterruptConnected) != 0;
}

// Needs a guest thread for its exclusion: on other threads RaiseIrql and LowerIrql do nothing, and
// the routine would run without the lock.
void RunInterruptServiceRoutine(uint32_t interrupt) {
  if (!InterruptConnected(interrupt)) return;
  const uint8_t old = RaiseIrql(AtomicLoad8(interrupt + kInterruptIrql));
  const uint32_t args[2] = {interrupt, AtomicLoad32(interrupt + kInterruptContext)};
  OrvCallRoutine(AtomicLoad32(interrupt + kInterruptRoutine), 2, args);
  LowerIrql(old);
}

// ---- services -----------------------------------------------------------------------------------

namespace {

uint64_t KeGetCurrentIrql(uint32_t*) {
  return CurrentIrql();
}

// (new IRQL in CL)
uint64_t KfRaiseIrql(uint32_t* args) {
  return RaiseIrql(static_cast<uint8_t>(args[0]));
}

// (new IRQL in CL)
uint64_t KfLowerIrql(uint32_t* args) {
  LowerIrql(static_cast<uint8_t>(args[0]));
  return 0;
}

uint64_t KeRaiseIrqlToDpcLevel(uint32_t*) {
  return RaiseIrql(kDispatchLevel);
}
uint64_t KeRaiseIrqlToSynchLevel(uint32_t*) {
  return RaiseIrql(kSynchLevel);
}

// (interrupt, service routine, service context, vector, IRQL, mode, share vector)
uint64_t KeInitializeInterrupt(uint32_t* args) {
  const uint32_t interrupt = args[0];
  AtomicStore32(interrupt + kInterruptRoutine, args[1]);
  AtomicStore32(interrupt + kInterruptContext, args[2]);
  // Undoes the offset HalGetInterruptVector added: vector 51 gives bus level 3, the vblank level
  // KeConnectInterrupt looks for.
  AtomicStore32(interrupt + kInterruptBusLevel, args[3] - kFirstInterruptVector);
  AtomicStore32(interrupt + kInterruptIrql, static_cast<uint8_t>(args[4]));
  AtomicStore8(interrupt + kInterruptConnected, 0);
  AtomicStore8(interrupt + kInterruptShareVector, static_cast<uint8_t>(args[6]));
  AtomicStore8(interrupt + kInterruptMode, static_cast<uint8_t>(args[5]));
  return 0;
}

// (bus interrupt level, IRQL out)
uint64_t HalGetInterruptVector(uint32_t* args) {
  // Bus level 3 yields IRQL 23 here and vector 51 below.
  if (args[1] != 0) *At(args[1]) = static_cast<uint8_t>(kIrqlOfBusLevelZero - args[0]);
  return args[0] + kFirstInterruptVector;
}

// (interrupt)
uint64_t KeConnectInterrupt(uint32_t* args) {
  const uint32_t interrupt = args[0];
  const uint32_t level = AtomicLoad32(interrupt + kInterruptBusLevel);
  const bool fires = level == kVblankBusLevel || level == kAudioBusLevel;
  LogLine("%sinterrupt connected: level %u, ISR 0x%08X%s", kDetailPrefix, level,
          AtomicLoad32(interrupt + kInterruptRoutine), fires ? "" : " (will never fire)");
  // Set before the address is published, so a thread that picks the address up finds the object
  // already connected.
  AtomicStore8(interrupt + kInterruptConnected, 1);
  if (fires) {
    (level == kVblankBusLevel ? g_vblank_interrupt : g_audio_interrupt).store(interrupt);
    EnsureTimerThread();
    WakeTimerThread();
  }
  return 1;
}

// (interrupt)
uint64_t KeDisconnectInterrupt(uint32_t* args) {
  AtomicStore8(args[0] + kInterruptConnected, 0);
  return 1;
}

// (interrupt, synchronize routine, context)
uint64_t KeSynchronizeExecution(uint32_t* args) {
  // Uses the fixed level 28, not the object's own IRQL; the dispatcher lock is what keeps service
  // routines out meanwhile.
  const uint8_t old = RaiseIrql(kSynchLevel);
  const uint32_t context[1] = {args[2]};
  const uint32_t result = OrvCallRoutine(args[1], 1, context);
  LowerIrql(old);
  // The routine returns a one-byte BOOLEAN in AL, so the upper bits of EAX may hold leftovers.
  return result & 0xFF;
}

const KernelRegistration kInterruptRegistrations[] = {
    {kOrdHalGetInterruptVector, HalGetInterruptVector},
    {kOrdKeConnectInterrupt, KeConnectInterrupt},
    {kOrdKeDisconnectInterrupt, KeDisconnectInterrupt},
    {kOrdKeGetCurrentIrql, KeGetCurrentIrql},
    {kOrdKeInitializeInterrupt, KeInitializeInterrupt},
    {kOrdKeRaiseIrqlToDpcLevel, KeRaiseIrqlToDpcLevel},
    {kOrdKeRaiseIrqlToSynchLevel, KeRaiseIrqlToSynchLevel},
    {kOrdKeSynchronizeExecution, KeSynchronizeExecution},
    {kOrdKfRaiseIrql, KfRaiseIrql},
    {kOrdKfLowerIrql, KfLowerIrql},
};

}  // namespace

const KernelFamily kInterruptServices = {
    kInterruptRegistrations,
    static_cast<int>(sizeof kInterruptRegistrations / sizeof *kInterruptRegistrations)};

}  // namespace orv
