/* A guest with a TLS block of 0x34 bytes: the boot thread and a worker created suspended with that
 * TLS size find their TLS area at the top of the Xbox stack, reachable through the TLS index. */
#include <guest_tls.h>

#include "thread_checks.h"

GUEST_TLS_DIRECTORY(0x10);

GUEST_TLS ULONG tls_words[8] = {1, 2, 3, 4, 5, 6, 7, 8};

static void CheckTlsIndex(void) {
  ULONG top = FsWord(0x04), tls_data = Word(FsWord(0x28) + 0x28);
  CHECK(301, (LONG)_tls_index == -13);
  CHECK(302, top + (LONG)_tls_index * 4 == tls_data);
  CHECK(303, TLS_VAR(ULONG, tls_words[7]) == 8 && TLS_VAR(ULONG, tls_words[0]) == 1);
}

static VOID __stdcall Worker(PVOID context) {
  (void)context;
  CheckThreadStructures(0x120000, 0x34);
  CheckTlsIndex();
  PsTerminateSystemThread(0);
}

int start(void) {
  CheckThreadStructures(0x120000, 0x34);
  CheckTlsIndex();
  HANDLE handle = 0, id = 0;
  CHECK(2, PsCreateSystemThreadEx(&handle, 0, 0x10000, 0x34, &id, Worker, 0, 1, 0, 0) ==
               STATUS_SUCCESS);
  ULONG previous = 99;
  CHECK(3, NtResumeThread(handle, &previous) == STATUS_SUCCESS && previous == 1);
  PsTerminateSystemThread(0);
}
