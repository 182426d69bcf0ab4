// server/core/layout_domain_notif.h: the DOMAIN_NOTIF row (202 bytes): a
// session inside a domain.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  domain_notif_domain_id = 0,     // u32
  domain_notif_session = 4,       // i32
  domain_notif_record_size = 202,
};

inline constexpr row_field domain_notif_fields[] = {
    {"domain_id", domain_notif_domain_id, 4},
    {"cs", domain_notif_session, 4},
};

static_assert(catalogue_record_size(table_domain_notif) == domain_notif_record_size);

}  // namespace tavrin
