/*
 * Fetches the date, the time zone offset and the user name from the platform layer and reshapes
 * them into fixed-size values.
 */
#include "client/core/local_facts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/calendar.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace tavrin {

uint32_t get_local_day_number() {
  calendar_time now = local_time();
  return calendar_day_number(now.year, now.month, now.day);
}

int32_t get_time_zone_bias() { return local_utc_offset_minutes(); }

std::array<char, 16> login_user_name() {
  std::array<char, 16> out{};
  std::string name = user_name();
  // A name of 16 or more bytes fills the array and leaves no terminating zero.
  std::memcpy(out.data(), name.data(), std::min(name.size(), out.size()));
  return out;
}

}  // namespace tavrin
