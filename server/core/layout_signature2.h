// server/core/layout_signature2.h: the SIGNATURE2 row (2000 bytes): an account,
// keyed by the signature of its public key (the first 16 bytes of its SHA-256).
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  account_signature = 0,               // 16
  account_current_name = 16,           // 52: avatar name record
  account_previous_name = 68,          // 52: avatar name record
  account_server_day_last_login = 120, // u32
  account_name_change_month = 124,     // u16
  account_time_zone = 126,             // i8
  account_creation_day = 128,          // u32
  account_last_login_day = 132,        // u32
  account_login_day_count = 136,       // u32
  account_public_key = 140,            // 260
  account_login_tokens = 400,          // 3 x 16
  account_saved_place = 448,           // 16
  account_last_login_address = 464,    // 16
  account_lowest_ipv4 = 480,           // 4
  account_highest_ipv4 = 484,          // 4
  account_lowest_ipv6 = 488,           // 16
  account_highest_ipv6 = 504,          // 16
  account_activity_passes = 532,       // u32
  account_profile_word = 536,          // u32
  account_gender = 540,
  account_proceed_value_a = 543,       // 2
  account_proceed_value_b = 1077,      // 16
  account_related_accounts = 1106,     // 2 x 16
  account_last_serial = 1138,          // 16
  account_proceed_value_c = 1154,      // 16
  account_profile_login_flag = 1182,
  account_areas_allowed = 1187,        // u32
  account_experience = 1221,           // f32
  account_crash_report_length = 1996,  // u32
  account_record_size = 2000,
};

inline constexpr row_field signature2_fields[] = {
    {"signature", account_signature, 16},
    {"current", account_current_name, 52},
    {"previous", account_previous_name, 52},
    {"day_number_last_login", account_server_day_last_login, 4},
    {"name_change_month", account_name_change_month, 2},
    {"time_zone", account_time_zone, 1},
    {"creation_day", account_creation_day, 4},
    {"last_login_day", account_last_login_day, 4},
    {"login_day_count", account_login_day_count, 4},
    {"public_key", account_public_key, 260},
    {"login_tokens", account_login_tokens, 48},
    {"saved_place", account_saved_place, 16},
    {"last_login_address", account_last_login_address, 16},
    {"lowest_ipv4", account_lowest_ipv4, 4},
    {"highest_ipv4", account_highest_ipv4, 4},
    {"lowest_ipv6", account_lowest_ipv6, 16},
    {"highest_ipv6", account_highest_ipv6, 16},
    {"activity_passes", account_activity_passes, 4},
    {"profile_word", account_profile_word, 4},
    {"gender", account_gender, 1},
    {"proceed_value_a", account_proceed_value_a, 2},
    {"proceed_value_b", account_proceed_value_b, 16},
    {"related_accounts", account_related_accounts, 32},
    {"last_serial", account_last_serial, 16},
    {"proceed_value_c", account_proceed_value_c, 16},
    {"profile_login_flag", account_profile_login_flag, 1},
    {"areas_allowed", account_areas_allowed, 4},
    {"experience", account_experience, 4},
    {"crash_report_length", account_crash_report_length, 4},
};

static_assert(catalogue_record_size(table_signature2) == account_record_size);

}  // namespace tavrin
