/* A kernel call handed a pointer near null: the fault happens inside the loader's kernel code,
 * and the crash report says so instead of blaming the game's code. */
#include <xboxkrnl.h>

int start(void) {
  ObReferenceObjectByHandle(NtCurrentThread(), 0, (PVOID*)0x20);
  return 0;
}
