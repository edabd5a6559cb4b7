// System control: bug checks, return to firmware and shutdown end the run; software exceptions
// and unwinds reach the game's own handler chain at fs:[0].
#include <cstring>

#include "core/exec/threads.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/kernel.h"
#include "core/runtime/log.h"
#include "core/runtime/stop.h"
#include "platform/seh.h"

namespace orv {

namespace {

// (code)
uint64_t KeBugCheck(uint32_t* args) {
  Stop(StopReason::kGuestExit, "KeBugCheck(0x%08X)", args[0]);
}

// (code, four parameters)
uint64_t KeBugCheckEx(uint32_t* args) {
  Stop(StopReason::kGuestExit, "KeBugCheckEx(0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X)", args[0],
       args[1], args[2], args[3], args[4]);
}

// (routine)
uint64_t HalReturnToFirmware(uint32_t* args) {
  Stop(StopReason::kGuestExit, "HalReturnToFirmware(%u)", args[0]);
}

uint64_t HalInitiateShutdown(uint32_t*) {
  Stop(StopReason::kGuestExit, "HalInitiateShutdown");
}

uint64_t ReturnZero(uint32_t*) {
  return 0;
}

// (exception record)
uint64_t RtlRaiseException(uint32_t* args) {
  plat::SehRecord* record = reinterpret_cast<plat::SehRecord*>(At(args[0]));
  LogLine("%sRtlRaiseException code 0x%08lX at 0x%08X", kDetailPrefix,
          static_cast<unsigned long>(record->code), record->address);
  plat::SehContext context;
  std::memset(&context, 0, sizeof context);
  context.context_flags = plat::kContextControl | plat::kContextInteger;
  context.eip = record->address;
  context.esp = Address(__builtin_frame_address(0));
  // A handler that takes the exception unwinds and goes on in the game's own code without coming
  // back here: the thread counts as outside the kernel while the handlers run.
  GuestThread* thread = CurrentGuestThread();
  LeaveKernel(thread);
  const plat::FrameDispatch result = plat::RaiseToFrameHandlers(record, &context);
  EnterKernel(thread);
  if (result == plat::FrameDispatch::kNotHandled)
    Stop(StopReason::kCrash, "exception 0x%08X raised at 0x%08X: no handler of the game took it",
         record->code, record->address);
  return 0;
}

// (target frame, target address, exception record, return value)
uint64_t RtlUnwind(uint32_t* args) {
  plat::SehRecord* record =
      args[2] != 0 ? reinterpret_cast<plat::SehRecord*>(At(args[2])) : nullptr;
  if (!plat::UnwindFrames(args[0], record))
    LogLine("%sRtlUnwind: frame 0x%08X is not on the exception chain", kDetailPrefix, args[0]);
  return args[3];
}

// (status)
uint64_t RtlNtStatusToDosError(uint32_t* args) {
  return plat::NtStatusToDosError(args[0]);
}

const KernelRegistration kSystemControlRegistrations[] = {
    {kOrdHalRegisterShutdownNotification, ReturnZero},
    {kOrdHalReturnToFirmware, HalReturnToFirmware},
    {kOrdKeBugCheck, KeBugCheck},
    {kOrdKeBugCheckEx, KeBugCheckEx},
    {kOrdRtlNtStatusToDosError, RtlNtStatusToDosError},
    {kOrdRtlRaiseException, RtlRaiseException},
    {kOrdRtlUnwind, RtlUnwind},
    {kOrdHalIsResetOrShutdownPending, ReturnZero},
    {kOrdHalInitiateShutdown, HalInitiateShutdown},
};

}  // namespace

const KernelFamily kSystemControlServices = {
    kSystemControlRegistrations,
    static_cast<int>(sizeof kSystemControlRegistrations / sizeof *kSystemControlRegistrations)};

}  // namespace orv
