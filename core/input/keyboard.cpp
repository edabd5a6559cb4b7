/*
 * Turns the keys held down at this moment into a gamepad state. KeyboardGamepad asks the callback
 * about each key in a table and adds up the buttons found, then derives the left stick from W, A,
 * S and D. No state is kept between calls, and the right stick stays centred.
 */
#include "core/input/keyboard.h"

namespace orv {
namespace {

constexpr uint32_t kVkReturn = 0x0D, kVkEscape = 0x1B, kVkLeft = 0x25, kVkUp = 0x26,
                   kVkRight = 0x27, kVkDown = 0x28;
constexpr int16_t kFullDeflection = 32767;

struct KeyButton {
  uint32_t key;
  uint16_t digital;
  int8_t analog;  // index, or -1
};
// One key may press two things: Return gives START and A together. Several keys may also share a
// button, as Return and J share A.
constexpr KeyButton kKeyButtons[] = {
    {kVkReturn, kButtonStart, kAnalogA},
    {kVkEscape, kButtonBack, kAnalogB},
    {kVkUp, kButtonUp, -1},
    {kVkDown, kButtonDown, -1},
    {kVkLeft, kButtonLeft, -1},
    {kVkRight, kButtonRight, -1},
    {'J', 0, kAnalogA},
    {'K', 0, kAnalogB},
    {'L', 0, kAnalogX},
    {'I', 0, kAnalogY},
    {'E', 0, kAnalogBlack},
    {'Q', 0, kAnalogWhite},
    {'U', 0, kAnalogLt},
    {'O', 0, kAnalogRt},
};

// Full deflection towards the key that is down; none when both or neither are.
int16_t Axis(KeyDown key_down, uint32_t positive, uint32_t negative) {
  const bool plus = key_down(positive), minus = key_down(negative);
  if (plus == minus) return 0;
  // The negative end is -32767, not -32768, so both directions have equal magnitude.
  return plus ? kFullDeflection : static_cast<int16_t>(-kFullDeflection);
}

}  // namespace

GamepadState KeyboardGamepad(KeyDown key_down) {
  GamepadState state{};
  for (const KeyButton& key : kKeyButtons) {
    if (!key_down(key.key)) continue;
    state.buttons |= key.digital;
    if (key.analog >= 0) state.analog[key.analog] = 255;
  }
  state.thumb[kThumbLy] = Axis(key_down, 'W', 'S');
  state.thumb[kThumbLx] = Axis(key_down, 'D', 'A');
  return state;
}

}  // namespace orv
