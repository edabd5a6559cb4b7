// Exceptions on Linux: the fault signals are turned into the exception records and register
// contexts that Windows gives a vectored handler. The trap number in the saved context cannot be
// trusted (qemu-i386 always leaves -1 there), so the signal and its si_code classify the fault.
#include "platform/exceptions.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/memory.h"
#include "platform/posix/signals.h"
#include "platform/seh.h"

namespace plat {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// Page-fault error code bits.
constexpr greg_t kPageFaultWrite = 1 << 1;
constexpr greg_t kPageFaultFetch = 1 << 4;

// A handler that faults again runs once more (a device model may fault, and its crash must be
// reported); a third level means the report itself is failing, and the process ends.
constexpr int kMaxHandlerDepth = 2;

ExceptionHandler g_handler;

__thread uint8_t t_handler_data[kHandlerThreadDataSize]
    __attribute__((tls_model("initial-exec"), aligned(8)));
__thread int t_depth __attribute__((tls_model("initial-exec")));

void ReadContext(const greg_t* regs, CpuContext* c) {
  // gregs is not in the x86 register-number order of CpuContext: every register by name.
  c->eax = static_cast<uint32_t>(regs[REG_EAX]);
  c->ecx = static_cast<uint32_t>(regs[REG_ECX]);
  c->edx = static_cast<uint32_t>(regs[REG_EDX]);
  c->ebx = static_cast<uint32_t>(regs[REG_EBX]);
  c->esp = static_cast<uint32_t>(regs[REG_ESP]);
  c->ebp = static_cast<uint32_t>(regs[REG_EBP]);
  c->esi = static_cast<uint32_t>(regs[REG_ESI]);
  c->edi = static_cast<uint32_t>(regs[REG_EDI]);
  c->eip = static_cast<uint32_t>(regs[REG_EIP]);
  c->eflags = static_cast<uint32_t>(regs[REG_EFL]);
}

void WriteContext(const CpuContext& c, greg_t* regs) {
  regs[REG_EAX] = static_cast<greg_t>(c.eax);
  regs[REG_ECX] = static_cast<greg_t>(c.ecx);
  regs[REG_EDX] = static_cast<greg_t>(c.edx);
  regs[REG_EBX] = static_cast<greg_t>(c.ebx);
  regs[REG_ESP] = static_cast<greg_t>(c.esp);  // what sigreturn restores
  regs[REG_UESP] = static_cast<greg_t>(c.esp);
  regs[REG_EBP] = static_cast<greg_t>(c.ebp);
  regs[REG_ESI] = static_cast<greg_t>(c.esi);
  regs[REG_EDI] = static_cast<greg_t>(c.edi);
  regs[REG_EIP] = static_cast<greg_t>(c.eip);
  regs[REG_EFL] = static_cast<greg_t>(c.eflags);
}

// Whether the instruction at eip is one that only the processor's most privileged level may run:
// Linux reports those as a general protection fault (SIGSEGV, SI_KERNEL, no address), Windows as
// a privileged instruction.
bool IsPrivilegedInstruction(uint32_t eip) {
  uint8_t bytes[4];
  if (!CopyReadableBytes(reinterpret_cast<const void*>(static_cast<uintptr_t>(eip)), bytes,
                         sizeof bytes) &&
      !CopyReadableBytes(reinterpret_cast<const void*>(static_cast<uintptr_t>(eip)), bytes, 2))
    return false;
  const uint8_t* b = bytes;
  if (*b == 0x66 || *b == 0xF2 || *b == 0xF3) ++b;  // operand size, REP before INS/OUTS
  switch (b[0]) {
    case 0xFA:
    case 0xFB:
    case 0xF4:  // CLI, STI, HLT
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:  // port I/O
      return true;
    case 0x0F:
      switch (b[1]) {
        case 0x00:
        case 0x01:  // descriptor tables, LMSW, INVLPG
        case 0x06:
        case 0x08:
        case 0x09:  // CLTS, INVD, WBINVD
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:  // MOV CRx / DRx
        case 0x30:
        case 0x32:  // WRMSR, RDMSR
          return true;
      }
      return false;
  }
  return false;
}

void SetAccess(ExceptionRecord* record, uint32_t kind, uint32_t address) {
  record->parameter_count = 2;
  record->parameters[0] = kind;
  record->parameters[1] = address;
}

// Fills the record from the signal; may move the context's EIP to where Windows reports the
// exception. False for signals that are no exception of the program (sent by another process).
bool Classify(int signal, const siginfo_t* info, const greg_t* regs, CpuContext* context,
              ExceptionRecord* record) {
  memset(record, 0, sizeof *record);
  record->address = context->eip;
  if (info->si_code <= 0) return false;  // kill(), sigqueue(), tgkill()
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
  switch (signal) {
    case SIGSEGV:
      if (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR) {
        const greg_t error = regs[REG_ERR];
        uint32_t kind = (error & kPageFaultWrite) ? kAccessWrite : kAccessRead;
        if ((error & kPageFaultFetch) || address == context->eip) kind = kAccessExecute;
        record->code = kExceptionAccessViolation;
        SetAccess(record, kind, address);
      } else if (IsPrivilegedInstruction(context->eip)) {
        record->code = kExceptionPrivilegedInstruction;
      } else {
        record->code = kExceptionAccessViolation;
        SetAccess(record, kAccessRead, kNoFaultAddress);
      }
      return true;
    case SIGBUS:
      if (info->si_code == BUS_ADRALN) {
        record->code = kExceptionDatatypeMisalignment;
      } else {
        record->code = kExceptionInPageError;
        SetAccess(record, kAccessRead, address);
      }
      return true;
    case SIGILL:
      record->code = info->si_code == ILL_PRVOPC ? kExceptionPrivilegedInstruction
                                                 : kExceptionIllegalInstruction;
      return true;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV:
          record->code = kExceptionIntDivideByZero;
          break;
        case FPE_INTOVF:
          record->code = kExceptionIntOverflow;
          break;
        case FPE_FLTDIV:
          record->code = kExceptionFltDivideByZero;
          break;
        case FPE_FLTOVF:
          record->code = kExceptionFltOverflow;
          break;
        case FPE_FLTUND:
          record->code = kExceptionFltUnderflow;
          break;
        case FPE_FLTRES:
          record->code = kExceptionFltInexactResult;
          break;
        default:
          record->code = kExceptionFltInvalidOperation;
          break;
      }
      return true;
    case SIGTRAP:
      if (info->si_code == SI_KERNEL) {
        // int3: Linux reports the instruction after it, Windows the breakpoint itself.
        record->code = kExceptionBreakpoint;
        context->eip -= 1;
        record->address = context->eip;
      } else {
        // TRAP_TRACE on Linux, TRAP_BRKPT under qemu-i386: the trap flag's single step.
        record->code = kExceptionSingleStep;
      }
      return true;
  }
  return false;
}

void WriteStderrText(const char* text) {
  ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
}

// The system's own action for the signal: the process ends as an unhandled fault would end it.
[[noreturn]] void EndWithDefaultAction(int signal) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// An exception the handler passed on goes to the thread's own handler chain at fs:[0], as the
// system offers it on Windows. True when a handler there continued execution (context updated).
bool OfferToFrameHandlers(const ExceptionRecord& record, const greg_t* regs, CpuContext* context) {
  if (CurrentThreadBlock() == nullptr) return false;  // a thread without a chain
  SehRecord seh_record;
  memset(&seh_record, 0, sizeof seh_record);
  seh_record.code = record.code;
  seh_record.address = record.address;
  seh_record.parameter_count = record.parameter_count;
  memcpy(seh_record.parameters, record.parameters, sizeof record.parameters);
  SehContext seh_context;
  memset(&seh_context, 0, sizeof seh_context);
  seh_context.context_flags = kContextControl | kContextInteger;
  seh_context.seg_gs = static_cast<uint32_t>(regs[REG_GS]) & 0xFFFF;
  seh_context.seg_fs = static_cast<uint32_t>(regs[REG_FS]) & 0xFFFF;
  seh_context.seg_es = static_cast<uint32_t>(regs[REG_ES]) & 0xFFFF;
  seh_context.seg_ds = static_cast<uint32_t>(regs[REG_DS]) & 0xFFFF;
  seh_context.seg_cs = static_cast<uint32_t>(regs[REG_CS]) & 0xFFFF;
  seh_context.seg_ss = static_cast<uint32_t>(regs[REG_SS]) & 0xFFFF;
  seh_context.eax = context->eax;
  seh_context.ecx = context->ecx;
  seh_context.edx = context->edx;
  seh_context.ebx = context->ebx;
  seh_context.esp = context->esp;
  seh_context.ebp = context->ebp;
  seh_context.esi = context->esi;
  seh_context.edi = context->edi;
  seh_context.eip = context->eip;
  seh_context.eflags = context->eflags;
  if (DispatchToFrameHandlers(&seh_record, &seh_context) != FrameDispatch::kContinueExecution)
    return false;
  context->eax = seh_context.eax;
  context->ecx = seh_context.ecx;
  context->edx = seh_context.edx;
  context->ebx = seh_context.ebx;
  context->esp = seh_context.esp;
  context->ebp = seh_context.ebp;
  context->esi = seh_context.esi;
  context->edi = seh_context.edi;
  context->eip = seh_context.eip;
  context->eflags = seh_context.eflags;
  return true;
}

void OnFaultSignal(int signal, siginfo_t* info, void* raw) {
  ucontext_t* uc = static_cast<ucontext_t*>(raw);
  greg_t* regs = uc->uc_mcontext.gregs;
  const int saved_errno = errno;
  // A write to a page the write watch protects: marked, made writable, and the write retried. The
  // way back restores gs like every other return, or the thread would go on with the thread-locals
  // (a GL context among them) of whichever thread was created last.
  if (signal == SIGSEGV && info->si_code == SEGV_ACCERR &&
      TakeWriteWatchFault(reinterpret_cast<uintptr_t>(info->si_addr))) {
    errno = saved_errno;
    LeaveSignalHandler(regs);
    return;
  }
  if (g_handler == nullptr || t_depth >= kMaxHandlerDepth) {
    if (t_depth >= kMaxHandlerDepth) WriteStderrText("orv: fault inside the fault handler\n");
    EndWithDefaultAction(signal);
  }
  ++t_depth;
  CpuContext context;
  ReadContext(regs, &context);
  const bool was_stepping = (context.eflags & kTrapFlag) != 0 || signal == SIGTRAP;
  ExceptionRecord record;
  const bool classified = Classify(signal, info, regs, &context, &record);
  ExceptionDisposition disposition = ExceptionDisposition::kContinueSearch;
  if (classified) disposition = g_handler(&record, &context);
  // The game's handlers may unwind out of this frame and never come back: they run with the
  // interrupted code's signal mask, so that the thread can be suspended again afterwards.
  --t_depth;
  if (disposition != ExceptionDisposition::kContinueExecution) {
    pthread_sigmask(SIG_SETMASK, &uc->uc_sigmask, nullptr);
    if (!(classified && OfferToFrameHandlers(record, regs, &context))) EndWithDefaultAction(signal);
  }
  WriteContext(context, regs);
  // The mask in the context is the one sigreturn installs: suspension waits for the single step.
  if ((context.eflags & kTrapFlag) != 0 && !was_stepping)
    sigaddset(&uc->uc_sigmask, SuspensionSignal());
  else if ((context.eflags & kTrapFlag) == 0 && signal == SIGTRAP)
    sigdelset(&uc->uc_sigmask, SuspensionSignal());
  errno = saved_errno;
  LeaveSignalHandler(regs);
}

}  // namespace

bool InstallFirstExceptionHandler(ExceptionHandler handler) {
  g_handler = handler;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFaultSignal;
  // SA_NODEFER: a device model running inside the handler may fault in turn, and that fault must
  // reach the handler rather than kill the process without a report.
  // SA_ONSTACK: threads of the layer have a signal stack, for faults on an overflowed stack.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  // No suspension while the handler runs: a device model inside it holds its locks, and a thread
  // stopped there would keep them from every other thread (and from the stop's summaries).
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SuspensionSignal());
  for (int signal : kFaultSignals)
    if (sigaction(signal, &action, nullptr) != 0) return false;
  return true;
}

uint8_t* HandlerThreadData() {
  return t_handler_data;
}

bool ModuleNameOf(uintptr_t address, char* name, size_t size) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == 0)
    return false;
  const char* file = strrchr(info.dli_fname, '/');
  file = file ? file + 1 : info.dli_fname;
  if (size) {
    strncpy(name, file, size - 1);
    name[size - 1] = 0;
  }
  return true;
}

bool SameModule(uintptr_t a, uintptr_t b) {
  Dl_info ia, ib;
  if (dladdr(reinterpret_cast<void*>(a), &ia) == 0 || dladdr(reinterpret_cast<void*>(b), &ib) == 0)
    return false;
  return ia.dli_fbase != nullptr && ia.dli_fbase == ib.dli_fbase;
}

const char* OtherModuleText() {
  return "another Linux module";
}

}  // namespace plat
