/*
 * Checks that parse_test_utc turns a strict ISO time into a filetime and answers 0 for text it
 * refuses.
 */
#include "app/client_test_hooks_frame.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace tavrin {
namespace {

TEST(ClientTestUtc, AnIsoTimeBecomesItsFiletimeAndReadsBackAsTheSameCalendarTime) {
  const uint64_t filetime = parse_test_utc("2026-06-21T10:00:00");
  ASSERT_NE(filetime, 0u);
  calendar_time time = filetime_to_calendar(filetime);
  EXPECT_EQ(time.year, 2026);
  EXPECT_EQ(time.month, 6);
  EXPECT_EQ(time.day, 21);
  EXPECT_EQ(time.hour, 10);
  EXPECT_EQ(time.minute, 0);
  EXPECT_EQ(time.second, 0);
  EXPECT_EQ(parse_test_utc("1970-01-01T00:00:00"), filetime_unix_epoch);
  // A filetime counts steps of 100 ns, so 10000000 is one second: the last second of a leap day
  // runs into 1 March.
  EXPECT_EQ(parse_test_utc("2024-02-29T23:59:59") + 10000000u, parse_test_utc("2024-03-01T00:00:00"));
}

TEST(ClientTestUtc, AnythingElseIsRefused) {
  // The list covers a wrong separator, values out of range, a time before 1970 and a digit too
  // many.
  for (const char* bad : {"", "10:00", "2026-06-21 10:00:00", "2026-13-01T00:00:00", "2026-06-21T24:00:00",
                          "2026-06-21T10:60:00", "1969-12-31T23:59:59", "2026-06-21T10:00:0x", "2026-06-21T10:00:000"})
    EXPECT_EQ(parse_test_utc(bad), 0u) << bad;
}

}  // namespace
}  // namespace tavrin
