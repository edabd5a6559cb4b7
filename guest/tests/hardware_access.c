/* Hardware accesses that the loader serves without a device model: privileged instructions that
 * are skipped, APU registers as traced RAM, and enough accesses to spend the log's note budget.
 * The first failed check ends the boot thread with its number as the exit status. */
#include "thread_checks.h"

#define APU_REVISION 0xFE820010
#define APU_SCRATCH 0xFE820200
#define AC97_BASE 0xFEC00000
#define NOTE_FILLERS 394 /* 7 notes before them: the 400th note is filler 392 */

static inline ULONG ReadRegister(ULONG address) { return *(volatile ULONG*)address; }
static inline void WriteRegister(ULONG address, ULONG value) { *(volatile ULONG*)address = value; }

int start(void) {
  /* First, so that a strict run stops here. */
  __asm__ volatile("cli");
  __asm__ volatile("sti");
  __asm__ volatile("wbinvd");
  __asm__ volatile("outb %%al, $0x80" : : "a"(0x12));

  CHECK(1, ReadRegister(APU_REVISION) == 0x80);
  WriteRegister(APU_SCRATCH, 5);
  CHECK(2, ReadRegister(APU_SCRATCH) == 5);

  for (ULONG i = 0; i < NOTE_FILLERS; ++i) WriteRegister(AC97_BASE + 0x400 + 4 * i, i);
  CHECK(3, ReadRegister(AC97_BASE + 0x400 + 4 * 7) == 7);
  PsTerminateSystemThread(0);
}
