/*
 * Checks that parse_test_local_time accepts exactly "HH:MM" from 00:00 to 23:59, with no shorter
 * form and no trailing text.
 */
#include "app/client_test_hooks.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ClientTestHooks, TheLocalTimeIsTwoDigitHoursAndMinutes) {
  struct time_case {
    const char* text;
    bool valid;
    int32_t hour, minute;
  };
  const time_case cases[] = {{"12:00", true, 12, 0}, {"00:00", true, 0, 0},  {"23:59", true, 23, 59},
                             {"24:00", false, 0, 0}, {"12:60", false, 0, 0}, {"1:00", false, 0, 0},
                             {"12-00", false, 0, 0}, {"ab:cd", false, 0, 0}, {"", false, 0, 0},
                             {"12:00 ", false, 0, 0}};
  for (const time_case& c : cases) {
    // The hour starts at -1, a value no valid time gives, so the last branch can tell that a
    // refused text did not write to it.
    int32_t hour = -1, minute = -1;
    EXPECT_EQ(parse_test_local_time(c.text, hour, minute), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(hour, c.hour) << c.text;
      EXPECT_EQ(minute, c.minute) << c.text;
    } else {
      EXPECT_EQ(hour, -1) << c.text;
    }
  }
}

}  // namespace
}  // namespace tavrin
