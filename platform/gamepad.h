// The PC gamepad: the first connected controller, in XInput's layout. Windows: XInput, loaded at
// run time. Linux: SDL2's game controller interface on a thread of its own, with hot-plug.
#pragma once

#include <cstdint>

namespace plat {

// XInput's button bits.
constexpr uint16_t kPadDpadUp = 0x0001, kPadDpadDown = 0x0002, kPadDpadLeft = 0x0004,
                   kPadDpadRight = 0x0008, kPadStart = 0x0010, kPadBack = 0x0020,
                   kPadLeftThumb = 0x0040, kPadRightThumb = 0x0080, kPadLeftShoulder = 0x0100,
                   kPadRightShoulder = 0x0200, kPadA = 0x1000, kPadB = 0x2000, kPadX = 0x4000,
                   kPadY = 0x8000;

struct HostGamepad {
  uint16_t buttons;
  uint8_t left_trigger, right_trigger;             // 0..255
  int16_t thumb_lx, thumb_ly, thumb_rx, thumb_ry;  // up and right are positive
};

// Starts the PC gamepad source. Its name for the log, or null when there is none.
const char* OpenHostGamepad();

// The first controller's state; false when none is connected (or there is no source).
bool ReadHostGamepad(HostGamepad* out);

}  // namespace plat
