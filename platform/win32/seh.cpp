// Structured exception handling on Windows: the system walks the chain at fs:[0]; software
// exceptions are raised with RaiseException and unwinds run ntdll's own RtlUnwind.
#include <windows.h>

#include "platform/seh.h"
#include "platform/win32/lookup.h"

namespace plat {

namespace {

using RtlUnwindFunction = void(WINAPI*)(void* target_frame, void* target_ip,
                                        EXCEPTION_RECORD* record, void* return_value);
using RtlNtStatusToDosErrorFunction = ULONG(WINAPI*)(LONG status);

HMODULE Ntdll() {
  return GetModuleHandleW(L"ntdll.dll");
}

// ntdll's RtlUnwind comes back through the register context it captured, which does not keep
// every callee-saved register on all versions: they are saved around the call.
void CallRtlUnwind(RtlUnwindFunction unwind, void* target_frame, EXCEPTION_RECORD* record) {
  uint32_t eax = reinterpret_cast<uintptr_t>(unwind);
  uint32_t ecx = reinterpret_cast<uintptr_t>(target_frame);
  uint32_t edx = reinterpret_cast<uintptr_t>(record);
  asm volatile(
      "pushl %%ebx\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl %%ebp\n\t"
      "pushl $0\n\t"     // return value
      "pushl %%edx\n\t"  // record
      "pushl $0\n\t"     // target address (not used on i386)
      "pushl %%ecx\n\t"  // target frame
      "call *%%eax\n\t"
      "popl %%ebp\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebx"
      : "+a"(eax), "+c"(ecx), "+d"(edx)
      :
      : "memory", "cc");
}

}  // namespace

FrameDispatch RaiseToFrameHandlers(SehRecord* record, SehContext*) {
  ULONG_PTR parameters[kMaximumExceptionParameters];
  DWORD count = record->parameter_count;
  if (count > kMaximumExceptionParameters) count = kMaximumExceptionParameters;
  for (DWORD i = 0; i < count; ++i) parameters[i] = record->parameters[i];
  RaiseException(record->code, record->flags & kExceptionNoncontinuable, count,
                 count != 0 ? parameters : nullptr);
  return FrameDispatch::kContinueExecution;
}

FrameDispatch DispatchToFrameHandlers(SehRecord*, SehContext*) {
  return FrameDispatch::kLeftToSystem;
}

bool UnwindFrames(uint32_t target_frame, SehRecord* record) {
  static const RtlUnwindFunction unwind = LookUp<RtlUnwindFunction>(Ntdll(), "RtlUnwind");
  if (unwind == nullptr) return false;
  CallRtlUnwind(unwind, reinterpret_cast<void*>(static_cast<uintptr_t>(target_frame)),
                reinterpret_cast<EXCEPTION_RECORD*>(record));
  return true;
}

uint32_t NtStatusToDosError(uint32_t status) {
  static const RtlNtStatusToDosErrorFunction convert =
      LookUp<RtlNtStatusToDosErrorFunction>(Ntdll(), "RtlNtStatusToDosError");
  return convert != nullptr ? convert(static_cast<LONG>(status)) : ERROR_MR_MID_NOT_FOUND;
}

}  // namespace plat
