// The wall clock on Linux: CLOCK_REALTIME moved to the 1601 epoch, and the proleptic Gregorian
// calendar that Windows file times use, computed from day numbers.
#include "platform/system_time.h"

#include <time.h>

namespace plat {

namespace {

// Reads the system clocks and converts between 100 ns tick counts and calendar fields. Both
// conversions split a time into whole days and a rest within the day; DayNumber and DateOf, each
// the inverse of the other, handle the days. No state is kept between calls.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
constexpr int64_t kDaysFrom0000To1601 = 584694;  // days from 0000-03-01 to 1601-01-01
constexpr uint16_t kLastYear = 30827;            // the last year Windows converts

// Days since 0000-03-01 of a date, and back (years start in March, so the leap day is last).
int64_t DayNumber(int64_t year, int64_t month, int64_t day) {
  // January and February count as months 10 and 11 of the year before, so 1601-01-01 is computed
  // in year 1600.
  if (month <= 2) --year;
  const int64_t era = year / 400;
  const int64_t year_of_era = year - era * 400;
  // Gives the days before each month counted from March: April (1) gives 155 / 5 = 31, January
  // (10) gives 1532 / 5 = 306. With era 4, 1601-01-01 is 4 * 146097 + 306 = 584694.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era;
}

void DateOf(int64_t day_number, int64_t* year, int64_t* month, int64_t* day) {
  const int64_t era = day_number / 146097;
  const int64_t day_of_era = day_number - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on an era's final
  // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

bool IsLeap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t DaysInMonth(int64_t year, int64_t month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

uint64_t SystemTime100ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<uint64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
         static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint64_t TickCount64Ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Leaves fields untouched when it returns false. Ticks below a millisecond are dropped, so
// converting back may give a slightly earlier time.
bool FileTimeToFields(uint64_t time, TimeFields* fields) {
  const int64_t days = static_cast<int64_t>(time / kTicksPerDay);
  uint64_t rest = time % kTicksPerDay;
  int64_t year, month, day;
  DateOf(days + kDaysFrom0000To1601, &year, &month, &day);
  if (year > kLastYear) return false;
  fields->year = static_cast<uint16_t>(year);
  fields->month = static_cast<uint16_t>(month);
  fields->day = static_cast<uint16_t>(day);
  fields->hour = static_cast<uint16_t>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  fields->minute = static_cast<uint16_t>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  fields->second = static_cast<uint16_t>(rest / kTicksPerSecond);
  fields->milliseconds = static_cast<uint16_t>(rest % kTicksPerSecond / 10000);
  // Sunday is 0, so day 0 gives 1.
  fields->weekday = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  return true;
}

bool FieldsToFileTime(const TimeFields& f, uint64_t* time) {
  // The month is checked before DaysInMonth uses it as an index. The weekday is not looked at.
  if (f.year < 1601 || f.year > kLastYear || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59 ||
      f.milliseconds > 999)
    return false;
  // Not negative, since years before 1601 are refused above, so the unsigned cast is exact.
  const int64_t days = DayNumber(f.year, f.month, f.day) - kDaysFrom0000To1601;
  *time = static_cast<uint64_t>(days) * kTicksPerDay +
          ((f.hour * 60ull + f.minute) * 60ull + f.second) * kTicksPerSecond +
          f.milliseconds * 10000ull;
  return true;
}

}  // namespace plat
