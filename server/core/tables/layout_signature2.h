// server/core/tables/layout_signature2.h: the SIGNATURE2 row (2000 bytes): an account,
// keyed by the signature of its public key (the first 16 bytes of its SHA-256).
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_SIGNATURE2_FIELDS(FIELD)                                           \
  FIELD(account_signature, 0, 16, "signature")                                    \
  FIELD(account_current_name, 16, 52, "current") /* avatar name record */         \
  FIELD(account_previous_name, 68, 52, "previous") /* avatar name record */       \
  FIELD(account_server_day_last_login, 120, 4, "day_number_last_login") /* u32 */ \
  FIELD(account_name_change_month, 124, 2, "name_change_month") /* u16 */         \
  FIELD(account_time_zone, 126, 1, "time_zone") /* i8 */                          \
  FIELD(account_creation_day, 128, 4, "creation_day") /* u32 */                   \
  FIELD(account_last_login_day, 132, 4, "last_login_day") /* u32 */               \
  FIELD(account_login_day_count, 136, 4, "login_day_count") /* u32 */             \
  FIELD(account_public_key, 140, 260, "public_key")                               \
  FIELD(account_login_tokens, 400, 48, "login_tokens") /* 3 x 16 */               \
  FIELD(account_saved_place, 448, 16, "saved_place")                              \
  FIELD(account_last_login_address, 464, 16, "last_login_address")                \
  FIELD(account_lowest_ipv4, 480, 4, "lowest_ipv4")                               \
  FIELD(account_highest_ipv4, 484, 4, "highest_ipv4")                             \
  FIELD(account_lowest_ipv6, 488, 16, "lowest_ipv6")                              \
  FIELD(account_highest_ipv6, 504, 16, "highest_ipv6")                            \
  FIELD(account_activity_passes, 532, 4, "activity_passes") /* u32 */             \
  FIELD(account_profile_word, 536, 4, "profile_word") /* u32 */                   \
  FIELD(account_gender, 540, 1, "gender")                                         \
  FIELD(account_profile_save_count, 543, 2, "profile_save_count") /* u16 */       \
  FIELD(account_profile_number, 545, 4, "profile_number") /* u32 */               \
  FIELD(account_profile_block, 549, 48, "profile_block")                          \
  FIELD(account_profile_texts, 597, 480, "profile_texts") /* UTF-16 */            \
  FIELD(account_photo, 1077, 16, "photo") /* signature of a kind-11 container */  \
  FIELD(account_profile_value, 1096, 4, "profile_value") /* u32 */                \
  FIELD(account_profile_values, 1100, 6, "profile_values")                        \
  FIELD(account_related_accounts, 1106, 32, "related_accounts") /* 2 x 16 */      \
  FIELD(account_last_serial, 1138, 16, "last_serial")                             \
  FIELD(account_profile_save_mark, 1154, 16, "profile_save_mark")                 \
  FIELD(account_money_balance, 1170, 8, "money_balance") /* i64, hundredths */     \
  FIELD(account_profile_login_flag, 1182, 1, "profile_login_flag")                \
  FIELD(account_areas_allowed, 1187, 4, "areas_allowed") /* u32 */                \
  FIELD(account_experience, 1221, 4, "experience") /* f32 */                      \
  FIELD(account_money_ack_stamp, 1904, 8, "money_ack_stamp") /* u64 FILETIME */  \
  FIELD(account_crash_report_length, 1996, 4, "crash_report_length") /* u32 */
TAVRIN_ROW_LAYOUT(signature2, table_signature2, account_record_size, 2000, TAVRIN_SIGNATURE2_FIELDS)

}  // namespace tavrin
