/* The game's side of input: the XAPI device calls answered by the core's replacements, then 40
 * gamepad reads, each printed when what it sees changed, so that the end-to-end test compares
 * the reads at which a script's presses appear. The first failed check ends the boot thread with
 * its number as the exit status; an unpatched section ends it with 1 before any call. */
#include <xapi_input.h>

#include "thread_checks.h"

#define READS 40
#define ERROR_IO_PENDING 997
#define ERROR_DEVICE_NOT_CONNECTED 1167

static void Devices(HANDLE* pad) {
  ULONG insertions = 7, removals = 7;
  CHECK(2, XPeekDevices(XDEVICE_TYPE_GAMEPAD, &insertions, &removals) == 1);
  CHECK(3, insertions == 1 && removals == 0);
  CHECK(4, XGetDeviceChanges(XDEVICE_TYPE_GAMEPAD, &insertions, &removals) == 1);
  CHECK(5, insertions == 1 && removals == 0);
  CHECK(6, XGetDeviceChanges(XDEVICE_TYPE_GAMEPAD, &insertions, &removals) == 0);
  CHECK(7, insertions == 0);
  CHECK(8, XGetDevices(XDEVICE_TYPE_GAMEPAD) == 1);
  CHECK(9, XGetDevices((PVOID)0x1234) == 0);
  CHECK(10, XInputOpen(XDEVICE_TYPE_GAMEPAD, 1, 0, 0) == 0);
  *pad = XInputOpen(XDEVICE_TYPE_GAMEPAD, 0, 0, 0);
  CHECK(11, *pad != 0);
}

static void Capabilities(HANDLE pad) {
  XINPUT_CAPABILITIES caps;
  XINPUT_STATE state;
  CHECK(12, XInputGetCapabilities(pad, &caps) == 0);
  CHECK(13, caps.SubType == 1 && caps.Gamepad.wButtons == 0xFFFF && caps.Gamepad.sThumbRY == -1 &&
                caps.wRightMotorSpeed == 0xFFFF);
  CHECK(14, XInputGetCapabilities((HANDLE)0x1234, &caps) == ERROR_DEVICE_NOT_CONNECTED);
  CHECK(15, XInputGetState((HANDLE)0x1234, &state) == ERROR_DEVICE_NOT_CONNECTED);
}

/* Rumble answers "pending" and sets the caller's event, so a caller that waits is not stuck. */
static void Rumble(HANDLE pad) {
  static XINPUT_FEEDBACK feedback;
  HANDLE event = 0;
  LARGE_INTEGER no_wait;
  no_wait.QuadPart = 0;
  CHECK(16, NtCreateEvent(&event, 0, NotificationEvent, 0) == STATUS_SUCCESS);
  feedback.dwStatus = 0xFFFFFFFF;
  feedback.hEvent = event;
  feedback.wLeftMotorSpeed = 0x8000;
  CHECK(17, XInputSetState(pad, &feedback) == ERROR_IO_PENDING);
  CHECK(18, feedback.dwStatus == 0);
  CHECK(19, NtWaitForSingleObject(event, 0, &no_wait) == STATUS_SUCCESS);
  CHECK(20, XInputSetState((HANDLE)0x1234, &feedback) == ERROR_DEVICE_NOT_CONNECTED);
}

static int SameGamepad(const XINPUT_GAMEPAD* a, const XINPUT_GAMEPAD* b) {
  const UCHAR *x = (const UCHAR*)a, *y = (const UCHAR*)b;
  ULONG i;
  for (i = 0; i < sizeof *a; ++i)
    if (x[i] != y[i]) return 0;
  return 1;
}

static void Reads(HANDLE pad) {
  XINPUT_STATE state, last;
  ULONG i, last_packet = 0xFFFFFFFF;
  for (i = 1; i <= READS; ++i) {
    CHECK(21, XInputGetState(pad, &state) == 0);
    if (last_packet != 0xFFFFFFFF &&
        (state.dwPacketNumber != last_packet) == SameGamepad(&state.Gamepad, &last.Gamepad))
      PsTerminateSystemThread(22); /* the packet number moves exactly when the state does */
    if (i == 1 || state.dwPacketNumber != last_packet) {
      const UCHAR* a = state.Gamepad.bAnalogButtons;
      DbgPrint("read %lu: packet %lu buttons %04x analog %02x %02x %02x %02x %02x %02x %02x %02x",
               i, state.dwPacketNumber, state.Gamepad.wButtons, a[0], a[1], a[2], a[3], a[4], a[5],
               a[6], a[7]);
    }
    last = state;
    last_packet = state.dwPacketNumber;
  }
}

int start(void) {
  HANDLE pad;
  CHECK(1, XapiPatched());
  Devices(&pad);
  Capabilities(pad);
  Rumble(pad);
  Reads(pad);
  XInputClose(pad);
  return 0;
}
