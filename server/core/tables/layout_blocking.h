// server/core/tables/layout_blocking.h: the BLOCKING row (468 bytes): an object's
// blocking of an avatar.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_BLOCKING_FIELDS(FIELD)                  \
  FIELD(blocking_avatar, 0, 16, "avatar")              \
  FIELD(blocking_object, 16, 4, "object_id") /* u32 */ \
  FIELD(blocking_stamp, 20, 8, "dtf") /* i64 */        \
  FIELD(blocking_flags, 28, 4, "flags") /* u32 */    \
  FIELD(blocking_space, 32, 24, "space") /* 6 x f32 */
TAVRIN_ROW_LAYOUT(blocking, table_blocking, blocking_row_size, 468, TAVRIN_BLOCKING_FIELDS)

// The bytes of a blocking sent to the client: 40 from blocking_object.
constexpr uint32_t blocking_entry_size = 40;

}  // namespace tavrin
