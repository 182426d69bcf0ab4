// server/core/layout_blocking.h: the BLOCKING row (468 bytes): an object's
// blocking of an avatar.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  blocking_avatar = 0,     // 16
  blocking_object = 16,    // u32
  blocking_stamp = 20,     // i64
  blocking_flags = 28,     // u32
  blocking_row_size = 468,
};

// The bytes of a blocking sent to the client: 40 from blocking_object.
constexpr uint32_t blocking_entry_size = 40;

inline constexpr row_field blocking_fields[] = {
    {"avatar", blocking_avatar, 16},
    {"object_id", blocking_object, 4},
    {"dtf", blocking_stamp, 8},
    {"flags", blocking_flags, 4},
};

static_assert(catalogue_record_size(table_blocking) == blocking_row_size);

}  // namespace tavrin
