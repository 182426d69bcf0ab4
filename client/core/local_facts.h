// client/core/local_facts.h: facts about the user's machine that the login
// and the reminders send or compare.
//
//   get_local_day_number   today's local date, days since 1 January 1901
//   get_time_zone_bias     local time minus UTC, in minutes
//   login_user_name        the user's login name, cut to 16 bytes and
//                          zero-filled (all zeros when it cannot be read)
#pragma once
#include <array>
#include <cstdint>

namespace tavrin {

uint32_t get_local_day_number();
int32_t get_time_zone_bias();
std::array<char, 16> login_user_name();

}  // namespace tavrin
