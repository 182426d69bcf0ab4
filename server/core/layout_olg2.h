// server/core/layout_olg2.h: the OLG2 row (40 bytes): a script item watching an
// avatar's presence.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  presence_signature = 0,   // 16
  presence_object = 16,     // u32
  presence_item = 20,       // u32
  presence_flag = 24,
  presence_row_size = 40,
};

inline constexpr row_field olg2_fields[] = {
    {"key", presence_signature, 16},
    {"obj", presence_object, 4},
    {"nr", presence_item, 4},
    {"flag", presence_flag, 1},
};

static_assert(catalogue_record_size(table_olg2) == presence_row_size);

}  // namespace tavrin
