/* The demo program: what `./dev demo` runs when no game is given. The boot thread starts a worker
 * with thread-local data; both talk to the kernel, and the run log shows every call. It grows as
 * the system does. */
#include <guest_tls.h>

#include "demo_sound.h"

GUEST_TLS_DIRECTORY(0x20);

/* Each thread's copy starts from this template. */
GUEST_TLS struct {
  ULONG greeting;
  ULONG steps;
} demo_tls = {0xD3E0D3E0ul, 0};

#define kWorkerContext ((PVOID)0xC0FFEE)

static VOID __stdcall Worker(PVOID context) {
  PVOID self = 0;
  ObReferenceObjectByHandle(NtCurrentThread(), 0, &self);
  KeQueryBasePriorityThread(self);
  for (ULONG i = 0; i < 3; ++i) TLS_VAR(ULONG, demo_tls.steps) += 1;
  /* A broken TLS copy or context ends the worker with a status the log shows. */
  if (context != kWorkerContext || TLS_VAR(ULONG, demo_tls.greeting) != 0xD3E0D3E0ul ||
      TLS_VAR(ULONG, demo_tls.steps) != 3)
    PsTerminateSystemThread(0xBAD);
}

int start(void) {
  HANDLE worker = 0, worker_id = 0;
  NTSTATUS status = PsCreateSystemThreadEx(&worker, 0, 0x10000, GUEST_TLS_SIZE, &worker_id, Worker,
                                           kWorkerContext, 1, 0, 0);
  if (!NT_SUCCESS(status)) return 1;
  PVOID thread = 0;
  if (NT_SUCCESS(ObReferenceObjectByHandle(worker, 0, &thread))) {
    KeSetBasePriorityThread(thread, 1);
    ObfDereferenceObject(thread);
  }
  ULONG previous = 0;
  NtResumeThread(worker, &previous); /* it was created suspended */
  TLS_VAR(ULONG, demo_tls.steps) = 1;
  return PlayDemoSound() ? 0 : 2;
}
