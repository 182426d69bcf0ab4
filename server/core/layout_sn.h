// server/core/layout_sn.h: the SN row (32 bytes): an installation serial seen
// with an account.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  sn_serial = 0,      // 16
  sn_signature = 16,  // 16
  sn_row_size = 32,
};

inline constexpr row_field sn_fields[] = {
    {"sn", sn_serial, 16},
    {"sig", sn_signature, 16},
};

static_assert(catalogue_record_size(table_sn) == sn_row_size);

}  // namespace tavrin
