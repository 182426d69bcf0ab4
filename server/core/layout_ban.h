// server/core/layout_ban.h: the Ban row (48 bytes): a banned installation,
// keyed by its serial.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  ban_serial = 0,     // 16
  ban_expiry = 24,    // FILETIME
  ban_flags = 32,     // u32
  ban_row_size = 48,
};

inline constexpr row_field ban_fields[] = {
    {"serial", ban_serial, 16},
    {"expiry", ban_expiry, 8},
    {"flags", ban_flags, 4},
};

static_assert(catalogue_record_size(table_ban) == ban_row_size);

}  // namespace tavrin
