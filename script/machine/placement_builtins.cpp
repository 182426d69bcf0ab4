// set_object_world_position and set_object_rotation: a step of the open
// move job for the script's own object, or a change at once of the
// script's object or of another one that it may move: inside its area, or
// into another area within the owner's rights and the area's room.
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "script/machine/call_preparation.h"
#include "script/machine/mesh_builtins.h"
#include "script/machine/move_builtins.h"
#include "script/machine/move_job_format.h"
#include "script/machine/move_service.h"
#include "script/machine/placement_builtins.h"
#include "script/machine/script_objects.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_object_index.h"
#include "server/world/area_quotas.h"
#include "server/world/object_bursts.h"
#include "server/world/object_moves.h"
#include "server/world/object_records.h"

namespace tavrin::script {

namespace {

// The channel on which send_area_objects announces a changed object.
constexpr uint8_t world_channel = 6;
constexpr uint16_t movable_by_scripts = 0x0002;  // access bit 1
// The lowest rank in the area's domain with which a script's owner may change an object that
// belongs to someone else.
constexpr int8_t modifying_rank = 4;
// Also returned with no job open: when the object's running move cannot be stopped, or when the
// position argument yields no 12 bytes.
constexpr int32_t refused_in_job = -1024;
// Results of set_object_world_position outside a job. Refusals must stay below 0, since
// move_to_other_area takes a negative result of check_area_rights as a refusal.
enum : int32_t { placed = 0, object_missing = -1, not_allowed = -2, no_rights = -3, no_room = -4 };

// A row can be found and still have its exists byte at 0, which counts as missing. Use the record
// only after true.
bool read_target(uint32_t id, uint8_t record[object_row_size]) {
  return find_object_row(id, record) && record[object_exists] != 0;
}

// The script's own object may act on others: placed, and not a clone.
bool object_may_act(builtin_call& call) {
  // A worn object is refused before any row is read.
  if (call.worn()) return false;
  uint8_t own[object_row_size];
  return read_target(call.object_id(), own) && get_u32le(own + object_parent_id) == 0;
}

// The owner of the script's object may change the target.
bool may_modify_target(builtin_call& call, const uint8_t target[object_row_size]) {
  // The attribute bit opens the object to every script, so it is tested first and holds even when
  // the script's owner cannot be determined.
  if (get_u16le(target + object_attribute_bits) & movable_by_scripts) return true;
  uint8_t owner[16];
  if (!script_owner_signature(call.event(), owner)) return false;
  if (std::memcmp(owner, target + object_owner, 16) == 0) return true;
  // The rank counts in the domain of the area where the target stands now, not the one it is to go
  // to.
  return rank_in_area_domain(object_area(target), owner) >= modifying_rank;
}

// The script's world position (1/256 mm) as the job and the world keep it.
struct placement {
  // The low 16 bits are millimetres inside the area, the next 8 the area number: 0x0503E8 is area
  // 5, 1000 mm.
  uint32_t x = 0, y = 0;  // area << 16 | mm
  int32_t z = 0;          // level << 16 | mm
  uint16_t area() const { return make_area(uint8_t(x >> 16), uint8_t(y >> 16)); }
  // The height is cut to 24 bits, so a height of -2 mm is passed as 0xFFFFFE.
  absolute_object_position absolute() const { return {x, y, uint32_t(z) & 0xFFFFFF}; }
};

placement placement_of(const uint8_t* position) {
  // The shift by 8 drops the fraction of a millimetre: 0x0503E880 becomes 0x0503E8, so 1000.5 mm
  // is kept as 1000. The height is shifted as a signed number and rounds down: -300 units give -2
  // mm.
  return {(get_u32le(position) >> 8) & 0xFFFFFF, (get_u32le(position + 4) >> 8) & 0xFFFFFF,
          get_i32le(position + 8) >> 8};
}

// The placement fields of the record: x, height, y and the level.
void write_placement(uint8_t record[object_row_size], const placement& p) {
  // The area bytes of the record are not written, so this fits only a placement inside the
  // object's present area. A height of -2 mm is split into 65534 mm and level byte 255.
  put_u16le(record + object_x_mm, uint16_t(p.x));
  put_u16le(record + object_z_mm, uint16_t(p.z));
  put_u16le(record + object_y_mm, uint16_t(p.y));
  record[object_z_level] = uint8_t(p.z >> 16);
}

// The running moves of the script's own object end where it now stands.
void merge_placement(uint32_t id, const uint8_t record[object_row_size]) {
  // The second argument of each merge is an offset in the move state: area at 0, millimetres at 2,
  // level at 16. Bytes 8 to 15 are left out, as set_object_rotation merges the rotation there. The
  // six bytes from object_x_mm are taken in one piece, so the three millimetre fields must stay
  // adjacent in the row.
  const uint8_t area[2] = {record[object_x], record[object_y]};
  merge_into_move_states(id, 0, area, 2);
  merge_into_move_states(id, 2, record + object_x_mm, 6);
  merge_into_move_states(id, 16, record + object_z_level, 1);
}

// The row is found by its id and written first, then the area index and the listeners get the same
// record. Callers take `since` before the stamp they put into the record.
void rewrite_in_place(uint8_t record[object_row_size], time_stamp since) {
  update_row(server_tables[table_object4], record, object_row_size, "id");
  refresh_object_in_area_index(record);
  send_area_objects(world_channel, record, since);
}

// Whether the target may go into the area of `p`: 0, or no_rights.
int32_t check_area_rights(builtin_call& call, const uint8_t target[object_row_size], uint16_t area) {
  uint8_t owner[16];
  if (!script_owner_signature(call.event(), owner)) return no_rights;
  const area_record land = get_area_record(area);
  // An area without a domain takes the object only if its kind is 0 and the script's owner also
  // owns the target.
  if (land.domain_id == 0)
    return land.kind == 0 && std::memcmp(owner, target + object_owner, 16) == 0 ? 0 : no_rights;
  // A target that already stands in an area of the same domain needs no membership check.
  if (find_area_quota(object_area(target)) == land.domain_id) return 0;
  return is_domain_member(owner, land.domain_id) >= 1 ? 0 : no_rights;
}

int32_t move_to_other_area(builtin_call& call, const uint8_t target[object_row_size],
                           const placement& p) {
  // Rights come before room, so a script without rights gets no_rights even when the area is full
  // as well.
  if (const int32_t rc = check_area_rights(call, target, p.area()); rc < 0) return rc;
  if (!check_area_weight_room(get_u16le(target + object_weight), p.area())) return no_room;
  const uint32_t id = get_u32le(target + object_row_id);
  // Success is not taken from this call but from the row read again below, which must exist and
  // lie in the new area.
  move_object_to_area(p.absolute(), id);
  uint8_t moved[object_row_size];
  // `target` still holds the record from before the move; it serves here to tell a refusal for
  // lack of rights from one for lack of room.
  if (!read_target(id, moved) || object_area(moved) != p.area())
    return owner_may_enter_area(p.area(), target) ? no_room : no_rights;
  // Merges from the row as the move left it, not from `p`, so that the running moves agree with
  // what is stored.
  if (id == call.object_id()) merge_placement(id, moved);
  return placed;
}

int32_t set_object_world_position(builtin_call& call) {
  const uint32_t id = uint32_t(call.int_at(0));
  const bool own = id == call.object_id();
  const bool in_job = call.event().move.open;
  // With a job open the running move is left alone, because the call only adds a step to the job.
  if (own && !in_job && stop_move_if_object_animated(call, object_property_position) < 0)
    return refused_in_job;
  const uint8_t* position = call.bytes_at(0, 12);
  if (!position) return refused_in_job;
  const placement p = placement_of(position);
  uint8_t target[object_row_size];
  const bool found = read_target(id, target);
  // Inside a job the object itself is not changed: the step is appended and the call returns. A
  // missing or foreign object is reported as a failure here, while outside a job the script just
  // gets a result code.
  if (in_job) {
    if (!found) {
      report_failure(call, "object id %d was not found", int32_t(id));
      return refused_in_job;
    }
    if (!own) {
      report_failure(call, "wrong object id");
      return refused_in_job;
    }
    if (check_move_job_size(call) < 0) return refused_in_job;
    uint8_t payload[12];
    // The step carries the values already reduced to whole millimetres, not the script's 1/256 mm.
    put_u32le(payload, p.x);
    put_u32le(payload + 4, p.y);
    put_u32le(payload + 8, uint32_t(p.z));
    append_move_step(call, move_object_position, payload, 12);
    return placed;
  }
  if (!found) return object_missing;
  // The script's own object skips both tests; for another one the target must be changeable and
  // the script's object must be able to act.
  if (!own && !(may_modify_target(call, target) && object_may_act(call))) return not_allowed;
  charge_slice(call, slice_cost_per_row);
  // Only a change inside the same area goes on below; write_placement could not record a new area.
  if (p.area() != object_area(target)) return move_to_other_area(call, target, p);
  const time_stamp since = new_time_stamp();
  put_i64le(target + object_position_stamp, new_time_stamp());
  write_placement(target, p);
  if (own) merge_placement(id, target);
  rewrite_in_place(target, since);
  return placed;
}

int32_t set_object_rotation(builtin_call& call) {
  const uint32_t id = uint32_t(call.int_at(0));
  const bool own = id == call.object_id();
  const bool in_job = call.event().move.open;
  // As with the position, only a turn outside a job stops the running move.
  if (own && !in_job && stop_move_if_object_animated(call, object_property_rotation) < 0) return -1;
  uint8_t target[object_row_size];
  if (!read_target(id, target)) return report_failure(call, "object id %d was not found", int32_t(id));
  float degrees[3];
  call.vector_at(0, degrees);
  uint8_t packed[8];
  // Angles that cannot be packed end the call before a step is appended or the row is changed.
  if (!pack_degrees(degrees, packed)) return -1;
  if (in_job) {
    if (!own) return report_failure(call, "wrong object id");
    if (check_move_job_size(call) < 0) return -1;
    append_move_step(call, move_object_rotation, packed, 8);
    return 0;
  }
  if (!own && !may_modify_target(call, target)) return report_failure(call, "no rights to rotate object");
  if (!own && !object_may_act(call)) return -1;
  const time_stamp since = new_time_stamp();
  // A turn renews the position stamp too. It is taken after `since`, so the order of these two
  // lines matters.
  const time_stamp stamp = new_time_stamp();
  std::memcpy(target + object_rotation, packed, 8);
  put_i64le(target + object_position_stamp, stamp);
  // Offset 8 is the gap that merge_placement leaves between the millimetres and the level.
  if (own) merge_into_move_states(id, 8, packed, 8);
  rewrite_in_place(target, since);
  charge_slice(call, slice_cost_per_row);
  return 0;
}

}  // namespace

// Fills the two slots of the table, each found from its opcode; status_builtin wraps the functions
// into the body type the table holds.
void add_placement_builtins(builtin_table& table) {
  table.bodies[slot_of_opcode(P_SET_OBJECT_WORLD_POSITION)] = status_builtin<set_object_world_position>;
  table.bodies[slot_of_opcode(P_SET_OBJECT_ROTATION)] = status_builtin<set_object_rotation>;
}

}  // namespace tavrin::script
