/* Checks of a thread's Xbox structures as the game sees them through fs:. Each check that fails
 * ends the thread with its own number as the exit status, which the run log shows; a thread whose
 * checks all pass ends with status 0. */
#ifndef ORV_GUEST_THREAD_CHECKS_H
#define ORV_GUEST_THREAD_CHECKS_H

#include <xboxkrnl.h>

static inline ULONG FsWord(ULONG offset) {
  ULONG value;
  __asm__ volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset));
  return value;
}

static inline ULONG Word(ULONG address) { return *(volatile ULONG*)address; }

#define CHECK(number, condition) \
  do {                           \
    if (!(condition)) PsTerminateSystemThread(number); \
  } while (0)

/* The processor block and thread object seen through fs:, and the Xbox stack of the expected
 * size; tls_size is what the thread was created with. */
static inline void CheckThreadStructures(ULONG expected_stack, ULONG tls_size) {
  ULONG pcr = FsWord(0x1C), thread = FsWord(0x28);
  ULONG top = FsWord(0x04), bottom = FsWord(0x08);
  CHECK(101, Word(pcr + 0x18) == pcr && Word(pcr + 0x1C) == pcr);
  CHECK(102, Word(pcr + 0x20) == pcr + 0x28 && FsWord(0x20) == pcr + 0x28);
  CHECK(103, Word(pcr + 0x28) == thread);
  CHECK(104, (Word(thread) & 0xFF) == 6 && Word(thread + 0x04) == 0);
  CHECK(105, Word(thread + 0x1C) == top && Word(thread + 0x20) == bottom);
  CHECK(106, top - bottom == expected_stack);
  if (tls_size == 0) {
    CHECK(107, Word(thread + 0x28) == 0);
  } else {
    ULONG tls_data = Word(thread + 0x28);
    CHECK(108, tls_data == top - tls_size && Word(tls_data) == tls_data + 4);
    CHECK(109, Word(thread + 0x24) == tls_data);
  }
  PVOID self = 0;
  CHECK(110, ObReferenceObjectByHandle(NtCurrentThread(), 0, &self) == STATUS_SUCCESS);
  CHECK(111, (ULONG)self == thread);
  ULONG esp;
  __asm__ volatile("movl %%esp, %0" : "=r"(esp));
  CHECK(112, esp < top && esp > bottom);
}

#endif
