/* The SMBus devices through HalReadSMBusValue and HalWriteSMBusValue: the system controller's
 * version, tray, AV pack, temperatures and LED, the temperature sensor, the video encoder's
 * registers, and an address where no device answers. Once every check has passed it powers the
 * console off through the system controller, which ends the run; a failed check ends the thread
 * with its number instead. */
#include "thread_checks.h"

#define SMC 0x20
#define SMC_READ 0x21
#define SENSOR 0x98
#define ENCODER 0x8A
#define FOCUS_ENCODER 0xD4
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)

static ULONG Read(UCHAR address, UCHAR command, BOOLEAN word) {
  ULONG value = 0xDEADBEEF;
  CHECK(90, HalReadSMBusValue(address, command, word, &value) == STATUS_SUCCESS);
  return value;
}

static void Write(UCHAR address, UCHAR command, BOOLEAN word, ULONG value) {
  CHECK(91, HalWriteSMBusValue(address, command, word, value) == STATUS_SUCCESS);
}

int start(void) {
  static const struct {
    UCHAR address, command;
    ULONG value;
  } fixed[] = {
      {SMC_READ, 0x03, 0x60}, /* tray closed, a disc in */
      {SMC, 0x04, 0x06},      /* standard AV pack */
      {SMC, 0x09, 45},        /* CPU temperature */
      {SMC, 0x0A, 32},        /* board temperature */
      {SMC, 0x11, 0},         /* no interrupt reason */
      {SENSOR, 0x01, 45},     /* remote (CPU) temperature */
      {SENSOR, 0x00, 32},     /* local temperature */
  };
  for (int i = 0; i < 7; ++i)
    CHECK(1, Read(fixed[i].address, fixed[i].command, 0) == fixed[i].value);

  /* The version string, one character per read, from the start again after a write of 0. */
  Write(SMC, 0x01, 0, 0);
  CHECK(2, Read(SMC, 0x01, 0) == 'P' && Read(SMC, 0x01, 0) == '0' && Read(SMC, 0x01, 0) == '1');
  Write(SMC, 0x01, 0, 0);
  CHECK(3, Read(SMC, 0x01, 0) == 'P');

  /* The LED: a sequence and the mode that shows it, read back. */
  Write(SMC, 0x08, 0, 0xF0);
  Write(SMC, 0x07, 0, 0x01);
  CHECK(4, Read(SMC_READ, 0x08, 0) == 0xF0 && Read(SMC, 0x07, 0) == 0x01);

  /* The tray: ejected, then loaded. */
  Write(SMC, 0x0C, 0, 0);
  CHECK(5, Read(SMC, 0x03, 0) == 0x10);
  Write(SMC, 0x0C, 0, 1);
  CHECK(6, Read(SMC, 0x03, 0) == 0x60);

  /* The video encoder keeps what is written; a word is a register and the next. */
  Write(ENCODER, 0x6C, 1, 0x1234);
  CHECK(7, Read(ENCODER, 0x6C, 0) == 0x34 && Read(ENCODER, 0x6D, 0) == 0x12 &&
               Read(ENCODER | 1, 0x6C, 1) == 0x1234);

  /* No device: an error, and the value untouched. */
  ULONG value = 7;
  CHECK(8, HalReadSMBusValue(FOCUS_ENCODER, 0x00, 0, &value) == STATUS_UNSUCCESSFUL && value == 7);
  CHECK(9, HalWriteSMBusValue(FOCUS_ENCODER, 0x00, 0, 1) == STATUS_UNSUCCESSFUL);

  HalWriteSMBusValue(SMC, 0x02, 0, 0x40);
  PsTerminateSystemThread(10); /* the power-off did not end the run */
}
