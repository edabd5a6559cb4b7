// Guest threads: creation, the Xbox stack and TLS area, the fs: fields, the registry, suspension
// that never stops a thread inside the kernel, CPU accounting and the thread report.
#include "core/exec/threads.h"
#include "core/kernel/guest_address.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/exec/guest_call.h"
#include "core/image/xbe.h"
#include "core/kernel/exports.h"
#include "core/runtime/log.h"
#include "core/runtime/stop.h"
#include "platform/memory.h"

namespace orv {

namespace {

// Fields of the Windows thread block that fs: addresses, and their Xbox meaning for the game.
constexpr uint32_t kTebExceptionList = 0x00;  // NtTib.ExceptionList on both
constexpr uint32_t kTebStackBase = 0x04;      // NtTib.StackBase (TLS index arithmetic)
constexpr uint32_t kTebStackLimit = 0x08;     // NtTib.StackLimit
constexpr uint32_t kTebSelfPcr = 0x1C;        // Windows: environment pointer
constexpr uint32_t kTebPrcb = 0x20;           // Windows: client id (process)
constexpr uint32_t kTebCurrentThread = 0x28;  // Windows: RPC handle

constexpr uint32_t kPrcbOffset = 0x28;  // PrcbData inside the processor block

constexpr uint32_t kXboxStackGranularity = 0x10000;
constexpr uint32_t kXboxStackRoundingSlack = 0x1FFFF;  // 64 KB extra and 64 KB rounding up
constexpr uint32_t kTerminalRecordGap = 32;            // below the TLS area, then 16-byte aligned
constexpr uint32_t kInitialStackGap = 16;              // the first stack pointer below the record
constexpr uint32_t kEndOfExceptionChain = 0xFFFFFFFF;
constexpr int kExceptionChainLimit = 4096;  // a longer chain is taken as broken

constexpr uint32_t kFirstProcessorMask = 1;
// How long the thread report waits, in all, for threads to stop; each is given at least the last.
constexpr uint32_t kThreadReportMs = 5000;
constexpr uint32_t kLastThreadAnswerMs = 100;
constexpr int kCodeBytesShown = 16;
constexpr int kStackWordsShown = 8;

const XbeImage* g_image;

// The registry: newest first. The slot, the lock and the summary writer are set up by the first
// creation; g_ready says they exist.
std::atomic<bool> g_ready{false};
uint32_t g_slot = plat::kNoThreadSlot;
plat::Lock* g_registry_lock;
GuestThread* g_registry;
std::atomic<int> g_thread_counter{0};

// CPU accounting calibration.
uint64_t g_last_cycle_counter;
uint64_t g_last_perf_counter;

bool EnsureRegistry() {
  if (g_ready.load(std::memory_order_acquire)) return true;
  static plat::Lock setup_lock;
  setup_lock.Enter();
  if (!g_ready.load(std::memory_order_relaxed)) {
    g_slot = plat::AllocateThreadSlot();
    g_registry_lock = new (std::nothrow) plat::Lock;
    if (g_slot != plat::kNoThreadSlot && g_registry_lock != nullptr) {
      SetSummaryWriter(SummaryBlock::kThreads, WriteThreadReport);
      g_ready.store(true, std::memory_order_release);
    }
  }
  setup_lock.Leave();
  return g_ready.load(std::memory_order_acquire);
}

void FreeRecord(GuestThread* thread) {
  delete thread->resume_event;
  delete thread->record_lock;
  std::free(thread->processor_block);
  delete thread;
}

// The handler of the last record of the calling thread's exception chain. On Windows that is the
// system's final handler. Linux has no chain of its own; the platform layer's thread block starts
// with one terminal record whose handler only continues the search, so the game's chain ends in a
// handler that is safe to call, the same shape on both systems.
uint32_t FinalExceptionHandler(const uint8_t* thread_block) {
  uint32_t record = Load32(thread_block + kTebExceptionList);
  uint32_t last = 0;
  for (int i = 0; i < kExceptionChainLimit && record != 0 && record != kEndOfExceptionChain; ++i) {
    last = record;
    record = Load32(At(record));
  }
  return last != 0 ? Load32(At(last) + 4) : 0;
}

// The TLS area at the top of the Xbox stack: a pointer to the word after it, the XBE's TLS
// template when it fits, zeros.
void BuildTlsArea(uint8_t* area, uint32_t tls_size) {
  std::memset(area, 0, tls_size);
  if (tls_size < 4) return;
  Store32(area, Address(area) + 4);
  const uint32_t length = g_image->tls_data_end - g_image->tls_data_start;
  if (length != 0 && length <= tls_size - 4)
    std::memcpy(area + 4, At(g_image->tls_data_start), length);
}

uint32_t RunGuestThread(void* argument) {
  GuestThread* thread = static_cast<GuestThread*>(argument);
  plat::SetThreadSlot(g_slot, thread);
  uint8_t* teb = plat::AttachThreadBlock();
  if (teb == nullptr)
    Stop(StopReason::kCrash, "T%d: could not set up the thread block", thread->number);

  const uint32_t size = XboxStackSize(thread->stack_size, thread->tls_size);
  // One no-access page below the stack turns an overflow into a fault with a crash report
  // instead of a silent write into whatever memory lies below.
  uint8_t* stack =
      size != 0 ? static_cast<uint8_t*>(plat::AllocateReadWrite(size + plat::kPageSize)) : nullptr;
  if (stack == nullptr)
    Stop(StopReason::kCrash, "T%d: out of memory for the Xbox stack (%u bytes)", thread->number,
         size);
  plat::Protect(stack, plat::kPageSize, plat::Protection::kNoAccess);
  const uint32_t base = Address(stack + plat::kPageSize);
  const uint32_t top = base + size;
  thread->xbox_stack_base = base;

  const uint32_t tls_area = top - thread->tls_size;
  const uint32_t tls_data = thread->tls_size != 0 ? tls_area : 0;
  if (thread->tls_size != 0 && g_image != nullptr && g_image->tls_present)
    BuildTlsArea(At(tls_area), thread->tls_size);

  uint8_t* object = thread->thread_object;
  Store32(object + kThreadStackBase, top);
  Store32(object + kThreadStackLimit, base);
  Store32(object + kThreadKernelStack, tls_area);
  Store32(object + kThreadTlsData, tls_data);

  const uint32_t record = (tls_area - kTerminalRecordGap) & ~15u;
  Store32(At(record) + 0, kEndOfExceptionChain);
  Store32(At(record) + 4, FinalExceptionHandler(teb));
  const uint32_t stack_pointer = record - kInitialStackGap;

  thread->saved_exception_list = Load32(teb + kTebExceptionList);
  thread->saved_stack_base = Load32(teb + kTebStackBase);
  thread->saved_stack_limit = Load32(teb + kTebStackLimit);
  const uint32_t pcr = Address(thread->processor_block);
  Store32(teb + kTebSelfPcr, pcr);
  Store32(teb + kTebPrcb, pcr + kPrcbOffset);
  Store32(teb + kTebCurrentThread, Address(object));

  LogLine(
      "thread T%d (tid %lu): %s 0x%08X ctx 0x%08X, stack [0x%08X, 0x%08X), TlsData 0x%08X "
      "(%u B), ETHREAD 0x%08X",
      thread->number, static_cast<unsigned long>(thread->host_id),
      thread->entry ? "entry" : "start", thread->start_routine, thread->start_context, base, top,
      tls_data, thread->tls_size, Address(object));

  Store32(teb + kTebStackBase, top);
  Store32(teb + kTebStackLimit, base);
  Store32(teb + kTebExceptionList, record);
  if (thread->entry) {
    OrvCallGuest(thread->start_routine, 0, nullptr, stack_pointer);
  } else if (thread->system_routine != 0) {
    const uint32_t arguments[] = {thread->start_routine, thread->start_context};
    OrvCallGuest(thread->system_routine, 2, arguments, stack_pointer);
  } else {
    OrvCallGuest(thread->start_routine, 1, &thread->start_context, stack_pointer);
  }
  Store32(teb + kTebExceptionList, thread->saved_exception_list);
  Store32(teb + kTebStackBase, thread->saved_stack_base);
  Store32(teb + kTebStackLimit, thread->saved_stack_limit);

  Store32(object + kThreadExitStatus, 0);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  Store32(object + kThreadSignalState, 1);
  // Logged before the finished flag: once the last thread is finished the watcher may end the
  // run at once, and the line would be lost.
  LogLine("thread T%d: %s returned", thread->number,
          thread->entry ? "the entry point" : "the routine");
  thread->finished.store(1);
  return 0;
}

// "%02x " per code byte at address, "?? " for those that cannot be read.
void FormatCodeBytes(uint32_t address, char* text, size_t size) {
  size_t used = 0;
  text[0] = '\0';
  for (int i = 0; i < kCodeBytesShown && used + 4 <= size; ++i) {
    uint8_t byte;
    if (plat::CopyReadableBytes(At(address + i), &byte, 1))
      std::snprintf(text + used, size - used, "%02x ", byte);
    else
      std::snprintf(text + used, size - used, "?? ");
    used += 3;
  }
}

void WriteInsideLine(const GuestThread* thread) {
  if (thread->in_kernel_depth.load() <= 0) return;
  LogLine("  T%d inside %u %s (called from 0x%08X)", thread->number, thread->current_call_ordinal,
          ExportName(thread->current_call_ordinal), thread->current_call_site);
}

void WriteStoppedThread(GuestThread* thread, uint32_t answer_ms) {
  const unsigned long tid = thread->host_id;
  plat::CpuContext c{};
  const int32_t suspended = plat::SuspendThread(thread->host, answer_ms);
  if (suspended == plat::kSuspensionUnanswered) {
    LogLine("  T%d (tid %lu): did not answer the suspension within %u ms", thread->number, tid,
            answer_ms);
    WriteInsideLine(thread);
    return;
  }
  if (suspended < 0 || !plat::GetThreadContext(thread->host, &c)) {
    LogLine("  T%d (tid %lu): could not be suspended", thread->number, tid);
    return;
  }
  char code[kCodeBytesShown * 3 + 1];
  FormatCodeBytes(c.eip, code, sizeof code);
  LogLine(
      "  T%d (tid %lu): EIP 0x%08lX ESP 0x%08lX EAX 0x%08lX EBX 0x%08lX ECX 0x%08lX "
      "EDX 0x%08lX ESI 0x%08lX EDI 0x%08lX | %s",
      thread->number, tid, static_cast<unsigned long>(c.eip), static_cast<unsigned long>(c.esp),
      static_cast<unsigned long>(c.eax), static_cast<unsigned long>(c.ebx),
      static_cast<unsigned long>(c.ecx), static_cast<unsigned long>(c.edx),
      static_cast<unsigned long>(c.esi), static_cast<unsigned long>(c.edi), code);
  uint32_t words[kStackWordsShown] = {};
  for (int i = 0; i < kStackWordsShown; ++i)
    plat::CopyReadableBytes(At(c.esp + 4 * i), &words[i], 4);
  LogLine("     stack: %08X %08X %08X %08X %08X %08X %08X %08X", words[0], words[1], words[2],
          words[3], words[4], words[5], words[6], words[7]);
  WriteInsideLine(thread);
  // Inside a kernel call it may hold a lock that the rest of the stop summary needs: it goes on
  // to the end of the call and stops there, holding nothing.
  if (thread->in_kernel_depth.load() > 0 && thread->record_lock->TryEnter()) {
    ++thread->pending_suspensions;
    plat::ResumeThread(thread->host);
    thread->record_lock->Leave();
  }
}

}  // namespace

uint32_t XboxStackSize(uint32_t stack_size, uint32_t tls_size) {
  const uint64_t asked = std::max(stack_size, kMinimumXboxStack);
  const uint64_t size =
      (asked + tls_size + kXboxStackRoundingSlack) & ~uint64_t{kXboxStackGranularity - 1};
  return size <= 0x7FFF0000u ? static_cast<uint32_t>(size) : 0;  // 0: more than can be had
}

void SetThreadImage(const XbeImage* image) {
  g_image = image;
}

const XbeImage* ThreadImage() {
  return g_image;
}

GuestThread* CreateGuestThread(uint32_t start_routine, uint32_t start_context,
                               uint32_t system_routine, uint32_t stack_size, uint32_t tls_size,
                               bool create_suspended, bool entry, bool internal) {
  if (!EnsureRegistry()) return nullptr;
  GuestThread* thread = new (std::nothrow) GuestThread();
  if (thread == nullptr) return nullptr;
  thread->processor_block = static_cast<uint8_t*>(std::calloc(1, kStructureBlockSize));
  thread->record_lock = new (std::nothrow) plat::Lock;
  thread->resume_event = new (std::nothrow) plat::Event(true, false);
  if (thread->processor_block == nullptr || thread->record_lock == nullptr ||
      thread->resume_event == nullptr) {
    FreeRecord(thread);
    return nullptr;
  }
  thread->thread_object = thread->processor_block + kProcessorBlockSize;
  thread->start_routine = start_routine;
  thread->start_context = start_context;
  thread->system_routine = system_routine;
  thread->stack_size = stack_size;
  thread->tls_size = tls_size;
  thread->entry = entry;
  thread->internal = internal;
  thread->number = g_thread_counter.fetch_add(1) + 1;

  uint8_t* pcr = thread->processor_block;
  Store32(pcr + kPcrSelf, Address(pcr));
  Store32(pcr + kPcrSelfPcr, Address(pcr));
  Store32(pcr + kPcrPrcb, Address(pcr) + kPrcbOffset);
  Store32(pcr + kPcrCurrentThread, Address(thread->thread_object));
  uint8_t* object = thread->thread_object;
  object[kThreadHeaderType] = kThreadObjectTypeThread;
  object[kThreadHeaderSize] = kThreadObjectHeaderSize;
  Store32(object + kThreadStartAddress, start_routine);

  uint32_t error = 0;
  thread->host = plat::CreateSuspendedThread(RunGuestThread, thread, kHostStackSize, &error);
  if (thread->host == nullptr) {
    LogLine("thread: CreateThread failed (%lu)", static_cast<unsigned long>(error));
    FreeRecord(thread);
    return nullptr;
  }
  // Every guest thread runs on one processor, as on the console.
  plat::SetThreadAffinity(thread->host, kFirstProcessorMask);
  thread->host_id = plat::ThreadId(thread->host);
  Store32(object + kThreadUniqueThread, thread->host_id);

  g_registry_lock->Enter();
  thread->next = g_registry;
  g_registry = thread;
  g_registry_lock->Leave();

  if (!create_suspended) plat::ResumeThread(thread->host);
  return thread;
}

GuestThread* CurrentGuestThread() {
  if (!g_ready.load(std::memory_order_acquire)) return nullptr;
  return static_cast<GuestThread*>(plat::GetThreadSlot(g_slot));
}

GuestThread* FindGuestThreadByObject(uint32_t thread_object) {
  if (!g_ready.load(std::memory_order_acquire)) return nullptr;
  g_registry_lock->Enter();
  GuestThread* found = g_registry;
  while (found != nullptr && Address(found->thread_object) != thread_object) found = found->next;
  g_registry_lock->Leave();
  return found;
}

GuestThread* FindGuestThreadByHandle(uint32_t handle) {
  if (!g_ready.load(std::memory_order_acquire)) return nullptr;
  plat::Thread* host = plat::ThreadFromHandle(handle);
  if (host == nullptr) return nullptr;
  const uint32_t id = plat::ThreadId(host);
  g_registry_lock->Enter();
  GuestThread* found = g_registry;
  while (found != nullptr && found->host_id != id) found = found->next;
  g_registry_lock->Leave();
  return found;
}

int AliveGuestThreadCount() {
  if (!g_ready.load(std::memory_order_acquire)) return 0;
  int alive = 0;
  g_registry_lock->Enter();
  for (GuestThread* thread = g_registry; thread != nullptr; thread = thread->next) {
    if (!thread->finished.load() && plat::ThreadEnded(thread->host)) thread->finished.store(1);
    if (!thread->finished.load() && !thread->internal) ++alive;
  }
  g_registry_lock->Leave();
  return alive;
}

bool GuestThreadsAlive() {
  return AliveGuestThreadCount() > 0;
}

int32_t SuspendGuestThread(GuestThread* thread) {
  thread->record_lock->Enter();
  const int32_t previous =
      static_cast<int32_t>(thread->pending_suspensions + thread->hard_suspensions);
  // Raised before the depth is read, while a thread leaving the kernel lowers its depth before it
  // reads the count: one of the two always sees the other, so no suspension slips past the end of
  // a kernel call.
  ++thread->pending_suspensions;
  if (thread == CurrentGuestThread() || thread->in_kernel_depth.load() > 0 ||
      thread->waiting_for_resume.load()) {
    thread->record_lock->Leave();
    return previous;
  }
  --thread->pending_suspensions;
  if (plat::SuspendThread(thread->host) < 0) {
    thread->record_lock->Leave();
    return -1;
  } else {
    // Reading the context makes the suspension take effect before the depth is looked at again.
    plat::CpuContext context;
    plat::GetThreadContext(thread->host, &context);
    if (thread->in_kernel_depth.load() > 0) {
      ++thread->pending_suspensions;  // before it runs on to the end of its call
      plat::ResumeThread(thread->host);
    } else {
      ++thread->hard_suspensions;
    }
  }
  thread->record_lock->Leave();
  return previous;
}

int32_t ResumeGuestThread(GuestThread* thread) {
  thread->record_lock->Enter();
  int32_t previous = static_cast<int32_t>(thread->pending_suspensions + thread->hard_suspensions);
  if (thread->pending_suspensions > 0) {
    if (--thread->pending_suspensions == 0) thread->resume_event->Set();
  } else if (thread->hard_suspensions > 0) {
    plat::ResumeThread(thread->host);
    --thread->hard_suspensions;
  } else {
    previous = plat::ResumeThread(thread->host);  // starts a thread created suspended
  }
  thread->record_lock->Leave();
  return previous;
}

void EnterKernel(GuestThread* thread) {
  if (thread != nullptr) thread->in_kernel_depth.fetch_add(1);
}

void LeaveKernel(GuestThread* thread) {
  if (thread == nullptr || thread->in_kernel_depth.fetch_sub(1) != 1) return;
  if (thread->pending_suspensions.load() == 0) return;  // the common case takes no lock
  for (;;) {
    thread->record_lock->Enter();
    if (thread->pending_suspensions == 0 || thread->in_kernel_depth.load() != 0) {
      thread->record_lock->Leave();
      return;
    }
    thread->resume_event->Reset();
    // A further suspension while it waits stays pending: a signal could stop the thread inside
    // the event, holding the lock that the resumer needs to set it.
    thread->waiting_for_resume.store(true);
    thread->record_lock->Leave();
    thread->resume_event->Wait();
    thread->waiting_for_resume.store(false);
  }
}

void WriteThreadReport() {
  if (!g_ready.load(std::memory_order_acquire) || !g_registry_lock->TryEnter()) return;
  LogLine("Xbox threads:");
  // One budget for the whole report: threads that do not answer share it.
  const uint32_t started = plat::TickCountMs();
  GuestThread* current = CurrentGuestThread();
  for (GuestThread* thread = g_registry; thread != nullptr; thread = thread->next) {
    const unsigned long tid = thread->host_id;
    if (thread->finished.load()) {
      LogLine("  T%d (tid %lu): finished", thread->number, tid);
      continue;
    }
    if (thread->internal)
      LogLine("  T%d (tid %lu): loader internal thread (DPC/timers)", thread->number, tid);
    if (thread == current) {
      LogLine("  T%d (tid %lu): current thread (the one stopping)", thread->number, tid);
      WriteInsideLine(thread);
    } else {
      // It stays suspended: the process is about to end.
      const uint32_t spent = plat::TickCountMs() - started;
      const uint32_t left = spent < kThreadReportMs ? kThreadReportMs - spent : 0;
      WriteStoppedThread(thread, std::max(left, kLastThreadAnswerMs));
    }
  }
  g_registry_lock->Leave();
}

void AccountThreadCpu(uint32_t frames, char* text, size_t size) {
  const uint64_t cycle_counter = plat::CycleCounter();
  const uint64_t perf_counter = plat::PerfCounter();
  const bool calibrated = g_last_perf_counter != 0 && perf_counter > g_last_perf_counter;
  double cycles_per_ms = 0;
  if (calibrated) {
    const double elapsed_ms = static_cast<double>(perf_counter - g_last_perf_counter) * 1000.0 /
                              static_cast<double>(plat::PerfFrequency());
    cycles_per_ms = static_cast<double>(cycle_counter - g_last_cycle_counter) / elapsed_ms;
  }
  g_last_cycle_counter = cycle_counter;
  g_last_perf_counter = perf_counter;

  struct Share {
    int number;
    double ms;
  } top[3] = {};
  double total = 0;
  if (g_ready.load(std::memory_order_acquire)) {
    g_registry_lock->Enter();
    for (GuestThread* thread = g_registry; thread != nullptr; thread = thread->next) {
      if (thread->finished.load()) continue;
      const uint64_t cycles = plat::ThreadCycles(thread->host);
      double ms = 0;
      if (calibrated && cycles_per_ms > 0 && frames > 0 && cycles >= thread->last_cycle_count)
        ms = static_cast<double>(cycles - thread->last_cycle_count) / cycles_per_ms / frames;
      thread->last_cycle_count = cycles;
      total += ms;
      Share share{thread->number, ms};
      for (Share& place : top) {
        if (share.ms > place.ms || place.number == 0) std::swap(share, place);
      }
    }
    g_registry_lock->Leave();
  }
  if (text != nullptr && size > 0)
    std::snprintf(text, size,
                  "Xbox threads %.2f ms of CPU per frame (T%d %.2f, T%d %.2f, T%d %.2f)", total,
                  top[0].number, top[0].ms, top[1].number, top[1].ms, top[2].number, top[2].ms);
}

void KeepOffFirstProcessor(plat::Thread* thread) {
  const uint32_t mask = plat::ProcessAffinityMask();
  if ((mask & (mask - 1)) == 0) return;  // one processor
  const uint32_t others = mask & ~kFirstProcessorMask;
  if (others != 0) plat::SetThreadAffinity(thread, others);
}

}  // namespace orv
