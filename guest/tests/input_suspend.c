/* Suspension and the input lock: a second thread reads the gamepad without pause while the boot
 * thread suspends it, reads the gamepad itself and resumes it, again and again. Were the reader
 * ever stopped while it holds the input lock, the boot thread's read would wait for ever (and the
 * run would end for want of kernel calls). Ends with 0, or the number of the failed check. */
#include <xapi_input.h>

#include "thread_checks.h"

#define ROUNDS 4000

static HANDLE pad;
static volatile ULONG stop, reads;

static VOID __stdcall Reader(PVOID context) {
  XINPUT_STATE state;
  (void)context;
  while (!stop) {
    if (XInputGetState(pad, &state) != 0) PsTerminateSystemThread(30);
    ++reads;
  }
}

int start(void) {
  HANDLE reader = 0, reader_id = 0;
  XINPUT_STATE state;
  ULONG previous = 0, i;
  CHECK(1, XapiPatched());
  pad = XInputOpen(XDEVICE_TYPE_GAMEPAD, 0, 0, 0);
  CHECK(2, pad != 0);
  CHECK(3, NT_SUCCESS(PsCreateSystemThreadEx(&reader, 0, 0x10000, 0, &reader_id, Reader, 0, 0, 0,
                                              0)));
  while (reads == 0) NtYieldExecution();
  for (i = 0; i < ROUNDS; ++i) {
    CHECK(4, NT_SUCCESS(NtSuspendThread(reader, &previous)));
    CHECK(5, XInputGetState(pad, &state) == 0);
    CHECK(6, NT_SUCCESS(NtResumeThread(reader, &previous)));
  }
  stop = 1;
  CHECK(7, NtWaitForSingleObject(reader, 0, 0) == STATUS_SUCCESS);
  return 0;
}
