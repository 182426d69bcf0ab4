// server/core/layout_nlq.h: the NLQ row (68 bytes): an installation's credit
// and rentable areas, keyed by its serial.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  nlq_serial = 0,              // 16
  nlq_last_credited_day = 16,  // u32
  nlq_areas_allowed = 20,      // i32
  nlq_credit = 24,             // u32
  nlq_row_size = 68,
};

inline constexpr row_field nlq_fields[] = {
    {"sn", nlq_serial, 16},
    {"last_credited_day", nlq_last_credited_day, 4},
    {"areas_allowed", nlq_areas_allowed, 4},
    {"credit", nlq_credit, 4},
};

static_assert(catalogue_record_size(table_nlq) == nlq_row_size);

}  // namespace tavrin
