// Structured exception handling on Linux: the i386 NT dispatcher and unwinder over the chain at
// fs:[0] of the calling thread's block. Every handler call is wrapped in a registration record of
// the dispatcher's own, as NT does, so that an exception raised inside a handler is reported as
// nested and an unwind that runs into an unwind in progress as collided.
#include "platform/seh.h"

#include <string.h>

#include "platform/thread.h"

// Calls a chain handler: cdecl (record, frame, context, dispatcher context), with the callee-saved
// registers kept and the stack pointer restored whatever the handler left.
//   uint32_t orv_call_frame_handler(uint32_t handler, void* record, uint32_t frame,
//                                   void* context, void* dispatcher_context);   (cdecl)
asm(".text\n"
    ".p2align 4\n"
    ".globl orv_call_frame_handler\n"
    ".hidden orv_call_frame_handler\n"
    ".type orv_call_frame_handler, @function\n"
    "orv_call_frame_handler:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl %esp, %esi\n"
    "  pushl 36(%esi)\n"  // dispatcher context
    "  pushl 32(%esi)\n"  // context
    "  pushl 28(%esi)\n"  // frame
    "  pushl 24(%esi)\n"  // record
    "  movl 20(%esi), %eax\n"
    "  cld\n"
    "  call *%eax\n"
    "  movl %esi, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    ".size orv_call_frame_handler, . - orv_call_frame_handler\n");

extern "C" uint32_t OrvCallFrameHandler(uint32_t handler, void* record, uint32_t frame,
                                        void* context,
                                        void* dispatcher_context) __asm__("orv_call_frame_handler");

namespace plat {

namespace {

constexpr uint32_t kTebExceptionList = 0x00;
constexpr uint32_t kTebStackBase = 0x04;
constexpr uint32_t kTebStackLimit = 0x08;

// The dispatcher's own registration record around a handler call: the frame being handled.
struct GuardRecord {
  ExceptionRegistration link;
  uint32_t establisher;
};

uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t BlockWord(uint32_t offset) {
  uint8_t* block = CurrentThreadBlock();
  if (block == nullptr) return offset == kTebExceptionList ? kEndOfExceptionChain : 0;
  uint32_t value;
  memcpy(&value, block + offset, 4);
  return value;
}

void SetChainHead(uint32_t record) {
  uint8_t* block = CurrentThreadBlock();
  if (block != nullptr) {
    asm volatile("" ::: "memory");
    memcpy(block + kTebExceptionList, &record, 4);
    asm volatile("" ::: "memory");
  }
}

ExceptionRegistration* Registration(uint32_t address) {
  return reinterpret_cast<ExceptionRegistration*>(static_cast<uintptr_t>(address));
}

// A record must lie on the thread's stack, aligned, when the block names the stack.
bool FrameOnStack(uint32_t frame) {
  const uint32_t base = BlockWord(kTebStackBase), limit = BlockWord(kTebStackLimit);
  if ((frame & 3) != 0 || frame == 0) return false;
  if (base == 0 && limit == 0) return true;
  return frame >= limit && frame + sizeof(ExceptionRegistration) <= base;
}

// The guard handlers: for an exception raised inside a handler, and for an unwind that meets an
// unwind in progress. Each names the frame whose handler was running.
extern "C" uint32_t OrvNestedExceptionGuard(SehRecord* record, GuardRecord* frame, void*,
                                            uint32_t* dispatcher_context) {
  if ((record->flags & (kExceptionUnwinding | kExceptionExitUnwind)) != 0)
    return kExceptionContinueSearch;
  *dispatcher_context = frame->establisher;
  return kExceptionNestedException;
}

extern "C" uint32_t OrvCollidedUnwindGuard(SehRecord* record, GuardRecord* frame, void*,
                                           uint32_t* dispatcher_context) {
  if ((record->flags & (kExceptionUnwinding | kExceptionExitUnwind)) == 0)
    return kExceptionContinueSearch;
  *dispatcher_context = frame->establisher;
  return kExceptionCollidedUnwind;
}

uint32_t ExecuteHandler(SehRecord* record, uint32_t frame, SehContext* context,
                        uint32_t* dispatcher_context, bool unwinding) {
  GuardRecord guard;
  guard.link.next = BlockWord(kTebExceptionList);
  guard.link.handler = Address(reinterpret_cast<const void*>(unwinding ? &OrvCollidedUnwindGuard
                                                                       : &OrvNestedExceptionGuard));
  guard.establisher = frame;
  SetChainHead(Address(&guard));
  const uint32_t disposition =
      OrvCallFrameHandler(Registration(frame)->handler, record, frame, context, dispatcher_context);
  SetChainHead(guard.link.next);
  return disposition;
}

FrameDispatch Dispatch(SehRecord* record, SehContext* context);

// An exception of the dispatcher's own about record (a handler's wrong answer): raised as
// non-continuable, so nothing may go on after it.
void RaiseFailure(uint32_t code, SehRecord* record, SehContext* context) {
  // A handler that also continues the dispatcher's own exception would start an endless series.
  if (record != nullptr &&
      (record->code == kStatusNoncontinuableException || record->code == kStatusInvalidDisposition))
    return;
  SehRecord failure;
  memset(&failure, 0, sizeof failure);
  failure.code = code;
  failure.flags = kExceptionNoncontinuable;
  failure.nested_record = Address(record);
  failure.address = record != nullptr ? record->address : 0;
  Dispatch(&failure, context);
}

FrameDispatch Dispatch(SehRecord* record, SehContext* context) {
  uint32_t nested_frame = 0;
  for (uint32_t frame = BlockWord(kTebExceptionList); frame != kEndOfExceptionChain;) {
    if (!FrameOnStack(frame)) {
      record->flags |= kExceptionStackInvalid;
      return FrameDispatch::kNotHandled;
    }
    uint32_t dispatcher_context = 0;
    const uint32_t disposition = ExecuteHandler(record, frame, context, &dispatcher_context, false);
    if (nested_frame == frame) {
      record->flags &= ~kExceptionNestedCall;
      nested_frame = 0;
    }
    switch (disposition) {
      case kExceptionContinueExecution:
        if ((record->flags & kExceptionNoncontinuable) == 0)
          return FrameDispatch::kContinueExecution;
        RaiseFailure(kStatusNoncontinuableException, record, context);
        return FrameDispatch::kNotHandled;
      case kExceptionContinueSearch:
        if ((record->flags & kExceptionStackInvalid) != 0) return FrameDispatch::kNotHandled;
        break;
      case kExceptionNestedException:
        record->flags |= kExceptionNestedCall;
        if (dispatcher_context > nested_frame) nested_frame = dispatcher_context;
        break;
      default:
        RaiseFailure(kStatusInvalidDisposition, record, context);
        return FrameDispatch::kNotHandled;
    }
    frame = Registration(frame)->next;
  }
  return FrameDispatch::kNotHandled;
}

}  // namespace

FrameDispatch RaiseToFrameHandlers(SehRecord* record, SehContext* context) {
  return Dispatch(record, context);
}

FrameDispatch DispatchToFrameHandlers(SehRecord* record, SehContext* context) {
  return Dispatch(record, context);
}

bool UnwindFrames(uint32_t target_frame, SehRecord* record) {
  SehRecord own;
  if (record == nullptr) {
    memset(&own, 0, sizeof own);
    own.code = kStatusUnwind;
    own.address = Address(__builtin_return_address(0));
    record = &own;
  }
  record->flags |= kExceptionUnwinding;
  if (target_frame == 0) record->flags |= kExceptionExitUnwind;
  SehContext context;
  memset(&context, 0, sizeof context);
  context.context_flags = kContextControl | kContextInteger;

  uint32_t frame = BlockWord(kTebExceptionList);
  while (frame != kEndOfExceptionChain) {
    if (frame == target_frame) return true;
    if (target_frame != 0 && target_frame < frame) {
      RaiseFailure(kStatusInvalidUnwindTarget, record, &context);
      return false;
    }
    if (!FrameOnStack(frame)) {
      RaiseFailure(kStatusBadStack, record, &context);
      return false;
    }
    uint32_t dispatcher_context = 0;
    const uint32_t disposition = ExecuteHandler(record, frame, &context, &dispatcher_context, true);
    if (disposition == kExceptionCollidedUnwind) {
      frame = dispatcher_context;
    } else if (disposition != kExceptionContinueSearch) {
      RaiseFailure(kStatusInvalidDisposition, record, &context);
      return false;
    }
    frame = Registration(frame)->next;
    SetChainHead(frame);
  }
  return target_frame == kEndOfExceptionChain;
}

uint32_t NtStatusToDosError(uint32_t status) {
  struct Pair {
    uint32_t status, error;
  };
  static const Pair kErrors[] = {
      {0x00000000, 0},   {0x00000102, 258}, {0x00000103, 997}, {0x80000005, 234}, {0x80000006, 18},
      {0xC0000001, 31},  {0xC0000002, 1},   {0xC0000004, 24},  {0xC0000005, 998}, {0xC0000008, 6},
      {0xC000000D, 87},  {0xC000000F, 2},   {0xC0000010, 1},   {0xC0000011, 38},  {0xC0000017, 8},
      {0xC0000022, 5},   {0xC0000023, 122}, {0xC0000033, 123}, {0xC0000034, 2},   {0xC0000035, 183},
      {0xC000003A, 3},   {0xC0000043, 32},  {0xC000007F, 112}, {0xC00000BA, 5},   {0xC00000BB, 50},
      {0xC0000101, 145}, {0xC0000120, 995},
  };
  // Customer codes pass unchanged; Win32 errors carried as status give back their number.
  if ((status & 0x20000000) != 0) return status;
  if ((status & 0xFFFF0000) == 0x80070000 || (status & 0xFFFF0000) == 0xC0070000)
    return status & 0xFFFF;
  for (const Pair& pair : kErrors)
    if (pair.status == status) return pair.error;
  return 317;  // ERROR_MR_MID_NOT_FOUND, as ntdll answers for a status it does not know
}

}  // namespace plat
