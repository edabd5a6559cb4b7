// A game session's process: started from an argument vector (Linux) or a command line
// (Windows), watched without blocking, stopped on request, or left running at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lplat {

struct ChildProcess;

// args[0] is the program; command_line is the same arguments quoted for Windows. Null when the
// process cannot be started.
ChildProcess* StartChild(const std::vector<std::string>& args, const std::string& command_line,
                         const std::string& working_folder);
uint32_t ChildId(const ChildProcess* child);
// True, with the exit code, once the process has ended (on Linux a signal's end gives 128 + its
// number, as shells show it, never a negative code).
bool ChildEnded(ChildProcess* child, int* exit_code);
// Ends the process with the code and waits up to timeout_ms for it to be gone.
void StopChild(ChildProcess* child, int code, int timeout_ms);
// Forgets the process without stopping it.
void ReleaseChild(ChildProcess* child);
// Sets a variable of the launcher's environment, which its children inherit; the value is UTF-8
// (Windows stores it as UTF-16, so a folder name outside the code page arrives intact).
bool SetChildEnvironment(const char* name, const std::string& value);

}  // namespace lplat
