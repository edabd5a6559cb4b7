/* Calls a variable-argument export that the kernel does not implement: RtlSprintf. A strict run
 * stops there; a lenient one gets 0 and the entry point returns. */
#include <xboxkrnl.h>

__declspec(dllimport) int __cdecl RtlSprintf(PCHAR Buffer, PCSZ Format, ...);

int start(void) {
  char buffer[32];
  RtlSprintf(buffer, "%u-%u", 7u, 9u);
  return 0;
}
