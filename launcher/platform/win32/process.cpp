// Session processes on Windows: CreateProcessW with the command line, no console window.
#include <windows.h>

#include "launcher/platform/process.h"

#include "platform/win32/utf16.h"

using win32_text::Wide;

namespace lplat {

// StartChild allocates this and the caller owns it until ReleaseChild; the open process handle
// keeps the exit code readable and the id from being reused after the child has ended.
struct ChildProcess {
  HANDLE process;
  DWORD id;
};

ChildProcess* StartChild(const std::vector<std::string>& args, const std::string& command_line,
                         const std::string& working_folder) {
  if (args.empty()) return nullptr;
  std::wstring application = Wide(args[0]);
  std::wstring line = Wide(command_line);
  std::wstring folder = Wide(working_folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The program is named separately, so Windows does not have to work it out from the command
  // line; the line goes in as a writable buffer because CreateProcessW may modify it.
  if (!CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return nullptr;
  AllowSetForegroundWindow(info.dwProcessId);
  CloseHandle(info.hThread);
  return new ChildProcess{info.hProcess, info.dwProcessId};
}

uint32_t ChildId(const ChildProcess* child) {
  return child->id;
}

bool ChildEnded(ChildProcess* child, int* exit_code) {
  // A zero timeout makes this a poll that returns at once; exit_code stays untouched while the
  // child is still running.
  if (WaitForSingleObject(child->process, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(child->process, &code);
  *exit_code = static_cast<int>(code);
  return true;
}

void StopChild(ChildProcess* child, int code, int timeout_ms) {
  // Termination is only requested here, hence the bounded wait after it; the handle stays open, so
  // ReleaseChild is still due.
  TerminateProcess(child->process, static_cast<UINT>(code));
  WaitForSingleObject(child->process, static_cast<DWORD>(timeout_ms));
}

void ReleaseChild(ChildProcess* child) {
  CloseHandle(child->process);
  delete child;
}

bool SetChildEnvironment(const char* name, const std::string& value) {
  return SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str()) != 0;
}

}  // namespace lplat
