// scene/collision/collision_areas.h: the areas in view as the collision
// side knows them: per area its domain key and one slot per object number,
// each slot the placed mesh parts of its object.
//
// Slot states:
//   0 not placed   empty, or one of its collision meshes is not built yet
//   1 pending      counted in the area's pending count (the area's list is
//                  not complete yet and the object waits for a mesh)
//   2 placed       every mesh built, no part has a box: no collider
//   3 collider     every mesh built, the footprint box is in the world
// An area is ready for walking once its list is complete and nothing is
// pending; it stays ready while it stays.
//
// The table is an area_keyed_table: dense, found by the area key, the last
// element moved into a removed one's place.
//
// Render thread only.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "scene/collision/area_keyed_table.h"

namespace tavrin {

struct collision_mesh;

enum collision_slot_state : uint8_t {
  slot_not_placed = 0,
  slot_pending = 1,
  slot_placed = 2,
  slot_with_collider = 3,
};

// One mesh part placed in its area's space (x east, y up, z north, mm): a
// point p of the mesh lands at p r + t.
struct collision_part {
  mat34 placement;
  uint8_t enabled = 0;
  collision_mesh* mesh = nullptr;  // none for the all-zero signature
};

struct collision_slot {
  bool has_parts = false;
  std::vector<collision_part> parts;
  int8_t level = 0;
  uint8_t state = slot_not_placed;
  uint8_t footprint_switch = 0;  // the object's flags byte
};

using domain_key = std::array<uint8_t, 9>;  // u32 domain id, 4 bytes, kind byte

struct collision_area {
  uint16_t area = 0;
  domain_key domain{};
  std::vector<collision_slot> slots;  // by object number
  int32_t pending = 0;
  uint8_t complete = 0;
  uint8_t ready = 0;
};

using collision_area_table = area_keyed_table<collision_area>;

collision_area_table& collision_areas();

// {area, object number} as one u32: area in the low half.
inline uint32_t collision_object_key(uint16_t area, uint16_t object_number) {
  return uint32_t(area) | (uint32_t(object_number) << 16);
}
inline uint16_t key_area(uint32_t key) { return uint16_t(key & 0xFFFF); }
inline uint16_t key_object(uint32_t key) { return uint16_t(key >> 16); }

int32_t find_collision_area(uint16_t area);
// Sets ready when complete with nothing pending; nothing once ready.
void check_area_ready(collision_area& area);
bool area_ready_for_collision(uint16_t area);
// Releases every part's collision mesh and drops the parts.
void release_slot_parts(uint16_t area, uint16_t object_number, collision_slot& slot);
void release_area_slots(collision_area& area);

}  // namespace tavrin
