/*
 * Holds the one table of areas in view, answers whether an area can be walked on, and releases the
 * collision meshes its slots hold.
 */
#include "scene/collision/collision_areas.h"

#include "scene/collision/collision_meshes.h"

namespace tavrin {

collision_area_table& collision_areas() {
  static collision_area_table table;
  return table;
}

int32_t find_collision_area(uint16_t area) { return collision_areas().find(area); }

void check_area_ready(collision_area& area) {
  if (area.ready) return;
  if (area.complete && area.pending == 0) area.ready = 1;
}

bool area_ready_for_collision(uint16_t area) {
  const int32_t index = find_collision_area(area);
  // An area not in view gives -1, which must be ruled out first because at() checks no bounds.
  return index >= 0 && collision_areas().at(index).ready;
}

void release_slot_parts(uint16_t area, uint16_t object_number, collision_slot& slot) {
  if (!slot.has_parts) return;
  // One release per part, all under the object's key: area 258, object 3 gives 0x00030102.
  for (collision_part& part : slot.parts) release_collision_mesh(part.mesh, collision_object_key(area, object_number));
  slot.parts.clear();
  // Makes a repeated call do nothing; state and the area's pending count stay unchanged.
  slot.has_parts = false;
}

void release_area_slots(collision_area& area) {
  for (size_t number = 0; number < area.slots.size(); ++number)
    release_slot_parts(area.area, uint16_t(number), area.slots[number]);
  area.slots.clear();
}

}  // namespace tavrin
