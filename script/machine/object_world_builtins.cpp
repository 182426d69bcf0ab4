// The object and world built-ins: facts of placed and worn objects, the
// objects of an area, the domain under the script's object, the server's
// name, renaming the script's object and rezzing object items.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "geometry/math3d.h"
#include "platform/net_address.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/calendar.h"
#include "script/machine/call_preparation.h"
#include "script/machine/item_services.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/login_arrival.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_listeners.h"
#include "server/world/area_quotas.h"
#include "server/world/attachment_changes.h"
#include "server/world/object_ids.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/relay_queries.h"
#include "server/world/relay_records.h"
#include "platform/sync.h"
#include "transport/address.h"
#include "protocol/jobs_moves.h"

namespace tavrin::script {

namespace {

constexpr uint32_t world_position_size = 12;
constexpr uint32_t vector_size = 12;
constexpr uint32_t key_size = 16;
constexpr uint32_t object_name_units = 32;
constexpr uint32_t owner_date_units = 8;
constexpr uint32_t domain_name_units = 32;
constexpr uint32_t server_name_units = 256;
constexpr uint8_t attributes_channel = 6;
// The wearer's place is at eye level; worn rezzes start from the feet.
constexpr uint32_t wearer_feet_drop = 900u << 8;
// World positions count 1/256 of a millimetre, so one metre is 1000 x 256.
constexpr double metres_to_world = 256000.0;
constexpr double radians_per_degree = 3.14159265358979323846 / 180.0;
// Angles given to scripts are multiples of 1/1024 degree.
constexpr double angle_steps_per_degree = 1024.0;
// Day counts of owner dates start on 1 January 2014.
constexpr calendar_date owner_day_origin{2014, 1, 1};

// Worn ids are turned away before the table is read, so callers can treat false as "no such placed
// object". The parts are read along with the record and dropped.
bool read_placed(uint32_t id, uint8_t record[object_row_size]) {
  if (is_worn_object(id)) return false;
  uint8_t parts[object_parts_size];
  return read_object_by_id(parts, record, id) == 0;
}

// x, y, height as the script's world_position holds them (24.8 each).
void world_position_of(const uint8_t record[object_row_size], uint32_t out[3]) {
  // The high byte is the area and the 16 bits below it are millimetres inside it, which makes an
  // area 65.536 m wide. Area 2 at 1500 mm gives 2 x 16777216 + 1500 x 256 = 33938432.
  out[0] = uint32_t{record[object_x]} << 24 | uint32_t{get_u16le(record + object_x_mm)} << 8;
  out[1] = uint32_t{record[object_y]} << 24 | uint32_t{get_u16le(record + object_y_mm)} << 8;
  out[2] = uint32_t{record[object_z_level]} << 24 | uint32_t{get_u16le(record + object_z_mm)} << 8;
}

quat rotation_of(const uint8_t record[object_row_size]) {
  quat q;
  unpack_rotation(get_u64le(record + object_rotation), q);
  return q;
}

// A script's rotation vector (degrees about x, y and z) as a quaternion:
// the heading is the turn about z, the script's vertical.
quat quat_from_degrees(const float degrees[3]) {
  quat q;
  // The arguments go in as heading, pitch, roll, that is the script's z, x and y. Reading a
  // rotation back uses the same assignment, and the two must be changed together.
  quat_from_angles(degrees[2] * radians_per_degree, degrees[0] * radians_per_degree,
                   degrees[1] * radians_per_degree, q);
  return q;
}

// Hides the small errors of unpacking and converting a rotation: 89.99996 times 1024 is about
// 92159.96, which rounds to 92160 and gives exactly 90.
float rounded_degrees(double radians) {
  return static_cast<float>(std::round(radians / radians_per_degree * angle_steps_per_degree) /
                            angle_steps_per_degree);
}

void put_floats(uint8_t* out, const float v[3]) {
  for (int k = 0; k < 3; k++) put_u32le(out + 4 * k, float_bits(v[k]));
}

void widen_into(std::span<char16_t> buffer, const uint8_t* bytes, uint32_t length) {
  // Stops at a zero byte, at the given length or at the end of the buffer, whichever comes first.
  // The rest of the buffer is left as it was, and no terminator is written.
  for (uint32_t i = 0; i < length && i < buffer.size() && bytes[i]; i++) buffer[i] = bytes[i];
}

void ascii_into(std::span<char16_t> buffer, std::string_view text) {
  // Going through unsigned char keeps a byte above 127 from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < text.size() && i < buffer.size(); i++) buffer[i] = static_cast<unsigned char>(text[i]);
}

// The domain that rents the area of the script's object: 0 for free land
// or when the object is gone.
uint32_t script_domain(builtin_call& call) {
  uint16_t area = 0;
  if (!script_object_area(call.event(), area)) return 0;
  return find_area_quota(area);
}

bool script_domain_row(builtin_call& call, uint8_t row[domain_row_size]) {
  const uint32_t domain = script_domain(call);
  // Domain 0 means free land or a missing object and has no row, so the lookup is skipped.
  return domain != 0 && read_domain_row(domain, row);
}

// --- objects -------------------------------------------------------------------

uint32_t object_id_of_script(builtin_call& call) { return call.object_id(); }

int32_t object_world_position(builtin_call& call) {
  // The destination is fetched before the object is looked up and may be null. In that case the
  // lookup still runs and a missing object is still reported, but nothing is written.
  uint8_t* out = call.result(world_position_size);
  const uint32_t id = static_cast<uint32_t>(call.int_at(0));
  uint8_t record[object_row_size];
  if (!read_placed(id, record)) return report_failure(call, "object id %d was not found", call.int_at(0));
  uint32_t position[3];
  world_position_of(record, position);
  if (out)
    for (int k = 0; k < 3; k++) put_u32le(out + 4 * k, position[k]);
  return 0;
}

int32_t object_rotation(builtin_call& call) {
  uint8_t* out = call.result(vector_size);
  uint8_t record[object_row_size];
  if (!read_placed(static_cast<uint32_t>(call.int_at(0)), record))
    return report_failure(call, "object id %d was not found", call.int_at(0));
  double heading = 0, pitch = 0, roll = 0;
  quat_to_angles(rotation_of(record), heading, pitch, roll);
  // The script's vector is x, y, z, hence pitch, roll, heading. This is the order that the
  // conversion from degrees expects, so a script can pass the result on to a rezz.
  const float angles[3] = {rounded_degrees(pitch), rounded_degrees(roll), rounded_degrees(heading)};
  if (out) put_floats(out, angles);
  return 0;
}

// A placed object that isn't found leaves the buffer untouched, and the script is given no error.
void name_of_object(uint32_t id, std::span<char16_t> buffer) {
  uint8_t name[object_name_units] = {};
  if (is_worn_object(id)) {
    attachment_name_of_id(id, name);
  } else {
    uint8_t record[object_row_size];
    if (!read_placed(id, record)) return;
    std::memcpy(name, record + object_name, sizeof name);
  }
  // The name may fill all 32 bytes without a terminator, so its size is passed as the bound.
  widen_into(buffer, name, sizeof name);
}

void object_name_text(builtin_call& call, std::span<char16_t> buffer) {
  name_of_object(static_cast<uint32_t>(call.int_at(0)), buffer);
}

void own_object_name_text(builtin_call& call, std::span<char16_t> buffer) { name_of_object(call.object_id(), buffer); }

void owner_of_object(uint32_t id, std::span<uint8_t> key) {
  std::fill(key.begin(), key.end(), uint8_t{0});  // the destination may hold an earlier result
  if (is_worn_object(id)) {
    // A worn object belongs to whoever wears it, so the key comes from the wearer's session.
    // Without a wearer the key stays zero.
    const int32_t session = wearer_session(id);
    if (session >= 0) std::memcpy(key.data(), session_of(static_cast<uint32_t>(session)).at(session_signature), key_size);
    return;
  }
  uint8_t record[object_row_size];
  if (read_placed(id, record)) std::memcpy(key.data(), record + object_owner, key_size);
}

void object_owner_key(builtin_call& call, std::span<uint8_t> key) {
  owner_of_object(static_cast<uint32_t>(call.int_at(0)), key);
}

void own_object_owner_key(builtin_call& call, std::span<uint8_t> key) { owner_of_object(call.object_id(), key); }

void object_owner_date(builtin_call& call, std::span<char16_t> buffer) {
  const uint32_t id = static_cast<uint32_t>(call.int_at(0));
  uint32_t days = 0;
  if (is_worn_object(id)) {
    // Without a wearer there is no date, and the text is left as it is.
    if (wearer_session(id) < 0) return;
    days = worn_object_owner_date(id);
  } else {
    uint8_t record[object_row_size];
    if (!read_placed(id, record)) return;
    days = get_u16le(record + object_owner_day);
  }
  calendar_date date;
  // The stored count is days after the origin: 0 gives 20140101 and 31 gives 20140201. A day
  // outside the calendar's range writes nothing.
  if (!date_of_day(int64_t{days_since_1901(owner_day_origin)} + days, date)) return;
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", static_cast<int>(date.year), static_cast<int>(date.month),
                static_cast<int>(date.day));
  ascii_into(buffer, text);
}

uint32_t object_access(builtin_call& call) {
  if (call.worn()) return worn_object_access(call.object_id());
  uint8_t record[object_row_size];
  // Gives 0 for a vanished object, which a script can't tell from an object with no bits set.
  return read_placed(call.object_id(), record) ? get_u16le(record + object_attribute_bits) : 0;
}

// A clone's source object; for a worn object, the object that had the
// avatar wear it. -1 for none.
uint32_t parent_object_id(builtin_call& call) {
  uint32_t parent = 0;
  if (call.worn()) {
    parent = worn_object_parent_id(call.object_id());
  } else {
    uint8_t record[object_row_size];
    if (read_placed(call.object_id(), record)) parent = get_u32le(record + object_parent_id);
  }
  // Both sources use 0 for no parent, while scripts are given -1. A placed object that is gone
  // ends up here with 0 as well.
  return parent == 0 ? static_cast<uint32_t>(-1) : parent;
}

// next_object_of_area(area_x, area_y, ref snr).
int32_t next_object_of_area(builtin_call& call) {
  uint8_t* snr = call.bytes_at(0, 4);
  if (!snr) return 0;
  // The cursor is read before it is reset. From here on each early return leaves the result and
  // the cursor at 0, which tells the script that the walk has ended.
  const int32_t from = get_i32le(snr);
  call.value = 0;
  put_u32le(snr, 0);
  // Object numbers have 16 bits. After object 65535 the cursor is 65536, and without this test the
  // cast below would start the walk again at 0.
  if (from > 0xFFFF) return 0;
  // x goes in the low byte and y in the high byte: x 3 and y 2 give area 0x0203. Larger arguments
  // are cut to 8 bits.
  const uint16_t area = static_cast<uint16_t>((call.int_at(0) & 0xFF) | (call.int_at(1) & 0xFF) << 8);
  uint8_t row[object_row_size];
  // A negative cursor starts at object 0, like a cursor of 0.
  object_nr_key(row, area, 1, static_cast<uint16_t>(from < 0 ? 0 : from), 0);
  uint16_t mode = search_greater_or_equal;
  // Rows come in key order, so the first row of another area or without the exists mark ends the
  // walk.
  while (find_row(server_tables[table_object4], row, sizeof row, mode, "nr") && row_in_area(row, area) &&
         row[object_exists] == 1) {
    // Each row read is charged, also the skipped ones, so a search over many extra pages still
    // uses up the script's slice.
    charge_slice(call, slice_cost_per_row);
    // The first search may hit the start key itself. Later ones must go strictly past the row just
    // read, or the loop would find it again.
    mode = search_greater;
    // An object can have several rows, one per page. Only page 0 counts, so each object is
    // returned once.
    if (row[object_page_number] != 0) continue;
    call.value = get_u32le(row + object_row_id);
    // The next call searches from this number inclusive, so it has to be one past the object just
    // returned: after object 7 the cursor is 8.
    put_u32le(snr, uint32_t{get_u16le(row + object_nr)} + 1);
    return 0;
  }
  return 0;
}

int32_t set_object_name(builtin_call& call) {
  const string_in_place text = call.string_at(0);
  uint8_t name[script_name_size];
  // An unusable name ends the call with -1 before anything has been changed.
  if (make_item_name(name, script_text{text.units, text.length}) < 0) return -1;
  if (call.worn()) {
    set_worn_object_name(name, call.object_id());
    return 0;
  }
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  if (read_object_by_id(parts, record, call.object_id()) != 0) return report_script_object_gone(call);
  std::memcpy(record + object_name, name, sizeof name);
  // The new stamp goes into the record before the update and the send, so the stored row and the
  // message to clients carry the same one.
  put_i64le(record + object_attributes_stamp, new_time_stamp());
  update_row(server_tables[table_object4], record, object_row_size, "id");
  send_update_object_attributes(record, attributes_channel);
  return 0;
}

// --- domain and server ------------------------------------------------------

int32_t domain_id(builtin_call& call) {
  call.value = script_domain(call);
  return 0;
}

void domain_name_text(builtin_call& call, std::span<char16_t> buffer) {
  uint8_t row[domain_row_size];
  if (!script_domain_row(call, row)) return;
  // Copies the units one by one from their little-endian form, including any zeros after the end
  // of the name, up to the smaller of the two sizes.
  for (uint32_t i = 0; i < domain_name_units && i < buffer.size(); i++)
    buffer[i] = static_cast<char16_t>(get_u16le(row + domain_name + 2 * i));
}

uint32_t domain_adult(builtin_call& call) {
  uint8_t row[domain_row_size];
  // Gives 0 on free land and when the domain's row can't be read.
  return script_domain_row(call, row) && row[domain_card_byte] != 0 ? 1 : 0;
}

// The IPv6 name only for an event avatar online through IPv6.
void server_name(builtin_call& call, std::span<char16_t> buffer) {
  const int32_t session = find_session_of_avatar(call.event().parameters);
  // Stays false when the avatar that caused the event has no session, so the script then gets the
  // other host name.
  bool ipv6 = false;
  if (session >= 0) {
    net_address address;
    std::memcpy(address.bytes, session_of(static_cast<uint32_t>(session)).at(session_client_address), 16);
    ipv6 = is_ipv6_address(address);
  }
  ascii_into(buffer, own_host_name(ipv6));
}

// --- rezzing ------------------------------------------------------------------

// The place a relative rezz starts from: a worn object's wearer at its
// feet turned by its heading, or a placed object's own place and rotation.
bool rezz_base(builtin_call& call, uint32_t position[3], quat& rotation) {
  if (call.worn()) {
    const int32_t session = wearer_session(call.object_id());
    // A worn object whose wearer has left has no place to start from; the caller reports the
    // script's object as gone.
    if (session < 0) return false;
    uint8_t place[avatar_place_size] = {};
    {
      section_guard guard(session_lock());
      // The place is copied in one go under the lock, so position and heading belong to the same
      // move. The calculation then works on the copy after the lock is released.
      std::memcpy(place, relay_record(static_cast<uint32_t>(session)).move, sizeof place);
    }
    position[0] = get_u32le(place + move_x);
    position[1] = get_u32le(place + move_y);
    // Takes off 900 mm, stored as 230400, to get from the eyes down to the feet.
    position[2] = get_u32le(place + move_z) - wearer_feet_drop;
    const int16_t heading = static_cast<int16_t>(get_u16le(place + move_heading));
    // The 16-bit heading divides a full turn into 65536 steps: 16384 is a quarter turn, and the
    // signed reading makes 49152 a quarter turn the other way.
    quat_from_heading(heading * (2.0 * 3.14159265358979323846 / 65536.0), rotation);
    return true;
  }
  uint8_t record[object_row_size];
  if (!read_placed(call.object_id(), record)) return false;
  world_position_of(record, position);
  rotation = rotation_of(record);
  return true;
}

int32_t rezz_object_relative(builtin_call& call) {
  const string_in_place name = call.string_at(0);
  float offset[3], degrees[3];
  call.vector_at(1, offset);
  call.vector_at(2, degrees);
  uint32_t position[3];
  quat base;
  // The base comes first because the offset is turned by its rotation, and the new object's own
  // rotation is combined with it as well.
  if (!rezz_base(call, position, base)) return report_script_object_gone(call);
  mat3 turn;
  quat_to_mat3(base, turn);
  vec3 turned;
  // The script's vertical is z but the geometry's is y, so the last two components change places
  // here and change back when they are added to the position.
  vec3_mul_mat3(vec3{offset[0], offset[2], offset[1]}, turn, turned);
  // A negative double can't be converted directly to unsigned, so it goes through a signed 64-bit
  // value. The addition then wraps correctly: -1 m adds -256000 and moves the position back by one
  // metre.
  position[0] += static_cast<uint32_t>(static_cast<int64_t>(turned.x * metres_to_world));
  position[1] += static_cast<uint32_t>(static_cast<int64_t>(turned.z * metres_to_world));
  position[2] += static_cast<uint32_t>(static_cast<int64_t>(turned.y * metres_to_world));
  quat rotation;
  quat_mul(base, quat_from_degrees(degrees), rotation);
  return rezz_object_item(call, rotation, position, script_text{name.units, name.length});
}

int32_t rezz_object_absolute(builtin_call& call) {
  const string_in_place name = call.string_at(0);
  const uint8_t* place = call.bytes_at(1, world_position_size);
  // If the argument's bytes can't be reached, the position stays at zero and the rezz is still
  // attempted with it.
  uint32_t position[3] = {};
  if (place)
    for (int k = 0; k < 3; k++) position[k] = get_u32le(place + 4 * k);
  float degrees[3];
  call.vector_at(2, degrees);
  // Position and rotation are used as given, so unlike the relative form this one doesn't need the
  // script's object to be found here.
  return rezz_object_item(call, quat_from_degrees(degrees), position, script_text{name.units, name.length});
}

}  // namespace

void add_object_world_builtins(builtin_table& table) {
  // The wrapper chosen for each function must match its kind: a plain value, a status with the
  // result set by hand, a text of limited length or a fixed-size record. Extended opcodes get
  // their slot from a separate function.
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_OBJECT_ID), scalar_builtin<object_id_of_script>);
  set(slot_of_opcode(P_OBJECT_WORLD_POSITION), status_builtin<object_world_position>);
  set(slot_of_opcode(P_OBJECT_ROTATION), status_builtin<object_rotation>);
  set(slot_of_opcode(P_OBJECT_NAME), text_builtin<object_name_units, object_name_text>);
  set(slot_of_opcode(P_OBJECT_NAME_obsolete), text_builtin<object_name_units, own_object_name_text>);
  set(slot_of_opcode(P_OBJECT_OWNER), record_builtin<key_size, object_owner_key>);
  set(slot_of_opcode(P_OBJECT_OWNER_obsolete), record_builtin<key_size, own_object_owner_key>);
  set(slot_of_opcode(P_OBJECT_OWNER_DATE), text_builtin<owner_date_units, object_owner_date>);
  set(slot_of_opcode(P_OBJECT_ACCESS), scalar_builtin<object_access>);
  set(slot_of_opcode(P_PARENT_OBJECT_ID), scalar_builtin<parent_object_id>);
  set(slot_of_opcode(P_NEXT_OBJECT_OF_AREA), status_builtin<next_object_of_area>);
  set(slot_of_opcode(P_SET_OBJECT_NAME), status_builtin<set_object_name>);
  set(slot_of_opcode(P_DOMAIN_ID), status_builtin<domain_id>);
  set(slot_of_opcode(P_DOMAIN_NAME), text_builtin<domain_name_units, domain_name_text>);
  set(slot_of_extended(P_DOMAIN_ADULT), scalar_builtin<domain_adult>);
  set(slot_of_opcode(P_SERVER_NAME), text_builtin<server_name_units, server_name>);
  set(slot_of_opcode(P_REZZ_OBJECT_RELATIVE), status_builtin<rezz_object_relative>);
  set(slot_of_opcode(P_REZZ_OBJECT_ABSOLUTE), status_builtin<rezz_object_absolute>);
}

}  // namespace tavrin::script
