/*
 * Builds the own avatar's move record in one of three forms (seated, on a platform or free) and
 * compares it with the previous one to decide what to announce and what to send. The camera words
 * come after the record because their mask depends on its object id. Building a seated record also
 * moves the avatar to its seat. `last` holds the previous build and is read throughout, so it may
 * be replaced only at the end of send_own_avatar_move. The situation fields reached directly here
 * are guarded by own_move_lock.
 */
#include "scene/movement/own_avatar_sync.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "client/core/camera_inputs.h"
#include "client/core/client_events.h"
#include "client/core/client_stand_ins.h"
#include "client/core/domain_table.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "geometry/packed_angles.h"
#include "geometry/world_position.h"
#include "scene/domain_queue.h"
#include "scene/moving_objects.h"
#include "scene/movement/move_pose.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"
#include "scene/movement/part_transforms.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

constexpr int32_t own_move_people_event = 2;
// One past the mesh part, so that relative pose, relative rotation, object id and mesh part can be
// compared as one block; this relies on their order in the record.
constexpr size_t relative_part_end = move_record::mesh_part + 1;

struct sync_frame {
  // Tells an empty memory from a record that was really built, so the first build counts as
  // changed even if it is all zero.
  bool built_once = false;
  avatar_move_record record{};
  std::array<uint32_t, 3> camera{};
  bool area_known = false;
  uint16_t area = 0;
  bool camera_area_known = false;
  bool passive_built = false;
  uint32_t passive_tick = 0;
};

sync_frame last;
own_avatar_sync_hooks hooks;
// Atomic, so own_avatar_riding can be asked without taking a lock.
std::atomic<bool> riding{false};

// The snapshot of the seat state this frame needs.
struct seat_snapshot {
  bool seated = false;
  uint32_t object_id = 0;
  uint8_t mesh_part = 0;
  int16_t position[3] = {};
  quat rotation{0, 0, 0, 1};
};

// Copied once at the start of a build, so the whole record describes the same seat even if the
// situation changes meanwhile.
seat_snapshot copy_seat_state() {
  const own_situation_record situation = copy_own_situation();
  seat_snapshot seat;
  seat.seated = situation.seated;
  seat.object_id = situation.seat_object_id;
  seat.mesh_part = situation.seat_mesh_index;
  std::memcpy(seat.position, situation.seat_position, sizeof seat.position);
  packed_angles_to_quat(situation.seat_orientation.data(), seat.rotation);
  return seat;
}

// The vehicle control countdown, decremented when above 0; its value
// before.
uint32_t count_down_vehicle_control() {
  // A countdown of 2 answers 2, 1 and then 0, so a value of 1 still counts for the call that uses
  // it up.
  std::lock_guard<std::mutex> hold(own_move_lock());
  uint32_t& countdown = own_situation().vehicle_control_countdown;
  const uint32_t before = countdown;
  if (countdown > 0) --countdown;
  return before;
}

bool whole_mm(float v, int32_t& out) {
  // The bound is 2 to the 23rd, so the result times 256 still fits a signed 32-bit word. Writing
  // the test negated makes a NaN fail it as well.
  if (!(std::fabs(v) < 8388608.0f)) return false;
  out = int32_t(v);
  return true;
}

position_record own_place() {
  // The hook works on a copy; the movement state itself is not changed here.
  position_record place = own_movement().place;
  if (hooks.own_place) hooks.own_place(place);
  return place;
}

void pack_own_place(avatar_move_record& record) {
  move_pose pose;
  pack_move_record(own_place(), pose);
  write_move_pose(pose, &record[move_record::pose]);
}

void set_own_place_from(const move_pose& pose) {
  // Starts from the current place, so whatever the conversion does not write is kept.
  position_record place = own_movement().place;
  convert_received_pose(pose, place);
  own_movement().place = place;
  publish_own_avatar_position();
}

// After standing up (camera command 2): the camera's pivot takes the move
// from the place remembered at the unsit to the current one, and the
// remembered place takes it back.
void reanchor_after_stand_up() {
  if (camera_command() != camera_command_stand_up) return;
  const position_record now = own_place();
  own_position_record remembered;
  {
    // The lock covers just the copy and is released before the camera hook runs, so the hook is
    // not called while it is held.
    std::lock_guard<std::mutex> hold(own_move_lock());
    remembered = own_situation().stand_up_position;
  }
  const uint8_t from[2] = {remembered.area_x, remembered.area_z}, to[2] = {now.area_x, now.area_y};
  vec3 areas;
  byte_deltas_to_vec3(from, to, now.area_z, now.area_z, areas);
  // With equal areas, a remembered x of 1500 and a current one of 1200 give a delta of 300; taking
  // it off below leaves 1200 as the remembered x.
  const vec3 delta{std::trunc(remembered.x - now.position.x + areas.x), std::trunc(remembered.y - now.position.y + areas.y),
                   std::trunc(remembered.z - now.position.z + areas.z)};
  // A delta that is not finite shifts nothing, yet the command is still cleared, so the
  // re-anchoring is not tried again each frame.
  if (std::isfinite(delta.x) && std::isfinite(delta.y) && std::isfinite(delta.z)) {
    if (hooks.shift_camera) hooks.shift_camera(delta);
    std::lock_guard<std::mutex> hold(own_move_lock());
    own_position_record& place = own_situation().stand_up_position;
    place.x -= delta.x;
    place.y -= delta.y;
    place.z -= delta.z;
  }
  clear_camera_command(camera_command_stand_up);
}

bool same_relative_part(const avatar_move_record& a, const avatar_move_record& b) {
  return std::memcmp(&a[move_record::relative_pose], &b[move_record::relative_pose],
                     relative_part_end - move_record::relative_pose) == 0;
}

// The animation bits are not written here and stay 0 from build_record's empty record.
void build_seated(const seat_snapshot& seat, avatar_move_record& record) {
  uint8_t* relative = &record[move_record::relative_pose];
  for (size_t i = 0; i < 3; ++i) put_u16le(relative + 2 * i, uint16_t(seat.position[i]));
  uint64_t packed = 0;
  pack_rotation(seat.rotation, packed);
  put_u64le(&record[move_record::relative_rotation], packed);
  put_u32le(&record[move_record::object_id], seat.object_id);
  record[move_record::mesh_part] = seat.mesh_part;
  record[move_record::flags] = uint8_t(move_flag_seated | object_animation_flags(seat.object_id));
  // The avatar's place follows the seat; on a new seat the camera keeps its
  // eye where it was. A seat not in view places nothing but packs the own
  // place.
  const bool same_seat = last.built_once && same_relative_part(record, last.record);
  position_record eye;
  double old_heading = 0;
  if (!same_seat) {
    // Eye and heading must be read before set_own_place_from overwrites the place, or the camera
    // would be held to the new seat instead of the old view. The stand-up shift comes first
    // because it can move the camera.
    reanchor_after_stand_up();
    eye = own_place();
    if (hooks.camera_eye) hooks.camera_eye(eye);
    old_heading = quat_to_heading(own_place().rotation);
  }
  move_pose pose;
  // Besides computing the pose, this call uses up one count of the vehicle control countdown, so
  // it should run once per build.
  if (seat_world_pose(seat.object_id, seat.mesh_part, seat.position, seat.rotation, pose)) {
    write_move_pose(pose, &record[move_record::pose]);
    set_own_place_from(pose);
    if (!same_seat && hooks.keep_camera_eye) hooks.keep_camera_eye(eye, old_heading, own_movement().place);
  } else {
    pack_own_place(record);
  }
}

void build_on_platform(const platform_anchor& anchor, uint16_t animation_bits, avatar_move_record& record) {
  reanchor_after_stand_up();
  pack_own_place(record);
  put_u16le(&record[move_record::animation_bits], animation_bits);
  // Scene order is east, up, north and the record wants east, north, up, hence the swap of y and
  // z.
  const float world_order[3] = {anchor.relative_position.x, anchor.relative_position.z, anchor.relative_position.y};
  int16_t relative[3];
  for (size_t i = 0; i < 3; ++i) {
    // All three values are checked before the first is written, so a record never carries half an
    // offset. At 40000 mm from the platform's origin the object id stays 0 and the avatar goes out
    // as free; a NaN fails the test too.
    if (!(world_order[i] >= -32768.0f && world_order[i] < 32768.0f)) return;  // sent without the object
    relative[i] = int16_t(world_order[i]);
  }
  for (size_t i = 0; i < 3; ++i) put_u16le(&record[move_record::relative_pose + 2 * i], uint16_t(relative[i]));
  uint64_t packed = 0;
  pack_rotation(anchor.relative_rotation, packed);
  put_u64le(&record[move_record::relative_rotation], packed);
  put_u32le(&record[move_record::object_id], anchor.object_id);
  record[move_record::mesh_part] = uint8_t(anchor.mesh_part);
  record[move_record::flags] = object_animation_flags(anchor.object_id);
}

avatar_move_record build_record(const seat_snapshot& seat) {
  // Starts all zero, so fields a form leaves out compare equal from one frame to the next. A seat
  // takes precedence over a platform anchor.
  avatar_move_record record{};
  const own_movement_state& state = own_movement();
  if (seat.seated) {
    build_seated(seat, record);
  } else if (state.anchor.anchored) {
    build_on_platform(state.anchor, state.animation_bits, record);
  } else {
    reanchor_after_stand_up();
    pack_own_place(record);
    put_u16le(&record[move_record::animation_bits], state.animation_bits);
  }
  return record;
}

std::array<uint32_t, 3> camera_words(const avatar_move_record& record) {
  position_record camera = own_place();
  if (hooks.camera_place) hooks.camera_place(camera);
  move_pose pose;
  pack_move_record(camera, pose);
  // Bits cleared by the mask cannot make the words differ, so camera movement within them causes
  // no send.
  const uint32_t mask = get_u32le(&record[move_record::object_id]) == 0 ? camera_free_mask : camera_anchored_mask;
  return {pose.world[0] & mask, pose.world[1] & mask, pose.world[2] & mask};
}

bool same_area_bytes(const std::array<uint32_t, 3>& a, const std::array<uint32_t, 3>& b) {
  for (size_t i = 0; i < 3; ++i)
    if ((a[i] >> 24) != (b[i] >> 24)) return false;
  return true;
}

// Anything but the millimetres of the three world words and the heading.
bool differs_beyond_place(const avatar_move_record& a, const avatar_move_record& b) {
  // Byte 3 of each little-endian word is its top byte, the area or the level.
  for (size_t i = 0; i < 3; ++i)
    if (a[4 * i + 3] != b[4 * i + 3]) return true;
  return std::memcmp(&a[move_record::animation_bits], &b[move_record::animation_bits],
                     avatar_move_record_size - move_record::animation_bits) != 0;
}

void tell_moved(const avatar_move_record& record) {
  const uint16_t own = own_session_number();
  push_client_event({client_event_avatar_moved, own, std::vector<uint8_t>(record.begin(), record.end())});
  // The first two bytes stay 0 and the packed pose follows them.
  std::vector<uint8_t> event(2 + move_pose_size, 0);
  std::memcpy(event.data() + 2, record.data(), move_pose_size);
  queue_people_event(own_move_people_event, event);
}

void follow_own_area(const avatar_move_record& record) {
  // Joins the top bytes of the east and north words: 0x05 and 0x0A give area 0x0A05.
  const uint16_t area = uint16_t(record[3] | (record[7] << 8));
  if (last.area_known && area == last.area) return;
  set_current_area(area);
  last.area = area;
  last.area_known = true;
}

void follow_camera_area(const std::array<uint32_t, 3>& camera) {
  // Needs last.camera to be still the previous build's words. A change of level alone also looks
  // up the domain again.
  if (last.camera_area_known && same_area_bytes(camera, last.camera)) return;
  last.camera_area_known = true;
  const uint16_t area = uint16_t((camera[0] >> 24) | ((camera[1] >> 24) << 8));
  if (const area_in_view* found = find_area_in_view(area)) set_current_area_domain(found->domain.data());
}

void send(const avatar_move_record& record, const std::array<uint32_t, 3>& camera) {
  uint8_t words[12];
  for (size_t i = 0; i < 3; ++i) put_u32le(words + 4 * i, camera[i]);
  put_own_avatar_move_job(record.data(), words);
}

}  // namespace

void set_own_avatar_sync_hooks(const own_avatar_sync_hooks& given) { hooks = given; }
const own_avatar_sync_hooks& current_own_avatar_sync_hooks() { return hooks; }

const avatar_move_record& last_built_move() { return last.record; }
const std::array<uint32_t, 3>& last_built_camera() { return last.camera; }
bool own_avatar_riding() { return riding.load(); }

uint8_t object_animation_flags(uint32_t object_id) {
  // No object, or one not among the moving objects, yields no flags.
  if (object_id == 0) return 0;
  const moving_object_record* record = find_moving_object(object_id);
  if (!record) return 0;
  uint8_t flags = 0;
  if (!record->states.empty()) flags |= move_flag_animated;
  if (record->vehicle) flags |= move_flag_vehicle;
  return flags;
}

bool seat_world_pose(uint32_t object_id, uint8_t mesh_part, const int16_t seat_position[3], const quat& seat_rotation,
                     move_pose& out) {
  // Counted down on each call, whether or not the part is found. While the count was above 0, a
  // part that cannot be found is replaced by a default frame instead of failing.
  const uint32_t countdown = count_down_vehicle_control();
  object_part_frame part;
  if (object_part_transform(object_id, mesh_part, part) != 0) {
    if (countdown == 0) return false;
    part = object_part_frame{};
  }
  // Seat positions are stored as east, north, up; the matrix works in scene order, so the last two
  // are swapped.
  const vec4 point{float(seat_position[0]), float(seat_position[2]), float(seat_position[1]), 1.0f};
  vec4 v;
  vec4_mul_mat4(point, part.matrix, v);
  int32_t east = 0, up = 0, north = 0;
  if (!whole_mm(v.x, east) || !whole_mm(v.y, up) || !whole_mm(v.z, north)) return false;
  const uint8_t area_x = uint8_t(part.area & 0xFF), area_y = uint8_t(part.area >> 8);
  // The sum carries into the area byte on purpose: east -1 in area 5 gives 0x04FFFF00, which is
  // 65535 mm in area 4, and east 70000 gives 4464 mm in area 6.
  out.world = {uint32_t(east) * 256u + (uint32_t(area_x) << 24), uint32_t(north) * 256u + (uint32_t(area_y) << 24),
               uint32_t(up) * 256u + (uint32_t(uint8_t(part.area_z)) << 24)};
  quat turned;
  quat_mul(part.rotation, seat_rotation, turned);
  out.heading = heading_units(quat_to_heading(turned));
  return true;
}

void send_own_avatar_move() {
  if (!hooks.enabled || !hooks.enabled()) return;
  const seat_snapshot seat = copy_seat_state();
  if (own_session_passive()) {
    const uint32_t now = movement_tick();
    // Returning here skips the build too, so a passive session's seated avatar is placed at this
    // slower pace. The first build passes at once, and the unsigned difference survives a wrap of
    // the tick.
    if (last.passive_built && now - last.passive_tick < passive_build_interval_ms) return;
    last.passive_built = true;
    last.passive_tick = now;
  }
  const avatar_move_record record = build_record(seat);
  riding = (record[move_record::flags] & move_flag_vehicle) != 0;
  const std::array<uint32_t, 3> camera = camera_words(record);
  const bool record_changed = !last.built_once || record != last.record;
  // With record and camera words both unchanged, nothing is announced or sent and `last` is
  // already right.
  if (!record_changed && camera == last.camera) return;
  if (record_changed) tell_moved(record);
  // Worked out while last.camera still holds the previous words.
  const bool camera_area_changed = !last.built_once || !same_area_bytes(camera, last.camera);
  follow_own_area(record);
  follow_camera_area(camera);
  // With an object in the record, a change in just the pose's millimetres or heading is announced
  // locally but not sent: a seat carried along within one area causes no traffic. A free avatar's
  // changes are all sent.
  if (get_u32le(&record[move_record::object_id]) == 0 || !last.built_once || differs_beyond_place(record, last.record) ||
      camera_area_changed)
    send(record, camera);
  // Stored even when nothing was sent, so the next comparison is against the last build, not the
  // last send.
  last.built_once = true;
  last.record = record;
  last.camera = camera;
}

void reset_own_avatar_sync() {
  // The next build then counts as the first and is announced and sent in full; the hooks stay
  // installed.
  last = sync_frame{};
  riding = false;
}

}  // namespace tavrin
