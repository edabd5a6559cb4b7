/* Returns to the firmware: the run ends as the game asked. */
#include <xboxkrnl.h>

int start(void) {
  HalReturnToFirmware(HalRebootRoutine);
  return 1;
}
