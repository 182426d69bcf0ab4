// server/core/layout_rhs.h: the RHS row (128 bytes): an account's home servers.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  home_servers_user = 0,       // 16
  home_servers_time = 16,      // FILETIME
  home_servers_list = 24,      // 4 x 8
  home_servers_row_size = 128,
};

inline constexpr row_field rhs_fields[] = {
    {"user", home_servers_user, 16},
    {"dtf", home_servers_time, 8},
    {"list", home_servers_list, 32},
};

static_assert(catalogue_record_size(table_rhs) == home_servers_row_size);

}  // namespace tavrin
