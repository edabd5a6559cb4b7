// The input script: timed presses, parsed once at start-up and ORed into every gamepad state the
// game reads. "t=3s:START,t=5s:A+B@500ms,t=2400p:X@10p".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/input/gamepad_state.h"

namespace orv {

constexpr int kMaxScriptPresses = 256;
constexpr size_t kScriptErrorCapacity = 160;

enum class PressUnit : uint8_t { kMilliseconds = 0, kReads = 1 };

struct Press {
  uint32_t instant;
  uint32_t duration;
  PressUnit unit;
  uint16_t buttons;     // digital buttons
  uint8_t analog_mask;  // bit i: analog button i
};

struct Script {
  int count;
  Press presses[kMaxScriptPresses];
};

// 0, or -1 with the reason in error (kScriptErrorCapacity bytes). An empty text is a script
// without presses.
int ParseInputScript(const char* text, Script* script, char* error);

// ORs the presses active at milliseconds since input start-up, or at the read number, into state.
void ApplyInputScript(const Script& script, uint32_t milliseconds, uint32_t read,
                      GamepadState* state);

}  // namespace orv
