/*
 * Routes reads and changes of the own avatar's place either to the bound hooks or to the_position,
 * which position_mutex guards. With hooks bound, the_position is neither read nor written. Without
 * them, a placement overwrites current and target together, while a teleport writes only target
 * and raises changed. The chat role's random spread is applied before either route is taken.
 */
#include "client/core/own_position.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/bytes.h"
#include "foundation/role.h"
#include "geometry/math3d.h"
#include "geometry/move_pose.h"
#include "geometry/world_position.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

std::mutex position_mutex;
own_position_state the_position;  // guarded by position_mutex
std::function<int32_t()> offset_source;  // guarded by position_mutex
own_position_hooks hand_over;  // set before the state machine starts

// The caller holds position_mutex, because offset_source is read here. The remainder is 0..1000,
// so a random value of 1500 gives 499 and then -1. A value from a set source is passed on
// unlimited.
int32_t random_offset() {
  if (offset_source) return offset_source();
  uint32_t value = 0;
  random_bytes(&value, sizeof value);
  return int32_t(value % 1001) - 500;
}

// The chat edition's spread around the place; false for a non-finite place.
bool spread_and_wrap(own_position_record& record) {
  local_position local;
  local.x = record.x + float(random_offset());
  local.y = record.y;
  local.z = record.z + float(random_offset());
  local.area_x = record.area_x;
  local.area_z = record.area_z;
  // The record is written back only after the wrap succeeded, so a refusal leaves it exactly as it
  // came in.
  if (!wrap_world_position_from_origin(local)) return false;
  record.x = local.x;
  record.z = local.z;
  record.area_x = local.area_x;
  record.area_z = local.area_z;
  return true;
}

bool finite_position(const own_position_record& record) {
  return std::isfinite(record.x) && std::isfinite(record.y) && std::isfinite(record.z);
}

}  // namespace

void set_own_position_hooks(const own_position_hooks& hooks) { hand_over = hooks; }

own_position_state copy_own_position() {
  if (hand_over.read) {
    own_position_state state;
    hand_over.read(state.current);
    state.target = state.current;
    return state;
  }
  std::lock_guard<std::mutex> hold(position_mutex);
  return the_position;
}

void place_own_avatar(const own_position_record& record) {
  if (hand_over.place) {
    if (finite_position(record)) hand_over.place(record);
    return;
  }
  std::lock_guard<std::mutex> hold(position_mutex);
  the_position.current = record;
  the_position.target = record;
}

// Returns false before anything is stored or requested when the position is refused. The lock is
// taken even with hooks bound, since the spread reads offset_source.
bool set_own_position(const own_position_record& record) {
  own_position_record placed = record;
  {
    std::lock_guard<std::mutex> hold(position_mutex);
    if (!finite_position(placed)) return false;
    if (process_role == role_chat && !spread_and_wrap(placed)) return false;
    if (!hand_over.request_teleport) {
      the_position.target = placed;
      the_position.changed = true;
      return true;
    }
  }
  // Called after the block has released position_mutex, so the hook may use functions here that
  // take this non-recursive lock.
  hand_over.request_teleport(placed);
  return true;
}

own_position_record default_own_position() {
  own_position_record home;
  home.x = 32768.0f;
  home.y = 0.0f;
  home.z = 32768.0f;
  home.mode = 2;
  return home;
}

void reset_own_position() {
  if (!hand_over.place) {
    // Unbound, the default place passes through the teleport path, which adds the chat spread
    // itself.
    set_own_position(default_own_position());
    return;
  }
  own_position_record home = default_own_position();
  {
    std::lock_guard<std::mutex> hold(position_mutex);
    if (process_role == role_chat) spread_and_wrap(home);
  }
  hand_over.place(home);
}

void set_position_offset_source(std::function<int32_t()> source) {
  std::lock_guard<std::mutex> hold(position_mutex);
  offset_source = std::move(source);
}

// Only position, area and rotation are filled in; axes and mode keep the defaults of a new record.
own_position_record position_from_place(const uint8_t place[16]) {
  local_position local;
  quat rotation;
  unpack_move_pose(read_move_pose(place), local, rotation);
  own_position_record record;
  record.x = local.x;
  record.y = local.y;
  record.z = local.z;
  record.area_x = local.area_x;
  record.area_z = local.area_z;
  record.rotation[0] = rotation.x;
  record.rotation[1] = rotation.y;
  record.rotation[2] = rotation.z;
  record.rotation[3] = rotation.w;
  return record;
}

void pack_move_record(const own_position_record& record, uint8_t place[16]) {
  std::memset(place, 0, 16);
  const local_position local{record.x, record.y, record.z, record.area_x, record.area_z, 0};
  const quat rotation{record.rotation[0], record.rotation[1], record.rotation[2], record.rotation[3]};
  move_pose pose;
  if (!pack_move_pose(local, rounded_heading_units(rotation), pose)) return;
  write_move_pose(pose, place);
}

}  // namespace tavrin
