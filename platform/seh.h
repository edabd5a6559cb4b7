// Structured exception handling of the game: the chain of registration records at fs:[0] that the
// game's compiler builds, and the i386 Windows record and context its handlers receive. Windows
// walks that chain itself (RaiseException, ntdll's RtlUnwind). Linux has no such chain, so this
// layer walks it as the i386 NT dispatcher does: each handler called with the record, its
// registration frame, the context and a dispatcher context; continue-execution, continue-search
// and nested exceptions honoured; an unwind calling the handlers above the target frame with the
// unwinding flags and removing them from the chain.
#pragma once

#include <cstdint>

namespace plat {

// Exception flags.
constexpr uint32_t kExceptionNoncontinuable = 0x01;
constexpr uint32_t kExceptionUnwinding = 0x02;
constexpr uint32_t kExceptionExitUnwind = 0x04;
constexpr uint32_t kExceptionStackInvalid = 0x08;
constexpr uint32_t kExceptionNestedCall = 0x10;

// Handler results (EXCEPTION_DISPOSITION).
constexpr uint32_t kExceptionContinueExecution = 0;
constexpr uint32_t kExceptionContinueSearch = 1;
constexpr uint32_t kExceptionNestedException = 2;
constexpr uint32_t kExceptionCollidedUnwind = 3;

// Exceptions the dispatcher raises itself.
constexpr uint32_t kStatusNoncontinuableException = 0xC0000025;
constexpr uint32_t kStatusInvalidDisposition = 0xC0000026;
constexpr uint32_t kStatusUnwind = 0xC0000027;
constexpr uint32_t kStatusBadStack = 0xC0000028;
constexpr uint32_t kStatusInvalidUnwindTarget = 0xC0000029;

constexpr uint32_t kEndOfExceptionChain = 0xFFFFFFFF;
constexpr uint32_t kMaximumExceptionParameters = 15;

// EXCEPTION_RECORD (80 bytes).
struct SehRecord {
  uint32_t code;
  uint32_t flags;
  uint32_t nested_record;  // the record of the exception this one was raised in, or 0
  uint32_t address;
  uint32_t parameter_count;
  uint32_t parameters[kMaximumExceptionParameters];
};
static_assert(sizeof(SehRecord) == 80, "EXCEPTION_RECORD layout");

// The i386 Windows CONTEXT (0x2CC bytes).
constexpr uint32_t kContextI386 = 0x00010000;
constexpr uint32_t kContextControl = kContextI386 | 0x1;  // EBP, EIP, CS, EFLAGS, ESP, SS
constexpr uint32_t kContextInteger = kContextI386 | 0x2;  // EDI, ESI, EBX, EDX, ECX, EAX
struct SehContext {
  uint32_t context_flags;
  uint32_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint8_t float_save[112];
  uint32_t seg_gs, seg_fs, seg_es, seg_ds;
  uint32_t edi, esi, ebx, edx, ecx, eax;
  uint32_t ebp, eip, seg_cs, eflags, esp, seg_ss;
  uint8_t extended_registers[512];
};
static_assert(sizeof(SehContext) == 0x2CC, "CONTEXT layout");

// A registration record of the chain (EXCEPTION_REGISTRATION_RECORD).
struct ExceptionRegistration {
  uint32_t next;     // the next record, kEndOfExceptionChain after the last
  uint32_t handler;  // cdecl (record, frame, context, dispatcher context) -> disposition
};

enum class FrameDispatch {
  kContinueExecution,  // a handler took it; execution goes on with the context
  kNotHandled,         // every handler continued the search (or the chain is broken)
  kLeftToSystem,       // Windows: the system walks the chain once the caller continues its search
};

// A software exception of the calling thread (the game's RtlRaiseException): its handlers are
// called for record. Returns kContinueExecution when one continued execution; a handler that
// takes the exception usually unwinds and jumps to its own code instead, and this never returns.
// Windows: RaiseException with the record's code, flags and parameters; the context is the
// system's. Linux: the chain is walked with record and context as given. kNotHandled when no
// handler took it (on Windows the system's unhandled-exception path applies instead).
FrameDispatch RaiseToFrameHandlers(SehRecord* record, SehContext* context);

// For the core's fault handler, with a processor exception that the game may handle itself: on
// Linux the chain is walked with the fault's record and context (resume with the context on
// kContinueExecution); on Windows this is kLeftToSystem, and the fault handler continues the
// search so that the system walks the chain.
FrameDispatch DispatchToFrameHandlers(SehRecord* record, SehContext* context);

// RtlUnwind: calls the handlers from the top of the calling thread's chain down to target_frame
// (excluded) with the unwinding flags, removing each from the chain; target_frame 0 unwinds the
// whole chain (exit unwind). record may be null (a STATUS_UNWIND record is used). Returns true
// when the target frame was reached (or the end of the chain for kEndOfExceptionChain).
bool UnwindFrames(uint32_t target_frame, SehRecord* record);

// ntdll's RtlNtStatusToDosError: the Win32 error code for an NT status.
uint32_t NtStatusToDosError(uint32_t status);

}  // namespace plat
