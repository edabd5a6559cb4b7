// The start-up of a run: command line, run log, the XBE and the steps that bring the game up.
#pragma once

#include <string>
#include <vector>

namespace orv {

constexpr const char kVersion[] = "0.8.0";

// Runs the whole start-up with these arguments (program name first) and then watches the run.
// Never returns: every path ends the process.
[[noreturn]] void RunCore(const std::vector<std::string>& args);

}  // namespace orv
