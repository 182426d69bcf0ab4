#include "scene/view/light_table.h"

#include <algorithm>

#include "geometry/world_position.h"

namespace tavrin {

namespace {

light_table table;
light_pose_sources sources;

constexpr uint32_t first_start_maximum = 32;

// Translation row and first row of a row-vector matrix.
vec3 translation_of(const mat4& m) { return {m.m[12], m.m[13], m.m[14]}; }
vec3 first_row_of(const mat4& m) { return {m.m[0], m.m[1], m.m[2]}; }

void own_cell(uint8_t area[2], int8_t& level) {
  if (sources.camera_cell) {
    sources.camera_cell(area, level);
    return;
  }
  area[0] = table.area[0];
  area[1] = table.area[1];
  level = table.level;
}

void move_translation(mat4& m, const vec3& d) {
  m.m[12] += d.x;
  m.m[13] += d.y;
  m.m[14] += d.z;
}

}  // namespace

light_table& lights_in_view() { return table; }
void set_light_pose_sources(const light_pose_sources& s) { sources = s; }

uint32_t maximum_lights() {
  const uint32_t stored = sources.maximum_lights ? sources.maximum_lights() : first_start_maximum;
  return std::min(stored, maximum_lights_limit);
}

void add_part_light(const light_record& light) {
  const int32_t limit = int32_t(maximum_lights());
  light_record* first = table.records.data();
  light_record* end = first + table.count;
  // A full table keeps nothing at or beyond its farthest light: the insert would fall off at once.
  if (table.count >= limit && (table.count == 0 || light.distance >= end[-1].distance)) return;
  light_record* place =
      std::upper_bound(first, end, light.distance, [](float d, const light_record& r) { return d < r.distance; });
  // Move [place, end) up by one: the slot after the count is scratch space.
  std::move_backward(place, end, end + 1);
  *place = light;
  if (table.count < limit) ++table.count;
}

void reset_lights(const uint8_t area[2], int8_t level) {
  table.count = 0;
  table.area[0] = area[0];
  table.area[1] = area[1];
  table.level = level;
}

int32_t attached_light_pose(int32_t owner, uint32_t part, vec3& position, vec3& direction) {
  position = direction = vec3{};
  const uint16_t session = uint16_t((uint32_t(owner) - worn_owner_bit) >> 8);
  const uint32_t slot = uint32_t(owner) & 31;
  worn_light_place place;
  const int32_t found = sources.worn ? sources.worn(session, slot, part, place) : -2;
  if (found != 0) return found;
  if (place.joint >= screen_point_joint) return -1;
  uint8_t view_area[2];
  int8_t view_level = 0;
  own_cell(view_area, view_level);
  vec3 d;
  byte_deltas_to_vec3(place.avatar_area, view_area, place.avatar_level, view_level, d);
  mat4 m = place.avatar_world, on_joint, w;
  move_translation(m, d);
  mat4_mul(place.placement, place.joint_pose, on_joint);
  mat4_mul(on_joint, m, w);
  position = translation_of(w);
  direction = first_row_of(w);
  return 0;
}

int32_t object_light_pose(int32_t object_id, uint32_t part, mat4& matrix) {
  matrix = mat4{};
  object_light_place place;
  if (!sources.object || sources.object(object_id, part, place) != 0) return -1;
  uint8_t view_area[2];
  int8_t view_level = 0;
  own_cell(view_area, view_level);
  vec3 d;
  byte_deltas_to_vec3(place.area, view_area, place.level, view_level, d);
  matrix = place.placement;
  move_translation(matrix, d);
  return place.moving_without_instance ? -1 : 0;
}

void update_attached_lights() {
  for (int32_t i = 0; i < table.count; ++i) {
    light_record& r = table.records[size_t(i)];
    if (uint32_t(r.owner) & worn_owner_bit) {
      vec3 position, direction;
      if (attached_light_pose(r.owner, r.part, position, direction) == 0) {
        r.position = position;
        r.direction = direction;
      }
      continue;
    }
    mat4 m;
    if (object_light_pose(r.owner, r.part, m) != 0) continue;
    r.position = translation_of(m);
    r.direction = first_row_of(m);
    for (int32_t j = i + 1; j < table.count; ++j) {
      light_record& later = table.records[size_t(j)];
      if (later.owner == r.owner && later.part == r.part) later.range = 0;
    }
  }
}

void recenter_lights() {
  if (table.count <= 0) return;
  uint8_t area[2];
  int8_t level = 0;
  own_cell(area, level);
  if (area[0] == table.area[0] && area[1] == table.area[1] && level == table.level) return;
  vec3 d;
  byte_deltas_to_vec3(table.area, area, table.level, level, d);
  for (int32_t i = 0; i < table.count; ++i) vec3_add(table.records[size_t(i)].position, d, table.records[size_t(i)].position);
}

}  // namespace tavrin
