// Game input: the game's XAPI input functions patched to replacements that report one gamepad on
// port 0, merged from the PC gamepad, the keyboard and the input script.
#pragma once

#include <cstdint>

namespace orv {

struct XbeImage;

struct InputConfig {
  const XbeImage* image;
  const char* symbols_csv;  // or null
  const char* script;       // or null
  bool host_input;
};

// Once, after the image is mapped and before the game runs. The number of functions patched, or
// -1 for an invalid script (logged).
int StartInput(const InputConfig& config);

// "input: calls: ...; last packet N", for the stop summary.
void WriteInputSummary();

}  // namespace orv
