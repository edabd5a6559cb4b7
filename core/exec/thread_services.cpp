// Kernel services for threads and thread objects: creation, termination, suspension, handle
// references and priorities.
#include "core/exec/thread_services.h"
#include "core/kernel/guest_address.h"

#include <atomic>

#include "core/exec/threads.h"
#include "core/kernel/kernel.h"
#include "core/runtime/log.h"

namespace orv {

namespace {

// PsCreateSystemThread's fixed values.
constexpr uint32_t kSystemThreadStack = 0x10000;

uint64_t CreateSystemThread(uint32_t handle_out, uint32_t extension_size, uint32_t stack_size,
                            uint32_t tls_size, uint32_t id_out, uint32_t start_routine,
                            uint32_t start_context, bool create_suspended,
                            uint32_t system_routine) {
  // The game's handle is had before the thread is made: a thread it could not be given would
  // run unseen.
  const uint32_t handle = handle_out != 0 ? plat::ReserveThreadHandle() : 0;
  if (handle_out != 0 && handle == 0) {
    LogLine("%sPsCreateSystemThreadEx: no thread handle left", kDetailPrefix);
    return kStatusNoMemory;
  }
  // Created suspended in any case, so that the game's handle and id are stored before the new
  // thread can run.
  GuestThread* thread = CreateGuestThread(start_routine, start_context, system_routine, stack_size,
                                          tls_size, true, false, false);
  if (thread == nullptr) {
    if (handle != 0) plat::CloseThreadHandle(handle);
    return kStatusNoMemory;
  }
  if (handle_out != 0) {
    plat::BindThreadHandle(handle, thread->host);
    Store32(At(handle_out), handle);
  }
  if (id_out != 0) Store32(At(id_out), thread->host_id);
  LogLine(
      "%sPsCreateSystemThreadEx: T%d tid %lu, start 0x%08X ctx 0x%08X system 0x%08X, "
      "stack 0x%X, TLS %u, extension %u",
      kDetailPrefix, thread->number, static_cast<unsigned long>(thread->host_id), start_routine,
      start_context, system_routine, stack_size, tls_size, extension_size);
  if (!create_suspended) plat::ResumeThread(thread->host);
  return kStatusSuccess;
}

// Windows priority level for an Xbox base priority increment.
int HostPriority(int32_t increment) {
  if (increment >= 15) return plat::kPriorityTimeCritical;
  if (increment < -14) return plat::kPriorityIdle;
  if (increment >= 3) return plat::kPriorityHighest;
  if (increment <= -3) return plat::kPriorityLowest;
  return increment;
}

}  // namespace

// (handle out, extension size, kernel stack size, TLS size, thread id out, start routine,
//  start context, create suspended, debugger thread, system routine)
uint64_t PsCreateSystemThreadEx(uint32_t* args) {
  return CreateSystemThread(args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                            args[7] != 0, args[9]);
}

// (handle out, thread id out, start routine, start context, debugger thread)
uint64_t PsCreateSystemThread(uint32_t* args) {
  return CreateSystemThread(args[0], 0, kSystemThreadStack, 0, args[1], args[2], args[3], false, 0);
}

// (exit status)
uint64_t PsTerminateSystemThread(uint32_t* args) {
  const uint32_t status = args[0];
  GuestThread* thread = CurrentGuestThread();
  if (thread != nullptr) {
    uint8_t* object = thread->thread_object;
    *reinterpret_cast<uint32_t*>(object + kThreadExitStatus) = status;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    *reinterpret_cast<uint32_t*>(object + kThreadSignalState) = 1;
  }
  // Logged before the finished flag: the watcher may end the run as soon as it is set.
  LogLine("thread T%d: PsTerminateSystemThread(0x%08X)", thread ? thread->number : 0, status);
  if (thread != nullptr) thread->finished.store(1);
  plat::ExitCurrentThread(status);
}

// (handle, previous suspend count out)
uint64_t NtSuspendThread(uint32_t* args) {
  GuestThread* thread = FindGuestThreadByHandle(args[0]);
  const int32_t previous = thread != nullptr ? SuspendGuestThread(thread)
                                             : plat::SuspendThread(plat::ThreadFromHandle(args[0]));
  if (previous == -1) return kStatusInvalidHandle;
  if (args[1] != 0) Store32(At(args[1]), static_cast<uint32_t>(previous));
  return kStatusSuccess;
}

// (handle, previous suspend count out)
uint64_t NtResumeThread(uint32_t* args) {
  GuestThread* thread = FindGuestThreadByHandle(args[0]);
  const int32_t previous = thread != nullptr ? ResumeGuestThread(thread)
                                             : plat::ResumeThread(plat::ThreadFromHandle(args[0]));
  if (previous == -1) return kStatusInvalidHandle;
  if (args[1] != 0) Store32(At(args[1]), static_cast<uint32_t>(previous));
  return kStatusSuccess;
}

// (handle, object type, object out)
uint64_t ObReferenceObjectByHandle(uint32_t* args) {
  const uint32_t handle = args[0];
  GuestThread* thread =
      handle == plat::kCurrentThreadHandle ? CurrentGuestThread() : FindGuestThreadByHandle(handle);
  if (thread == nullptr) {
    LogLine("%sObReferenceObjectByHandle: handle 0x%08X (type 0x%08X) is not a thread",
            kDetailPrefix, handle, args[1]);
    return kStatusInvalidHandle;
  }
  if (args[2] != 0) Store32(At(args[2]), Address(thread->thread_object));
  return kStatusSuccess;
}

// ObfReferenceObject and ObfDereferenceObject (object): thread objects are never freed.
uint64_t ObfReferenceObject(uint32_t*) {
  return 0;
}

// (thread object, increment)
uint64_t KeSetBasePriorityThread(uint32_t* args) {
  GuestThread* thread = FindGuestThreadByObject(args[0]);
  if (thread == nullptr) return 0;
  const int32_t previous = thread->base_priority;
  thread->base_priority = static_cast<int32_t>(args[1]);
  plat::SetThreadPriority(thread->host, HostPriority(thread->base_priority));
  return static_cast<uint32_t>(previous);
}

// (thread object)
uint64_t KeQueryBasePriorityThread(uint32_t* args) {
  GuestThread* thread = FindGuestThreadByObject(args[0]);
  return thread != nullptr ? static_cast<uint32_t>(thread->base_priority) : 0;
}

// (thread object, disable)
uint64_t KeSetDisableBoostThread(uint32_t* args) {
  GuestThread* thread = FindGuestThreadByObject(args[0]);
  if (thread == nullptr) return 0;
  const bool previous = thread->boost_disabled;
  thread->boost_disabled = args[1] != 0;
  plat::SetThreadPriorityBoost(thread->host, thread->boost_disabled);
  return previous ? 1 : 0;
}

// (): the calling thread's KTHREAD, as its processor block names it (what fs:[0x28] reads); 0 on
// a thread that is not a guest thread.
uint64_t KeGetCurrentThread(uint32_t*) {
  GuestThread* thread = CurrentGuestThread();
  return thread != nullptr ? Load32(thread->processor_block + kPcrCurrentThread) : 0;
}

namespace {

const KernelRegistration kThreadRegistrations[] = {
    {kOrdKeGetCurrentThread, KeGetCurrentThread},
    {kOrdKeQueryBasePriorityThread, KeQueryBasePriorityThread},
    {kOrdKeSetBasePriorityThread, KeSetBasePriorityThread},
    {kOrdKeSetDisableBoostThread, KeSetDisableBoostThread},
    {kOrdNtResumeThread, NtResumeThread},
    {kOrdNtSuspendThread, NtSuspendThread},
    {kOrdObReferenceObjectByHandle, ObReferenceObjectByHandle},
    {kOrdObfDereferenceObject, ObfReferenceObject},
    {kOrdObfReferenceObject, ObfReferenceObject},
    {kOrdPsCreateSystemThread, PsCreateSystemThread},
    {kOrdPsCreateSystemThreadEx, PsCreateSystemThreadEx},
    {kOrdPsTerminateSystemThread, PsTerminateSystemThread},
};

}  // namespace

const KernelFamily kThreadServices = {
    kThreadRegistrations,
    static_cast<int>(sizeof kThreadRegistrations / sizeof *kThreadRegistrations)};

}  // namespace orv
