#include "client/core/own_position.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/bytes.h"
#include "foundation/role.h"
#include "geometry/math3d.h"
#include "geometry/world_position.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

std::mutex position_mutex;
own_position_state the_position;  // guarded by position_mutex
std::function<int32_t()> offset_source;  // guarded by position_mutex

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

own_position_state copy_own_position() {
  std::lock_guard<std::mutex> hold(position_mutex);
  return the_position;
}

void place_own_avatar(const own_position_record& record) {
  std::lock_guard<std::mutex> hold(position_mutex);
  the_position.current = record;
  the_position.target = record;
}

bool set_own_position(const own_position_record& record) {
  own_position_record placed = record;
  std::lock_guard<std::mutex> hold(position_mutex);
  if (!finite_position(placed)) return false;
  if (process_role == role_chat && !spread_and_wrap(placed)) return false;
  the_position.target = placed;
  the_position.changed = true;
  return true;
}

void reset_own_position() {
  own_position_record home;
  home.x = 32768.0f;
  home.y = 0.0f;
  home.z = 32768.0f;
  home.mode = 2;
  set_own_position(home);
}

void set_position_offset_source(std::function<int32_t()> source) {
  std::lock_guard<std::mutex> hold(position_mutex);
  offset_source = std::move(source);
}

own_position_record position_from_place(const uint8_t place[16]) {
  uint32_t fixed[3] = {get_u32le(place), get_u32le(place + 4), get_u32le(place + 8)};
  local_position local;
  fixed24_8_to_vec3(fixed, local);
  own_position_record record;
  record.x = local.x;
  record.y = local.y;
  record.z = local.z;
  record.area_x = local.area_x;
  record.area_z = local.area_z;
  quat q;
  quat_from_heading(double(get_u16le(place + 12)) * (2.0 * M_PI / 65536.0), q);
  record.rotation[0] = q.x;
  record.rotation[1] = q.y;
  record.rotation[2] = q.z;
  record.rotation[3] = q.w;
  return record;
}

void pack_move_record(const own_position_record& record, uint8_t place[16]) {
  std::memset(place, 0, 16);
  local_position local{record.x, record.y, record.z, record.area_x, record.area_z, 0};
  vec3 companion{};
  if (!wrap_world_position(local, companion)) return;
  uint32_t fixed[3] = {};
  encode_world_position(local, fixed);
  for (int i = 0; i < 3; ++i) put_u32le(place + 4 * i, fixed[i]);
  double heading = 2.0 * std::atan2(double(record.rotation[1]), double(record.rotation[3]));
  if (!std::isfinite(heading)) heading = 0;
  if (heading < 0) heading += 2.0 * M_PI;
  put_u16le(place + 12, uint16_t(uint32_t(std::lround(heading * (65536.0 / (2.0 * M_PI)))) & 0xFFFF));
}

}  // namespace tavrin
