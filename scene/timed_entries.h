// scene/timed_entries.h: one timed entry per avatar the client hears about,
// its own included (at most 2048, kept dense: a removed entry's place takes
// the last one): the avatar's latest move record, the box that stands for
// it in the collision world, and, once it has gone, 60 seconds counted down
// (one step at least 1000 ms after the previous) before the entry goes.
//
// update_timed_entries drains the client core's avatar queue completely:
//   moved         apply_avatar_move (zero offset), report_avatar_moved, and
//                 a client event of kind 0 {key, move record}
//   gone          the collider goes, people event 1 {key}, client event 1
//                 {key}, the webcam exchanges with that avatar end, the
//                 entry dies with a lifetime of 60
//   collider off  the collider goes and never comes back while the entry
//                 lives
// A record for a dying entry only sets its lifetime back to 60. Then every
// living entry that sits on an object is applied again, so that a seated
// avatar follows its seat.
//
// apply_avatar_move places the avatar box (position +- 303 east and north,
// +- 903 up, widened by the offset on its own side) and, for the own avatar
// (key = the own session number), first admits the move:
//   -1  an area within 64000 mm of the box is not ready for collision, or
//       the destination's area or domain is unknown
//   -2  the destination's domain is forbidden but one of the four probe
//       points 500 mm around the position is allowed
//   -3  forbidden everywhere probed
// and leaves the entry unchanged then. A moved avatar more than half a
// millimetre from its last reported pose is reported to the people list
// (people event 0 {key, move_pose}).
//
// The object part transform by id belongs to the own avatar's movement (a
// higher library); it reaches this file through timed_entry_hooks, set by
// the program's assembly. Unset, every seat lookup fails (the received
// position stays in force).
//
// Threads: the render thread (the chat edition's world timer); the avatar
// queue is the only shared state.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "geometry/math3d.h"
#include "scene/avatar_move_record.h"

namespace tavrin {

constexpr size_t timed_entry_capacity = 2048;
constexpr int32_t timed_entry_lifetime = 60;
constexpr uint32_t timed_entry_countdown_ms = 1000;

// Half sizes of the avatar box, and the margin of areas that must be ready
// around the own avatar's box.
constexpr int32_t avatar_box_half_width = 303;
constexpr int32_t avatar_box_half_height = 903;
constexpr int32_t admission_margin = 64000;
constexpr float admission_probe = 500.0f;

enum admission_result : int32_t {
  move_admitted = 0,
  move_area_not_ready = -1,
  move_forbidden_probe_allowed = -2,
  move_forbidden_everywhere = -3,
};

struct timed_entry {
  uint16_t key = 0;
  bool dying = false;
  int32_t lifetime = 0;
  bool collider_present = false;
  bool collider_off = false;
  avatar_move_record move{};
  vec3 offset;
  move_pose reported{{0, 0, 0x80000000u}, 0};  // a new entry's first move is always reported
};

// An object mesh part's frame: its area, level, 4 x 4 part matrix (row
// vectors, millimetres in the area) and the object's rotation.
struct seat_part_frame {
  uint8_t area_x = 0, area_y = 0;
  int8_t level = 0;
  mat4 matrix;
  quat rotation{0, 0, 0, 1};
};

struct timed_entry_hooks {
  bool (*part_transform_by_id)(uint32_t object_id, uint8_t mesh_part, seat_part_frame& out) = nullptr;
  // Whether the session may enter restricted domains (a login flag).
  bool (*may_enter_restricted)() = nullptr;
};
void set_timed_entry_hooks(const timed_entry_hooks& hooks);

// The frame step; now_ms is the frame clock.
void update_timed_entries(uint32_t now_ms);
// 0 or one of admission_result's refusals (only for the own avatar).
int32_t apply_avatar_move(const vec3& offset, const avatar_move_record& move, uint16_t key);

// The entry of the key (made when new) takes the box as its collider
// (added flagged 1 unless its collider is off, else moved), without any
// admission; with `move` the entry's move record and offset become them.
// false when the table is full. A driven vehicle keeps the own entry's
// collider on its box this way.
bool place_entry_collider(uint16_t key, const std::array<int32_t, 6>& box, const avatar_move_record* move,
                          const vec3& offset);
// The index of the key's entry, made (cleared) when new; -1 when the table
// is full.
int32_t get_timed_entry(uint16_t key);
std::optional<timed_entry> find_timed_entry(uint16_t key);
size_t timed_entry_count();
// The entries in table order (the movement steps test other avatars).
const timed_entry* timed_entries_begin();

// The avatar box of a move: six i32 (east min, max, north min, max, up
// min, max) in absolute world millimetres.
std::array<int32_t, 6> avatar_box(const avatar_move_record& move, const vec3& offset);

// The module reset: the queue's records dropped, the table emptied (the
// colliders go with the collision world's reset that follows).
void reset_timed_entry_table();

}  // namespace tavrin
