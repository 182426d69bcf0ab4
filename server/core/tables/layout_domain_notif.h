// server/core/tables/layout_domain_notif.h: the DOMAIN_NOTIF row (202 bytes): a
// session inside a domain.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_DOMAIN_NOTIF_FIELDS(FIELD)                    \
  FIELD(domain_notif_domain_id, 0, 4, "domain_id") /* u32 */ \
  FIELD(domain_notif_session, 4, 4, "cs") /* i32 */
TAVRIN_ROW_LAYOUT(domain_notif, table_domain_notif, domain_notif_record_size, 202, TAVRIN_DOMAIN_NOTIF_FIELDS)

}  // namespace tavrin
