#include "vault/storage/file_times.h"

namespace corvenna {
namespace {

constexpr uint64_t kTicksPerHour = 36000000000ull;
constexpr uint64_t kTicksPerMinute = 600000000ull;
constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerMicrosecond = 10;

constexpr uint32_t kDaysPer400Years = 146097;
constexpr uint32_t kDaysPer100Years = 36524;
constexpr uint32_t kDaysPer4Years = 1461;
constexpr uint32_t kDaysPerYear = 365;

// Days before each month, for common and leap years.
constexpr uint16_t kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

int MonthLength(int year, int month) {
  const uint16_t* before = kDaysBeforeMonth[TicksIsLeapYear(year)];
  return before[month] - before[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  if (year < kFirstTicksYear || year > kLastTicksYear) return false;
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= MonthLength(year, month);
}

// Counts whole cycles of `length` days, the last day of a final cycle
// counting as part of the cycle before (it is the leap day that the shorter
// cycles lack).
uint32_t TakeCycles(uint32_t& days, uint32_t length, uint32_t most) {
  uint32_t cycles = days / length;
  if (cycles > most) cycles = most;
  days -= cycles * length;
  return cycles;
}

}  // namespace

bool TicksIsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool TicksFromDate(int year, int month, int day, FileTicks* out) {
  if (!IsValidDate(year, month, day)) {
    *out = kInvalidTicks;
    return false;
  }
  const uint64_t years = static_cast<uint64_t>(year - kFirstTicksYear);
  const uint64_t days = static_cast<uint64_t>(day - 1) +
                        kDaysBeforeMonth[TicksIsLeapYear(year)][month - 1] + 365 * years +
                        years / 4 - years / 100 + years / 400;
  *out = days * kTicksPerDay;
  return true;
}

bool TicksFromTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond,
                   uint32_t microsecond, FileTicks* out) {
  if (hour >= 24 || minute >= 60 || second >= 60 || millisecond > 999) {
    *out = kInvalidTicks;
    return false;
  }
  *out = hour * kTicksPerHour + minute * kTicksPerMinute +
         second * static_cast<uint64_t>(kFileTicksPerSecond) + millisecond * kTicksPerMillisecond +
         microsecond * kTicksPerMicrosecond;
  return true;
}

bool TicksFromDateTime(int year, int month, int day, uint32_t hour, uint32_t minute,
                       uint32_t second, uint32_t millisecond, uint32_t microsecond,
                       FileTicks* out) {
  FileTicks date, time;
  if (!TicksFromDate(year, month, day, &date) ||
      !TicksFromTime(hour, minute, second, millisecond, microsecond, &time)) {
    *out = kInvalidTicks;
    return false;
  }
  *out = date + time;
  return true;
}

void TicksDaysBetween(FileTicks a, FileTicks b, int64_t* days) {
  *days = static_cast<int64_t>(a / kTicksPerDay) - static_cast<int64_t>(b / kTicksPerDay);
}

void TicksAddDays(FileTicks ticks, int32_t days, FileTicks* out) {
  *out = ticks + static_cast<uint64_t>(static_cast<int64_t>(days)) * kTicksPerDay;
}

int TicksCompare(FileTicks a, FileTicks b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TicksToDate(FileTicks ticks, uint16_t* year, uint16_t* month, uint16_t* day) {
  const uint64_t day_number = ticks / kTicksPerDay;
  const uint64_t cycles400 = day_number / kDaysPer400Years;
  uint32_t days = static_cast<uint32_t>(day_number % kDaysPer400Years);
  const uint32_t cycles100 = TakeCycles(days, kDaysPer100Years, 3);
  const uint32_t cycles4 = TakeCycles(days, kDaysPer4Years, 24);
  const uint32_t years = TakeCycles(days, kDaysPerYear, 3);
  const uint64_t full_year =
      kFirstTicksYear + 400 * cycles400 + 100 * cycles100 + 4 * cycles4 + years;
  const uint16_t* before = kDaysBeforeMonth[TicksIsLeapYear(static_cast<int>(full_year))];
  int m = 1;
  while (m < 12 && days >= before[m]) ++m;
  *year = static_cast<uint16_t>(full_year);
  *month = static_cast<uint16_t>(m);
  *day = static_cast<uint16_t>(days - before[m - 1] + 1);
}

void TicksToTime(FileTicks ticks, uint16_t* hour, uint16_t* minute, uint16_t* second,
                 uint16_t* millisecond, uint16_t* microsecond) {
  const uint64_t in_day = ticks % kTicksPerDay;
  *hour = static_cast<uint16_t>(in_day / kTicksPerHour);
  *minute = static_cast<uint16_t>(in_day % kTicksPerHour / kTicksPerMinute);
  *second = static_cast<uint16_t>(in_day % kTicksPerMinute / kFileTicksPerSecond);
  if (millisecond)
    *millisecond = static_cast<uint16_t>(in_day % kFileTicksPerSecond / kTicksPerMillisecond);
  if (microsecond)
    *microsecond = static_cast<uint16_t>(in_day % kTicksPerMillisecond / kTicksPerMicrosecond);
}

void TicksToDateTime(FileTicks ticks, uint16_t* year, uint16_t* month, uint16_t* day,
                     uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond,
                     uint16_t* microsecond) {
  TicksToDate(ticks, year, month, day);
  TicksToTime(ticks, hour, minute, second, millisecond, microsecond);
}

void TicksFromUnixSeconds(int64_t seconds, FileTicks* out) {
  *out = UnixToFileTicks(seconds);
}

void TicksToUnixSeconds(FileTicks ticks, int64_t* seconds) {
  *seconds = static_cast<int64_t>(ticks / kFileTicksPerSecond) - kUnixEpochSecondsFrom1601;
}

void TicksFromTimeval(const timeval& value, FileTicks* out) {
  *out = UnixToFileTicks(value.tv_sec) + static_cast<uint64_t>(value.tv_usec) * 10;
}

void TicksToTimeval(FileTicks ticks, timeval* out) {
  int64_t seconds;
  TicksToUnixSeconds(ticks, &seconds);
  out->tv_sec = seconds;
  out->tv_usec = static_cast<suseconds_t>(ticks % kFileTicksPerSecond / 10);
}

void TicksFromTimespec(const timespec& value, FileTicks* out) {
  *out = UnixToFileTicks(value.tv_sec) + static_cast<uint64_t>(value.tv_nsec) / 100;
}

void TicksToTimespec(FileTicks ticks, timespec* out) {
  int64_t seconds;
  TicksToUnixSeconds(ticks, &seconds);
  out->tv_sec = seconds;
  out->tv_nsec = static_cast<long>(ticks % kFileTicksPerSecond * 100);
}

FileTicks TicksNow() {
  timeval now;
  gettimeofday(&now, nullptr);
  FileTicks ticks;
  TicksFromTimeval(now, &ticks);
  return ticks;
}

FileTicks TicksToday() {
  const FileTicks now = TicksNow();
  return now - now % kTicksPerDay;
}

}  // namespace corvenna
