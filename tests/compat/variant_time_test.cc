/*
 * Checks the conversion between DATE values, which count days from 30 December 1899 with the time
 * as a fraction, and SYSTEMTIME fields. Tables cover the conversion to fields and the limits of
 * the calendar, and a round trip covers the way back.
 */
#include <gtest/gtest.h>

#include "compat.h"

namespace {

struct Fields {
  int year, month, day, hour, minute, second, day_of_week;
};

// In -1.25 the whole part gives 29 December and the .25 gives 06:00 on that day. Times round to
// whole seconds: 0.0000057 of a day is about 0.49 s and becomes 0, while 45356.99999999 carries
// into the next day.
TEST(VariantTimeToSystemTime, ConvertsAsThePlatformDoes) {
  struct Case {
    DATE time;
    Fields fields;
  } cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0, 6}},
      {1.0, {1899, 12, 31, 0, 0, 0, 0}},
      {2.5, {1900, 1, 1, 12, 0, 0, 1}},
      {-1.25, {1899, 12, 29, 6, 0, 0, 5}},  // the fraction counts forward from midnight
      {-0.5, {1899, 12, 30, 12, 0, 0, 6}},
      {60.0, {1900, 2, 28, 0, 0, 0, 3}},
      {61.0, {1900, 3, 1, 0, 0, 0, 4}},  // 1900 was no leap year
      {45356.297326388885, {2024, 3, 5, 7, 8, 9, 2}},
      {45351.0, {2024, 2, 29, 0, 0, 0, 4}},
      {45356.99999999, {2024, 3, 6, 0, 0, 0, 3}},  // rounds to the nearest second
      {45356.0000057, {2024, 3, 5, 0, 0, 0, 2}},   // half a second less a little
      {-657434.0, {100, 1, 1, 0, 0, 0, 5}},
      {2958465.999988426, {9999, 12, 31, 23, 59, 59, 5}},
  };
  for (const Case& c : cases) {
    SYSTEMTIME st = {};
    // Preset so that the zero checked below must have been written.
    st.wMilliseconds = 77;
    ASSERT_EQ(VariantTimeToSystemTime(c.time, &st), TRUE) << c.time;
    Fields got = {st.wYear,   st.wMonth,  st.wDay,      st.wHour,
                  st.wMinute, st.wSecond, st.wDayOfWeek};
    EXPECT_EQ(got.year, c.fields.year) << c.time;
    EXPECT_EQ(got.month, c.fields.month) << c.time;
    EXPECT_EQ(got.day, c.fields.day) << c.time;
    EXPECT_EQ(got.hour, c.fields.hour) << c.time;
    EXPECT_EQ(got.minute, c.fields.minute) << c.time;
    EXPECT_EQ(got.second, c.fields.second) << c.time;
    EXPECT_EQ(got.day_of_week, c.fields.day_of_week) << c.time;
    EXPECT_EQ(st.wMilliseconds, 0) << c.time;
  }
}

TEST(VariantTimeToSystemTime, RejectsValuesOutsideTheCalendarAndLeavesTheFields) {
  // The first two lie one day outside the accepted range, whose ends are -657434 and 2958465.
  const DATE rejected[] = {-657435.0, 2958466.0, 1e300, -1e300};
  for (DATE time : rejected) {
    SYSTEMTIME st = {};
    st.wYear = 1234;
    EXPECT_EQ(VariantTimeToSystemTime(time, &st), FALSE) << time;
    EXPECT_EQ(st.wYear, 1234) << time;
  }
}

TEST(SystemTimeToVariantTime, IsTheInverse) {
  const DATE times[] = {0.0, 1.5, -1.25, 45356.297326388885, -657434.0, 2958465.5};
  for (DATE time : times) {
    SYSTEMTIME st = {};
    ASSERT_EQ(VariantTimeToSystemTime(time, &st), TRUE);
    DATE back = 0;
    ASSERT_EQ(SystemTimeToVariantTime(&st, &back), TRUE);
    // The fields hold whole seconds, so the way back may differ by up to a second.
    EXPECT_NEAR(back, time, 1.0 / 86400) << time;
  }
  SYSTEMTIME bad = {};
  // Year and day are valid, which leaves the month as the reason for refusal.
  bad.wYear = 2024;
  bad.wMonth = 13;
  bad.wDay = 1;
  DATE back;
  EXPECT_EQ(SystemTimeToVariantTime(&bad, &back), FALSE);
}

}  // namespace
