// The world built-ins of the extended range: object and area weights, area
// types, the server's own addresses, earthquakes, pushes of avatars and
// vehicles, camera focus checks and teleport invite codes.
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "server/core/attachment_ids.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/teleport_invites.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_quotas.h"
#include "server/world/collisions.h"
#include "server/world/object_ids.h"
#include "server/world/object_pages.h"
#include "server/world/relay_queries.h"
#include "server/world/relay_records.h"
#include "platform/sync.h"
#include "protocol/jobs_moves.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t address_units = 256;
constexpr int32_t sea_weight_limit = 8000;
constexpr int32_t weight_allowance = 1000;
constexpr int8_t earthquake_rank = 6;
constexpr int32_t earthquake_intensity_limit = 100;
constexpr float earthquake_duration_limit = 30.0f;
constexpr uint32_t push_avatar_event_size = 33;
constexpr float avatar_push_limit = 1000000.0f;
constexpr uint32_t push_vehicle_event_size = 28;
constexpr float vehicle_push_limit = 100000000.0f;
constexpr float vehicle_push_place_limit = 1000.0f;
// Counted in areas, as area_distance returns it.
constexpr uint32_t vehicle_push_reach = 2;
constexpr uint32_t camera_focus_event_size = 23;
constexpr int32_t camera_bone_limit = 158;
// First code and count together give 100000 to 999999, so a code has six digits and no leading
// zero.
constexpr uint32_t invite_code_first = 100000;
constexpr uint32_t invite_code_count = 900000;

// A float bounded to [low, high]; a NaN becomes 0, which clients take.
float bounded(float v, float low, float high) {
  // Tested first because both comparisons below are false for a NaN, which would then pass through
  // unchanged.
  if (std::isnan(v)) return 0;
  return v < low ? low : v > high ? high : v;
}

// The vector as clients take it: x, z, y.
void put_client_vector(uint8_t* out, const float v[3], float low, float high) {
  // Swaps the last two components while bounding each one on its own: (1, 2, 3) is written as 1,
  // 3, 2. Bounding by component can change the direction of a vector that exceeds the limits.
  put_f32le(out, bounded(v[0], low, high));
  put_f32le(out + 4, bounded(v[2], low, high));
  put_f32le(out + 8, bounded(v[1], low, high));
}

uint16_t area_argument(builtin_call& call) {
  // Packs the first coordinate into the low byte and the second into the high byte, so 0x12 and
  // 0x34 give 0x3412. Only the low 8 bits of each count: 256 reads as 0 and -1 as 255.
  return static_cast<uint16_t>((call.int_at(0) & 0xFF) | (call.int_at(1) & 0xFF) << 8);
}

// The upper end for loops over sessions: no further than the connections in use, and never past
// the session table.
uint32_t session_bound() {
  const uint32_t used = server_io().used_connection_count();
  return used < session_count ? used : session_count;
}

uint16_t avatar_area_of(uint32_t session) {
  uint32_t place[3];
  get_avatar_position(session, place);
  // The top byte of each coordinate is its area, packed in the same order as in area_argument, so
  // the two results can be compared or used for the same lookups.
  return static_cast<uint16_t>((place[0] >> 24) | (place[1] >> 24) << 8);
}

// --- weights and areas -----------------------------------------------------

uint32_t weight_of_object(builtin_call& call) {
  const uint32_t id = static_cast<uint32_t>(call.int_at(0));
  // Worn objects are answered before the database is read. They weigh 0, as does an id that can't
  // be read, so the script can't tell these cases from a weightless object.
  if (is_worn_object(id)) return 0;
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  if (read_object_by_id(parts, record, id) != 0) return 0;
  return get_u16le(record + object_weight);
}

// The area's ceiling with the allowance: a missing row is no land.
int32_t weight_limit_of(uint16_t area) {
  uint8_t row[area_quota_size];
  // Without land the ceiling is 8000 + 1000 = 9000. On land the stored limit gets the same
  // allowance, so a stored 3000 gives 4000.
  if (!read_area_row(area, row) || row[area_quota_kind] == 0) return sea_weight_limit + weight_allowance;
  return static_cast<int32_t>(get_u32le(row + area_quota_weight_limit)) + weight_allowance;
}

// Adds up the weights of the objects in one area by walking the object table along its "nr" key.
// The cost grows with the number of rows, which is why the script is charged for each one.
int32_t weight_allocated_in(builtin_call& call, uint16_t area) {
  uint8_t row[object_row_size];
  // The row buffer serves as search key and as result, so each step continues from the row found
  // before it.
  object_nr_key(row, area, 1, 0, 0);
  int32_t sum = 0;
  uint16_t mode = search_greater_or_equal;
  // The walk ends at the first row of another area or one not marked as existing, or when no row
  // is left.
  while (find_row(server_tables[table_object4], row, sizeof row, mode, "nr") && row_in_area(row, area) &&
         row[object_exists] == 1) {
    // The first search may land on the start key itself; from then on it must be strictly greater,
    // or the same row would be found again and again.
    mode = search_greater;
    charge_slice(call, slice_cost_per_row);
    // Only page 0 of an object is counted, so an object with several pages adds its weight once.
    // The other pages are still charged as rows read.
    if (row[object_page_number] == 0) sum += get_u16le(row + object_weight);
  }
  return sum;
}

uint32_t area_weight_limit(builtin_call& call) { return static_cast<uint32_t>(weight_limit_of(area_argument(call))); }

uint32_t area_weight_allocated(builtin_call& call) {
  return static_cast<uint32_t>(weight_allocated_in(call, area_argument(call)));
}

uint32_t area_weight_available(builtin_call& call) {
  const uint16_t area = area_argument(call);
  // A limit of 4000 with 1500 allocated leaves 2500. When more is allocated than the limit allows,
  // the negative difference keeps its bits through the cast.
  return static_cast<uint32_t>(weight_limit_of(area) - weight_allocated_in(call, area));
}

// 0 no land, 1 land of no domain, 2 land of a domain.
uint32_t area_type(builtin_call& call) {
  uint8_t row[area_quota_size];
  if (!read_area_row(area_argument(call), row) || row[area_quota_kind] == 0) return 0;
  // A domain id of 0 marks land that belongs to no domain.
  return get_u32le(row + area_quota_domain_id) == 0 ? 1 : 2;
}

// --- the server ------------------------------------------------------------

void own_address(std::span<char16_t> buffer, bool ipv6) {
  const std::string text = own_host_name(ipv6);
  // The cast through unsigned char keeps bytes above 127 from being sign-extended where char is
  // signed: 0xE9 would otherwise become 0xFFE9. Text longer than the buffer is cut.
  for (size_t i = 0; i < text.size() && i < buffer.size(); i++) buffer[i] = static_cast<unsigned char>(text[i]);
}

void server_ipv4(builtin_call&, std::span<char16_t> buffer) { own_address(buffer, false); }
void server_ipv6(builtin_call&, std::span<char16_t> buffer) { own_address(buffer, true); }

// --- earthquakes and pushes ------------------------------------------------

// earthquake(intensity, duration): shakes every avatar standing in the
// domain of the object's area when the owner has rank 6 there.
int32_t earthquake(builtin_call& call) {
  const int32_t intensity = call.int_at(0);
  const float duration = call.float_at(1);
  // The duration test is negated so that a NaN, for which both comparisons are false, is refused
  // along with values out of range.
  if (intensity < 0 || intensity > earthquake_intensity_limit || !(duration >= 0 && duration <= earthquake_duration_limit))
    return report_failure(call, "bad earthquake intensity or duration");
  owner_rank here;
  if (!script_owner_rank_here(call.event(), here)) return report_script_object_gone(call);
  // Free land and too low a rank end the call quietly with 0, while bad arguments above are
  // reported.
  if (here.domain_id == 0 || here.rank < earthquake_rank) return 0;
  // The event is the same for everyone, so it is built once before the loop and only the
  // connection changes.
  uint8_t event[event_start_earthquake::size];
  put_u32le(event, event_start_earthquake::code);
  put_i32le(event + event_start_earthquake::intensity, intensity);
  put_f32le(event + event_start_earthquake::duration, duration);
  for (uint32_t s = 0; s < session_bound(); s++) {
    if (!is_session_valid(static_cast<int32_t>(s))) continue;
    // Charged for each valid session, whether or not its avatar stands in the domain, because each
    // one costs an area lookup.
    charge_slice(call, slice_cost_per_row);
    if (find_area_quota(avatar_area_of(s)) != here.domain_id) continue;
    server_io().put_job(channel_number{3}, connection_number{s}, event, sizeof event);
  }
  return 0;
}

// apply_impulse(avatar, impulse): 0, -1 offline, -2 not allowed.
uint32_t apply_impulse(builtin_call& call) {
  const uint8_t* avatar = call.bytes_at(0, 16);
  const int32_t session = avatar ? find_session_of_avatar(avatar) : -1;
  // Being offline is tested before the right to act, so an offline avatar gives -1 even when the
  // script could not have pushed it. The codes travel as unsigned, -1 as 0xFFFFFFFF.
  if (session < 0) return static_cast<uint32_t>(-1);
  if (!may_act_on_avatar(call.event(), avatar)) return static_cast<uint32_t>(-2);
  uint8_t event[push_avatar_event_size] = {};
  put_u32le(event, EVENT_TYPE_PUSH_AVATAR);
  // The event names the script's owner as the pusher, not the script object.
  script_owner_signature(call.event(), event + event_push_avatar::pusher);
  float impulse[3];
  call.vector_at(1, impulse);
  put_client_vector(event + event_push_avatar::vector, impulse, -avatar_push_limit, avatar_push_limit);
  server_io().put_job(channel_number{0}, connection_number{static_cast<uint32_t>(session)}, event, sizeof event);
  return 0;
}

// apply_impulse_to_vehicle(object_id, impulse, position): pushes the
// vehicle's driver when the script may act on it or stands near.
int32_t apply_impulse_to_vehicle(builtin_call& call) {
  const vehicle_driver driver = find_vehicle_driver(static_cast<uint32_t>(call.int_at(0)));
  if (!driver.found) return 0;
  // Acting rights over the driver are enough at any distance. Without them the object's area and
  // the driver's area may be at most vehicle_push_reach apart, and beyond that the call does
  // nothing and returns 0.
  if (!may_act_on_avatar(call.event(), driver.signature)) {
    uint16_t here = 0;
    if (!script_object_area(call.event(), here)) return report_script_object_gone(call);
    if (area_distance(here, avatar_area_of(driver.slot)) > vehicle_push_reach) return 0;
  }
  float impulse[3], position[3];
  call.vector_at(0, impulse);
  call.vector_at(1, position);
  uint8_t event[push_vehicle_event_size] = {};
  put_u32le(event, EVENT_TYPE_PUSH_VEHICLE);
  put_client_vector(event + 4, impulse, 0, vehicle_push_limit);
  // The position follows the impulse's three floats, 4 + 12 = 16, and its own three end the event
  // at 28.
  put_client_vector(event + 16, position, -vehicle_push_place_limit, vehicle_push_place_limit);
  server_io().put_job(channel_number{0}, connection_number{driver.slot}, event, sizeof event);
  return 0;
}

// --- worn objects ----------------------------------------------------------

int32_t camera_focus_check(builtin_call& call) {
  // The checks run from the object to its wearer: the wearer's client receives the job, so without
  // a session for it there is nothing to send to.
  if (require_worn_object(call) < 0) return -1;
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return report_script_object_gone(call);
  const uint8_t* avatar = call.bytes_at(0, 16);
  // A missing or offline avatar does not stop the call; the event still goes out with its flag and
  // session id at 0.
  const int32_t session = avatar ? find_session_of_avatar(avatar) : -1;
  uint8_t event[camera_focus_event_size] = {};
  put_u32le(event, EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK);
  // Joins the object id in the low 32 bits and the item number in the high 32 bits. Both are
  // widened before the shift, since shifting a 32-bit value by 32 is undefined.
  put_u64le(event + 4, uint64_t{call.object_id()} | uint64_t{call.event().item_number} << 32);
  event[12] = session >= 0 ? 1 : 0;
  put_u16le(event + 13, session >= 0 ? session_id(static_cast<uint32_t>(session)) : 0);
  const int32_t bone = call.int_at(0);
  // Out-of-range bones are pulled to the nearest end and not refused: -5 becomes 0 and 200 becomes
  // 158.
  put_i32le(event + 15, bone < 0 ? 0 : bone > camera_bone_limit ? camera_bone_limit : bone);
  put_u32le(event + 19, attachment_slot_of_id(call.object_id()));
  server_io().put_job(channel_number{6}, connection_number{static_cast<uint32_t>(wearer)}, event, sizeof event);
  return 0;
}

// Makes an invite code for the place where the object's wearer is standing now. The place is
// copied at this moment, so later moves of the wearer don't change the invite.
int32_t new_teleport_invite_code(builtin_call& call) {
  if (require_worn_object(call) < 0) return -1;
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return report_script_object_gone(call);
  uint8_t move[avatar_place_size];
  {
    // The move record is shared, so it is copied whole under the session lock; reading its fields
    // one by one without it could mix two positions. The lock is released before the invite is
    // added.
    section_guard guard(session_lock());
    std::memcpy(move, relay_record(static_cast<uint32_t>(wearer)).move, sizeof move);
  }
  invitation_place place;
  place.x = get_u32le(move + move_x);
  place.y = get_u32le(move + move_y);
  place.z = get_u32le(move + move_z);
  place.heading = get_u16le(move + move_heading);
  uint8_t bytes[4];
  random_bytes(bytes, sizeof bytes);
  // The remainder lies between 0 and 899999: a random 4000000000 leaves 400000 and gives the code
  // 500000.
  const uint32_t code = invite_code_first + get_u32le(bytes) % invite_code_count;
  add_teleport_invite(code, place);
  // The return value carries only the status, so the code reaches the script through call.value.
  call.value = code;
  return 0;
}

}  // namespace

// The wrapper has to suit the body: scalar_builtin for those that return an unsigned result,
// status_builtin for those that return a signed status, and text_builtin, with its buffer size,
// for those that fill text.
void add_world_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_extended(P_OBJECT_WEIGHT), scalar_builtin<weight_of_object>);
  set(slot_of_extended(P_AREA_WEIGHT_LIMIT), scalar_builtin<area_weight_limit>);
  set(slot_of_extended(P_AREA_WEIGHT_ALLOCATED), scalar_builtin<area_weight_allocated>);
  set(slot_of_extended(P_AREA_WEIGHT_AVAILABLE), scalar_builtin<area_weight_available>);
  set(slot_of_extended(P_AREA_TYPE), scalar_builtin<area_type>);
  set(slot_of_extended(P_SERVER_IPV4), text_builtin<address_units, server_ipv4>);
  set(slot_of_extended(P_SERVER_IPV6), text_builtin<address_units, server_ipv6>);
  set(slot_of_extended(P_EARTHQUAKE), status_builtin<earthquake>);
  set(slot_of_extended(P_APPLY_IMPULSE), scalar_builtin<apply_impulse>);
  set(slot_of_extended(P_APPLY_IMPULSE_TO_VEHICLE), status_builtin<apply_impulse_to_vehicle>);
  set(slot_of_extended(P_CAMERA_FOCUS_CHECK), status_builtin<camera_focus_check>);
  set(slot_of_extended(P_NEW_TELEPORT_INVITE_CODE), status_builtin<new_teleport_invite_code>);
}

}  // namespace tavrin::script
