#include "scene/view/light_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// Lights added since the table was last read. Their records stay in the
// slot they were added to; a max-heap of 64-bit keys orders them, the
// farthest on top, so a light entering a full table costs one key moved
// down the heap instead of shifting whole records. The first read sorts
// the keys once and writes the records into the table in that order.
//
// A key sorts as its light: the distance in the high half (as an unsigned
// number that sorts like the float), then the order of adding (of equal
// distances the earlier is nearer), then the slot in the low bits.
using light_key = uint64_t;
constexpr uint32_t slot_bits = 9;
constexpr uint32_t order_limit = 1u << (32 - slot_bits);
static_assert(maximum_lights_limit == 1u << slot_bits, "a slot fits the key's low bits");

// A distance that is not a number ranks as infinitely far; -0 ranks as 0.
float rank_of(float distance) {
  if (std::isnan(distance)) return std::numeric_limits<float>::infinity();
  return distance == 0 ? 0.0f : distance;
}

uint32_t distance_bits(float distance) {
  distance = rank_of(distance);
  uint32_t bits = 0;
  std::memcpy(&bits, &distance, sizeof bits);
  return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

float distance_of(light_key key) {
  const uint32_t bits = uint32_t(key >> 32);
  const uint32_t float_bits = (bits & 0x80000000u) ? bits & 0x7FFFFFFFu : ~bits;
  float distance = 0;
  std::memcpy(&distance, &float_bits, sizeof distance);
  return distance;
}

light_key key_of(float distance, uint32_t order) {
  return light_key(distance_bits(distance)) << 32 | light_key(order) << slot_bits;
}
uint32_t slot_of(light_key key) { return uint32_t(key) & (maximum_lights_limit - 1); }

struct pending_lights {
  bool active = false;
  uint32_t next_order = 0;
  int32_t limit = 0;       // the maximum, read when the run of adds began
  float farthest = 0;      // the farthest pending light's distance (-infinity: none)
  std::array<light_key, maximum_lights_limit> keys;  // a heap of table.count keys
  std::array<light_record, maximum_lights_limit> records;
};

pending_lights pending;

void note_farthest() {
  pending.farthest = table.count > 0 ? distance_of(pending.keys[0]) : -std::numeric_limits<float>::infinity();
}

// Writes the pending lights into the table, nearest first.
void settle_lights() {
  if (!pending.active) return;
  pending.active = false;
  light_key* keys = pending.keys.data();
  std::sort_heap(keys, keys + table.count);
  for (int32_t i = 0; i < table.count; ++i) table.records[size_t(i)] = pending.records[slot_of(keys[i])];
}

// Takes the table's lights as the first pending ones, in their order.
void begin_pending_lights() {
  for (int32_t i = 0; i < table.count; ++i) {
    pending.records[size_t(i)] = table.records[size_t(i)];
    pending.keys[size_t(i)] = key_of(table.records[size_t(i)].distance, uint32_t(i)) | uint32_t(i);
  }
  std::make_heap(pending.keys.data(), pending.keys.data() + table.count);
  pending.next_order = uint32_t(table.count);
  pending.active = true;
  pending.limit = int32_t(maximum_lights());
  note_farthest();
}

// Puts key in the place of the farthest one and moves it down to where it belongs.
void replace_farthest(light_key key) {
  light_key* keys = pending.keys.data();
  const int32_t n = table.count;
  int32_t at = 0;
  for (;;) {
    int32_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && keys[child] < keys[child + 1]) ++child;
    if (key >= keys[child]) break;
    keys[at] = keys[child];
    at = child;
  }
  keys[at] = key;
}

// Kept out of line so that turning a light away stays a short call.
[[gnu::noinline]] void add_pending_light(const light_record& light) {
  if (pending.active && pending.next_order == order_limit) settle_lights();
  if (!pending.active) begin_pending_lights();
  const light_key key = key_of(light.distance, pending.next_order++);
  light_key* keys = pending.keys.data();
  if (table.count < pending.limit) {
    const uint32_t slot = uint32_t(table.count);
    pending.records[slot] = light;
    keys[table.count] = key | slot;
    ++table.count;
    std::push_heap(keys, keys + table.count);
  } else {
    // A full table keeps nothing at or beyond its farthest light: it would fall off at once.
    if (table.count == 0 || key >= keys[0]) return;
    const uint32_t slot = slot_of(keys[0]);
    pending.records[slot] = light;
    replace_farthest(key | slot);
  }
  note_farthest();
}

// What a full table would push out again at once: a light at or beyond its
// farthest one (a table full at no lights turns every light away). A
// distance that is not a number compares as beyond.
bool turned_away(float distance) {
  return pending.active && table.count >= pending.limit && !(distance < pending.farthest);
}

}  // namespace

light_table& lights_in_view() {
  settle_lights();
  return table;
}
void set_light_pose_sources(const light_pose_sources& s) { sources = s; }

uint32_t maximum_lights() {
  const uint32_t stored = sources.maximum_lights ? sources.maximum_lights() : first_start_maximum;
  return std::min(stored, maximum_lights_limit);
}

void add_part_light(const light_record& light) {
  if (turned_away(light.distance)) return;
  add_pending_light(light);
}

void reset_lights(const uint8_t area[2], int8_t level) {
  pending.active = false;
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
  settle_lights();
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
  settle_lights();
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
