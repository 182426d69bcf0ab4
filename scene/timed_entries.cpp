/*
 * Keeps the table of avatars and brings it up to date once a frame: dying entries are counted
 * down, queued records applied, then seated avatars placed again. Entries sit densely in a vector
 * with a map from key to place, and the two must change together. apply_avatar_move is the shared
 * path for queued moves, the seat refresh and outside callers: it resolves the seat, builds the
 * box, admits an own move, then stores the record and updates the collider. Places in the table
 * hold only until the next insertion or removal.
 */
#include "scene/timed_entries.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "client/core/area_info_table.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/domain_table.h"
#include "client/core/scene_queues.h"
#include "client/core/webcam_hooks.h"
#include "geometry/world_position.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_world.h"

namespace tavrin {

namespace {

constexpr float reported_move_metres = 0.0005f;
constexpr int32_t people_event_moved = 0;
constexpr int32_t people_event_gone = 1;

struct timed_table {
  std::vector<timed_entry> entries;
  // Key to place in entries; get_timed_entry and remove_entry keep it in step.
  std::unordered_map<uint16_t, size_t> index;
  // Set while an entry may be dying, so that count_down can return at once otherwise.
  bool dying = false;
  uint32_t last_countdown = 0;
  bool counted_once = false;
};

timed_table table;
timed_entry_hooks hooks;

// The whole millimetres of a world word (area or level on top), signed on up.
int32_t world_mm(uint32_t word, bool up) { return up ? int32_t(word) >> 8 : int32_t(word >> 8); }

void remove_entry(size_t at) {
  table.index.erase(table.entries[at].key);
  // When the removed entry is itself the last one, nothing moves; writing the map here would bring
  // its erased key back.
  if (at + 1 != table.entries.size()) {
    table.entries[at] = table.entries.back();
    table.index[table.entries[at].key] = at;
  }
  table.entries.pop_back();
}

void count_down(uint32_t now_ms) {
  if (!table.dying) return;
  // The unsigned difference stays right when the clock wraps. counted_once lets the first step run
  // whatever the clock reads.
  if (table.counted_once && now_ms - table.last_countdown < timed_entry_countdown_ms) return;
  table.counted_once = true;
  table.last_countdown = now_ms;
  // Worked out afresh by the pass below, so the flag drops once the last dying entry has gone.
  table.dying = false;
  for (size_t at = 0; at < table.entries.size();) {
    timed_entry& entry = table.entries[at];
    if (entry.dying && --entry.lifetime <= 0) {
      remove_entry(at);
      // The former last entry now stands at this place and has not been looked at, so the position
      // does not advance.
      continue;
    }
    if (entry.dying) table.dying = true;
    ++at;
  }
}

void report_avatar_moved(timed_entry& entry) {
  const move_pose pose = read_move_pose(&entry.move[move_record::pose]);
  // Measured from the last reported pose, not the previous one, so slow drift adds up until it is
  // reported. Only the position counts: a turn on the spot queues nothing.
  if (fixed_position_distance(entry.reported.world.data(), pose.world.data()) <= reported_move_metres) return;
  std::vector<uint8_t> event(2 + move_pose_size);
  put_u16le(event.data(), entry.key);
  std::memcpy(event.data() + 2, &entry.move[move_record::pose], move_pose_size);
  queue_people_event(people_event_moved, event);
  entry.reported = pose;
}

void remove_collider(timed_entry& entry) {
  if (!entry.collider_present) return;
  scene_collision_world().remove_avatar_collider(entry.key);
  entry.collider_present = false;
}

// The entry itself stays, marked as dying, and count_down removes it later. Setting table.dying is
// what makes count_down look at it.
void avatar_gone(timed_entry& entry) {
  remove_collider(entry);
  std::vector<uint8_t> key(2);
  put_u16le(key.data(), entry.key);
  queue_people_event(people_event_gone, key);
  push_client_event({client_event_avatar_gone, entry.key, {}});
  end_webcam_exchanges_with_avatar(entry.key);
  entry.dying = true;
  entry.lifetime = timed_entry_lifetime;
  table.dying = true;
}

void apply_queue_record(const avatar_queue_record& record) {
  const int32_t at = get_timed_entry(record.session);
  // An unknown key gets an entry here whatever the record's kind; with the table full the record
  // is dropped.
  if (at < 0) return;
  timed_entry* entry = &table.entries[size_t(at)];
  // Even a move does not revive a dying entry; it only restarts the wait.
  if (entry->dying) {
    entry->lifetime = timed_entry_lifetime;
    return;
  }
  switch (record.kind) {
    case avatar_change::moved: {
      apply_avatar_move(vec3{}, record.move, record.session);
      // The key already has its entry, so this lookup adds nothing. After a refused own move the
      // entry still holds its old record, and the report below compares that.
      entry = &table.entries[size_t(get_timed_entry(record.session))];
      report_avatar_moved(*entry);
      // The event carries the record as received, without the position worked out from the seat.
      push_client_event({client_event_avatar_moved, record.session,
                         std::vector<uint8_t>(record.move.begin(), record.move.end())});
      return;
    }
    case avatar_change::gone:
      avatar_gone(*entry);
      return;
    case avatar_change::collider_off:
      remove_collider(*entry);
      // Keeps apply_avatar_move and place_entry_collider from adding the collider again.
      entry->collider_off = true;
      return;
  }
}

void refresh_seated_avatars() {
  for (size_t at = 0; at < table.entries.size(); ++at) {
    if (table.entries[at].dying || get_u32le(&table.entries[at].move[move_record::object_id]) == 0) continue;
    const avatar_move_record move = table.entries[at].move;
    // The stored record still names the object and the pose relative to it, so place_on_seat can
    // work out the position anew. The zero offset replaces the stored one.
    apply_avatar_move(vec3{}, move, table.entries[at].key);
    report_avatar_moved(table.entries[at]);
  }
}

// A whole-millimetre value of a part-space coordinate, false when it cannot
// be one.
bool whole_mm(float v, int32_t& out) {
  // 2^23 times 256 is 2^31, so an accepted value still fits a signed 32-bit word after the scaling
  // in place_on_seat. The negated test also turns NaN away.
  if (!(std::fabs(v) < 8388608.0f)) return false;
  out = int32_t(v);
  return true;
}

// The seat step: the position and heading from the seat object's part.
void place_on_seat(avatar_move_record& move) {
  const uint32_t object_id = get_u32le(&move[move_record::object_id]);
  if (object_id == 0 || !hooks.part_transform_by_id) return;
  seat_part_frame part;
  if (!hooks.part_transform_by_id(object_id, move[move_record::mesh_part], part)) return;
  const uint8_t* seat = &move[move_record::relative_pose];
  // The record holds east, north, up, while the scene's y axis is up, hence the swapped second and
  // third values.
  const vec4 point{float(get_i16le(seat)), float(get_i16le(seat + 4)), float(get_i16le(seat + 2)), 1.0f};
  vec4 v;
  vec4_mul_mat4(point, part.matrix, v);
  int32_t east = 0, up = 0, north = 0;
  // Checked before anything is written, so the record keeps its received pose whole when a
  // coordinate does not fit.
  if (!whole_mm(v.x, east) || !whole_mm(v.y, up) || !whole_mm(v.z, north)) return;
  quat seat_rotation, turned;
  unpack_rotation(get_u64le(seat + 6), seat_rotation);
  quat_mul(part.rotation, seat_rotation, turned);
  move_pose pose;
  // The low eight bits are fractions of a millimetre and the top byte is the area: area 2 at 1000
  // mm gives 0x0203E800. A coordinate of -1 borrows from the area byte and lands at 65535 mm in
  // area 1.
  pose.world[0] = uint32_t(east) * 256u + (uint32_t(part.area_x) << 24);
  pose.world[1] = uint32_t(north) * 256u + (uint32_t(part.area_y) << 24);
  pose.world[2] = uint32_t(up) * 256u + (uint32_t(uint8_t(part.level)) << 24);
  pose.heading = heading_units(quat_to_heading(turned));
  write_move_pose(pose, &move[move_record::pose]);
}

// Every area the box grown by the margin touches is ready for collision.
bool areas_ready_around(const std::array<int32_t, 6>& box) {
  // An area is 65536 mm wide. A box from 1000 to 1606 mm grows to -63000 and 65606, so it touches
  // areas -1 to 1, and the byte cast below makes -1 into 255.
  const int32_t first_x = (box[0] - admission_margin) >> 16, last_x = (box[1] + admission_margin) >> 16;
  const int32_t first_y = (box[2] - admission_margin) >> 16, last_y = (box[3] + admission_margin) >> 16;
  for (int32_t y = first_y; y <= last_y; ++y)
    for (int32_t x = first_x; x <= last_x; ++x)
      if (!area_ready_for_collision(uint16_t(uint8_t(x) | (uint8_t(y) << 8)))) return false;
  return true;
}

// The user's standing in the domain of the area holding an absolute point;
// false when the area or the domain is unknown. With `restricted_test` a
// restricted domain the session may not enter counts as -1.
bool standing_at(int32_t east, int32_t north, bool restricted_test, int8_t& standing) {
  const uint16_t area = uint16_t(uint8_t(east >> 16) | (uint8_t(north >> 16) << 8));
  uint8_t info[9];
  if (!get_area_short_info(area, info)) return false;
  uint8_t restricted = 0;
  if (!get_domain_standing(get_u32le(info), standing, restricted)) return false;
  // An unset hook counts as no right to enter.
  const bool may_enter = hooks.may_enter_restricted && hooks.may_enter_restricted();
  if (restricted_test && standing >= 0 && restricted != 0 && !may_enter) standing = -1;
  return true;
}

// The destination is judged with the offset and the restricted test; the probes lie around the
// position without the offset and skip that test. An unknown area at a probe ends the search as
// not ready.
int32_t admit_own_move(const avatar_move_record& move, const vec3& offset, const std::array<int32_t, 6>& box) {
  if (!areas_ready_around(box)) return move_area_not_ready;
  const move_pose pose = read_move_pose(&move[move_record::pose]);
  const int32_t east = world_mm(pose.world[0], false), north = world_mm(pose.world[1], false);
  int8_t standing = 0;
  if (!standing_at(east + int32_t(std::floor(offset.x)), north + int32_t(std::floor(offset.z)), true, standing))
    return move_area_not_ready;
  if (standing >= 0) return move_admitted;
  static const int32_t probes[4][2] = {{-500, -500}, {-500, 500}, {500, -500}, {500, 500}};
  for (const auto& probe : probes) {
    if (!standing_at(east + probe[0], north + probe[1], false, standing)) return move_area_not_ready;
    if (standing >= 0) return move_forbidden_probe_allowed;
  }
  return move_forbidden_everywhere;
}

// Rounded down, as an integer, within the i32 range (a non-finite or huge
// offset widens nothing).
int32_t floor_offset(float v) {
  if (!(std::fabs(v) < 1e9f)) return 0;
  return int32_t(std::floor(v));
}

}  // namespace

void set_timed_entry_hooks(const timed_entry_hooks& given) { hooks = given; }

std::array<int32_t, 6> avatar_box(const avatar_move_record& move, const vec3& offset) {
  const move_pose pose = read_move_pose(&move[move_record::pose]);
  const int32_t east = world_mm(pose.world[0], false), north = world_mm(pose.world[1], false);
  const int32_t up = world_mm(pose.world[2], true);
  std::array<int32_t, 6> box{east - avatar_box_half_width,  east + avatar_box_half_width,
                             north - avatar_box_half_width, north + avatar_box_half_width,
                             up - avatar_box_half_height,   up + avatar_box_half_height};
  const float sides[3] = {offset.x, offset.z, offset.y};  // east, north, up
  // An offset widens the side it points to and leaves the opposite one: an x of -120.7 lowers the
  // east minimum by 120.
  for (size_t axis = 0; axis < 3; ++axis) {
    if (sides[axis] < 0)
      box[2 * axis] -= floor_offset(-sides[axis]);
    else
      box[2 * axis + 1] += floor_offset(sides[axis]);
  }
  return box;
}

int32_t apply_avatar_move(const vec3& offset, const avatar_move_record& given, uint16_t key) {
  avatar_move_record move = given;
  // The seat comes first, because the box and the admission must use the position the avatar will
  // really have.
  place_on_seat(move);
  const std::array<int32_t, 6> box = avatar_box(move, offset);
  const bool own = key == own_session_id.load();
  if (own) {
    const int32_t admission = admit_own_move(move, offset, box);
    // Returns before get_timed_entry, so a refused move neither changes an entry nor creates one.
    if (admission != move_admitted) return admission;
  }
  const int32_t at = get_timed_entry(key);
  // A full table is not a refusal: the result is still admitted, but nothing is stored and no
  // collider is placed.
  if (at < 0) return move_admitted;
  timed_entry& entry = table.entries[size_t(at)];
  entry.move = move;
  entry.offset = offset;
  if (!entry.collider_present && !entry.collider_off) {
    scene_collision_world().add_avatar_collider(key, own ? 1 : 0, box);
    entry.collider_present = true;
  } else if (entry.collider_present) {
    scene_collision_world().update_avatar_collider(box, key);
  }
  return move_admitted;
}

bool place_entry_collider(uint16_t key, const std::array<int32_t, 6>& box, const avatar_move_record* move,
                          const vec3& offset) {
  const int32_t at = get_timed_entry(key);
  if (at < 0) return false;
  timed_entry& entry = table.entries[size_t(at)];
  // Without a move the stored record and offset stay, and the collider alone follows the box.
  if (move) {
    entry.move = *move;
    entry.offset = offset;
  }
  if (entry.collider_present) {
    scene_collision_world().update_avatar_collider(box, key);
  } else if (!entry.collider_off) {
    scene_collision_world().add_avatar_collider(key, 1, box);
    entry.collider_present = true;
  }
  return true;
}

int32_t get_timed_entry(uint16_t key) {
  auto at = table.index.find(key);
  if (at != table.index.end()) return int32_t(at->second);
  if (table.entries.size() >= timed_entry_capacity) return -1;
  // The size before the push is the new entry's place. The push may move the vector, so references
  // taken earlier must not be used after it.
  table.index[key] = table.entries.size();
  timed_entry fresh;
  fresh.key = key;
  table.entries.push_back(fresh);
  return int32_t(table.entries.size() - 1);
}

void update_timed_entries(uint32_t now_ms) {
  // Counting first means that an entry whose time runs out this frame is gone before the queue is
  // read; a record for that avatar then starts a fresh entry.
  count_down(now_ms);
  for (const avatar_queue_record& record : take_avatar_queue()) apply_queue_record(record);
  refresh_seated_avatars();
}

// Unlike get_timed_entry this never creates an entry, and the copy stays valid when the table
// changes.
std::optional<timed_entry> find_timed_entry(uint16_t key) {
  auto at = table.index.find(key);
  if (at == table.index.end()) return std::nullopt;
  return table.entries[at->second];
}

size_t timed_entry_count() { return table.entries.size(); }

// Valid until an entry is added or removed.
const timed_entry* timed_entries_begin() { return table.entries.data(); }

void reset_timed_entry_table() {
  // The records taken are discarded. The hooks are not part of the table and survive the reset.
  take_avatar_queue();
  table = {};
}

}  // namespace tavrin
