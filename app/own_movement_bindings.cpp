/*
 * Feeds the own avatar's movement step with the clock, keys, restrictions, pushes, seat state and
 * blockings, and carries out what the step asks for, such as standing up or sending a job. Places
 * pass between the client core's record and the movement's record in both directions, for reads,
 * server placements and teleports. Pushes, mouse motion and realign requests are taken, not just
 * read, so one call uses them up. The remaining inputs are copied or looked up at each call.
 */
#include "app/own_movement_bindings.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "client/core/client_login.h"
#include "client/core/client_window_event.h"
#include "client/core/frame_driver.h"
#include "client/core/movement_keys.h"
#include "client/core/my_domains.h"
#include "client/core/own_moves.h"
#include "client/core/own_position.h"
#include "client/core/own_situation.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "protocol/jobs_avatars.h"
#include "scene/movement/move_pose.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"
#include "scene/timed_entries.h"
#include "scene/view/environment.h"

namespace tavrin {

namespace {

// The mouse sensitivity at start; no preference changes it yet.
constexpr int32_t default_mouse_sensitivity = 1000;
constexpr uint32_t worn_speed_flag = 0x100;

// ---- the own place, both ways ----

position_record movement_place_of(const own_position_record& from) {
  position_record place;
  place.position = {from.x, from.y, from.z};
  place.rotation = {from.rotation[0], from.rotation[1], from.rotation[2], from.rotation[3]};
  // An all-zero quaternion is no rotation at all, so it becomes the identity before the matrix is
  // built from it.
  if (place.rotation.x == 0 && place.rotation.y == 0 && place.rotation.z == 0 && place.rotation.w == 0)
    place.rotation.w = 1;
  quat_to_mat3(place.rotation, place.matrix);
  place.area_x = from.area_x;
  // The second area coordinate is called area_z in the client record and area_y in the movement
  // place; client_position_of maps it back.
  place.area_y = from.area_z;
  return place;
}

// A teleport target keeps an all-zero rotation: the step then keeps the
// avatar's heading.
position_record teleport_target_of(const own_position_record& from) {
  position_record target = movement_place_of(from);
  // Puts back the raw rotation that movement_place_of may have replaced with the identity. The
  // matrix keeps the converted value, so for an all-zero rotation it is the identity matrix.
  target.rotation = {from.rotation[0], from.rotation[1], from.rotation[2], from.rotation[3]};
  return target;
}

void read_movement_place(own_position_record& out) {
  position_record place;
  copy_own_avatar_position(place);
  out = client_position_of(place);
}

void place_from_server(const own_position_record& record) {
  // Drops pushes gathered at the old place first, so they do not move the avatar away from the
  // place the server gives.
  clear_own_avatar_push();
  place_own_avatar_at(movement_place_of(record));
}

void teleport_from_server(const own_position_record& record) { request_own_teleport(teleport_target_of(record)); }

// ---- inputs ----

// The full client's frame clock (set by the renderer before each frame, and
// by the minimised loop); the chat edition's world timer runs on the tick.
uint32_t movement_clock() { return process_role == role_full_client ? frame_tick() : client_io().tick_count(); }

movement_input movement_keys_now() {
  // One copy serves all the key fields, so they belong to the same moment.
  const movement_state keys = copy_movement_state();
  movement_input input;
  input.strafe = keys.sideways;
  input.forward = keys.forward;
  input.turn = keys.turn;
  input.vertical = keys.vertical;
  input.run = keys.run;
  input.jump = keys.fire;
  input.land = keys.down_double_tap;
  input.direction_code = keys.movement_code;
  // Taking the request clears it, so one request aligns the heading in one step only.
  input.align_heading = take_camera_realign_request() ? 1 : 0;
  // Reads and zeroes the motion in one atomic step, so none is lost or counted twice: with 12
  // gathered, this call gets 12 and the next gets only what came since.
  input.mouse_turn = raw_motion_x.exchange(0);
  input.mouse_sensitivity = default_mouse_sensitivity;
  return input;
}

// Combines the limits of the user's rights with those of worn objects.
movement_restrictions restrictions_now() {
  movement_restrictions limits;
  limits.blocking_options = my_rights_mask();
  float value = 0;
  copy_worn_movement_limit(limits.worn_options, value);
  // The speed counts only when its bit is set: options of 0x101 take the value, options of 0x001
  // leave walking_speed at its default.
  if (limits.worn_options & worn_speed_flag) limits.walking_speed = value;
  return limits;
}

// Takes the gathered push together with its limit, so a second call does not apply the same push
// again.
impulse_take take_pushes() {
  const own_avatar_push taken = take_own_avatar_push();
  impulse_take impulse;
  impulse.vector = {taken.push[0], taken.push[1], taken.push[2]};
  impulse.limit = taken.limit;
  return impulse;
}

// ---- seat ----

bool seated_now(uint32_t& object_id) {
  const own_situation_record situation = copy_own_situation();
  // The id is 0 whenever the avatar is not seated, so a stale seat id is not passed on.
  object_id = situation.seated ? situation.seat_object_id : 0;
  return situation.seated;
}

void stand_up_here() {
  // Held for the whole change, because the reference below points at the shared situation and not
  // at a copy.
  std::lock_guard<std::mutex> hold(own_move_lock());
  own_situation_record& situation = own_situation();
  // An avatar already standing uses up no change number.
  if (!situation.seated) return;
  // The new change number marks this as a fresh situation; the seat's vehicle control and camera
  // stability are cleared with it.
  situation.change = next_situation_change();
  situation.seated = false;
  situation.vehicle_control = false;
  situation.camera_stability = 0;
}

// ---- blockings ----

uint32_t copy_blockings_now(blocking_entry* out, uint32_t capacity) {
  const my_domain_list list = copy_my_domains_list();
  // Whole entries only: integer division leaves out an incomplete entry at the end.
  const uint32_t stored = uint32_t(list.entries.size() / blockings_entry::size);
  // The smallest of the three bounds the loop, protecting both the byte buffer and the caller's
  // array: a count of 10 with 8 stored entries and room for 4 copies 4.
  const uint32_t count = std::min({list.count, stored, capacity});
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = list.entries.data() + i * blockings_entry::size;
    out[i].object_id = get_u32le(entry + blockings_entry::object_id);
    out[i].options = get_u32le(entry + blockings_entry::flags);
    for (int axis = 0; axis < 3; ++axis) {
      // Six floats follow each other from rest: the minimum corner at offsets 0, 4 and 8, the
      // maximum at 12, 16 and 20.
      out[i].box_min[axis] = get_f32le(entry + blockings_entry::rest + 4 * axis);
      out[i].box_max[axis] = get_f32le(entry + blockings_entry::rest + 12 + 4 * axis);
    }
  }
  return count;
}

void clear_blocking_now(uint32_t object_id) { clear_blocking_flags(object_id); }

// ---- session, edition, transport ----

bool full_client_running() { return process_role == role_full_client; }
uint16_t own_session_now() { return own_session_id.load(); }
void put_job_to_server(uint8_t channel, const uint8_t* job, uint32_t size) { put_server_job(channel, job, size); }

// ---- the timed entries ----

int32_t admit_own_move(const position_record& place, const vec3& displacement) {
  // Starts as all zeros; only the pose is filled in, so the other fields reach the check as zero.
  avatar_move_record record{};
  move_pose pose;
  // A place that cannot be packed is answered with move_area_not_ready, and the check does not
  // run.
  if (!pack_move_record(place, pose)) return move_area_not_ready;
  write_move_pose(pose, &record[move_record::pose]);
  return apply_avatar_move(displacement, record, own_session_id.load());
}

void default_place_now(position_record& out) { out = movement_place_of(default_own_position()); }

bool other_avatar_place(uint16_t session, position_record& out, uint32_t& object_id) {
  const std::optional<timed_entry> entry = find_timed_entry(session);
  // An avatar without an entry, or whose entry is dying, has no place to give; out and object_id
  // are then left unchanged.
  if (!entry || entry->dying) return false;
  convert_received_pose(read_move_pose(&entry->move[move_record::pose]), out);
  object_id = get_u32le(&entry->move[move_record::object_id]);
  return true;
}

}  // namespace

// The reverse of movement_place_of, except that it carries the rotation matrix over as the axes.
// The place's level has no field here and is not passed on.
own_position_record client_position_of(const position_record& place) {
  own_position_record out;
  out.x = place.position.x;
  out.y = place.position.y;
  out.z = place.position.z;
  out.rotation[0] = place.rotation.x;
  out.rotation[1] = place.rotation.y;
  out.rotation[2] = place.rotation.z;
  out.rotation[3] = place.rotation.w;
  // Copies as many bytes as axes holds, so both sides must keep the same element type and order.
  std::memcpy(out.axes, place.matrix.m, sizeof out.axes);
  out.area_x = place.area_x;
  out.area_z = place.area_y;
  return out;
}

void bind_own_movement() {
  // Collects the step's hooks in a local record and installs them with one call once they are
  // filled in.
  own_movement_hooks hooks;
  hooks.tick_ms = movement_clock;
  hooks.take_input = movement_keys_now;
  hooks.restrictions = restrictions_now;
  hooks.take_impulse = take_pushes;
  hooks.seated = seated_now;
  hooks.stand_up = stand_up_here;
  hooks.full_client = full_client_running;
  hooks.own_session = own_session_now;
  hooks.put_job = put_job_to_server;
  hooks.check_move = admit_own_move;
  hooks.default_place = default_place_now;
  hooks.avatar_place = other_avatar_place;
  hooks.copy_blockings = copy_blockings_now;
  hooks.clear_blocking_options = clear_blocking_now;
  hooks.passive_session = session_is_passive;
  hooks.teleported_to = mark_environment_teleport;
  // The camera's four hooks belong to the camera step, which binds them
  // into this same record when it exists.
  set_own_movement_hooks(hooks);

  // The second set lets the client core read, set and teleport the own place without knowing the
  // movement's record type.
  own_position_hooks hand_over;
  hand_over.read = read_movement_place;
  hand_over.place = place_from_server;
  hand_over.request_teleport = teleport_from_server;
  set_own_position_hooks(hand_over);
}

}  // namespace tavrin
