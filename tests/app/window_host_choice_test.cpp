/*
 * Checks choose_host_kind against a table of host name, display and wayland strings.
 */
#include "app/window_host_choice.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(WindowHostChoice, NullWhenAskedOrWithoutDisplay) {
  struct row {
    const char *tavrin_host, *display, *wayland;
    host_kind expected;
  };
  // Either display string is enough for sdl2; "null" wins over a display, and "sdl2" with both
  // strings empty still gives null.
  const row rows[] = {
      {"", ":0", "", host_kind::sdl2},         {"", "", "wayland-0", host_kind::sdl2},
      {"null", ":0", "", host_kind::null},     {"", "", "", host_kind::null},
      {"sdl2", "", "", host_kind::null},       {"sdl2", ":1", "", host_kind::sdl2},
  };
  for (const row& r : rows)
    EXPECT_EQ(choose_host_kind(r.tavrin_host, r.display, r.wayland), r.expected)
        << r.tavrin_host << "|" << r.display << "|" << r.wayland;
}

}  // namespace
}  // namespace tavrin
