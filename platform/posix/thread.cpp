// Threads on Linux. Suspension follows Windows' counting: a thread is stopped by a signal whose
// handler publishes the interrupted registers and parks the thread until its count is 0 again. A
// thread created suspended parks the same way before it runs its procedure. The fs: block is a
// page of the layer's own, reached through an LDT selector (glibc uses gs, so fs is free).
//
// gs: glibc reaches a thread's own data (its thread-locals, errno, pthread_self) through gs, whose
// selector names one global descriptor table entry that the system fills per thread. qemu-i386
// keeps one such table for all threads, and a return from a signal handler reloads gs from it: the
// thread then runs on the data of the thread created last. A handler entry does not reload gs, so
// inside the layer's handlers the thread's data is its own; on the way out, LeaveSignalHandler
// returns through a few instructions that write the entry again with the thread's base and load
// it (checked, since other threads write the same entry). Those instructions, and the one
// instruction that a single step lets run, use a descriptor of the thread's own in the LDT with
// the same base, which every return loads correctly. Outside handlers every thread is on glibc's
// selector, so threads that libraries create get their own data as usual.
#include <asm/ldt.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/exceptions.h"
#include "platform/code_names.h"
#include "platform/handles.h"
#include "platform/posix/signals.h"
#include "platform/thread.h"

namespace plat {

namespace {

// The thread state word: the suspend count and whether the thread is parked.
constexpr uint32_t kParked = 0x80000000u;
constexpr uint32_t kCountMask = 0x7FFFFFFFu;

constexpr int kLdtEntries = 8192;
// Selector of an LDT entry with requested privilege level 3.
constexpr uint16_t LdtSelector(int entry) {
  return static_cast<uint16_t>((entry << 3) | 4 | 3);
}

// Where AttachThreadBlock puts the terminal exception record: the last 8 bytes of the block.
constexpr size_t kTerminalRecordOffset = kThreadBlockSize - 8;
constexpr uint32_t kEndOfExceptionChain = 0xFFFFFFFFu;

}  // namespace

struct Thread {
  pthread_t pthread;
  ThreadProcedure procedure;
  void* argument;
  pid_t tid;
  clockid_t cpu_clock;
  bool has_cpu_clock;
  std::atomic<uint32_t> state;
  std::atomic<bool> ended;
  // Set by a suspender that waits for the signal's handler to park; the handler acknowledges
  // only while it is set, so a suspender that gave up leaves no acknowledgement behind.
  std::atomic<bool> acknowledgement_wanted;
  pthread_mutex_t control;  // serialises suspenders, resumers and the end of the thread
  sem_t started;            // the new thread has recorded its id
  sem_t parked;             // posted by the signal handler once the context is published
  sem_t wake;               // posted when the count drops to 0
  CpuContext context;
  uint32_t exit_code;
  void* exit_jump[5];  // __builtin_setjmp buffer for ExitCurrentThread
};

namespace {

// Initial-exec: the signal handler reads these, and the dynamic model may allocate on first use.
__thread Thread* t_self __attribute__((tls_model("initial-exec")));
__thread uint8_t* t_block __attribute__((tls_model("initial-exec")));
// The thread's own gs selector, 0 until its first signal.
__thread uint16_t t_own_gs __attribute__((tls_model("initial-exec")));
// Set while the thread is on its way back through orv_resume_on_system_gs: a handler that
// interrupts it there leaves the way to that trampoline, which would otherwise stack a new frame
// under the interrupted one with every signal.
__thread uint32_t t_resuming_gs __attribute__((tls_model("initial-exec")));

pthread_once_t g_signal_once = PTHREAD_ONCE_INIT;
int g_suspend_signal;

// The game's thread handles; a thread belongs to its creator, so closing a value frees no thread.
HandleTable& ThreadHandles() {
  static HandleTable table(kThreadHandleBase, kThreadHandleCapacity, nullptr);
  return table;
}

// LDT entries in use, one bit each; entry 0 is never handed out. Taken and given back with
// atomic operations, since the signal handlers take entries too.
constexpr int kLdtWordBits = 32;
std::atomic<uint32_t> g_ldt_used[kLdtEntries / kLdtWordBits] = {{1u}};

pthread_mutex_t g_probe_lock = PTHREAD_MUTEX_INITIALIZER;
int g_probe_pipe[2] = {-1, -1};

// The processors the process may use, read before start-up pins its first thread to processor 0.
uint32_t ReadAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  uint32_t mask = 0;
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) mask |= 1u << i;
  return mask != 0 ? mask : 1;
}
const uint32_t g_process_affinity = ReadAffinityMask();

// qemu-i386 keeps the LDT's address in each thread's emulated processor, fills it in for the thread
// that writes the first entry and copies it to threads created afterwards. The table must therefore
// exist before the first thread is: an empty descriptor written at load time (on the thread that
// loads the program or library) creates it. On a real kernel the LDT belongs to the process and
// this changes nothing.
bool PrepareLdt() {
  user_desc empty;
  memset(&empty, 0, sizeof empty);
  empty.entry_number = 0;  // never handed out
  empty.read_exec_only = 1;
  empty.seg_not_present = 1;
  return syscall(SYS_modify_ldt, 1, &empty, sizeof empty) == 0;
}
const bool g_ldt_prepared = PrepareLdt();

pid_t Gettid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

void WaitSemaphore(sem_t* semaphore) {
  while (sem_wait(semaphore) != 0 && errno == EINTR) {
  }
}

// The absolute CLOCK_REALTIME time timeout_ms from now, for the timed waits of glibc.
timespec RealtimeDeadline(uint32_t timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// False when the semaphore was not posted before the deadline.
bool WaitSemaphoreUntil(sem_t* semaphore, const timespec& deadline) {
  for (;;) {
    if (sem_timedwait(semaphore, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// ---- LDT entries and the gs selector ----------------------------------------------------------

int TakeLdtEntry() {
  for (int word = 0; word < kLdtEntries / kLdtWordBits; ++word) {
    uint32_t used = g_ldt_used[word].load();
    while (used != 0xFFFFFFFFu) {
      const int bit = __builtin_ctz(~used);
      if (g_ldt_used[word].compare_exchange_weak(used, used | (1u << bit)))
        return word * kLdtWordBits + bit;
    }
  }
  return -1;
}

void GiveBackLdtEntry(int entry) {
  user_desc empty;
  memset(&empty, 0, sizeof empty);
  empty.entry_number = static_cast<unsigned>(entry);
  empty.read_exec_only = 1;
  empty.seg_not_present = 1;
  syscall(SYS_modify_ldt, 1, &empty, sizeof empty);
  g_ldt_used[entry / kLdtWordBits].fetch_and(~(1u << (entry % kLdtWordBits)));
}

// A flat data descriptor at base, as glibc describes its thread pointer: 4 GB in pages, since
// thread-locals lie below the base and are reached by wrapping around.
user_desc ThreadPointerDescriptor(unsigned entry, uint32_t base) {
  user_desc descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  descriptor.entry_number = entry;
  descriptor.base_addr = base;
  descriptor.limit = 0xFFFFF;
  descriptor.seg_32bit = 1;
  descriptor.limit_in_pages = 1;
  descriptor.useable = 1;
  return descriptor;
}

uint16_t ReadGs() {
  uint16_t selector;
  asm volatile("movw %%gs, %w0" : "=r"(selector));
  return selector;
}
void LoadGs(uint16_t selector) {
  asm volatile("movw %w0, %%gs" : : "r"(selector) : "memory");
}
// glibc's thread control block begins with a pointer to itself: the base of gs.
uint32_t GsBase() {
  uint32_t base;
  asm volatile("movl %%gs:0, %0" : "=r"(base));
  return base;
}

// glibc's selector, the same for every thread; read at load, before any signal.
const uint16_t g_system_gs = ReadGs();

// Gives the calling thread its own descriptor (with the base of the selector it is on, which is
// its own inside a handler). False when the LDT is full: the thread then keeps the shared entry.
bool HaveOwnGs() {
  if (t_own_gs != 0) return true;
  const int entry = TakeLdtEntry();
  if (entry < 0) return false;
  user_desc descriptor = ThreadPointerDescriptor(static_cast<unsigned>(entry), GsBase());
  if (syscall(SYS_modify_ldt, 1, &descriptor, sizeof descriptor) != 0) {
    GiveBackLdtEntry(entry);
    return false;
  }
  t_own_gs = LdtSelector(entry);
  return true;
}

}  // namespace

// Called on the thread's own descriptor by orv_resume_on_system_gs: loads glibc's selector with
// the thread's base, writing the global entry again until the load gives that base.
extern "C" __attribute__((visibility("hidden"))) void OrvLoadSystemGs(
    uint32_t base, uint32_t system) __asm__("orv_load_system_gs");
extern "C" void OrvLoadSystemGs(uint32_t base, uint32_t system) {
  const uint16_t own = ReadGs();
  user_desc descriptor = ThreadPointerDescriptor(system >> 3, base);
  for (;;) {
    syscall(SYS_set_thread_area, &descriptor);
    LoadGs(static_cast<uint16_t>(system));
    if (GsBase() == base) return;
    LoadGs(own);
  }
}

// Where a handler returns to (LeaveSignalHandler): with the frame [base, system selector, the
// address of the thread's t_resuming_gs, the interrupted EIP] at the stack pointer, every
// register and flag as interrupted.
asm(".text\n"
    ".p2align 4\n"
    ".globl orv_resume_on_system_gs\n"
    ".hidden orv_resume_on_system_gs\n"
    "orv_resume_on_system_gs:\n"
    "  pushfl\n"
    "  pushal\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  subl $8, %esp\n"
    "  pushl 40(%ebp)\n"  // system selector
    "  pushl 36(%ebp)\n"  // base
    "  cld\n"
    "  call orv_load_system_gs\n"
    "  movl 44(%ebp), %eax\n"  // t_resuming_gs (eax is restored below)
    "  movl $0, (%eax)\n"
    "  movl %ebp, %esp\n"
    "  popal\n"
    "  popfl\n"
    "  leal 12(%esp), %esp\n"  // lea keeps the flags
    "  ret\n");
extern "C" char orv_resume_on_system_gs[];

namespace {

// Gives the LDT entry of the calling thread's own descriptor back, on its way out (it runs on
// glibc's selector outside handlers).
void ReleaseOwnGs() {
  if (t_own_gs == 0 || ReadGs() == t_own_gs) return;
  const int entry = t_own_gs >> 3;
  t_own_gs = 0;
  GiveBackLdtEntry(entry);
}

// Stays here while the suspend count is above 0. Called by the suspension signal's handler, by a
// thread that suspends itself and by a new thread before it runs.
void Park(Thread* self, bool acknowledge) {
  self->state.fetch_or(kParked);
  if (acknowledge && self->acknowledgement_wanted.exchange(false)) sem_post(&self->parked);
  for (;;) {
    uint32_t state = self->state.load();
    if ((state & kCountMask) == 0) {
      if (self->state.compare_exchange_weak(state, state & ~kParked)) return;
      continue;
    }
    WaitSemaphore(&self->wake);  // posts may be stale: the loop looks at the count again
  }
}

void OnSuspendSignal(int, siginfo_t*, void* raw) {
  greg_t* regs = static_cast<ucontext_t*>(raw)->uc_mcontext.gregs;
  Thread* self = t_self;
  if (self == nullptr) {
    LeaveSignalHandler(regs);
    return;
  }
  const int saved_errno = errno;
  CpuContext& c = self->context;
  c.eax = static_cast<uint32_t>(regs[REG_EAX]);
  c.ecx = static_cast<uint32_t>(regs[REG_ECX]);
  c.edx = static_cast<uint32_t>(regs[REG_EDX]);
  c.ebx = static_cast<uint32_t>(regs[REG_EBX]);
  c.esp = static_cast<uint32_t>(regs[REG_ESP]);
  c.ebp = static_cast<uint32_t>(regs[REG_EBP]);
  c.esi = static_cast<uint32_t>(regs[REG_ESI]);
  c.edi = static_cast<uint32_t>(regs[REG_EDI]);
  c.eip = static_cast<uint32_t>(regs[REG_EIP]);
  c.eflags = static_cast<uint32_t>(regs[REG_EFL]);
  Park(self, true);
  errno = saved_errno;
  LeaveSignalHandler(regs);
}

void InstallSuspendHandler() {
  g_suspend_signal = SuspensionSignal();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnSuspendSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(g_suspend_signal, &action, nullptr);
}

// Fault handlers run on a stack of their own, so that a thread that overflowed its stack still
// gets its crash report.
constexpr size_t kSignalStackSize = 256 * 1024;

void UseSignalStack() {
  void* memory = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack = {};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackSize;
  sigaltstack(&stack, nullptr);
}

void* RunThread(void* argument) {
  Thread* self = static_cast<Thread*>(argument);
  t_self = self;
  UseSignalStack();
  self->tid = Gettid();
  self->has_cpu_clock = pthread_getcpuclockid(pthread_self(), &self->cpu_clock) == 0;
  sem_post(&self->started);
  Park(self, false);
  if (__builtin_setjmp(self->exit_jump) == 0) self->exit_code = self->procedure(self->argument);
  AbandonOwnedMutexes();
  pthread_mutex_lock(&self->control);
  self->ended.store(true);
  pthread_mutex_unlock(&self->control);
  ReleaseOwnGs();
  return nullptr;
}

// Terminal handler of the exception chain in a block of the layer's own: the cdecl handler
// signature of the chain, and "continue search", so that walking off its end is never a call
// through a null pointer.
extern "C" int OrvTerminalExceptionHandler(void*, void*, void*, void*) {
  return 1;
}

}  // namespace

// A real-time signal that neither glibc nor the usual tools claim.
int SuspensionSignal() {
  return SIGRTMIN + 3;
}

void LeaveSignalHandler(greg_t* regs) {
  if (g_system_gs == 0 || !HaveOwnGs()) return;  // the interrupted selector, as before
  regs[REG_GS] = t_own_gs;
  if ((regs[REG_EFL] & kTrapFlag) != 0) return;  // one instruction, then the next handler
  // Interrupted on its way back already: that trampoline loads the selector (its loop copes with
  // any selector it finds) and the thread goes on with its own descriptor until then.
  if (t_resuming_gs != 0) return;
  t_resuming_gs = 1;
  // Under the interrupted stack pointer: the frame that orv_resume_on_system_gs takes.
  uint32_t* frame = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(regs[REG_ESP])) - 4;
  frame[0] = GsBase();
  frame[1] = g_system_gs;
  frame[2] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&t_resuming_gs));
  frame[3] = static_cast<uint32_t>(regs[REG_EIP]);
  regs[REG_ESP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(frame));
  regs[REG_EIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&orv_resume_on_system_gs));
}

void AllowSuspensionOfCurrentThread() {
  pthread_once(&g_signal_once, InstallSuspendHandler);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SuspensionSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Thread* CreateSuspendedThread(ThreadProcedure procedure, void* argument, size_t stack_size,
                              uint32_t* error) {
  pthread_once(&g_signal_once, InstallSuspendHandler);
  Thread* thread = new (std::nothrow) Thread();
  if (thread == nullptr) {
    if (error) *error = ENOMEM;
    return nullptr;
  }
  thread->procedure = procedure;
  thread->argument = argument;
  thread->state.store(1 | kParked);
  pthread_mutex_init(&thread->control, nullptr);
  sem_init(&thread->started, 0, 0);
  sem_init(&thread->parked, 0, 0);
  sem_init(&thread->wake, 0, 0);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  const size_t smallest = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (stack_size < smallest) stack_size = smallest;
  pthread_attr_setstacksize(&attributes, stack_size);
  // Nobody joins: the end is recorded in the state, and the stack goes back with the thread.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const int result = pthread_create(&thread->pthread, &attributes, RunThread, thread);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    if (error) *error = static_cast<uint32_t>(result);
    sem_destroy(&thread->started);
    sem_destroy(&thread->parked);
    sem_destroy(&thread->wake);
    pthread_mutex_destroy(&thread->control);
    delete thread;
    return nullptr;
  }
  WaitSemaphore(&thread->started);
  return thread;
}

int32_t SuspendThread(Thread* thread, uint32_t timeout_ms) {
  if (thread == nullptr) return -1;
  const bool bounded = timeout_ms != kWaitForever;
  const timespec deadline = RealtimeDeadline(bounded ? timeout_ms : 0);
  if (!bounded) {
    pthread_mutex_lock(&thread->control);
  } else if (pthread_mutex_timedlock(&thread->control, &deadline) != 0) {
    return kSuspensionUnanswered;  // another suspender or resumer is stuck with it
  }
  if (thread->ended.load()) {
    pthread_mutex_unlock(&thread->control);
    return -1;
  }
  const uint32_t state = thread->state.fetch_add(1);
  const int32_t previous = static_cast<int32_t>(state & kCountMask);
  const bool must_stop = previous == 0 && (state & kParked) == 0;
  if (thread == t_self) {
    pthread_mutex_unlock(&thread->control);
    if (must_stop) Park(thread, false);
    return previous;
  }
  if (must_stop) {
    thread->acknowledgement_wanted.store(true);
    if (pthread_kill(thread->pthread, g_suspend_signal) != 0) {
      thread->acknowledgement_wanted.store(false);
      thread->state.fetch_sub(1);
      pthread_mutex_unlock(&thread->control);
      return -1;
    }
    if (!bounded) {
      WaitSemaphore(&thread->parked);
    } else if (!WaitSemaphoreUntil(&thread->parked, deadline)) {
      if (thread->acknowledgement_wanted.exchange(false)) {
        // Not taken yet: the suspension is withdrawn; the signal, when it comes, parks nobody.
        thread->state.fetch_sub(1);
        pthread_mutex_unlock(&thread->control);
        return kSuspensionUnanswered;
      }
      WaitSemaphore(&thread->parked);  // taken just now: the acknowledgement is on its way
    }
  }
  pthread_mutex_unlock(&thread->control);
  return previous;
}

int32_t ResumeThread(Thread* thread) {
  if (thread == nullptr) return -1;
  pthread_mutex_lock(&thread->control);
  const int32_t previous = static_cast<int32_t>(thread->state.load() & kCountMask);
  if (previous > 0) {
    thread->state.fetch_sub(1);
    if (previous == 1) sem_post(&thread->wake);
  }
  pthread_mutex_unlock(&thread->control);
  return previous;
}

bool GetThreadContext(Thread* thread, CpuContext* context) {
  if (thread == nullptr) return false;
  pthread_mutex_lock(&thread->control);
  const uint32_t state = thread->state.load();
  const bool stopped = (state & kParked) != 0 && (state & kCountMask) != 0;
  if (stopped) *context = thread->context;
  pthread_mutex_unlock(&thread->control);
  return stopped;
}

uint32_t ThreadId(Thread* thread) {
  return thread ? static_cast<uint32_t>(thread->tid) : 0;
}
uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(Gettid());
}
bool ThreadEnded(Thread* thread) {
  return thread == nullptr || thread->ended.load();
}

void ExitCurrentThread(uint32_t code) {
  Thread* self = t_self;
  if (self == nullptr) pthread_exit(nullptr);
  self->exit_code = code;
  // Back to RunThread on the thread's own stack: the caller may be on a stack it switched to,
  // through frames that carry no unwind information.
  __builtin_longjmp(self->exit_jump, 1);
}

bool SetThreadAffinity(Thread* thread, uint32_t mask) {
  if (thread == nullptr) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 32; ++i)
    if (mask & (1u << i)) CPU_SET(i, &set);
  return sched_setaffinity(thread->tid, sizeof set, &set) == 0;
}

uint32_t ProcessAffinityMask() {
  return g_process_affinity;
}

bool SetThreadPriority(Thread* thread, int level) {
  if (thread == nullptr) return false;
  // Nice values for the Windows levels. Raising a priority needs a privilege that an ordinary
  // user lacks; the call then changes nothing and says so.
  int nice_value;
  if (level <= kPriorityIdle)
    nice_value = 19;
  else if (level <= kPriorityLowest)
    nice_value = 10;
  else if (level == kPriorityBelowNormal)
    nice_value = 5;
  else if (level == kPriorityNormal)
    nice_value = 0;
  else if (level == kPriorityAboveNormal)
    nice_value = -5;
  else if (level < kPriorityTimeCritical)
    nice_value = -10;
  else
    nice_value = -15;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread->tid), nice_value) == 0;
}

bool SetThreadPriorityBoost(Thread* thread, bool) {
  return thread != nullptr;
}

uint64_t ThreadCycles(Thread* thread) {
  if (thread == nullptr || !thread->has_cpu_clock || thread->ended.load()) return 0;
  timespec ts;
  if (clock_gettime(thread->cpu_clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t CycleCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t AllocateThreadSlot() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return kNoThreadSlot;
  return static_cast<uint32_t>(key);
}

void* GetThreadSlot(uint32_t slot) {
  return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

void SetThreadSlot(uint32_t slot, void* value) {
  pthread_setspecific(static_cast<pthread_key_t>(slot), value);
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
  if (handle == kCurrentThreadHandle) return t_self;
  // The value's reference is given back at once: the thread outlives every value of it.
  Thread* thread = static_cast<Thread*>(ThreadHandles().Reference(handle));
  if (thread != nullptr) ThreadHandles().Unreference(handle);
  return thread;
}

bool CloseThreadHandle(uint32_t handle) {
  return ThreadHandles().Close(handle);
}

uint8_t* AttachThreadBlock() {
  if (t_block != nullptr) return t_block;
  void* memory =
      mmap(nullptr, kThreadBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(memory);
  const int entry = TakeLdtEntry();
  if (entry < 0) {
    munmap(memory, kThreadBlockSize);
    return nullptr;
  }
  user_desc descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  descriptor.entry_number = static_cast<unsigned>(entry);
  descriptor.base_addr = static_cast<unsigned>(reinterpret_cast<uintptr_t>(block));
  descriptor.limit = kThreadBlockSize - 1;
  descriptor.seg_32bit = 1;
  descriptor.useable = 1;
  if (syscall(SYS_modify_ldt, 1, &descriptor, sizeof descriptor) != 0) {
    GiveBackLdtEntry(entry);
    munmap(memory, kThreadBlockSize);
    return nullptr;
  }
  // As in a Windows thread block: NtTib.Self, and an exception chain of one terminal record.
  const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  const uint32_t terminal[2] = {
      kEndOfExceptionChain,
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&OrvTerminalExceptionHandler))};
  memcpy(block + kTerminalRecordOffset, terminal, sizeof terminal);
  const uint32_t chain = self + kTerminalRecordOffset;
  memcpy(block + 0x00, &chain, 4);
  memcpy(block + 0x18, &self, 4);
  const uint16_t selector = LdtSelector(entry);
  asm volatile("movw %w0, %%fs" : : "r"(selector) : "memory");
  t_block = block;
  return block;
}

uint8_t* CurrentThreadBlock() {
  return t_block;
}

bool CopyReadableBytes(const void* address, void* out, size_t size) {
  // The kernel checks the source of a write(): unreadable bytes give EFAULT instead of a fault.
  if (size == 0) return true;
  if (size > 4096) return false;
  // A thread suspended while it holds the shared pipe must not block the others (the thread
  // report suspends threads wherever they are): they probe through a pipe of their own then.
  int own[2] = {-1, -1};
  const bool shared = pthread_mutex_trylock(&g_probe_lock) == 0;
  int* probe = shared ? g_probe_pipe : own;
  bool ok = false;
  if (probe[0] >= 0 || pipe2(probe, O_CLOEXEC | O_NONBLOCK) == 0) {
    ssize_t written;
    do {
      written = write(probe[1], address, size);
    } while (written < 0 && errno == EINTR);
    if (written > 0) {
      ssize_t got = read(probe[0], out, static_cast<size_t>(written));
      ok = static_cast<size_t>(written) == size && got == written;
    }
  }
  if (shared) {
    pthread_mutex_unlock(&g_probe_lock);
  } else if (own[0] >= 0) {
    close(own[0]);
    close(own[1]);
  }
  return ok;
}

// ---- events -----------------------------------------------------------------------------------

namespace {

struct EventState {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool manual_reset;
  bool set;
};
static_assert(sizeof(EventState) <= 128, "Event storage too small");

EventState* AsEvent(unsigned char* storage) {
  return reinterpret_cast<EventState*>(storage);
}

}  // namespace

Event::Event(bool manual_reset, bool initially_set) {
  EventState* e = new (storage_) EventState;
  pthread_mutex_init(&e->mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&e->cond, &attributes);
  pthread_condattr_destroy(&attributes);
  e->manual_reset = manual_reset;
  e->set = initially_set;
}

Event::~Event() {
  EventState* e = AsEvent(storage_);
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
}

void Event::Set() {
  EventState* e = AsEvent(storage_);
  pthread_mutex_lock(&e->mutex);
  e->set = true;
  if (e->manual_reset)
    pthread_cond_broadcast(&e->cond);
  else
    pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

void Event::Reset() {
  EventState* e = AsEvent(storage_);
  pthread_mutex_lock(&e->mutex);
  e->set = false;
  pthread_mutex_unlock(&e->mutex);
}

bool Event::Wait(uint32_t timeout_ms) {
  EventState* e = AsEvent(storage_);
  timespec deadline;
  if (timeout_ms != kWaitForever) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&e->mutex);
  while (!e->set) {
    if (timeout_ms == kWaitForever) {
      pthread_cond_wait(&e->cond, &e->mutex);
    } else if (pthread_cond_timedwait(&e->cond, &e->mutex, &deadline) == ETIMEDOUT) {
      break;
    }
  }
  const bool signalled = e->set;
  if (signalled && !e->manual_reset) e->set = false;
  pthread_mutex_unlock(&e->mutex);
  return signalled;
}

uint32_t ThreadStackTop(Thread* thread) {
  pthread_attr_t attributes;
  if (thread == nullptr || pthread_getattr_np(thread->pthread, &attributes) != 0) return 1;
  void* low = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low) + size) : 1;
}

}  // namespace plat
