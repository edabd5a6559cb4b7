/* A made-up XPP library section of the reference build's size, in which the game's XAPI input
 * functions begin with their known bytes at their known offsets and end with their ret n. Nothing
 * here runs: the core patches each function into a jump to its replacement, which answers the
 * calls. Include it in one source file of a program. */
#ifndef ORV_GUEST_XAPI_INPUT_H
#define ORV_GUEST_XAPI_INPUT_H

#include <xboxkrnl.h>

__asm__(
    ".section XPP,\"xr\"\n"
    ".org 0xB4\n"
    "_xpp_gamepad_type: .long 0x00000001, 0x00000000\n"
    ".org 0xFB8\n"
    "_xpp_XPeekDevices: .byte 0x56,0x57,0xFF,0x15,0x84,0x3B,0x3E,0x00\n"
    ".org 0xFF1\n"
    ".byte 0xC2, 12, 0\n"
    ".org 0xFF9\n"
    "_xpp_XGetDevices: .byte 0x56,0xFF,0x15,0x84,0x3B,0x3E,0x00,0x8B\n"
    ".org 0x1018\n"
    ".byte 0xC2, 4, 0\n"
    ".org 0x101B\n"
    "_xpp_XGetDeviceChanges: .byte 0x55,0x8B,0xEC,0x56,0x8B,0x75,0x08,0x33\n"
    ".org 0x1085\n"
    ".byte 0xC2, 12, 0\n"
    ".org 0x2351\n"
    "_xpp_XInputOpen: .byte 0x55,0x8B,0xEC,0x51,0x8B,0x4D,0x08,0x83\n"
    ".org 0x23A4\n"
    ".byte 0xC2, 16, 0\n"
    ".org 0x23A7\n"
    "_xpp_XInputClose: .byte 0x8B,0x4C,0x24,0x04,0xE8,0xE9,0x38,0x00\n"
    ".org 0x23B0\n"
    ".byte 0xC2, 4, 0\n"
    ".org 0x23B3\n"
    "_xpp_XInputGetCapabilities: .byte 0x55,0x8B,0xEC,0x83,0xEC,0x48,0x83,0x65\n"
    ".org 0x2588\n"
    ".byte 0xC2, 8, 0\n"
    ".org 0x258B\n"
    "_xpp_XInputGetState: .byte 0x53,0x56,0x33,0xDB,0xFF,0x15,0x84,0x3B\n"
    ".org 0x25FB\n"
    ".byte 0xC2, 8, 0\n"
    ".org 0x25FE\n"
    "_xpp_XInputSetState: .byte 0x8B,0x4C,0x24,0x04,0x8D,0x81,0xA3,0x00\n"
    ".org 0x262E\n"
    ".byte 0xC2, 8, 0\n"
    ".org 0x7E34\n" /* the reference section's size */
    ".text\n");

#define XPP_OFFSET_XGETDEVICES 0xFF9 /* where the end-to-end tests alter a function */

typedef struct {
  USHORT wButtons;
  UCHAR bAnalogButtons[8];
  SHORT sThumbLX, sThumbLY, sThumbRX, sThumbRY;
} XINPUT_GAMEPAD;

typedef struct {
  ULONG dwPacketNumber;
  XINPUT_GAMEPAD Gamepad;
} XINPUT_STATE;

typedef struct {
  UCHAR SubType;
  USHORT Reserved;
  XINPUT_GAMEPAD Gamepad;
  USHORT wLeftMotorSpeed, wRightMotorSpeed;
} XINPUT_CAPABILITIES;

typedef struct {
  ULONG dwStatus;
  HANDLE hEvent;
  UCHAR Reserved[58];
  USHORT wLeftMotorSpeed, wRightMotorSpeed;
} XINPUT_FEEDBACK;

#define XINPUT_GAMEPAD_DPAD_UP 0x0001
#define XINPUT_GAMEPAD_DPAD_DOWN 0x0002
#define XINPUT_GAMEPAD_DPAD_LEFT 0x0004
#define XINPUT_GAMEPAD_DPAD_RIGHT 0x0008
#define XINPUT_GAMEPAD_START 0x0010
#define XINPUT_GAMEPAD_BACK 0x0020
#define XINPUT_GAMEPAD_A 0
#define XINPUT_GAMEPAD_B 1
#define XINPUT_GAMEPAD_X 2
#define XINPUT_GAMEPAD_Y 3
#define XINPUT_GAMEPAD_LEFT_TRIGGER 6
#define XINPUT_GAMEPAD_RIGHT_TRIGGER 7

extern UCHAR xpp_gamepad_type[];
extern UCHAR xpp_XGetDevices[], xpp_XGetDeviceChanges[], xpp_XPeekDevices[], xpp_XInputOpen[],
    xpp_XInputClose[], xpp_XInputGetCapabilities[], xpp_XInputGetState[], xpp_XInputSetState[];

#define XDEVICE_TYPE_GAMEPAD ((PVOID)xpp_gamepad_type)
#define XGetDevices ((ULONG(__stdcall*)(PVOID))xpp_XGetDevices)
#define XGetDeviceChanges ((ULONG(__stdcall*)(PVOID, ULONG*, ULONG*))xpp_XGetDeviceChanges)
#define XPeekDevices ((ULONG(__stdcall*)(PVOID, ULONG*, ULONG*))xpp_XPeekDevices)
#define XInputOpen ((HANDLE(__stdcall*)(PVOID, ULONG, ULONG, PVOID))xpp_XInputOpen)
#define XInputClose ((void(__stdcall*)(HANDLE))xpp_XInputClose)
#define XInputGetCapabilities \
  ((ULONG(__stdcall*)(HANDLE, XINPUT_CAPABILITIES*))xpp_XInputGetCapabilities)
#define XInputGetState ((ULONG(__stdcall*)(HANDLE, XINPUT_STATE*))xpp_XInputGetState)
#define XInputSetState ((ULONG(__stdcall*)(HANDLE, XINPUT_FEEDBACK*))xpp_XInputSetState)

/* Whether the core patched the functions: a patched one begins with a jmp. */
static inline int XapiPatched(void) {
  return xpp_XInputGetState[0] == 0xE9;
}

#endif
