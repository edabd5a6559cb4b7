/* A null-pointer read in game code, two calls deep, after a kernel call from a named function:
 * the crash report, and with a symbol file the names of the crash site and the call site. */
#include <xboxkrnl.h>

__attribute__((noinline)) ULONG ReadThroughNull(volatile ULONG* pointer) { return pointer[4]; }

__attribute__((noinline)) ULONG AskTheKernel(void) { return (ULONG)KeQueryPerformanceFrequency(); }

int start(void) {
  ULONG frequency = AskTheKernel();
  return (int)(ReadThroughNull((volatile ULONG*)0) + frequency);
}
