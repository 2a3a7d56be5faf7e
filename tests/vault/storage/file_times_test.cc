/*
 * Checks the conversions between file ticks, which count 100-nanosecond steps from 1601-01-01, and
 * calendar dates, times of day, Unix seconds, timeval and timespec. The C++20 calendar types serve
 * as an independent reference for dates, while the other expectations are worked out from
 * constants. Failed conversions must return false and also store kInvalidTicks, so several tests
 * preset the output to 0 to see it overwritten.
 */
#include "vault/storage/file_times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace corvenna {
namespace {

using namespace std::chrono;

// Walks about three million days one at a time, so each leap-year and month boundary in the
// supported range is crossed once in both directions.
TEST(FileTimesTest, EveryDayRoundTripsAndAgreesWithCivilCalendar) {
  const sys_days first = year{1601} / January / 1;
  const sys_days last = year{9999} / December / 31;
  for (sys_days day = first; day <= last; day += days{1}) {
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    const int m = static_cast<int>(static_cast<unsigned>(date.month()));
    const int d = static_cast<int>(static_cast<unsigned>(date.day()));
    FileTicks ticks;
    ASSERT_TRUE(TicksFromDate(y, m, d, &ticks)) << y << "-" << m << "-" << d;
    ASSERT_EQ(ticks, static_cast<FileTicks>((day - first).count()) * kTicksPerDay);
    uint16_t ry, rm, rd;
    TicksToDate(ticks + kTicksPerDay - 1, &ry, &rm, &rd);  // the day's last tick too
    ASSERT_EQ(ry, y);
    ASSERT_EQ(rm, m);
    ASSERT_EQ(rd, d);
  }
}

TEST(FileTimesTest, DateIsValidExactlyWhenTheCalendarHasIt) {
  for (int y : {1600, 1601, 1700, 1900, 2000, 2023, 2024, 9999, 10000}) {
    for (int m = 0; m <= 13; ++m) {
      for (int d = 0; d <= 32; ++d) {
        // Out-of-range parts such as month 0 or day 32 may be stored in these types; only ok()
        // tells whether the date exists.
        const year_month_day date{year{y}, month{static_cast<unsigned>(m)},
                                  day{static_cast<unsigned>(d)}};
        // The calendar types also accept 1600 and 10000, so the supported year range has to be
        // added to the expectation.
        const bool expected = y >= 1601 && y <= 9999 && date.ok();
        FileTicks ticks = 0;
        EXPECT_EQ(TicksFromDate(y, m, d, &ticks), expected) << y << "-" << m << "-" << d;
        if (!expected) {
          EXPECT_EQ(ticks, kInvalidTicks);
        }
      }
    }
  }
}

TEST(FileTimesTest, NamedDates) {
  FileTicks ticks;
  EXPECT_TRUE(TicksFromDate(1601, 1, 1, &ticks));
  EXPECT_EQ(ticks, 0u);
  EXPECT_TRUE(TicksFromDate(2000, 2, 29, &ticks));
  EXPECT_FALSE(TicksFromDate(1900, 2, 29, &ticks));
  EXPECT_EQ(ticks, kInvalidTicks);
  EXPECT_FALSE(TicksIsValid(ticks));

  uint16_t y, m, d;
  TicksToDate(0, &y, &m, &d);
  // Packs the three fields into one decimal number, so one comparison covers them: (1601 * 100 +
  // 1) * 100 + 1 is 16010101.
  EXPECT_EQ((y * 100 + m) * 100 + d, 16010101);
  ASSERT_TRUE(TicksFromDate(2000, 12, 31, &ticks));  // day 366 of a leap year
  TicksToDate(ticks, &y, &m, &d);
  EXPECT_EQ((y * 100 + m) * 100 + d, 20001231);

  int64_t seconds;
  // The Unix epoch lies 134774 days after 1601-01-01, and 134774 * 864000000000 ticks gives this
  // constant.
  TicksToUnixSeconds(116444736000000000ull, &seconds);
  EXPECT_EQ(seconds, 0);
}

TEST(FileTimesTest, TimeOfDayLimits) {
  struct Case {
    uint32_t hour, minute, second, millisecond, microsecond;
    bool valid;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, true},    {23, 59, 59, 999, 999, true}, {24, 0, 0, 0, 0, false},
      {0, 60, 0, 0, 0, false},  {0, 0, 60, 0, 0, false},      {0, 0, 0, 1000, 0, false},
      {0, 0, 0, 0, 5000, true},  // microseconds are not checked
  };
  for (const Case& c : cases) {
    FileTicks ticks = 0;
    EXPECT_EQ(TicksFromTime(c.hour, c.minute, c.second, c.millisecond, c.microsecond, &ticks),
              c.valid)
        << c.hour << ":" << c.minute << ":" << c.second << "." << c.millisecond;
    if (!c.valid) {
      EXPECT_EQ(ticks, kInvalidTicks);
    }
  }
  FileTicks ticks;
  ASSERT_TRUE(TicksFromTime(0, 0, 0, 0, 5000, &ticks));
  // One microsecond is 10 ticks, so 5000 of them carry on past the millisecond instead of being
  // refused.
  EXPECT_EQ(ticks, 50000u);
}

TEST(FileTimesTest, DateTimeSplitsIntoItsFields) {
  FileTicks ticks;
  ASSERT_TRUE(TicksFromDateTime(2024, 2, 29, 13, 45, 30, 123, 456, &ticks));
  uint16_t f[8];
  // The extra 7 ticks are 700 nanoseconds, less than a microsecond, and must vanish from the
  // fields without rounding the last one up.
  TicksToDateTime(ticks + 7, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
  const uint16_t expected[8] = {2024, 2, 29, 13, 45, 30, 123, 456};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f[i], expected[i]) << "field " << i;
  TicksToTime(ticks, &f[3], &f[4], &f[5], nullptr, nullptr);  // sub-second parts optional
  EXPECT_EQ(f[5], 30);

  EXPECT_FALSE(TicksFromDateTime(2024, 2, 30, 0, 0, 0, 0, 0, &ticks));
  EXPECT_EQ(ticks, kInvalidTicks);
  // The date is valid here and only hour 24 is not, so a bad time alone must invalidate the whole
  // result.
  EXPECT_FALSE(TicksFromDateTime(2024, 2, 28, 24, 0, 0, 0, 0, &ticks));
  EXPECT_EQ(ticks, kInvalidTicks);
}

TEST(FileTimesTest, UnixTimevalAndTimespecConversions) {
  struct Case {
    int64_t seconds;
    long nanoseconds;  // a multiple of 1000, so timeval holds it too
  };
  // The second case is half a second before 1970, written as -1 s plus 500000000 ns, so the
  // seconds must round down and not toward zero. The last case is 1601-01-01 itself, tick 0.
  const Case cases[] = {{0, 0}, {-1, 500000000}, {1700000000, 999999000}, {-11644473600, 0}};
  for (const Case& c : cases) {
    const FileTicks expected =
        static_cast<FileTicks>((c.seconds + 11644473600) * 10000000 + c.nanoseconds / 100);
    timespec ts{static_cast<time_t>(c.seconds), c.nanoseconds};
    timeval tv{static_cast<time_t>(c.seconds), static_cast<suseconds_t>(c.nanoseconds / 1000)};
    FileTicks from_ts, from_tv, from_s;
    TicksFromTimespec(ts, &from_ts);
    TicksFromTimeval(tv, &from_tv);
    TicksFromUnixSeconds(c.seconds, &from_s);
    EXPECT_EQ(from_ts, expected);
    EXPECT_EQ(from_tv, expected);
    // Whole seconds carry no fraction, so the ticks below the second are taken off again: 9999990
    // of them in the third case.
    EXPECT_EQ(from_s, expected - c.nanoseconds / 100);

    timespec back_ts;
    timeval back_tv;
    int64_t back_s;
    TicksToTimespec(expected, &back_ts);
    TicksToTimeval(expected, &back_tv);
    TicksToUnixSeconds(expected, &back_s);
    EXPECT_EQ(back_ts.tv_sec, c.seconds);
    EXPECT_EQ(back_ts.tv_nsec, c.nanoseconds);
    EXPECT_EQ(back_tv.tv_sec, c.seconds);
    EXPECT_EQ(back_tv.tv_usec, c.nanoseconds / 1000);
    EXPECT_EQ(back_s, c.seconds);
  }
  timespec fine{0, 123456789};  // below 100 ns is cut
  FileTicks ticks;
  TicksFromTimespec(fine, &ticks);
  timespec back;
  TicksToTimespec(ticks, &back);
  // 123456789 ns is 1234567 whole ticks, which come back as 123456700 ns.
  EXPECT_EQ(back.tv_nsec, 123456700);
}

TEST(FileTimesTest, DayArithmeticAndOrder) {
  FileTicks a, b, moved;
  ASSERT_TRUE(TicksFromDateTime(2000, 3, 1, 1, 0, 0, 0, 0, &a));
  ASSERT_TRUE(TicksFromDateTime(2000, 2, 28, 23, 0, 0, 0, 0, &b));
  int64_t days;
  // 2000 is a leap year, so February 29 lies between the two dates.
  TicksDaysBetween(a, b, &days);
  EXPECT_EQ(days, 2);  // whole calendar days, not 26 hours
  TicksDaysBetween(b, a, &days);
  EXPECT_EQ(days, -2);
  TicksAddDays(a, -2, &moved);
  EXPECT_EQ(moved, a - 2 * kTicksPerDay);
  EXPECT_EQ(TicksCompare(a, b), 1);
  EXPECT_EQ(TicksCompare(b, a), -1);
  EXPECT_EQ(TicksCompare(a, a), 0);
  EXPECT_EQ(TicksCompare(kInvalidTicks, a), 1);  // unsigned order
}

TEST(FileTimesTest, NowAndTodayFollowTheClock) {
  const int64_t before = time(nullptr);
  int64_t now;
  TicksToUnixSeconds(TicksNow(), &now);
  const int64_t after = time(nullptr);
  // One second of slack on either side absorbs two clock readings that cut off the fraction at
  // different moments.
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, after + 1);
  const FileTicks today = TicksToday();
  EXPECT_EQ(today % kTicksPerDay, 0u);
  EXPECT_LE(today, TicksNow());
  EXPECT_GT(today + kTicksPerDay, TicksNow() - kTicksPerDay / 24);  // midnight may pass
}

}  // namespace
}  // namespace corvenna
