// Process-wide services on Linux.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

// The kernel ends each argument with a NUL, so the text is split at those bytes and empty
// arguments survive: "a\0\0b\0" gives "a", "" and "b". A read error ends the loop and what was
// read so far is still split.
bool CommandLineArguments(std::vector<std::string>* out) {
  out->clear();
  int fd = open("/proc/self/cmdline", O_RDONLY);
  if (fd < 0) return false;
  std::string all;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // The last argument may lack its NUL; it then runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    out->push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return !out->empty();
}

// Needs room for the terminator too: a value of 4 characters takes a cap of 5. On failure out is
// left untouched.
bool GetEnv(const char* name, char* out, size_t cap) {
  const char* value = getenv(name);
  if (!value) return false;
  size_t len = strlen(value);
  if (len + 1 > cap) return false;
  memcpy(out, value, len + 1);
  return true;
}

bool HasEnv(const char* name) {
  return getenv(name) != nullptr;
}

// A null value removes the variable; otherwise an existing one is overwritten.
bool SetEnv(const char* name, const char* value) {
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

void WriteStderr(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(2, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// _exit skips stdio's own flushing, atexit handlers and static destructors, so the streams are
// flushed first. A waiting parent sees the low 8 bits of the code: 256 reads as 0.
void ExitProcess(uint32_t code) {
  fflush(nullptr);
  _exit(static_cast<int>(code));
}

void TerminateProcess(uint32_t code) {
  _exit(static_cast<int>(code));
}

namespace {

constexpr size_t kDeadlineTextCapacity = 1024;
char g_deadline_text[kDeadlineTextCapacity];
size_t g_deadline_size;
int g_deadline_code;

// Runs as a signal handler, so it calls just write and _exit, which are async-signal-safe, and
// finds its message in the globals filled beforehand.
void OnProcessDeadline(int) {
  ssize_t ignored = write(2, g_deadline_text, g_deadline_size);
  (void)ignored;
  _exit(g_deadline_code);
}

}  // namespace

// Copies the text, at most 1023 bytes, so the caller's buffer need not outlive the call. The
// globals and the handler must be in place before the timer is armed. 2500 ms becomes 2 s and
// 500000 us; the zero interval makes it fire once.
void EndProcessAfter(uint32_t ms, uint32_t code, const char* text, size_t size) {
  g_deadline_size = size < kDeadlineTextCapacity ? size : kDeadlineTextCapacity - 1;
  memcpy(g_deadline_text, text, g_deadline_size);
  g_deadline_code = static_cast<int>(code);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnProcessDeadline;
  sigfillset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer;
  memset(&timer, 0, sizeof timer);
  timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

void RequestFineTimer() {}

uint32_t OptOutOfPowerThrottling() {
  return 0;
}

bool PinCurrentThreadToFirstProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

void DisableDataExecutionPrevention() {}

const char* UserProfileVariable() {
  return "HOME";
}

const char* LocalAppDataVariable() {
  return nullptr;
}

const char* CoreLibraryName() {
  return "liborv-core.so";
}

const char* ProgramSuffix() {
  return "";
}

bool ProgramPath(std::string* out) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminator and cuts silently, so a completely filled buffer counts as
  // failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return false;
  out->assign(path, static_cast<size_t>(n));
  return true;
}

}  // namespace plat
