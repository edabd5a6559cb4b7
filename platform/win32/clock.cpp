// Clocks on Windows.
#include <windows.h>

#include "platform/platform.h"

namespace plat {

// Passes the system's clocks through; a difference of two PerfCounter values divided by
// PerfFrequency gives seconds.
uint64_t PerfCounter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return static_cast<uint64_t>(value.QuadPart);
}

uint64_t PerfFrequency() {
  LARGE_INTEGER value;
  QueryPerformanceFrequency(&value);
  return static_cast<uint64_t>(value.QuadPart);
}

// Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction still gives correct shorter
// intervals.
uint32_t TickCountMs() {
  return GetTickCount();
}

void SleepMs(uint32_t ms) {
  Sleep(ms);
}

LocalTime Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace plat
