// Shared scene of the picking tests: one object in area (3, 4) whose part is
// a 1 m square (both windings) lying flat at (1000, 0, 2000) mm, hooks that
// record jobs, commands and cursor moves, and a scripted pick under the
// cursor.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scene/movement/movement_hooks.h"
#include "scene/movement/position_record.h"
#include "scene/view/mouse_picking.h"
#include "scene/view/mouse_picking_hooks.h"

namespace tavrin {

struct sent_job {
  uint8_t channel = 0;
  std::vector<uint8_t> bytes;
};

struct picking_world {
  uint32_t object_id_under_cursor = 0xFFFFFF;
  uint8_t entry[8]{};
  bool entry_resolves = true;
  screen_ray ray;
  std::map<std::string, std::vector<uint8_t>> blobs;  // by signature bytes
  std::vector<sent_job> jobs;
  std::vector<uint32_t> commands;
  std::vector<std::pair<int32_t, int32_t>> warps;
  uint32_t modifiers = 0;
  bool shooting = false, seated = false, editor_open = false, available = true;
  touch_restrictions limits;
  position_record own, camera;
  uint16_t own_session = 7;
  std::vector<blocking_entry> blockings;
  std::map<uint16_t, position_record> avatars;
  float arm_range = 1024.0f;
  int32_t worn_attachment_point = 159;  // of the own avatar's worn part on the screen
  int32_t client_width = 1, client_height = 1;
  std::vector<std::string> drag;  // the client core's camera drag: "start x,y m", "end"
  // The client core's file-drop slot: the one waiting at `drop_at` takes the
  // target; `drop_uploaded` is its picture's state.
  std::pair<int32_t, int32_t> drop_at{400, 300};
  bool drop_uploaded = false;
  std::vector<file_drop_target> drop_targets;
  std::vector<int32_t> drops_sent;  // slots
};

picking_world& world_of_test();

// Areas, objects, hooks and the picking state back to the fixture's scene.
// With front_end_graphics the pick reads the object-id target, the pick
// lists and the screen ray of the running renderer.
void set_up_picking_scene(bool front_end_graphics = false);
void tear_down_picking_scene();

// A 1 m square lying flat, centred on the part's origin, both windings.
std::vector<uint8_t> flat_square_blob(bool skinned);
// Puts the square object (id, part 0) into slot `number` of area (3, 4).
void show_square_object(uint32_t object_id, uint16_t number, const uint8_t signature[16]);
void remove_square_object(uint16_t number);
// The square as object `object_id` in slot `number` of `area`, centred at
// (x, y, z) mm of the area.
void show_square_at(uint16_t area, uint16_t number, uint32_t object_id, const vec3& centre,
                    const uint8_t signature[16]);

// A vertical ray from 5 m above to 5 m below (x, z) of area (3, 4).
screen_ray vertical_ray(float x, float z);
// Pick entries.
void script_part_pick(uint16_t number, uint8_t part);
void script_kind_pick(uint8_t kind);
void script_avatar_pick(uint16_t session, int16_t slot);

// One frame of the mouse with buttons {left, middle, right, drop, file}.
void frame(uint8_t left, uint8_t middle = 0, uint8_t right = 0, uint8_t drop = 0, uint8_t file = 0);

constexpr uint8_t square_signature[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint8_t skinned_signature[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
constexpr uint16_t test_area = 3 + 256 * 4;

}  // namespace tavrin
