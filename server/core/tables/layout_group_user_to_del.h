// server/core/tables/layout_group_user_to_del.h: the GROUP_USER_TO_DEL row (16
// bytes): a web user that no forum row names, to delete after its expiry.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_GROUP_USER_TO_DEL_FIELDS(FIELD)           \
  FIELD(user_to_del_expire, 0, 8, "expire") /* date */   \
  FIELD(user_to_del_user, 8, 8, "user") /* i64 */
TAVRIN_ROW_LAYOUT(group_user_to_del, table_group_user_to_del, user_to_del_row_size, 16,
                  TAVRIN_GROUP_USER_TO_DEL_FIELDS)

}  // namespace tavrin
