/*
 * Answers short questions about object records and areas. A rank question goes from the record's
 * coordinates to its area, from the area to the id of the domain that rents it, and from that id
 * to the membership of a signature; a rights question adds the record's owner and attribute word
 * to that rank. The quota change and the item walk need just the record's weight and the object's
 * id.
 */
#include "server/world/object_records.h"

#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/area_quotas.h"

namespace tavrin {

namespace {

bool session_may(object_action action, const uint8_t record[object_row_size], uint32_t session) {
  const uint8_t* user = session_of(session).at(session_signature);
  return check_object_right(action, record + object_owner,
                            get_u16le(record + object_attribute_bits),
                            session_rank_in_area(object_area(record), session), user);
}

}  // namespace

uint16_t object_area(const uint8_t record[object_row_size]) {
  return make_area(record[object_x], record[object_y]);
}

int8_t rank_in_area_domain(uint16_t area, const uint8_t signature[16]) {
  return is_domain_member(signature, find_area_quota(area));
}

int8_t session_rank_in_area(uint16_t area, uint32_t session) {
  return rank_in_area_domain(area, session_of(session).at(session_signature));
}

bool is_area_domain_blocked(uint16_t area) {
  uint32_t domain_id = find_area_quota(area);
  // Domain id 0 means that nobody rents the area, so there is no row to look for.
  if (domain_id == 0) return false;
  uint8_t row[domain_row_size] = {};
  put_u32le(row + domain_row_id, domain_id);
  if (!find_row(server_tables[table_domain5], row, sizeof row, search_equal, "primary"))
    return false;
  return row[domain_blocked] != 0;
}

bool may_move_object(const uint8_t record[object_row_size], uint32_t session) {
  return session_may(object_action::move, record, session);
}
bool may_delete_object(const uint8_t record[object_row_size], uint32_t session) {
  return session_may(object_action::remove, record, session);
}
bool may_modify_object(const uint8_t record[object_row_size], uint32_t session) {
  return session_may(object_action::modify, record, session);
}

int32_t adjust_area_quota(bool add, const uint8_t record[object_row_size]) {
  // Widened to a signed 32-bit value before the sign is changed, so a weight of 5 is taken back as
  // -5.
  int32_t weight = get_u16le(record + object_weight);
  return allocate_quota_in_area(object_area(record), add ? weight : -weight);
}

void for_each_object_item(uint32_t object_id, const char* index,
                          const std::function<bool(const uint8_t* row)>& visit) {
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, object_id);
  // The first search starts at the object's id with the other key fields zero; after a visit the
  // mode becomes strictly greater, so the walk passes the row just seen. It ends at the first row
  // of another object.
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_object_item2], row, sizeof row, mode, index) &&
         get_u32le(row + item_object_id) == object_id) {
    if (!visit(row)) return;
    mode = search_greater;
  }
}

}  // namespace tavrin
