// server/core/layout_cheatout.h: the CHEATOUT row (46 bytes): a blocking that
// ended by a cheat-out, for the domain.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  cheatout_domain_id = 0,   // u32
  cheatout_stamp = 4,       // i64
  cheatout_object = 12,     // u32
  cheatout_date = 16,       // 14: "YYYYMMDDhhmmss"
  cheatout_signature = 30,  // 16
  cheatout_row_size = 46,
};

inline constexpr row_field cheatout_fields[] = {
    {"domain_id", cheatout_domain_id, 4},
    {"dtf", cheatout_stamp, 8},
    {"object_id", cheatout_object, 4},
    {"date", cheatout_date, 14},
    {"signature", cheatout_signature, 16},
};

static_assert(catalogue_record_size(table_cheatout) == cheatout_row_size);

}  // namespace tavrin
