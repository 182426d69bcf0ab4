/*
 * Walks the areas in view and hands the parts of their slots to the part drawing, either straight
 * from the table or from the deferred lists. Both routes read a slot into the one shared slot
 * view, let place_slot complete the area's constants for it, and then draw. Areas are placed
 * relative to the camera's cell, using the frame values of begin_object_walk, which therefore runs
 * first. The area test also sets the ray tracing render flags, so each area is drawn directly
 * after its own test.
 */
#include "graphics/passes/area_walk.h"

#include "foundation/bytes.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/object_parts.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/schedule_stand_ins.h"
#include "graphics/passes/shadow_matrix.h"

namespace tavrin {

namespace {

constexpr float cell_size = 65536.0f;
constexpr float half_cell = 32768.0f;
// Distances here are multiples of the cell: this radius is five cells, and the shadow margin below
// is two and a half, half the width of the area box.
constexpr float area_lights_radius = 327680.0f;
constexpr float shadow_margin = 163840.0f;
const vec3 area_box_size{327680.0f, 839680.0f, 327680.0f};
constexpr uint32_t ray_traced_in_view = 8, ray_traced_out_of_view = 4;

// Holds one slot at a time: place.slot points here, so the parts of a slot must be drawn before
// the next read overwrites it.
slot_view slot;  // reused by every slot read
std::vector<area_view> walked_areas;  // reused by every walk

// Takes the short way round the 256-wide grid: 2 against 254 gives 4, not -252.
float wrapped_difference(uint8_t a, uint8_t b) { return float(int8_t(uint8_t(a - b))); }

// The slot's cell relative to the camera's: 65536 per area and per level.
vec3 cell_offset(uint16_t area, int8_t level) {
  const object_walk_frame& f = walk_frame();
  return {wrapped_difference(uint8_t(area & 0xFF), f.camera_area[0]) * cell_size,
          float(int32_t(level) - int32_t(f.camera_level)) * cell_size,
          wrapped_difference(uint8_t(area >> 8), f.camera_area[1]) * cell_size};
}

// Centred in x and z only; the height stays at the base of level 0.
vec3 area_centre(uint16_t area) {
  vec3 c = cell_offset(area, 0);
  c.x += half_cell;
  c.z += half_cell;
  return c;
}

bool is_pinned(const area_view& area) {
  const area_object_source& source = area_objects_source();
  // -1 can't equal a 16-bit area number, so without a driven vehicle only moving objects pin an
  // area.
  const int32_t driven = source.driven_vehicle_area ? source.driven_vehicle_area() : -1;
  return driven == int32_t(area.area) || area.moving_object_count > 0;
}

// A source that lists its parts never sees the in-place pointer of another.
bool read_slot_view(const area_object_source& source, int32_t area_index, int32_t number) {
  slot.parts_in_place = nullptr;
  return source.read_slot(area_index, number, slot);
}

bool drawn_slot(const slot_view& s, bool pinned_only) {
  if (parts_of_slot(s).empty()) return false;
  // A slot with flags needs a moving record that holds its vehicle, and is then drawn even in a
  // pinned-only area. Slots without flags are dropped there.
  if (s.object_flags != 0) return s.has_moving_record && s.has_vehicle_state;
  return !pinned_only;
}

// What every slot of one area shares: the pick entry without its object
// number, the cell offset of the last level seen, and the place of its
// parts with the area's fields filled in.
struct area_constants {
  pick_entry pick;
  int8_t level = 0;
  vec3 offset;
  bool offset_known = false;
  bool first_in_area = true;
  part_draw_place place;

  area_constants(int32_t mode, int32_t area_index, const area_view& area)
      : pick(area_object_pick(0, area_index, area.area, 0)) {
    place.mode = mode;
    place.area_index = area_index;
    place.area = &area;
    place.slot = &slot;
    place.first_in_area = &first_in_area;
    place.pick_template = pick;
  }
  // Not copyable, because place.first_in_area points into this very object and a copy would still
  // refer to the old one.
  area_constants(const area_constants&) = delete;
  area_constants& operator=(const area_constants&) = delete;

  const vec3& offset_at(uint16_t area, int8_t slot_level) {
    // Slots on the same level as the one before reuse the offset; a change of level computes it
    // again.
    if (!offset_known || slot_level != level) {
      offset = cell_offset(area, slot_level);
      level = slot_level;
      offset_known = true;
    }
    return offset;
  }
};

// Steps shared by the walk and the deferred lists: the area's lights, the
// slot's place and its pose. Returns the place of the slot's parts (the
// area's, updated for slot `number`).
part_draw_place& place_slot(uint16_t number, area_constants& shared) {
  part_draw_place& place = shared.place;
  // Done on the first slot actually drawn, so an area with nothing to draw never costs a light
  // selection, and later slots of the area share the result.
  if (main_pass_flag && shared.first_in_area) {
    select_lights_near(false, area_lights_radius, area_centre(place.area->area));
    shared.first_in_area = false;
  }
  place.object_number = number;
  place.part_index = 0;
  place.area_offset = shared.offset_at(place.area->area, slot.level);
  // The area's entry with the object number in bytes 6 and 7, stored as
  // one word: the parts' draws read it back whole.
  put_u64le(place.pick_template.bytes.data(), get_u64le(shared.pick.bytes.data()) | (uint64_t(number) << 48));
  set_slot_facts(place);
  // The pose is updated before the caller draws the parts of this slot.
  if (slot.has_animations) update_object_pose(place.area_index, number);
  return place;
}

void draw_area(int32_t area_index, const area_view& area, bool pinned_only) {
  const area_object_source& source = area_objects_source();
  area_constants shared(draw_normally, area_index, area);
  for (int32_t number = 0; number < area.slot_count; ++number) {
    // The read comes first because drawn_slot judges the contents it leaves in `slot`.
    if (!read_slot_view(source, area_index, number) || !drawn_slot(slot, pinned_only)) continue;
    draw_slot_parts(place_slot(uint16_t(number), shared), parts_of_slot(slot));
  }
}

int32_t index_of_area(const std::vector<area_view>& areas, uint16_t area) {
  for (size_t i = 0; i < areas.size(); ++i)
    if (areas[i].area == area) return int32_t(i);
  return -1;
}

void draw_deferred_list(int32_t list, const std::vector<area_view>& areas) {
  const std::vector<deferred_part>& entries = deferred_list(list);
  if (entries.empty()) return;
  if (list == draw_deferred_1) {
    // Changed only once the list is known to have entries. The loop skips bad entries with
    // continue and never returns, so the restoring calls after it are always reached.
    gpu().set_depth_state_high(false, true);
    gpu().set_depth_state(true, false);
  }
  const area_object_source& source = area_objects_source();
  // An entry names only an object and a part, which may have moved or gone since it was listed.
  // Its area, slot and part are looked up again, and the entry is skipped if any of them no longer
  // exists.
  for (const deferred_part& entry : entries) {
    uint16_t area = 0, number = 0;
    if (!source.find_object || !source.find_object(entry.object_id, area, number)) continue;
    const int32_t index = index_of_area(areas, area);
    if (index < 0 || number >= areas[size_t(index)].slot_count) continue;
    if (!read_slot_view(source, index, number) || entry.part_index >= parts_of_slot(slot).size()) continue;
    // Made anew for each entry, since neighbouring entries may lie in different areas; in the main
    // pass this also selects the lights again.
    area_constants shared(list, index, areas[size_t(index)]);
    part_draw_place& place = place_slot(number, shared);
    place.part_index = entry.part_index;
    draw_object_part(place, parts_of_slot(slot)[entry.part_index]);
  }
  if (list == draw_deferred_1) {
    gpu().set_depth_state_high(false, false);
    gpu().set_depth_state(true, true);
  }
}

}  // namespace

bool area_in_view_test(const area_view& area, vec3& out_offset, bool& pinned_only) {
  pinned_only = false;
  if (area.domain_flag_a) {
    out_offset = {};
    return false;
  }
  const object_walk_frame& f = walk_frame();
  const vec3 centre = area_centre(area.area);
  vec3_sub(centre, f.camera, out_offset);
  // Horizontal distance only, compared squared to save the root; height plays no part.
  const bool beyond = out_offset.x * out_offset.x + out_offset.z * out_offset.z > f.view_distance_squared;
  const bool in_view = f.main_pass ? gpu().box_visible(centre, area_box_size)
                                   : gpu().quad_visible(centre, frame_shadow_state().shadow_caster_sweep, shadow_margin);
  const bool pinned = is_pinned(area);
  // With raster drawing, an area that is out of view or too far is kept only if pinned, and then
  // only for its vehicle slots.
  if (f.raster) {
    if (in_view && !beyond) return true;
    pinned_only = true;
    return pinned;
  }
  // Ray tracing drops only distant areas that aren't pinned. Near ones are walked even when out of
  // view, marked by a different render flag.
  if (beyond) {
    if (!pinned) return false;
    gpu().set_render_flags(ray_traced_in_view);
    pinned_only = true;
    return true;
  }
  gpu().set_render_flags(in_view || pinned ? ray_traced_in_view : ray_traced_out_of_view);
  return true;
}

void draw_all_areas() {
  if (!area_objects_source().read_slot) return;
  begin_object_walk();
  std::vector<area_view>& areas = walked_areas;
  read_area_table(areas);
  for (size_t i = 0; i < areas.size(); ++i) {
    vec3 offset;
    bool pinned_only = false;
    if (area_in_view_test(areas[i], offset, pinned_only)) draw_area(int32_t(i), areas[i], pinned_only);
  }
  // The last area may have left the out-of-view flag set, so it is put back for whatever is drawn
  // next.
  if (gpu().uses_ray_tracing()) gpu().set_render_flags(ray_traced_in_view);
}

void draw_deferred_part_lists() {
  if (!area_objects_source().read_slot) return;
  // Begins a walk of its own, because draw_area_objects calls this ahead of draw_all_areas and the
  // placing of slots already needs the frame values.
  begin_object_walk();
  const std::vector<area_view> areas = read_area_table();
  draw_deferred_list(draw_deferred_0, areas);
  draw_deferred_list(draw_deferred_1, areas);
}

}  // namespace tavrin
