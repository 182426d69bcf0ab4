// graphics/passes/object_parts.h: one part of an area object drawn, in
// either pass. `draw_object_part` collects the camera's zone from parts
// that contain it, keeps the parts of the two deferred lists for the next
// frame, places the part in the camera's cell, hands its light to the
// light table, and draws each material group that is big enough on screen:
// translucent groups (and groups showing a media picture) go to the
// translucent list instead (main pass; nothing in the shadow pass), groups with the land's textures are drawn with the
// land's materials. Every drawn group gets a pick entry of kind 3 unless the
// part is not pickable or the mouse looks around.
//
// Mode 2 draws normally; mode 0 or 1 draws the deferred list of that number
// (a part of another list is skipped, a part of no list is drawn).
//
// Threads: the render thread only.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"

namespace tavrin {

struct zone_state;

constexpr int32_t draw_deferred_0 = 0, draw_deferred_1 = 1, draw_normally = 2;

// What one walk over the parts reads once: the camera and the frame's settings.
struct object_walk_frame {
  vec3 camera;             // in the camera's cell (mm)
  uint8_t camera_area[2]{};
  int8_t camera_level = 0;
  float view_distance = 0, view_distance_squared = 0;
  bool main_pass = true;
  bool raster = true;
  bool mouse_look = false;
  uint32_t edited_object = 0;
  int32_t pixel_size_exponent = 0;  // the area objects' values at the walk's start
  int32_t frame_counter = 0;
  const pass_calls* calls = nullptr;           // gpu()
  const area_object_source* source = nullptr;  // area_objects_source()
  const zone_state* zone = nullptr;            // camera_zone()
};
object_walk_frame& walk_frame();
// Reads the frame's camera and settings for the following part draws.
void begin_object_walk();

// Where a part is drawn from.
struct part_draw_place {
  int32_t mode = draw_normally;
  int32_t area_index = 0;
  const area_view* area = nullptr;
  const slot_view* slot = nullptr;
  uint16_t object_number = 0;
  uint32_t part_index = 0;
  vec3 area_offset;            // the slot's cell from the camera's (65536 per area and level)
  bool* first_in_area = nullptr;  // set again when the part chose its own lights
  pick_entry pick_template;    // kind 3; byte 1 is set per part
  // Of the slot, set by set_slot_facts: its parts follow the editor's gizmo;
  // its parts' camera distances are due for a refresh this frame.
  bool edited = false;
  bool distance_due = false;
};
// Sets the fields of `place` that follow from its slot and object number.
void set_slot_facts(part_draw_place& place);

// The pick entry of kind 3 for a part: part index, area index, area, object number.
pick_entry area_object_pick(uint32_t part_index, int32_t area_index, uint16_t area, uint16_t object_number);

void draw_object_part(const part_draw_place& place, const part_view& part);
// The slot's parts in order, each as draw_object_part draws it, with
// `place.part_index` set to each part's index in turn (the slot facts set).
void draw_slot_parts(part_draw_place& place, std::span<const part_view> parts);

// True when `camera` (in the area's space) lies inside the mesh-space box of
// one of the part's groups.
bool camera_inside_part(const part_view& part, const std::vector<group_view>& groups, const vec3& camera);

// The offset the parts of the object open in the editor are placed with:
// the gizmo's cell and position relative to the object's own place.
vec3 moving_part_offset(const slot_view& slot);

// The size test of a group: the exponent of radius x pixel factor / distance
// must exceed 0 (main pass) or 2 (shadow pass).
bool group_big_enough(float radius, float distance, int32_t pixel_size_exponent, bool main_pass);

// The deferred lists: {object id, part index} collected in the main pass,
// drawn at the start of the next frame's area objects.
struct deferred_part {
  uint32_t object_id = 0;
  uint32_t part_index = 0;
};
std::vector<deferred_part>& deferred_list(int32_t list);
void empty_deferred_lists();

// The texture animations of translucent parts stay with the translucent
// list until its pass has drawn them; then their play-once progress goes
// back into the parts' material blocks. Emptied at the start of each main pass.
void write_back_translucent_animations();
void forget_translucent_animations();

}  // namespace tavrin
