// The wall clock and Windows file times: the current UTC time in 100 ns units since 1601, its
// conversion to and from calendar fields, and a 64-bit millisecond tick count.
#pragma once

#include <cstdint>

namespace plat {

struct TimeFields {
  uint16_t year, month, day, hour, minute, second, milliseconds, weekday;  // weekday 0 = Sunday
};

// UTC now, in 100 ns units since 1601-01-01 00:00.
uint64_t SystemTime100ns();
// Milliseconds since the system started, without wrapping.
uint64_t TickCount64Ms();

// File time to calendar fields; false for times past the year 30827.
bool FileTimeToFields(uint64_t time, TimeFields* fields);
// Calendar fields (the weekday ignored) to a file time; false for fields that name no time.
bool FieldsToFileTime(const TimeFields& fields, uint64_t* time);

}  // namespace plat
