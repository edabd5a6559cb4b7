/* Checks what the game sees of the address space after mapping: its own XBE header at 0x10000
 * with only the magic's first two bytes changed, the shadow header pointer at 0x1003C, and the
 * fake kernel header at 0x80010000. Ends with the number of the first failed check, or 0. */
#include "thread_checks.h"

static inline UCHAR Byte(ULONG address) { return *(volatile UCHAR*)address; }

int start(void) {
  CHECK(1, Byte(0x10000) == 'M' && Byte(0x10001) == 'Z');
  CHECK(2, Byte(0x10002) == 'E' && Byte(0x10003) == 'H');
  CHECK(3, Word(0x1003C) == 0x00FF0000);
  CHECK(4, Word(0x10104) == 0x10000); /* the base address field is the game's own */
  CHECK(5, (Word(0x80010000) & 0xFFFF) == 0x5A4D && Word(0x8001003C) == 0x80);
  CHECK(6, Word(0x80010080) == 0x4550 && Word(0x80010084) == 0x1014C);
  CHECK(7, Word(0x800100B4) == 0x80010000);
  CHECK(8, Byte(0x80010178) == '.' && Byte(0x8001017C) == 't');
  PsTerminateSystemThread(0);
}
