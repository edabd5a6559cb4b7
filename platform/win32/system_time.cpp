// The wall clock on Windows: the system's own file-time calls.
#include <windows.h>

#include "platform/system_time.h"

namespace plat {

// Reads the wall clock and the tick count, and converts between 64-bit file times and calendar
// fields. File times count 100 ns steps from 1601 in UTC.
uint64_t SystemTime100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Counts from system start, so changing the clock does not move it.
uint64_t TickCount64Ms() {
  return GetTickCount64();
}

bool FileTimeToFields(uint64_t time, TimeFields* fields) {
  FILETIME file_time{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  SYSTEMTIME t;
  if (!FileTimeToSystemTime(&file_time, &t)) return false;
  *fields = TimeFields{t.wYear,   t.wMonth,  t.wDay,          t.wHour,
                       t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek};
  return true;
}

bool FieldsToFileTime(const TimeFields& fields, uint64_t* time) {
  // The 0 fills the weekday, which the conversion ignores. Impossible dates such as 30 February
  // return false.
  SYSTEMTIME t{fields.year,   fields.month,       0, fields.day, fields.hour, fields.minute,
               fields.second, fields.milliseconds};
  FILETIME file_time;
  if (!SystemTimeToFileTime(&t, &file_time)) return false;
  *time = (static_cast<uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  return true;
}

}  // namespace plat
