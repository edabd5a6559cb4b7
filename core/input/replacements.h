// The replacements of the game's XAPI input functions, entered through stubs that call them as
// kernel calls are called.
#pragma once

#include <cstdint>

#include "core/input/patcher.h"
#include "core/input/script.h"

namespace orv {

constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorInvalidParameter = 87;

struct InputSources {
  const Script* script;  // never null; may have no presses
  bool host_input;
  bool host_pad;  // a PC gamepad source exists
};

// Before the patches: what the replacements compare against and read from.
void SetInputSources(uint32_t gamepad_type, const InputSources& sources);

// Builds the stubs the patched jumps lead to. Their addresses, or false.
bool BuildReplacementStubs(uint32_t stubs[kXapiFunctionCount]);

void MarkPatched(int function);

}  // namespace orv
