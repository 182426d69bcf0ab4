// The seat and vehicle built-ins: a script seats an avatar on its object,
// releases it, lists who sits there, steadies a seated avatar's camera and
// lets a seated avatar drive the object as a vehicle.
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/event_parameters.h"
#include "script/machine/script_items.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "script/machine/vehicle_checks.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/seat_records.h"
#include "server/world/unsit.h"
#include "server/world/vehicle_control.h"
#include "server/world/vehicle_flags.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t key_size = 16;
// Four bytes of type, four of object id, two of mesh number and two vectors of twelve bytes: 4 + 4
// + 2 + 12 + 12 = 34.
constexpr uint32_t sit_event_size = 34;
constexpr uint32_t control_keys_event_size = 12;
constexpr uint32_t camera_stability_event_size = 8;
// The script's out buffer: signature at 0 (16 bytes), mesh number at 16, position at 20 and
// rotation at 32, 44 bytes in all. get_sitter writes at these offsets.
constexpr uint32_t sitter_size = 44;
constexpr uint32_t control_keys_event = 28;
constexpr int32_t highest_camera_stability = 2;

// An id with its top bit set turns negative as a signed number and is refused before any table
// read. On true the record holds the object's row; the parts are read only because the call fills
// both.
bool read_placed(uint32_t object_id, uint8_t record[object_row_size]) {
  uint8_t parts[object_parts_size];
  return static_cast<int32_t>(object_id) >= 0 && read_object_by_id(parts, record, object_id) == 0;
}

// The slot of the online avatar when it sits on `object_id`, or -1.
int32_t seated_on(const uint8_t* avatar, uint32_t object_id) {
  if (!avatar) return -1;
  const int32_t slot = find_session_of_avatar(avatar);
  if (slot < 0) return -1;
  // The sitting flag and the seat object are compared under one lock, so they belong together. The
  // lock ends with the return, and callers get a slot number rather than a reference into the
  // session.
  section_guard guard(session_lock());
  const session_state& s = session_of(static_cast<uint32_t>(slot));
  return s.u8(session_sitting) != 0 && s.u32(session_seat_object) == object_id ? slot : -1;
}

// A driving avatar stops driving its seat object.
void stop_driving_seat(uint32_t slot) {
  uint32_t seat = 0;
  {
    // The vehicle id is copied while the lock is held and the flag is cleared after it is
    // released. An avatar that is not driving leaves here with nothing changed, which lets sit
    // call this unconditionally.
    section_guard guard(session_lock());
    vehicle_control& control = vehicle_control_of(slot);
    if (!control.driving) return;
    seat = control.vehicle_id;
    control.driving = false;
  }
  set_vehicle_flag(seat, 0);
}

// Only the two key fields are filled in; find_row then completes the same buffer with the stored
// row, which the event test reads. A script whose row is no longer found counts as not handling
// the event.
bool script_handles(const event_context& script, uint32_t event) {
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, script.object_id);
  put_u32le(row + item_number, script.item_number);
  return find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1") &&
         script_handles_event(event, row);
}

void put_vector(uint8_t* out, const float v[3]) {
  for (int i = 0; i < 3; i++) put_f32le(out + 4 * i, v[i]);
}

// sit(mesh_nr, position, rotation, avatar)
uint32_t sit(builtin_call& call) {
  if (call.worn()) return 0;
  uint8_t record[object_row_size];
  if (!read_placed(call.object_id(), record)) return 0;
  const int32_t mesh = call.int_at(0);
  // Mesh numbers count from 1: an object with three mesh parts accepts 1, 2 and 3, and refuses 0
  // and 4.
  if (mesh < 1 || mesh > int32_t{record[object_mesh_part_count]}) return 0;
  const uint8_t* avatar = call.bytes_at(2, key_size);
  if (!avatar || !may_act_on_avatar(call.event(), avatar)) return 0;
  const int32_t found = find_session_of_avatar(avatar);
  if (found < 0) return 0;
  const uint32_t slot = static_cast<uint32_t>(found);
  stop_all_avatar_animations(slot);
  uint32_t former_seat = 0;
  {
    // The former seat must be read before the session is overwritten below. Zero stands for no
    // former seat.
    section_guard guard(session_lock());
    const session_state& s = session_of(slot);
    if (s.u8(session_sitting) != 0) former_seat = s.u32(session_seat_object);
  }
  // Only a move from another object queues an event for the former seat; sitting down again on the
  // same object, perhaps on another mesh, queues none.
  if (former_seat != 0 && former_seat != call.object_id()) queue_avatar_event(avatar, former_seat, 0);
  // Driving is recorded apart from sitting, so it has to be ended here, or the avatar would still
  // count as driver of the vehicle it has left.
  stop_driving_seat(slot);
  float position[3], rotation[3];
  call.vector_at(0, position);
  call.vector_at(1, rotation);
  {
    // The session fields and the seat record change under one lock. get_sitter reads both under
    // the same lock and so cannot pair a new seat object with an old position.
    section_guard guard(session_lock());
    session_state& s = session_of(slot);
    s.set_u8(session_sitting, 1);
    s.set_u32(session_seat_object, call.object_id());
    seat_record& seat = seat_record_of(slot);
    seat.seat_mesh = static_cast<uint32_t>(mesh);
    std::memcpy(seat.seat_position, position, sizeof position);
    std::memcpy(seat.seat_rotation, rotation, sizeof rotation);
    seat.seat_area = object_area(record);
  }
  uint8_t event[sit_event_size];
  put_u32le(event, EVENT_TYPE_SIT);
  put_u32le(event + 4, call.object_id());
  put_u16le(event + 8, static_cast<uint16_t>(mesh));
  put_vector(event + 10, position);
  put_vector(event + 22, rotation);
  server_io().put_job(channel_number{2}, connection_number{slot}, event, sizeof event);
  // The second job goes out only when the calling script handles the control keys event.
  if (script_handles(call.event(), control_keys_event)) {
    uint8_t keys[control_keys_event_size];
    put_u32le(keys, EVENT_TYPE_ENABLE_CONTROL_KEYS);
    // The script's key, object id in the low half and item number in the high half: object 5, item
    // 2 gives 0x0000000200000005.
    put_u64le(keys + 4, uint64_t{call.object_id()} | uint64_t{call.event().item_number} << 32);
    server_io().put_job(channel_number{6}, connection_number{slot}, keys, sizeof keys);
  }
  return 1;
}

// seated_on yields -1 for a null, offline or otherwise seated avatar, so a script can release only
// those who sit on its own object. The result is 0 either way.
int32_t unsit(builtin_call& call) {
  const int32_t slot = seated_on(call.bytes_at(0, key_size), call.object_id());
  if (slot >= 0) unsit_session(static_cast<uint32_t>(slot));
  return 0;
}

uint32_t is_sitting(builtin_call& call) { return seated_on(call.bytes_at(0, key_size), call.object_id()) >= 0 ? 1 : 0; }

// get_sitter(out sitter): the next sitter from the event's scan position.
uint32_t get_sitter(builtin_call& call) {
  uint8_t* sitter = call.bytes_at(0, sitter_size);
  std::span<uint8_t> state = call.m.blocks.state;
  // The cursor lives in the state block between calls. A block too short to hold it gives no
  // cursor, and the call returns 0 without touching the buffer.
  uint8_t* cursor = state.size() >= sitter_cursor_offset + 4 ? state.data() + sitter_cursor_offset : nullptr;
  if (!sitter || !cursor) return 0;
  std::memset(sitter, 0, sitter_size);
  const uint32_t from = get_u32le(cursor);
  // Reset before the scan, so that a scan that finds nobody leaves 0 and the next call starts over
  // from the first slot.
  put_u32le(cursor, 0);
  if (call.worn()) return 0;
  for (uint32_t slot = from; slot < session_count; slot++) {
    if (!is_session_valid(static_cast<int32_t>(slot))) continue;
    section_guard guard(session_lock());
    const session_state& s = session_of(slot);
    if (s.u8(session_sitting) == 0 || s.u32(session_seat_object) != call.object_id()) continue;
    const seat_record& seat = seat_record_of(slot);
    std::memcpy(sitter, s.at(session_signature), key_size);
    put_u32le(sitter + 16, seat.seat_mesh);
    put_vector(sitter + 20, seat.seat_position);
    put_vector(sitter + 32, seat.seat_rotation);
    // The next call resumes after this slot. With sitters in slots 3 and 9, the first call stores
    // 4, the second 10, and the third finds nobody, returns 0 and leaves the cursor at 0.
    put_u32le(cursor, slot + 1);
    return 1;
  }
  return 0;
}

int32_t set_camera_stability(builtin_call& call) {
  const int32_t stability = call.int_at(0);
  // A value outside 0 to 2 is an error (-1), while an avatar that is not seated on this object is
  // passed over with 0.
  if (stability < 0 || stability > highest_camera_stability) return -1;
  const int32_t slot = seated_on(call.bytes_at(0, key_size), call.object_id());
  if (slot < 0) return 0;
  uint8_t event[camera_stability_event_size];
  put_u32le(event, EVENT_TYPE_SET_CAMERA_STABILITY);
  put_i32le(event + 4, stability);
  server_io().put_job(channel_number{2}, connection_number{static_cast<uint32_t>(slot)}, event, sizeof event);
  return 0;
}

// control_vehicle(p, avatar): the checked record to a seated avatar, who
// then drives (active) or stops driving its seat object.
int32_t control_vehicle(builtin_call& call) {
  const uint8_t* record = call.bytes_at(0, vehicle_record_size);
  if (!record) return 0;
  std::string error_line;
  // The record is checked before the avatar is looked up, so a bad record is reported even when
  // the avatar is offline.
  if (check_vehicle_parameters(record, error_line) < 0) {
    write_error_line(call.m, error_line);
    return -1;
  }
  const uint8_t* avatar = call.bytes_at(1, key_size);
  const int32_t found = avatar ? find_session_of_avatar(avatar) : -1;
  if (found < 0) return 0;
  const uint32_t slot = static_cast<uint32_t>(found);
  uint32_t seat = 0;
  {
    section_guard guard(session_lock());
    if (session_of(slot).u8(session_sitting) == 0) return 0;
    seat = session_of(slot).u32(session_seat_object);
  }
  // The first byte tells active from inactive. When active, the other sessions driving this same
  // seat are handled before the new driver is recorded.
  if (record[0] != 0) {
    // All zeros, so its first byte says inactive; this is what the other drivers of the seat
    // receive.
    static const uint8_t stopped[vehicle_record_size] = {};
    for (uint32_t other = 0; other < session_count; other++) {
      if (other == slot || !is_session_valid(static_cast<int32_t>(other))) continue;
      bool drives = false;
      {
        // The lock covers only the test of one slot and is released before the record is sent.
        section_guard guard(session_lock());
        const vehicle_control& control = vehicle_control_of(other);
        drives = control.driving && control.vehicle_id == seat;
      }
      if (drives) send_control_vehicle(other, stopped);
    }
    {
      section_guard guard(session_lock());
      vehicle_control& control = vehicle_control_of(slot);
      control.driving = true;
      control.vehicle_id = seat;
    }
    set_vehicle_flag(seat, 1);
  } else {
    stop_driving_seat(slot);
  }
  // Sent in both cases, after the server's own driving state has been updated.
  send_control_vehicle(slot, record);
  return 0;
}

}  // namespace

void add_seat_builtins(builtin_table& table) {
  // Bodies returning uint32_t go through scalar_builtin and those returning int32_t through
  // status_builtin.
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_SIT), scalar_builtin<sit>);
  set(slot_of_opcode(P_UNSIT), status_builtin<unsit>);
  set(slot_of_opcode(P_IS_SITTING), scalar_builtin<is_sitting>);
  set(slot_of_opcode(P_GET_SITTER), scalar_builtin<get_sitter>);
  set(slot_of_extended(P_SET_CAMERA_STABILITY), status_builtin<set_camera_stability>);
  set(slot_of_extended(P_CONTROL_VEHICLE), status_builtin<control_vehicle>);
}

}  // namespace tavrin::script
