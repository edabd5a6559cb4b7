// Process-wide services on Windows.
#include <windows.h>
#include <shellapi.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/win32/lookup.h"

namespace plat {

// Wraps the Win32 calls for arguments, environment, stderr, process end and a few process-wide
// settings, mostly turning the system's result into a bool. The timed end is the exception:
// EndProcessAfter fills the shared g_deadline, then starts a thread that sleeps, writes the text
// and terminates the process. Some system functions are looked up at run time, and the request is
// skipped when the lookup finds nothing.
bool CommandLineArguments(std::vector<std::string>* out) {
  out->clear();
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return false;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    char buffer[8192];
    // The length -1 makes the call convert the terminator too, so push_back can read buffer as a C
    // string. An argument that needs more than 8192 bytes yields 0 and fails the whole call.
    int n = WideCharToMultiByte(CP_ACP, 0, wide[i], -1, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) {
      ok = false;
      break;
    }
    out->push_back(buffer);
  }
  LocalFree(wide);
  return ok;
}

bool GetEnv(const char* name, char* out, size_t cap) {
  DWORD n = GetEnvironmentVariableA(name, out, static_cast<DWORD>(cap));
  // When the buffer is too small, the return value is the size needed, which is at least cap.
  // Unset and empty variables both give false.
  return n > 0 && n < cap;
}

bool HasEnv(const char* name) {
  char probe[1];
  // Clears any stale ERROR_ENVVAR_NOT_FOUND, which the test below would otherwise take for this
  // call's answer.
  SetLastError(0);
  DWORD n = GetEnvironmentVariableA(name, probe, 0);
  return n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

bool SetEnv(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

void WriteStderr(const char* text, size_t size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

void ExitProcess(uint32_t code) {
  ::ExitProcess(code);
}

void TerminateProcess(uint32_t code) {
  ::TerminateProcess(GetCurrentProcess(), code);
  // Keeps the function from returning to its caller while termination takes effect.
  for (;;) Sleep(1000);
}

namespace {

struct ProcessDeadline {
  DWORD ms;
  UINT code;
  char text[1024];
  DWORD size;
};
ProcessDeadline g_deadline;

DWORD WINAPI EndAtDeadline(void*) {
  Sleep(g_deadline.ms);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_deadline.text, g_deadline.size, &written, nullptr);
  ::TerminateProcess(GetCurrentProcess(), g_deadline.code);
  return 0;
}

}  // namespace

void EndProcessAfter(uint32_t ms, uint32_t code, const char* text, size_t size) {
  // The fields must be filled before CreateThread, because the new thread reads them without a
  // lock. The text is copied, so the caller's buffer need not outlive this call; 1024 bytes or
  // more are cut to 1023.
  g_deadline.ms = ms;
  g_deadline.code = code;
  g_deadline.size =
      static_cast<DWORD>(size < sizeof g_deadline.text ? size : sizeof g_deadline.text - 1);
  memcpy(g_deadline.text, text, g_deadline.size);
  HANDLE thread = CreateThread(nullptr, 64 * 1024, EndAtDeadline, nullptr, 0, nullptr);
  // Closing the handle does not stop the thread.
  if (thread != nullptr) CloseHandle(thread);
}

void RequestFineTimer() {
  typedef UINT(WINAPI * TimeBeginPeriod)(UINT);
  auto begin = LookUp<TimeBeginPeriod>(LoadLibraryA("winmm.dll"), "timeBeginPeriod");
  if (begin) begin(1);
}

uint32_t OptOutOfPowerThrottling() {
  typedef BOOL(WINAPI * SetInfo)(HANDLE, int, LPVOID, DWORD);
  auto set_info = LookUp<SetInfo>(GetModuleHandleA("kernel32.dll"), "SetProcessInformation");
  if (!set_info) return 0;
  struct {
    ULONG version, control_mask, state_mask;
  } state = {1, 5, 0};
  const int kProcessPowerThrottling = 4;
  // Zero means either success or that the function is absent; other values are the system's error
  // code.
  if (set_info(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state)) return 0;
  return GetLastError();
}

bool PinCurrentThreadToFirstProcessor() {
  return SetThreadAffinityMask(GetCurrentThread(), 1) != 0;
}

void DisableDataExecutionPrevention() {
  typedef BOOL(WINAPI * SetDep)(DWORD);
  auto set_dep = LookUp<SetDep>(GetModuleHandleA("kernel32.dll"), "SetProcessDEPPolicy");
  if (set_dep) set_dep(0);
}

const char* UserProfileVariable() {
  return "USERPROFILE";
}

const char* LocalAppDataVariable() {
  return "LOCALAPPDATA";
}

const char* CoreLibraryName() {
  return "orv-core.dll";
}

const char* ProgramSuffix() {
  return ".exe";
}

bool ProgramPath(std::string* out) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A truncated path returns the full buffer size, so it is rejected rather than passed on cut
  // short.
  if (n == 0 || n >= sizeof path) return false;
  out->assign(path, n);
  return true;
}

}  // namespace plat
