// The avatar built-ins: online state, account fields, places, headings and
// ranks of avatars, the search of an account by name and of the avatars
// near the script's object, and the worn object's arms.
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "geometry/world_position.h"
#include "platform/sync.h"
#include "script/machine/avatar_access.h"
#include "script/machine/avatar_lookup.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/event_parameters.h"
#include "script/machine/avatar_ranks.h"
#include "script/machine/script_objects.h"
#include "script/machine/speaker_places.h"
#include "script/machine/server_builtins.h"
#include "server/core/avatar_name.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/area_quotas.h"
#include "server/world/object_records.h"
#include "server/world/seat_records.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t key_size = 16;
constexpr uint32_t world_position_size = 12;
// A session's place is this far (1/256 mm) above its avatar's feet.
constexpr uint32_t feet_below_place = 230400;
// next_avatar's reach: 256 m in centimetres.
constexpr int32_t next_avatar_reach_cm = 25600;
// Rows or slots looked at for one unit of slice cost. The division drops the rest, so 130 cost 2
// units and fewer than 64 cost nothing.
constexpr uint32_t accounts_per_slice_unit = 64;
constexpr uint32_t title_units = 24;
// The event type and one float, 4 bytes each.
constexpr uint32_t arm_range_event_size = 8;

const uint8_t zero_key[key_size] = {};

// Falls back to zero_key when the argument's bytes cannot be had, so callers need no null test.
const uint8_t* key_at(builtin_call& call, int i) {
  const uint8_t* key = call.bytes_at(i, key_size);
  return key ? key : zero_key;
}

// The row serves as search key and as result, so its fields are the account's only when this
// returns true.
bool read_account(const uint8_t key[key_size], uint8_t row[account_record_size]) {
  std::memset(row, 0, account_record_size);
  std::memcpy(row + account_signature, key, key_size);
  return find_row(server_tables[table_signature2], row, account_record_size, search_equal, "signature");
}

bool session_ending(uint32_t slot) {
  section_guard guard(session_lock());
  // Read under the session lock, which is released on return; the answer is a snapshot.
  return seat_record_of(slot).ending;
}

// The slot of the avatar's valid session that is not closing, or -1.
int32_t online_session(const uint8_t key[key_size]) {
  const int32_t slot = find_session_of_avatar(key);
  return slot >= 0 && !session_ending(static_cast<uint32_t>(slot)) ? slot : -1;
}

// --- online state and account fields ---------------------------------------

uint32_t avatar_online(builtin_call& call) { return online_session(key_at(call, 0)) >= 0 ? 1 : 0; }

// Counts by the same two conditions as online_session, valid and not ending. The cost depends on
// the number of slots, not on the count, because the scan visits all of them.
uint32_t avatars_online_count(builtin_call& call) {
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < session_count; slot++)
    if (is_session_valid(static_cast<int32_t>(slot)) && !session_ending(slot)) count++;
  charge_slice(call, session_count / accounts_per_slice_unit);
  return count;
}

// The buffer must have room for the whole name, since the copies do not check it;
// avatar_full_name_text_units sets that size where the built-in is registered.
void avatar_name(builtin_call& call, std::span<char16_t> buffer) {
  uint8_t row[account_record_size];
  if (!read_account(key_at(call, 0), row)) {
    const std::u16string_view unknown = u"(unknown)";
    std::copy(unknown.begin(), unknown.end(), buffer.begin());
    return;
  }
  avatar_full_name pair{avatar_name_record::read(row + account_current_name),
                        avatar_name_record::read(row + account_previous_name)};
  avatar_full_name_text text;
  format_avatar_full_name(pair, text);
  std::copy(text.begin(), text.end(), buffer.begin());
}

uint32_t avatar_gender(builtin_call& call) {
  uint8_t row[account_record_size];
  // An unknown avatar gives 0, which a known one may give too if its stored byte is 0.
  return read_account(key_at(call, 0), row) ? row[account_gender] : 0;
}

uint32_t avatar_timezone(builtin_call& call) {
  uint8_t row[account_record_size];
  if (!read_account(key_at(call, 0), row)) return 0;
  // The stored byte is signed and is widened with its sign: 0xFB becomes -5, the cell 0xFFFFFFFB.
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(row[account_time_zone])));
}

uint32_t avatar_language(builtin_call& call) {
  uint8_t row[account_record_size];
  // UINT32_MAX marks an unknown avatar and reads as -1 in a script's int. avatar_adult and
  // avatar_experience do the same.
  return read_account(key_at(call, 0), row) ? get_u32le(row + account_profile_value) : UINT32_MAX;
}

uint32_t avatar_adult(builtin_call& call) {
  uint8_t row[account_record_size];
  return read_account(key_at(call, 0), row) ? row[account_profile_login_flag] : UINT32_MAX;
}

uint32_t avatar_experience(builtin_call& call) {
  uint8_t row[account_record_size];
  if (!read_account(key_at(call, 0), row)) return UINT32_MAX;
  const float experience = get_f32le(row + account_experience);
  // A stored value below 0 (or not a number) counts as none.
  if (!(experience > 0)) return 0;
  // The level is the whole part of log2(experience + 1): 1 gives 1, 3 gives 2, and 100 gives 6
  // because log2(101) is about 6.66. Anything below 1 gives 0.
  const double level = std::trunc(std::log2(double(experience) + 1.0));
  // The limit is tested before the cast, since converting a double too large for int32_t is
  // undefined; an infinite experience ends up at 2147483647.
  return static_cast<uint32_t>(level > 2147483647.0 ? 2147483647 : static_cast<int32_t>(level));
}

void avatar_title(builtin_call& call, std::span<char16_t> buffer) {
  uint8_t row[account_record_size];
  // For an unknown avatar the buffer is left as it was handed in.
  if (!read_account(key_at(call, 0), row)) return;
  // The units are put together from little-endian bytes, so the row needs no alignment. The loop
  // stops at the smaller of 24 units and the buffer.
  for (uint32_t i = 0; i < title_units && i < buffer.size(); i++)
    buffer[i] = static_cast<char16_t>(get_u16le(row + account_profile_block + 2 * i));
}

// --- places and headings ---------------------------------------------------

// The feet of the avatar: its place, in the world or as its account kept it
// at logout, less the height of a session's place above the feet; zero for
// an unknown avatar.
void avatar_world_position(builtin_call& call, std::span<uint8_t> out) {
  uint8_t place[script_place_size];
  // This form of avatar_place takes a key and fills a byte record; the one with a slot, used
  // below, fills three integers.
  if (!avatar_place(place, key_at(call, 0))) return;
  put_u32le(out.data(), get_u32le(place));
  put_u32le(out.data() + 4, get_u32le(place + 4));
  // Only z is lowered, by 230400 / 256 = 900 mm.
  put_u32le(out.data() + 8, get_u32le(place + 8) - feet_below_place);
}

uint32_t avatar_z_rotation(builtin_call& call) {
  const int32_t slot = find_session_of_avatar(key_at(call, 0));
  if (slot < 0) return 0;
  uint32_t place[3];
  int16_t heading = 0;
  avatar_place(static_cast<uint32_t>(slot), place, &heading);
  // A full turn is 65536 heading units: 16384 gives 90 and -16384 gives -90. The shift rounds
  // down, so -1 gives -1, and the result lies in -180..179. The product fits in 32 bits for every
  // 16-bit heading.
  return static_cast<uint32_t>((int32_t{heading} * 360) >> 16);
}

// --- ranks -----------------------------------------------------------------

// The domain that rents the area of the script's object; 0 on free land or
// when the object is gone.
uint32_t domain_here(builtin_call& call) {
  uint16_t area = 0;
  // A missing object and an area without a domain both come out as 0, and the callers treat them
  // alike.
  return script_object_area(call.event(), area) ? find_area_quota(area) : 0;
}

uint32_t avatar_rank(builtin_call& call) {
  const uint32_t domain = domain_here(call);
  // Ranks can be negative, so the value is widened with its sign and -1 reaches the script as -1,
  // not 255. Without a domain the rank is 0 and no membership is looked up.
  return static_cast<uint32_t>(static_cast<int32_t>(domain ? is_domain_member(key_at(call, 0), domain) : 0));
}

uint32_t has_rank(builtin_call& call) {
  // Unlike avatar_rank, this hands a domain of 0 on and leaves the answer to has_rank_in_domain.
  return has_rank_in_domain(key_at(call, 0), domain_here(call)) ? 1 : 0;
}

// set_avatar_rank(k, rank): ranks outside -1..6 and worn objects fail; the
// rest is the rank rules' and silent.
int32_t set_avatar_rank(builtin_call& call) {
  const int32_t rank = call.int_at(0);
  // The rank is compared at full width before it is narrowed to 8 bits; otherwise 256 would turn
  // into 0 and pass.
  if (rank < int32_t{lowest_script_rank} || rank > int32_t{highest_script_rank} || call.worn()) return -1;
  // The script gets 0 whatever comes of the change, so a refusal by the rank rules does not show.
  change_avatar_rank(call.object_id(), key_at(call, 0), static_cast<int8_t>(rank));
  return 0;
}

// --- finding avatars -------------------------------------------------------

int32_t avatar_key(builtin_call& call) {
  uint8_t* out = call.result(key_size);
  if (!out) return 0;
  const string_in_place name = call.string_at(0);
  std::vector<char16_t> units(name.length);
  for (uint32_t i = 0; i < name.length; i++) units[i] = static_cast<char16_t>(get_u16le(name.units + 2 * i));
  std::span<uint8_t> state = call.m.blocks.state;
  // The scan's progress has a fixed place in the state block, so a block too small to hold it ends
  // the call with 0 before any search.
  if (state.size() < avatar_key_scan_offset + avatar_key_scan_size) return 0;
  uint32_t visited = 0;
  const bool ended = find_avatar_key_part(units.data(), name.length, state.data() + avatar_key_scan_offset,
                                          avatar_key_rows_per_run, out, visited);
  // Charged after the walk, since only then is the number of rows visited known.
  charge_slice(call, visited / accounts_per_slice_unit);
  return ended ? 0 : avatar_key_walk_unfinished;
}

// The reference point of next_avatar: the object's place, or its wearer's.
bool reference_point(builtin_call& call, uint32_t out[3]) {
  if (call.worn()) {
    // A worn object is measured from its wearer, so without a wearer's session there is no
    // reference point and next_avatar reports the object as gone.
    const int32_t wearer = wearer_session(call.object_id());
    if (wearer < 0) return false;
    avatar_place(static_cast<uint32_t>(wearer), out);
    return true;
  }
  return object_world_place(call.object_id(), out);
}

// One step of an iteration whose cursor belongs to the script. The cursor holds the slot to look
// at next: a match in slot 5 stores 6, and the next call begins there. The end stores 0, which no
// match can store, so 0 marks the end and also starts a new round.
int32_t next_avatar(builtin_call& call) {
  uint8_t* out = call.result(key_size);
  uint8_t* cursor = call.bytes_at(0, 4);
  if (!out || !cursor) return 0;
  int32_t from = static_cast<int32_t>(get_u32le(cursor));
  // A negative cursor starts from the first slot. One at or beyond session_count skips the loop
  // and is reset to 0.
  if (from < 0) from = 0;
  uint32_t point[3];
  if (!reference_point(call, point)) return report_script_object_gone(call);
  for (uint32_t slot = static_cast<uint32_t>(from); slot < session_count; slot++) {
    if (!is_session_valid(static_cast<int32_t>(slot))) continue;
    // Charged for each valid session, before the tests for ending and distance, so sessions that
    // are passed over cost the script as well.
    charge_slice(call, slice_cost_per_row);
    if (session_ending(slot)) continue;
    uint32_t place[3];
    avatar_place(slot, place);
    // Compared with a reach in centimetres; an avatar exactly 256 m away still counts.
    if (world_position_distance(point, place) > next_avatar_reach_cm) continue;
    std::memcpy(out, session_of(slot).at(session_signature), key_size);
    put_u32le(cursor, slot + 1);
    return 0;
  }
  put_u32le(cursor, 0);
  return 0;
}

// --- arms of worn objects --------------------------------------------------

int32_t refuse_placed_object(builtin_call& call) {
  return report_failure(call, "only allowed for worn object");
}

int32_t set_arm_power(builtin_call& call) {
  if (!call.worn()) return refuse_placed_object(call);
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return report_script_object_gone(call);
  // Taken only after wearer_session has returned and held just for the write to the wearer's seat
  // record.
  section_guard guard(session_lock());
  seat_record_of(static_cast<uint32_t>(wearer)).arm_power = call.int_at(0);
  return 0;
}

int32_t set_arm_range(builtin_call& call) {
  if (!call.worn()) return refuse_placed_object(call);
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return report_script_object_gone(call);
  uint8_t event[arm_range_event_size];
  put_u32le(event, EVENT_TYPE_ARM_RANGE);
  put_f32le(event + 4, call.float_at(0));
  // The range is not stored here: it travels as a job on channel 6 under the wearer's slot as
  // connection number, and takes effect only when that job is handled. The power above is set at
  // once.
  server_io().put_job(channel_number{6}, connection_number{static_cast<uint32_t>(wearer)}, event, sizeof event);
  return 0;
}

}  // namespace

// Binds each body to its opcode's slot. The wrapper must suit the body's form: scalar_builtin for
// a returned cell, status_builtin for a body that returns a status, text_builtin and
// record_builtin for bodies that fill a buffer of the size given. slot_of_opcode and
// slot_of_extended are not interchangeable, as they number two kinds of opcode.
void add_avatar_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_AVATAR_ONLINE), scalar_builtin<avatar_online>);
  set(slot_of_extended(P_AVATARS_ONLINE_COUNT), scalar_builtin<avatars_online_count>);
  set(slot_of_opcode(P_AVATAR_NAME), text_builtin<avatar_full_name_text_units, avatar_name>);
  set(slot_of_opcode(P_AVATAR_GENDER), scalar_builtin<avatar_gender>);
  set(slot_of_opcode(P_AVATAR_TIMEZONE), scalar_builtin<avatar_timezone>);
  set(slot_of_opcode(P_AVATAR_LANGUAGE), scalar_builtin<avatar_language>);
  set(slot_of_extended(P_AVATAR_ADULT), scalar_builtin<avatar_adult>);
  set(slot_of_opcode(P_AVATAR_EXPERIENCE), scalar_builtin<avatar_experience>);
  set(slot_of_opcode(P_AVATAR_TITLE), text_builtin<title_units, avatar_title>);
  set(slot_of_opcode(P_AVATAR_WORLD_POSITION), record_builtin<world_position_size, avatar_world_position>);
  set(slot_of_opcode(P_AVATAR_Z_ROTATION), scalar_builtin<avatar_z_rotation>);
  set(slot_of_opcode(P_AVATAR_RANK), scalar_builtin<avatar_rank>);
  set(slot_of_extended(P_HAS_RANK), scalar_builtin<has_rank>);
  set(slot_of_extended(P_AVATAR_KEY), status_builtin<avatar_key>);
  set(slot_of_opcode(P_SET_AVATAR_RANK), status_builtin<set_avatar_rank>);
  set(slot_of_opcode(P_NEXT_AVATAR), status_builtin<next_avatar>);
  set(slot_of_extended(P_SET_ARM_POWER), status_builtin<set_arm_power>);
  set(slot_of_extended(P_SET_ARM_RANGE), status_builtin<set_arm_range>);
}

}  // namespace tavrin::script
