// server/core/tables/layout_groupuser2.h: the GROUPUSER2 row (480 bytes): a web
// user, one per browser cookie, a guest or tied to an account.
//
// Texts: expire and tz_date are "%04d%02d%02d" UTC dates without a zero;
// display_name is 34 UTF-16 units, zero-filled.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_GROUPUSER2_FIELDS(FIELD)                                  \
  FIELD(web_user_number, 0, 8, "user") /* i64 */                         \
  FIELD(web_user_cookie, 8, 16, "cookie")                                \
  FIELD(web_user_expire, 24, 8, "expire") /* date text */                \
  FIELD(web_user_ip, 32, 16, "ip")                                       \
  FIELD(web_user_reference_count, 48, 4, "reference_count") /* u32 */    \
  FIELD(web_user_has_account, 52, 1, "has_account")                      \
  FIELD(web_user_has_nickname, 53, 1, "has_nickname")                    \
  FIELD(web_user_banned, 54, 1, "banned")                                \
  FIELD(web_user_icon_kind, 55, 1, "icon_kind") /* i8 */                 \
  FIELD(web_user_language, 56, 4, "language") /* u32 */                  \
  FIELD(web_user_signature, 60, 16, "signature")                         \
  FIELD(web_user_display_name, 76, 68, "display_name") /* 34 units */    \
  FIELD(web_user_active_periods, 144, 4, "active_periods") /* u32 */     \
  FIELD(web_user_restricted, 148, 1, "restricted")                       \
  FIELD(web_user_serial, 149, 16, "serial")                              \
  FIELD(web_user_domain_bar_exempt, 165, 1, "domain_bar_exempt")         \
  FIELD(web_user_tz_date, 166, 8, "tz_date") /* date text */             \
  FIELD(web_user_tz_hours, 174, 4, "tz_hours") /* i32 */
TAVRIN_ROW_LAYOUT(groupuser2, table_groupuser2, web_user_row_size, 480, TAVRIN_GROUPUSER2_FIELDS)

constexpr uint32_t web_user_name_units = 34;

}  // namespace tavrin
