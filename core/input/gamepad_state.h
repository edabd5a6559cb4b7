// The Xbox gamepad as XInputGetState reports it; the script, the PC gamepad and the keyboard each
// fill one, and the reported state is their merge.
#pragma once

#include <cstdint>

namespace orv {

constexpr int kAnalogButtonCount = 8;  // A, B, X, Y, BLACK, WHITE, LT, RT
constexpr int kThumbAxisCount = 4;     // left X, left Y, right X, right Y

enum AnalogButton {
  kAnalogA,
  kAnalogB,
  kAnalogX,
  kAnalogY,
  kAnalogBlack,
  kAnalogWhite,
  kAnalogLt,
  kAnalogRt
};
enum ThumbAxis { kThumbLx, kThumbLy, kThumbRx, kThumbRy };

constexpr uint16_t kButtonUp = 0x0001, kButtonDown = 0x0002, kButtonLeft = 0x0004,
                   kButtonRight = 0x0008, kButtonStart = 0x0010, kButtonBack = 0x0020,
                   kButtonLThumb = 0x0040, kButtonRThumb = 0x0080;

struct GamepadState {
  uint16_t buttons;
  uint8_t analog[kAnalogButtonCount];
  int16_t thumb[kThumbAxisCount];
};

constexpr uint32_t kGamepadBytes = 18;  // the layout the game reads, without padding

bool SameGamepadState(const GamepadState& a, const GamepadState& b);

// Digital buttons ORed, each analog button the larger, each axis the one of larger magnitude
// (into's on a tie).
void MergeGamepadState(GamepadState* into, const GamepadState& from);

// The 18 bytes the game reads.
void WriteGamepadBytes(const GamepadState& state, uint8_t* out);

}  // namespace orv
