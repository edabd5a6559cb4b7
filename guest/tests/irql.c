/* Raised IRQL excludes: a second thread that raises to DPC level waits until the first has
 * lowered below it. */
#include "sync_checks.h"

static KEVENT worker_ready;
static volatile LONG first_lowered;
static volatile LONG worker_saw;

static VOID __stdcall Worker(PVOID context) {
  (void)context;
  KeSetEvent(&worker_ready, 0, 0);
  KIRQL old = KeRaiseIrqlToDpcLevel();
  worker_saw = first_lowered ? 1 : 2;
  CHECK(31, KeGetCurrentIrql() == 2);
  KfLowerIrql(old);
  CHECK(32, KeGetCurrentIrql() == 0);
  PsTerminateSystemThread(0);
}

int start(void) {
  KeInitializeEvent(&worker_ready, NotificationEvent, 0);
  CHECK(1, KeGetCurrentIrql() == 0);
  KIRQL old = KeRaiseIrqlToDpcLevel();
  CHECK(2, old == 0 && KeGetCurrentIrql() == 2);
  HANDLE handle, id;
  CHECK(3, PsCreateSystemThread(&handle, &id, Worker, 0, 0) == STATUS_SUCCESS);
  CHECK(4, KeWaitForSingleObject(&worker_ready, Executive, KernelMode, 0, 0) == STATUS_SUCCESS);
  KeStallExecutionProcessor(50000); /* the worker is trying to raise meanwhile */
  CHECK(5, worker_saw == 0);
  first_lowered = 1;
  KfLowerIrql(old);
  CHECK(6, NtWaitForSingleObject(handle, 0, 0) == STATUS_SUCCESS);
  CHECK(7, worker_saw == 1);
  /* Raising within raised levels does not take the lock again. */
  old = KfRaiseIrql(2);
  KIRQL inner = KfRaiseIrql(28);
  CHECK(8, inner == 2 && KeGetCurrentIrql() == 28);
  KfLowerIrql(inner);
  KfLowerIrql(old);
  CHECK(9, KeGetCurrentIrql() == 0);
  PsTerminateSystemThread(0);
}
