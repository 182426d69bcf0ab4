// server/core/tables/layout_appfo.h: the APPFO row (160 bytes): a user listed in
// another user's (par's) app registration, where par's app runs and whether
// par may see the user.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_APPFO_FIELDS(FIELD)                            \
  FIELD(app_follower_user, 0, 16, "user")                     \
  FIELD(app_follower_par, 16, 16, "par")                      \
  FIELD(app_follower_app, 32, 32, "app")                      \
  FIELD(app_follower_time, 64, 8, "dtf") /* FILETIME */       \
  FIELD(app_follower_server, 72, 8, "server")                 \
  FIELD(app_follower_attachment, 80, 4, "attachment") /* u32 */ \
  FIELD(app_follower_visible, 84, 4, "visible") /* u32, 0 or 1 */
TAVRIN_ROW_LAYOUT(appfo, table_appfo, app_follower_row_size, 160, TAVRIN_APPFO_FIELDS)

}  // namespace tavrin
