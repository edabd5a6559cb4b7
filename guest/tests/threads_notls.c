/* A guest without TLS: the boot thread and a thread made by PsCreateSystemThread check their Xbox
 * structures (1 MB stacks rounded up to 64 KB plus 64 KB, no TLS data). */
#include "thread_checks.h"

static volatile LONG worker_done;

static VOID __stdcall Worker(PVOID context) {
  CHECK(201, context == (PVOID)0x5150);
  CheckThreadStructures(0x110000, 0);
  worker_done = 1;
  PsTerminateSystemThread(0);
}

int start(void) {
  CheckThreadStructures(0x110000, 0);
  HANDLE handle = 0, id = 0;
  CHECK(1, PsCreateSystemThread(&handle, &id, Worker, (PVOID)0x5150, 0) == STATUS_SUCCESS);
  PsTerminateSystemThread(0);
}
