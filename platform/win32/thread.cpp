// Threads on Windows: a plat::Thread pointer is the thread's handle, so every call is the
// system's own, and any thread handle the game holds converts.
#include "platform/thread.h"

#include "platform/handles.h"

#include <intrin.h>
#include <windows.h>

#include <cstdlib>
#include <new>

namespace plat {

namespace {

HANDLE AsHandle(Thread* thread) {
  return reinterpret_cast<HANDLE>(thread);
}

struct StartBlock {
  ThreadProcedure procedure;
  void* argument;
};

DWORD WINAPI RunThread(LPVOID parameter) {
  StartBlock start = *static_cast<StartBlock*>(parameter);
  std::free(parameter);
  return start.procedure(start.argument);
}

}  // namespace

Thread* CreateSuspendedThread(ThreadProcedure procedure, void* argument, size_t stack_size,
                              uint32_t* error) {
  StartBlock* start = static_cast<StartBlock*>(std::malloc(sizeof(StartBlock)));
  if (start == nullptr) {
    if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  start->procedure = procedure;
  start->argument = argument;
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, stack_size, RunThread, start,
                               CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (handle == nullptr) {
    if (error) *error = GetLastError();
    std::free(start);
    return nullptr;
  }
  return reinterpret_cast<Thread*>(handle);
}

// The system suspends at once (the context read afterwards waits for the thread to stop).
int32_t SuspendThread(Thread* thread, uint32_t) {
  if (thread == nullptr) return -1;
  return static_cast<int32_t>(::SuspendThread(AsHandle(thread)));
}

void AllowSuspensionOfCurrentThread() {}

int32_t ResumeThread(Thread* thread) {
  if (thread == nullptr) return -1;
  return static_cast<int32_t>(::ResumeThread(AsHandle(thread)));
}

bool GetThreadContext(Thread* thread, CpuContext* context) {
  if (thread == nullptr) return false;
  CONTEXT c;
  ZeroMemory(&c, sizeof c);
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (!::GetThreadContext(AsHandle(thread), &c)) return false;
  context->eax = c.Eax;
  context->ecx = c.Ecx;
  context->edx = c.Edx;
  context->ebx = c.Ebx;
  context->esp = c.Esp;
  context->ebp = c.Ebp;
  context->esi = c.Esi;
  context->edi = c.Edi;
  context->eip = c.Eip;
  context->eflags = c.EFlags;
  return true;
}

uint32_t ThreadId(Thread* thread) {
  return thread ? GetThreadId(AsHandle(thread)) : 0;
}
uint32_t CurrentThreadId() {
  return GetCurrentThreadId();
}

bool ThreadEnded(Thread* thread) {
  return thread == nullptr || WaitForSingleObject(AsHandle(thread), 0) == WAIT_OBJECT_0;
}

void ExitCurrentThread(uint32_t code) {
  ExitThread(code);
}

bool SetThreadAffinity(Thread* thread, uint32_t mask) {
  return thread != nullptr && SetThreadAffinityMask(AsHandle(thread), mask) != 0;
}

uint32_t ProcessAffinityMask() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<uint32_t>(process);
}

bool SetThreadPriority(Thread* thread, int level) {
  if (thread == nullptr) return false;
  // Only the named levels exist; anything between them goes to the nearest one below 15.
  int windows_level = level;
  if (level <= kPriorityIdle)
    windows_level = THREAD_PRIORITY_IDLE;
  else if (level < kPriorityLowest)
    windows_level = THREAD_PRIORITY_LOWEST;
  else if (level >= kPriorityTimeCritical)
    windows_level = THREAD_PRIORITY_TIME_CRITICAL;
  else if (level > kPriorityHighest)
    windows_level = THREAD_PRIORITY_HIGHEST;
  return ::SetThreadPriority(AsHandle(thread), windows_level) != 0;
}

bool SetThreadPriorityBoost(Thread* thread, bool disabled) {
  return thread != nullptr && ::SetThreadPriorityBoost(AsHandle(thread), disabled ? TRUE : FALSE);
}

uint64_t ThreadCycles(Thread* thread) {
  ULONG64 cycles = 0;
  if (thread == nullptr || !QueryThreadCycleTime(AsHandle(thread), &cycles)) return 0;
  return cycles;
}

uint64_t CycleCounter() {
  return __rdtsc();
}

uint32_t AllocateThreadSlot() {
  const DWORD slot = TlsAlloc();
  return slot == TLS_OUT_OF_INDEXES ? kNoThreadSlot : slot;
}

void* GetThreadSlot(uint32_t slot) {
  return TlsGetValue(slot);
}
void SetThreadSlot(uint32_t slot, void* value) {
  TlsSetValue(slot, value);
}

// The game's thread handles, in front of the host's: a value from the game reaches only a thread
// it was given. The host handle belongs to the thread's creator, so closing a value closes nothing.
HandleTable& ThreadHandles() {
  static HandleTable table(kThreadHandleBase, kThreadHandleCapacity, nullptr);
  return table;
}

uint32_t DuplicateThreadHandle(Thread* thread) {
  return ThreadHandles().Open(thread);
}

uint32_t ReserveThreadHandle() {
  return ThreadHandles().Reserve();
}

void BindThreadHandle(uint32_t handle, Thread* thread) {
  ThreadHandles().Bind(handle, thread);
}

Thread* ThreadFromHandle(uint32_t handle) {
  if (handle == kCurrentThreadHandle) {
    // The calling thread's own handle, as the game's pseudo-handle stands for.
    return reinterpret_cast<Thread*>(GetCurrentThread());
  }
  Thread* thread = static_cast<Thread*>(ThreadHandles().Reference(handle));
  if (thread != nullptr) ThreadHandles().Unreference(handle);
  return thread;
}

bool CloseThreadHandle(uint32_t handle) {
  return ThreadHandles().Close(handle);
}

// The TEB's self pointer at fs:[0x18]; read directly because the header's inline reader trips a
// false array-bounds warning in this compiler.
static uint8_t* ThreadEnvironmentBlock() {
  uint8_t* teb;
  asm volatile("movl %%fs:0x18, %0" : "=r"(teb));
  return teb;
}

uint8_t* AttachThreadBlock() {
  return ThreadEnvironmentBlock();
}
uint8_t* CurrentThreadBlock() {
  return ThreadEnvironmentBlock();
}

bool CopyReadableBytes(const void* address, void* out, size_t size) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, size, &got) && got == size;
}

// ---- events -----------------------------------------------------------------------------------

static_assert(sizeof(HANDLE) <= 128, "Event storage too small");

static HANDLE* AsEvent(unsigned char* storage) {
  return reinterpret_cast<HANDLE*>(storage);
}

Event::Event(bool manual_reset, bool initially_set) {
  *new (storage_) HANDLE = CreateEventW(nullptr, manual_reset, initially_set, nullptr);
}
Event::~Event() {
  CloseHandle(*AsEvent(storage_));
}
void Event::Set() {
  SetEvent(*AsEvent(storage_));
}
void Event::Reset() {
  ResetEvent(*AsEvent(storage_));
}

bool Event::Wait(uint32_t timeout_ms) {
  const DWORD timeout = timeout_ms == kWaitForever ? INFINITE : timeout_ms;
  return WaitForSingleObject(*AsEvent(storage_), timeout) == WAIT_OBJECT_0;
}

}  // namespace plat
