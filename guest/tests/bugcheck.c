/* A bug check ends the run with its code and parameters. */
#include <xboxkrnl.h>

int start(void) {
  KeBugCheckEx(0xDEAD0001, 1, 0x22, 0x333, 0x4444);
  return 1;
}
