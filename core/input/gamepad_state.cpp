/*
 * Compares, merges and serializes gamepad states, so that several sources can be folded into one
 * and handed over in the game's byte layout.
 */
#include "core/input/gamepad_state.h"

#include <cstdlib>
#include <cstring>

namespace orv {

bool SameGamepadState(const GamepadState& a, const GamepadState& b) {
  if (a.buttons != b.buttons) return false;
  for (int i = 0; i < kAnalogButtonCount; ++i)
    if (a.analog[i] != b.analog[i]) return false;
  for (int i = 0; i < kThumbAxisCount; ++i)
    if (a.thumb[i] != b.thumb[i]) return false;
  return true;
}

void MergeGamepadState(GamepadState* into, const GamepadState& from) {
  into->buttons |= from.buttons;
  for (int i = 0; i < kAnalogButtonCount; ++i)
    if (from.analog[i] > into->analog[i]) into->analog[i] = from.analog[i];
  // Magnitudes are compared as int, where -32768 has the magnitude 32768 and so beats 32767.
  for (int i = 0; i < kThumbAxisCount; ++i)
    if (std::abs(int{from.thumb[i]}) > std::abs(int{into->thumb[i]}))
      into->thumb[i] = from.thumb[i];
}

void WriteGamepadBytes(const GamepadState& state, uint8_t* out) {
  std::memcpy(out, &state.buttons, 2);
  std::memcpy(out + 2, state.analog, kAnalogButtonCount);
  // The axes follow 2 bytes of buttons and 8 analog bytes, at offsets 10, 12, 14 and 16, ending at
  // 18.
  for (int i = 0; i < kThumbAxisCount; ++i) std::memcpy(out + 10 + 2 * i, &state.thumb[i], 2);
}

}  // namespace orv
