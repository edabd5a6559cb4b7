// Clocks on Linux: CLOCK_MONOTONIC in nanoseconds stands for the performance counter.
#include <errno.h>
#include <time.h>

#include "platform/platform.h"

namespace plat {

uint64_t PerfCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, because a 32-bit time_t would overflow after two seconds' worth of
  // nanoseconds.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t PerfFrequency() {
  return 1000000000ull;
}

uint32_t TickCountMs() {
  // The cast drops the high bits, so the count wraps after about 49.7 days; unsigned subtraction
  // of two readings stays right across one wrap.
  return static_cast<uint32_t>(PerfCounter() / 1000000ull);
}

void SleepMs(uint32_t ms) {
  // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in ts, so the next round sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

LocalTime Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  time_t t = now.tv_sec;
  tm parts;
  localtime_r(&t, &parts);
  return LocalTime{
      static_cast<unsigned>(parts.tm_year + 1900), static_cast<unsigned>(parts.tm_mon + 1),
      static_cast<unsigned>(parts.tm_mday),        static_cast<unsigned>(parts.tm_hour),
      static_cast<unsigned>(parts.tm_min),         static_cast<unsigned>(parts.tm_sec),
      static_cast<unsigned>(now.tv_nsec / 1000000)};
}

}  // namespace plat
