// Guest threads: host threads that run game code with the Xbox per-thread structures reachable
// through fs:, numbered T1, T2, ... in creation order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/thread.h"

namespace orv {

struct XbeImage;

constexpr uint32_t kProcessorBlockSize = 1024;
constexpr uint32_t kThreadObjectSize = 1024;
constexpr uint32_t kMinimumXboxStack = 0x100000;
constexpr uint32_t kHostStackSize = 256 * 1024;
constexpr uint32_t kStructureBlockSize = kProcessorBlockSize + kThreadObjectSize;

// Offsets in the fake processor control region.
constexpr uint32_t kPcrSelf = 0x18;
constexpr uint32_t kPcrSelfPcr = 0x1C;
constexpr uint32_t kPcrPrcb = 0x20;
constexpr uint32_t kPcrCurrentThread = 0x28;

// Offsets in the fake thread object (a KTHREAD, then the ETHREAD fields).
constexpr uint32_t kThreadHeaderType = 0x00;  // 8 bits: 6, a thread
constexpr uint32_t kThreadHeaderSize = 0x02;  // 8 bits: 0x80
constexpr uint8_t kThreadObjectTypeThread = 6;
constexpr uint8_t kThreadObjectHeaderSize = 0x80;
constexpr uint32_t kThreadSignalState = 0x04;
constexpr uint32_t kThreadStackBase = 0x1C;
constexpr uint32_t kThreadStackLimit = 0x20;
constexpr uint32_t kThreadKernelStack = 0x24;
constexpr uint32_t kThreadTlsData = 0x28;
constexpr uint32_t kThreadExitStatus = 0x120;
constexpr uint32_t kThreadUniqueThread = 0x12C;
constexpr uint32_t kThreadStartAddress = 0x130;

// The GPU model's slow path: one trapped access whose page is open for a single step. An access
// that crosses into a second page opens that one as well.
struct MmioStepSlot {
  uint16_t pending;  // 0 none, 1 one page open, 2 two pages open
  uint16_t is_write;
  uint32_t eip;     // of the instruction
  uint32_t offset;  // register offset of the aligned word holding the access
  uint32_t page;    // guest address of the open page
  uint32_t second_offset, second_page;
  uint64_t started;  // performance counter at the fault
};

struct GuestThread {
  GuestThread* next;
  uint8_t* processor_block;
  uint8_t* thread_object;
  plat::Thread* host;  // the host thread
  uint32_t host_id;
  int number;  // T number
  uint32_t start_routine, start_context, system_routine;
  uint32_t stack_size, tls_size;
  bool entry;     // runs the XBE entry point
  bool internal;  // the kernel's timer and DPC thread
  std::atomic<uint32_t> finished;
  std::atomic<int32_t> in_kernel_depth;
  plat::Lock* record_lock;
  plat::Event* resume_event;
  // Raised under the record lock; read without it by a thread leaving the kernel.
  std::atomic<uint32_t> pending_suspensions;
  uint32_t hard_suspensions;
  std::atomic<bool> waiting_for_resume;  // held at the end of a kernel call by a suspension
  uint32_t current_call_ordinal, current_call_site;
  uint32_t irql;
  int32_t base_priority;
  bool boost_disabled;  // the last KeSetDisableBoostThread value
  uint32_t xbox_stack_base;
  uint32_t saved_stack_base, saved_stack_limit, saved_exception_list;
  uint64_t last_cycle_count;
  MmioStepSlot mmio_step;
};

// Gives the thread module the image whose TLS template new threads copy. Called once at start.
void SetThreadImage(const XbeImage* image);
// That image (null before the start); the GPU model finds known library variables in it.
const XbeImage* ThreadImage();

// Creates a guest thread; null when the record, its structures or the host thread cannot be had.
GuestThread* CreateGuestThread(uint32_t start_routine, uint32_t start_context,
                               uint32_t system_routine, uint32_t stack_size, uint32_t tls_size,
                               bool create_suspended, bool entry, bool internal);

// The calling thread's record, or null on threads that are not guest threads.
GuestThread* CurrentGuestThread();

GuestThread* FindGuestThreadByObject(uint32_t thread_object);
GuestThread* FindGuestThreadByHandle(uint32_t handle);

// Number of guest threads neither finished nor internal; 0 before the first creation.
int AliveGuestThreadCount();
// The watcher's test: any guest thread alive.
bool GuestThreadsAlive();

// Suspension that never stops a thread inside a kernel call. Both return the previous count, or
// -1 when the host refused.
int32_t SuspendGuestThread(GuestThread* thread);
int32_t ResumeGuestThread(GuestThread* thread);

// Kernel call bracket (the in-kernel depth); leaving blocks while a suspension is pending.
// Both accept null (calls from threads that are not guest threads).
void EnterKernel(GuestThread* thread);
void LeaveKernel(GuestThread* thread);

// Writes the thread report of the stop summary.
void WriteThreadReport();

// Per-frame CPU accounting text for the GPU model's statistics. The first call only calibrates.
void AccountThreadCpu(uint32_t frames, char* text, size_t size);

// Xbox stack size for an asked stack size and TLS size: max(asked, 1 MB) plus the TLS size,
// rounded up to 64 KB, plus 64 KB.
uint32_t XboxStackSize(uint32_t stack_size, uint32_t tls_size);

// Moves a device thread off the first processor (when there is more than one).
void KeepOffFirstProcessor(plat::Thread* thread);

}  // namespace orv
