// server/core/tables/layout_appif.h: the APPIF row (484 bytes): an app that a user
// registered, with the server and attachment where it runs, its visibility
// status (1 everyone who lists the user, 2 only users the user lists back)
// and the user's list of 20 user signatures (zero: an empty place).
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_APPIF_FIELDS(FIELD)                        \
  FIELD(app_info_user, 0, 16, "user")                     \
  FIELD(app_info_app, 16, 32, "app")                      \
  FIELD(app_info_time, 48, 8, "dtf") /* FILETIME */       \
  FIELD(app_info_server, 56, 8, "server")                 \
  FIELD(app_info_attachment, 64, 4, "attachment") /* u32 */ \
  FIELD(app_info_status, 68, 4, "status") /* u32 */       \
  FIELD(app_info_list, 72, 320, "list") /* 20 x 16 */
TAVRIN_ROW_LAYOUT(appif, table_appif, app_info_row_size, 484, TAVRIN_APPIF_FIELDS)

constexpr uint32_t app_list_entries = 20;

}  // namespace tavrin
