/* Structured exceptions through the kernel: handlers registered at fs:[0] as the game's compiler
 * does. An inner handler passes, the outer one takes the exception, unwinds the inner one away and
 * goes on at its own continuation; a handler that continues execution makes RtlRaiseException
 * return. */
#include "thread_checks.h"

#define CODE 0xE0001234

typedef struct {
  EXCEPTION_REGISTRATION_RECORD record;
  void* resume[5]; /* __builtin_setjmp buffer */
} FRAME;

static volatile LONG inner_searches, inner_unwinds, outer_calls, continued;

static ULONG ChainHead(void) {
  return FsWord(0);
}
static void SetChainHead(ULONG head) {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

static int __cdecl Inner(PEXCEPTION_RECORD record, PVOID frame, PVOID context, PVOID dispatcher) {
  (void)frame;
  (void)context;
  (void)dispatcher;
  if (record->ExceptionFlags & EXCEPTION_UNWINDING) {
    ++inner_unwinds;
  } else if (record->ExceptionCode == (NTSTATUS)CODE) {
    ++inner_searches;
  }
  return ExceptionContinueSearch;
}

static int __cdecl Outer(PEXCEPTION_RECORD record, PVOID frame, PVOID context, PVOID dispatcher) {
  (void)context;
  (void)dispatcher;
  if (record->ExceptionFlags & EXCEPTION_UNWINDING) return ExceptionContinueSearch;
  ++outer_calls;
  if (record->ExceptionCode != (NTSTATUS)CODE || record->NumberParameters != 1 ||
      record->ExceptionInformation[0] != 0x5150)
    return ExceptionContinueSearch;
  RtlUnwind(frame, 0, record, 0);
  __builtin_longjmp(((FRAME*)frame)->resume, 1);
}

static int __cdecl Continue(PEXCEPTION_RECORD record, PVOID frame, PVOID context,
                            PVOID dispatcher) {
  (void)frame;
  (void)context;
  (void)dispatcher;
  if (record->ExceptionFlags & EXCEPTION_UNWINDING) return ExceptionContinueSearch;
  ++continued;
  return ExceptionContinueExecution;
}

static void __attribute__((noinline)) RaiseThroughInner(void) {
  FRAME inner;
  inner.record.Next = (EXCEPTION_REGISTRATION_RECORD*)ChainHead();
  inner.record.Handler = (PVOID)Inner;
  SetChainHead((ULONG)&inner.record);
  EXCEPTION_RECORD record = {0};
  record.ExceptionCode = (NTSTATUS)CODE;
  record.ExceptionAddress = (PVOID)RaiseThroughInner;
  record.NumberParameters = 1;
  record.ExceptionInformation[0] = 0x5150;
  RtlRaiseException(&record);
  PsTerminateSystemThread(1); /* the outer handler never lets it come back */
}

static void __attribute__((noinline)) TakenByOuterHandler(void) {
  FRAME outer;
  const ULONG before = ChainHead();
  outer.record.Next = (EXCEPTION_REGISTRATION_RECORD*)before;
  outer.record.Handler = (PVOID)Outer;
  if (__builtin_setjmp(outer.resume) == 0) {
    SetChainHead((ULONG)&outer.record);
    RaiseThroughInner();
    PsTerminateSystemThread(2);
  }
  /* Back at the continuation: the inner frame is gone from the chain, the outer one is first. */
  CHECK(3, ChainHead() == (ULONG)&outer.record);
  CHECK(4, inner_searches == 1 && outer_calls == 1 && inner_unwinds == 1);
  SetChainHead(before);
}

static void ContinuedExecution(void) {
  EXCEPTION_REGISTRATION_RECORD frame;
  const ULONG before = ChainHead();
  frame.Next = (EXCEPTION_REGISTRATION_RECORD*)before;
  frame.Handler = (PVOID)Continue;
  SetChainHead((ULONG)&frame);
  EXCEPTION_RECORD record = {0};
  record.ExceptionCode = (NTSTATUS)CODE;
  record.ExceptionAddress = (PVOID)ContinuedExecution;
  RtlRaiseException(&record);
  CHECK(11, continued == 1 && ChainHead() == (ULONG)&frame);
  SetChainHead(before);
}

int start(void) {
  TakenByOuterHandler();
  ContinuedExecution();
  PsTerminateSystemThread(0);
}
