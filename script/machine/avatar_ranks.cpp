/*
 * Changes an avatar's rank in a domain on the authority of a placed object's owner, and tells
 * whether an avatar has a member row in a domain. The change goes from the object to its area and
 * from the area to its domain, then weighs the owner's member row against the target's. The new
 * rank is stored before the target's session is sent its role entry.
 */
#include "script/machine/avatar_ranks.h"

#include <cstring>

#include "foundation/bytes.h"
#include "script/machine/avatar_access.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/member_roles.h"
#include "server/services/rank_rules.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/area_quotas.h"
#include "server/world/object_records.h"
#include "server/world/object_pages.h"

namespace tavrin::script {

namespace {

// The server clock's unit count a new member row expires at.
constexpr uint32_t new_member_expiry_units = 288;

bool account_exists(const uint8_t signature[16]) {
  uint8_t row[account_record_size] = {};
  std::memcpy(row + account_signature, signature, 16);
  return find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature");
}

// The target's member row, made with rank 0 when it has none.
void member_row_or_new(uint32_t domain_id, const uint8_t target[16], uint8_t row[member_row_size]) {
  // Either way row holds the stored member row on return; in a new one, the fields not set below
  // are zero.
  if (read_member_row(domain_id, target, row)) return;
  std::memset(row, 0, member_row_size);
  put_u32le(row + member_domain_id, domain_id);
  std::memcpy(row + member_signature, target, 16);
  put_u32le(row + member_expire, get_server_time(new_member_expiry_units));
  insert_row(server_tables[table_members2], row, member_row_size);
}

}  // namespace

bool has_rank_in_domain(const uint8_t avatar[16], uint32_t domain_id) {
  if (domain_id == 0) return false;
  uint8_t row[member_row_size];
  return read_member_row(domain_id, avatar, row);
}

void change_avatar_rank(uint32_t object_id, const uint8_t target[16], int8_t rank) {
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  if (read_object_by_id(parts, record, object_id) != 0) return;
  const uint32_t domain_id = find_area_quota(object_area(record));
  if (domain_id == 0) return;
  uint8_t granter[member_row_size];
  // The target's account is checked before member_row_or_new, which would otherwise insert a
  // member row for a signature that no account has.
  if (!read_member_row(domain_id, record + object_owner, granter) || !account_exists(target)) return;
  uint8_t member[member_row_size];
  member_row_or_new(domain_id, target, member);
  // A rank is kept in one byte, where -1 is stored as 255; without the signed cast it would
  // compare as the highest rank.
  const int8_t granter_rank = static_cast<int8_t>(granter[member_rank]);
  const int8_t target_rank = static_cast<int8_t>(member[member_rank]);
  // A refusal from here on does not take back a member row just inserted, so a new target stays a
  // member with rank 0.
  if (!rank_allows_change(granter_rank, get_u32le(granter + member_order), target_rank,
                          get_u32le(member + member_order)))
    return;
  // A granter of rank 2 can give neither rank 3, which is above its own, nor rank -1, which needs
  // rank 3. An unchanged rank skips both the update and the message.
  if (granter_rank < rank || (rank < 0 && granter_rank < negative_rank_granter) || target_rank == rank) return;
  member[member_rank] = static_cast<uint8_t>(rank);
  update_row(server_tables[table_members2], member, member_row_size, "primary");
  const int32_t session = find_session_of_avatar(target);
  if (session >= 0) send_my_role_entry(static_cast<uint32_t>(session), domain_id);
}

}  // namespace tavrin::script
