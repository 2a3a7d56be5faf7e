// The vault engine's time stamps: FileTicks built from and split into
// calendar dates and times of day, converted to and from Unix seconds,
// timeval and timespec, compared and read from the clock.
//
// A FileTicks value counts 100-ns intervals since 1601-01-01 00:00 UTC on the
// proleptic Gregorian calendar; kInvalidTicks (all ones) marks a missing or
// invalid value. Dates are valid from 1601-01-01 to 9999-12-31. Every
// function is pure except TicksNow and TicksToday; all are thread-safe.
#ifndef CORVENNA_VAULT_STORAGE_FILE_TIMES_H_
#define CORVENNA_VAULT_STORAGE_FILE_TIMES_H_

#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "foundation/base/time_helpers.h"

namespace corvenna {

constexpr FileTicks kInvalidTicks = ~FileTicks{0};
constexpr FileTicks kTicksPerDay = 864000000000ull;
constexpr int kFirstTicksYear = 1601;
constexpr int kLastTicksYear = 9999;

bool TicksIsLeapYear(int year);

// Midnight of the date. False, with *out = kInvalidTicks, when the date is
// not a real day between 1601-01-01 and 9999-12-31.
bool TicksFromDate(int year, int month, int day, FileTicks* out);
// Ticks since midnight. Valid when hour < 24, minute < 60, second < 60 and
// millisecond <= 999; microseconds are added unchecked. False, with
// *out = kInvalidTicks, otherwise.
bool TicksFromTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond,
                   uint32_t microsecond, FileTicks* out);
bool TicksFromDateTime(int year, int month, int day, uint32_t hour, uint32_t minute,
                       uint32_t second, uint32_t millisecond, uint32_t microsecond, FileTicks* out);

inline bool TicksIsValid(FileTicks ticks) {
  return ticks != kInvalidTicks;
}
// Whole days of a less whole days of b.
void TicksDaysBetween(FileTicks a, FileTicks b, int64_t* days);
void TicksAddDays(FileTicks ticks, int32_t days, FileTicks* out);
// -1, 0 or 1.
int TicksCompare(FileTicks a, FileTicks b);

void TicksToDate(FileTicks ticks, uint16_t* year, uint16_t* month, uint16_t* day);
// millisecond and microsecond may be null.
void TicksToTime(FileTicks ticks, uint16_t* hour, uint16_t* minute, uint16_t* second,
                 uint16_t* millisecond, uint16_t* microsecond);
void TicksToDateTime(FileTicks ticks, uint16_t* year, uint16_t* month, uint16_t* day,
                     uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond,
                     uint16_t* microsecond);

void TicksFromUnixSeconds(int64_t seconds, FileTicks* out);
void TicksToUnixSeconds(FileTicks ticks, int64_t* seconds);
void TicksFromTimeval(const timeval& value, FileTicks* out);
void TicksToTimeval(FileTicks ticks, timeval* out);
void TicksFromTimespec(const timespec& value, FileTicks* out);
void TicksToTimespec(FileTicks ticks, timespec* out);

// The current time (gettimeofday), and midnight UTC of the current day.
FileTicks TicksNow();
FileTicks TicksToday();

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_FILE_TIMES_H_
