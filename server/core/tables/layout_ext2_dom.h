// server/core/tables/layout_ext2_dom.h: the EXT2_DOM row (500 bytes): a listed
// domain imported from another server, keyed by that server's id and the
// domain's id there. The checksum names the SERVER_URL2 row through which
// its list arrived; traffic is the value at the moment of export.
//
// Bytes not named here are zero.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_EXT2_DOM_FIELDS(FIELD)                                            \
  FIELD(ext2_dom_server_id, 0, 8, "pid") /* the exporting server's id */       \
  FIELD(ext2_dom_domain_id, 8, 4, "did") /* u32, the domain on that server */  \
  FIELD(ext2_dom_checksum, 12, 16, "checksum") /* of its SERVER_URL2 row */    \
  FIELD(ext2_dom_name, 28, 64, "name") /* 32 UTF-16 units */                   \
  FIELD(ext2_dom_description, 92, 256, "description") /* four lines of 32 */   \
  FIELD(ext2_dom_traffic, 348, 4, "traffic") /* f32, as received */            \
  FIELD(ext2_dom_flag_a, 352, 1, "flag_a")                                     \
  FIELD(ext2_dom_flag_b, 353, 1, "flag_b")                                     \
  FIELD(ext2_dom_flag_c, 354, 1, "flag_c")                                     \
  FIELD(ext2_dom_photo, 356, 16, "photo") /* signature, zero when none */      \
  FIELD(ext2_dom_change_stamp, 372, 8, "change_stamp") /* FILETIME */
TAVRIN_ROW_LAYOUT(ext2_dom, table_ext2_dom, ext2_dom_row_size, 500, TAVRIN_EXT2_DOM_FIELDS)

}  // namespace tavrin
