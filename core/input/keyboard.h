// The keyboard as a gamepad: keys by their Windows virtual-key numbers, as the presenter window
// keeps them (all released while the window has no focus).
#pragma once

#include <cstdint>

#include "core/input/gamepad_state.h"

namespace orv {

using KeyDown = bool (*)(uint32_t windows_virtual_key);

GamepadState KeyboardGamepad(KeyDown key_down);

}  // namespace orv
