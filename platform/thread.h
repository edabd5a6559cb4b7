// Threads of the host: creation suspended, Windows-style suspend counts with the register context
// of a suspended thread, affinity, priority, CPU time, a thread-local slot, a small event, handle
// values for the game, and the block that fs: addresses on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Integer registers and flags of a stopped thread. The eight general registers are in the order
// of their x86 register numbers (ModRM), so an instruction decoder can use GeneralRegister().
struct CpuContext {
  uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
  uint32_t eip, eflags;
};

// The general register with x86 register number 0 to 7 (EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI).
inline uint32_t* GeneralRegister(CpuContext* context, int number) {
  switch (number & 7) {
    case 0:
      return &context->eax;
    case 1:
      return &context->ecx;
    case 2:
      return &context->edx;
    case 3:
      return &context->ebx;
    case 4:
      return &context->esp;
    case 5:
      return &context->ebp;
    case 6:
      return &context->esi;
    default:
      return &context->edi;
  }
}

// A host thread. On Windows the pointer is the thread's handle, so any thread handle converts.
struct Thread;

using ThreadProcedure = uint32_t (*)(void* argument);

// Creates a thread with a host stack of stack_size bytes that runs procedure(argument) once
// resumed; its suspend count is 1. Null on failure, with the system's error code in *error.
Thread* CreateSuspendedThread(ThreadProcedure procedure, void* argument, size_t stack_size,
                              uint32_t* error);

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// Suspend counts as on Windows: both return the count before the call, or -1 when the thread
// cannot be suspended or resumed (it has ended, or the system refused). When SuspendThread
// returns for another thread, that thread has stopped and its context can be read. With a
// timeout, kSuspensionUnanswered when the thread has not stopped by then (on Linux: it holds the
// suspension signal back, or another suspender is stuck with it); the suspension is then
// withdrawn and the count unchanged.
constexpr int32_t kSuspensionUnanswered = -2;
int32_t SuspendThread(Thread* thread, uint32_t timeout_ms = kWaitForever);
int32_t ResumeThread(Thread* thread);
// The registers of a suspended thread. False when they cannot be had.
bool GetThreadContext(Thread* thread, CpuContext* context);

uint32_t ThreadId(Thread* thread);
uint32_t CurrentThreadId();
bool ThreadEnded(Thread* thread);
// Ends the calling thread with the exit code; works from any stack the thread has switched to.
[[noreturn]] void ExitCurrentThread(uint32_t code);
// Lets other threads suspend the calling thread again, wherever it is (a thread that waits for the
// process to end inside a fault handler, which holds suspension back). A no-op on Windows.
void AllowSuspensionOfCurrentThread();

// Affinity as a processor mask (processors 0 to 31).
bool SetThreadAffinity(Thread* thread, uint32_t mask);
uint32_t ProcessAffinityMask();

// Windows priority levels. Linux maps them to nice values where the system permits; a refusal is
// reported by the result and is never fatal.
constexpr int kPriorityIdle = -15;
constexpr int kPriorityLowest = -2;
constexpr int kPriorityBelowNormal = -1;
constexpr int kPriorityNormal = 0;
constexpr int kPriorityAboveNormal = 1;
constexpr int kPriorityHighest = 2;
constexpr int kPriorityTimeCritical = 15;
bool SetThreadPriority(Thread* thread, int level);
bool SetThreadPriorityBoost(Thread* thread, bool disabled);  // a no-op on Linux

// CPU time the thread has used, in the units of CycleCounter(): processor cycles and the
// time-stamp counter on Windows, nanoseconds on Linux. 0 once the thread has ended.
uint64_t ThreadCycles(Thread* thread);
uint64_t CycleCounter();

// Thread-local slots holding one pointer each, null on every thread until set.
constexpr uint32_t kNoThreadSlot = 0xFFFFFFFF;
uint32_t AllocateThreadSlot();  // kNoThreadSlot when none is left
void* GetThreadSlot(uint32_t slot);
void SetThreadSlot(uint32_t slot, void* value);

// Handle values for the game (a table of handles.h). DuplicateThreadHandle gives a new value for
// the thread (0 when every value is in use). ReserveThreadHandle gives one that names no thread yet
// (0 likewise), for a caller that must have the value before it makes the thread; BindThreadHandle
// then gives it the thread. ThreadFromHandle turns an open value, or 0xFFFFFFFE for the calling
// thread, back into the thread (null when it is none); CloseThreadHandle frees a value (false when
// it is not an open one). The thread itself belongs to its creator and outlives its values.
constexpr uint32_t kCurrentThreadHandle = 0xFFFFFFFE;
uint32_t DuplicateThreadHandle(Thread* thread);
uint32_t ReserveThreadHandle();
void BindThreadHandle(uint32_t handle, Thread* thread);
Thread* ThreadFromHandle(uint32_t handle);
bool CloseThreadHandle(uint32_t handle);

// The block that fs: addresses on the calling thread (the Windows thread block layout, at least
// 4 KB). Windows: the TEB. Linux: a zeroed block of the layer's own, reached through an LDT
// selector that AttachThreadBlock loads into fs; its exception list holds one terminal record
// whose handler continues the search. CurrentThreadBlock is null on a Linux thread that has not
// attached one.
constexpr size_t kThreadBlockSize = 4096;
uint8_t* AttachThreadBlock();
uint8_t* CurrentThreadBlock();

// Copies size bytes at address into out when all of them are readable. For reports that look at
// another thread's code and stack.
bool CopyReadableBytes(const void* address, void* out, size_t size);

// A manual- or auto-reset event.
class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  // True when the event was set (an auto-reset event is then reset), false on timeout.
  bool Wait(uint32_t timeout_ms = kWaitForever);

 private:
  alignas(8) unsigned char storage_[128];
};

}  // namespace plat
