// server/core/layout_members2.h: the MEMBERS2 row (228 bytes): an avatar's
// membership of a domain.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  member_domain_id = 0,       // u32
  member_signature = 4,       // 16
  member_rank = 20,           // i8
  member_has_arrival = 25,
  member_arrival_point = 26,  // 14
  member_expire = 40,         // u32
  member_row_size = 228,
};

inline constexpr row_field members2_fields[] = {
    {"domain_id", member_domain_id, 4},
    {"signature", member_signature, 16},
    {"rank", member_rank, 1},
    {"has_arrival", member_has_arrival, 1},
    {"arrival_point", member_arrival_point, 14},
    {"expire", member_expire, 4},
};

static_assert(catalogue_record_size(table_members2) == member_row_size);

}  // namespace tavrin
