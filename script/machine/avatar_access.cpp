/*
 * Finds the sessions of avatars by scanning the session slots, and decides from event, owner, rank
 * and area whether a script may act on one. sessions_in_range settles the centre and the slack for
 * an object, then leaves the scan to sessions_within. may_act_on_avatar joins the key lookup, the
 * owner's rank, area_distance and the area quotas, and stops at the first test that decides.
 */
#include "script/machine/avatar_access.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "geometry/world_position.h"
#include "platform/sync.h"
#include "protocol/jobs_moves.h"
#include "script/machine/script_objects.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/services/member_roles.h"
#include "server/world/area_quotas.h"
#include "server/world/object_records.h"
#include "server/world/relay_queries.h"
#include "server/world/relay_records.h"
#include "server/world/vehicle_control.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object_move.h"

namespace tavrin::script {

namespace {

constexpr int8_t acting_rank = 3;
constexpr uint32_t acting_area_reach = 4;

// The short way round a ring of 256: for 250 and 3, d is 247 and the result 256 - 247 = 9. The
// result is at most 128.
uint32_t wrapped_difference(uint8_t a, uint8_t b) {
  const uint32_t d = a > b ? a - b : b - a;
  return std::min<uint32_t>(d, 256 - d);
}

// Positions count 1/256 mm, so the top byte of a coordinate steps once every 65.536 m, the width
// of an area. x 0x12345678 and y 0x9A000000 give area 0x9A12.
uint16_t avatar_area(uint32_t slot) {
  uint32_t position[3];
  get_avatar_position(slot, position);
  return static_cast<uint16_t>((position[0] >> 24) | (position[1] >> 24) << 8);
}

// Whether an OBJECT_MOVE row of the object is queued.
bool has_queued_moves(uint32_t object_id) {
  uint8_t row[object_move_row_size] = {};
  put_u32le(row + object_move_object, object_id);
  // The search may land on the row of a later object when this one has none queued, hence the
  // comparison of the id in the row found.
  return find_row(server_tables[table_object_move], row, sizeof row, search_greater_or_equal, "id") &&
         get_u32le(row + object_move_object) == object_id;
}

// The session whose avatar sits on the object or drives it, or -1.
int32_t carrying_session(uint32_t object_id) {
  // Held for the whole scan, so that the seat and vehicle fields of a slot are read together. The
  // lowest matching slot wins.
  section_guard guard(session_lock());
  for (uint32_t slot = 0; slot < session_count; slot++) {
    const session_state& s = session_of(slot);
    const bool sits = s.u8(session_sitting) != 0 && s.u32(session_seat_object) == object_id;
    const vehicle_control& v = vehicle_control_of(slot);
    if (sits || (v.driving && v.vehicle_id == object_id)) return static_cast<int32_t>(slot);
  }
  return -1;
}

}  // namespace

int32_t find_session_of_avatar(const uint8_t key[16]) {
  for (uint32_t slot = 0; slot < session_count; slot++) {
    // A slot with the key but no valid session does not end the scan, since a later slot may hold
    // the same key validly.
    if (std::memcmp(session_of(slot).at(session_signature), key, 16) != 0) continue;
    if (is_session_valid(static_cast<int32_t>(slot))) return static_cast<int32_t>(slot);
  }
  return -1;
}

std::vector<uint32_t> sessions_within(const uint32_t position[3], float allowance, uint32_t range, uint32_t max) {
  std::vector<uint32_t> slots;
  const double reach = double(range) * 0.01;
  section_guard guard(session_lock());
  for (uint32_t slot = 0; slot < session_count && slots.size() < max; slot++) {
    const session_relay_record& record = relay_record(slot);
    if (record.state != relay_in) continue;
    // The relay's distance to the avatar's reported place (seats unresolved).
    const uint32_t place[3] = {get_u32le(record.move + move_x), get_u32le(record.move + move_y),
                               get_u32le(record.move + move_z)};
    const double distance = double(fixed_position_distance(place, position));
    // With range 1000 (10 m) and no allowance, relay distances up to 124 m pass, and with an
    // allowance of 114 up to 238 m. A caller that needs an exact limit must test the avatars
    // again, as block_avatars_in_space does.
    if (distance - double(relay_margin_metres) - double(allowance) <= reach) slots.push_back(slot);
  }
  return slots;
}

std::vector<uint32_t> sessions_in_range(const uint32_t position[3], uint32_t object_id, uint32_t range, uint32_t max) {
  uint32_t place[3] = {position[0], position[1], position[2]};
  float allowance = 0;
  if (object_id != 0) {
    // The two causes of slack do not add up: either one, or both, give a single margin.
    if (has_queued_moves(object_id)) allowance = relay_margin_metres;
    const int32_t carried = carrying_session(object_id);
    if (carried >= 0) {
      allowance = relay_margin_metres;
      get_avatar_position(static_cast<uint32_t>(carried), place);
    }
  }
  return sessions_within(place, allowance, range, max);
}

uint32_t area_distance(uint16_t a, uint16_t b) {
  // The axes are wrapped apart: 0x00FF and 0x0300 differ by 1 in x and 3 in y, so the distance is
  // 3.
  return std::max(wrapped_difference(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                  wrapped_difference(static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b >> 8)));
}

bool may_act_on_avatar(const event_context& script, const uint8_t key[16]) {
  const int32_t session = find_session_of_avatar(key);
  // An avatar that is offline is refused even when it is the script's owner.
  if (session < 0) return false;
  if (std::memcmp(script.parameters, key, 16) == 0) return true;
  uint8_t owner[16];
  if (!script_owner_signature(script, owner)) return false;
  if (std::memcmp(owner, key, 16) == 0) return true;
  const uint16_t there = avatar_area(static_cast<uint32_t>(session));
  // The rank is taken in the domain of the avatar's area. The object's own area counts only in the
  // tests below.
  if (rank_in_area_domain(there, owner) < acting_rank) return false;
  uint16_t here = 0;
  if (!script_object_area(script, here)) return false;
  if (area_distance(here, there) <= acting_area_reach) return true;
  const uint32_t domain_here = find_area_quota(here);
  // Domain 0 stands for no domain, so two areas without one do not match each other.
  return domain_here != 0 && domain_here == find_area_quota(there);
}

bool script_owner_rank_here(const event_context& script, owner_rank& out) {
  // Cleared first, so that a failure leaves rank and domain at 0. The owner may already be filled
  // in when only the area is not found.
  out = {};
  uint16_t area = 0;
  if (!script_owner_signature(script, out.owner) || !script_object_area(script, area)) return false;
  out.domain_id = find_area_quota(area);
  out.rank = out.domain_id ? is_domain_member(out.owner, out.domain_id) : 0;
  return true;
}

bool widen_text(char16_t* out, uint32_t out_length, const uint8_t* in, uint32_t in_length) {
  if (out_length != in_length) return false;
  std::memset(out, 0, sizeof(char16_t) * out_length);
  // Each byte becomes the unit of the same value (0xE9 gives U+00E9); multi-byte sequences are not
  // decoded.
  for (uint32_t i = 0; i < in_length; i++) out[i] = in[i];
  return true;
}

}  // namespace tavrin::script
