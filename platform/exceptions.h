// Exceptions: one process-wide first handler that sees every hardware fault, breakpoint and single
// step of every thread as a Windows exception record and a register context it may change.
// Windows: a vectored handler ahead of all others. Linux: handlers for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE and SIGTRAP that convert the signal and its saved registers to the same record and
// context, and write the registers back when the handler continues execution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/thread.h"

namespace plat {

// Exception codes as Windows reports them.
constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002;
constexpr uint32_t kExceptionBreakpoint = 0x80000003;
constexpr uint32_t kExceptionSingleStep = 0x80000004;
constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
constexpr uint32_t kExceptionInPageError = 0xC0000006;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
constexpr uint32_t kExceptionFltInexactResult = 0xC000008F;
constexpr uint32_t kExceptionFltInvalidOperation = 0xC0000090;
constexpr uint32_t kExceptionFltOverflow = 0xC0000091;
constexpr uint32_t kExceptionFltUnderflow = 0xC0000093;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096;
constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;

// Access violation parameters: [0] the kind of access, [1] the address.
constexpr uint32_t kAccessRead = 0;
constexpr uint32_t kAccessWrite = 1;
constexpr uint32_t kAccessExecute = 8;
// The address Windows reports for a general protection fault that names none.
constexpr uint32_t kNoFaultAddress = 0xFFFFFFFF;

constexpr uint32_t kMaxExceptionParameters = 4;
struct ExceptionRecord {
  uint32_t code;
  uint32_t address;  // of the instruction
  uint32_t parameter_count;
  uint32_t parameters[kMaxExceptionParameters];
};

// The trap flag in EFlags: one instruction, then a single-step exception.
constexpr uint32_t kTrapFlag = 1u << 8;

enum class ExceptionDisposition { kContinueExecution, kContinueSearch };
using ExceptionHandler = ExceptionDisposition (*)(ExceptionRecord* record, CpuContext* context);

// Installs handler as the first handler of the process. Exceptions it passes on go to the
// thread's own handler chain at fs:[0] (the system walks it on Windows, the layer on Linux), and
// then to the system's default, which ends the process. False when the system refuses.
bool InstallFirstExceptionHandler(ExceptionHandler handler);

// A single step that the handler starts (trap flag newly set in the context it continues with) is
// not interrupted by a suspension of the thread: a suspender would see, and other code could use,
// the page opened for that one instruction. Windows keeps the trap flag with a suspended thread's
// context; Linux blocks the suspension signal until the handler has taken the single step. On
// Linux the handler itself is never suspended either (a device model inside it holds its locks);
// handlers of the game's chain run with suspension allowed as it was where the fault came.

// Per-thread bytes for the handler's own use, zero on every new thread, safe to use inside the
// handler (no allocation on first use).
constexpr size_t kHandlerThreadDataSize = 64;
uint8_t* HandlerThreadData();

// The file name (without folder) of the module holding address. False when no module holds it.
bool ModuleNameOf(uintptr_t address, char* name, size_t size);
// Whether two addresses lie in the same loaded module.
bool SameModule(uintptr_t a, uintptr_t b);
// How reports call a module that is neither the game nor the core ("another Windows module").
const char* OtherModuleText();

}  // namespace plat
