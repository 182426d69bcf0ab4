// scene/domain_queue.h: the domain side of the areas in view. Once per
// frame update_domains_in_view applies the records that the object loader
// put on the domain queue (areas entering and leaving, their domains,
// objects and their mesh parts) and the collision meshes built on the
// download thread, within the frame's time budget, to the collision area
// table (scene/collision/collision_areas.h): objects' parts acquire their
// collision meshes, placed objects enter the collision world, and an area
// becomes ready for walking once its list is complete and no object waits.
//
// Records (the client core's byte form: u32 kind first; areas x then y):
//   0 area entered       area, object count u32, domain key (9)
//   1 objects complete   area
//   2 domain changed     area, domain key (9)
//   3 objects removed    area, first u16, count u16
//   4 object shape       object row (500), 32 mesh parts of 96 bytes
//   6 area left          area
// plus the built collision meshes (collision_mesh_built). Records for an
// area not in view are dropped; kinds 5 and 7 or more have no effect. A
// second entry of an area in view, an object count above 65536 or a part
// count above 32 drop the record with a trace line.
//
// The client core is reached through domain_side_hooks, set by the
// program's assembly. Render thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

struct domain_side_hooks {
  // Everything the object loader queued so far, in order.
  std::vector<std::vector<uint8_t>> (*take_records)() = nullptr;
  void (*open_domain)(uint32_t domain_id) = nullptr;
  void (*close_domain)(uint32_t domain_id) = nullptr;
  void (*set_current_domain)(const uint8_t key[9]) = nullptr;
  // The millisecond clock, the tick at the frame's start and the frame's
  // budget (half the previous frame; 1000 while minimised).
  uint32_t (*now)() = nullptr;
  uint32_t (*frame_start)() = nullptr;
  uint32_t (*budget)() = nullptr;
  // The own avatar's area (x + 256 y), where the reset puts the current area.
  uint16_t (*own_area)() = nullptr;
};
void set_domain_side_hooks(const domain_side_hooks& hooks);

constexpr uint32_t max_area_objects = 65536;
constexpr uint32_t max_object_parts = 32;

// The frame step.
void update_domains_in_view();
// Drains the queue within the budget; at least one record when any waits.
void apply_domain_queue();
// Records taken from the queues but not applied yet.
size_t domain_records_waiting();

// The area the own avatar stands in, as the domain side knows it.
uint16_t current_area();
// The own avatar changed area: the current domain follows when the area is
// in view.
void set_current_area(uint16_t area);

// The module reset: releases waiting records and every area's slots, frees
// the table, empties the collision mesh registry (which must be empty by
// then), then resets the collision world.
void reset_areas_in_view();

}  // namespace tavrin
