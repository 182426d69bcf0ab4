// server/world/area_mesh_index.h: the in-memory index of the geometry of
// the objects of loaded areas, which the script machine's ray test walks
// without reading the database.
//
// Loaded-area table: area key (x + 256 y) -> slot; a slot holds one entry
// per object number of its area and the tick of its last use. A slot is
// made and filled when the script machine first needs its area
// (load_area_into_mesh_index); the expiry step empties a slot unused for
// more than 7 days, and the next load fills it again. An emptied slot
// counts as not loaded.
//
// Object entry: one mesh entry per part (shared geometry, the part's
// placement, option byte 11), the object id (0: no object), the height
// byte, and a box in millimetres relative to the home area's origin
// (65536 per area; x, height, y) over the parts whose flag is not 0.
// Empty box: min above max on every axis.
//
// Overlap lists: area key -> back-references (home key << 16 | number) of
// objects of other areas whose box reaches into the area. They only grow:
// a moved or shrunk object leaves stale references, so a query checks the
// entry it reaches (id and box) before using it.
//
// Channel-6 thread only (world requests, scripts, the channel-6 tick),
// inside its transaction; no lock.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/mesh_geometry_cache.h"
#include "server/world/object_pages.h"

namespace tavrin {

struct mesh_index_part {
  mesh_geometry_entry* geometry = nullptr;  // none: a null signature or no triangles
  mat34 transform;                          // part frame -> area millimetres (height unshifted)
  uint8_t flag = 0;                         // option byte 11; 0 keeps the part out of the box
};

struct area_object_entry {
  std::vector<mesh_index_part> meshes;
  uint32_t object_id = 0;
  int8_t height = 0;
  int32_t box_min[3] = {};  // x, height, y
  int32_t box_max[3] = {};
};

struct loaded_area_slot {
  uint16_t area_key = 0;
  bool filled = false;
  uint32_t last_use = 0;  // tick count
  std::vector<area_object_entry> objects;  // indexed by object number
};

// A slot unused for longer than this loses its entries.
constexpr uint32_t loaded_area_lifetime_ms = 604800000;

// Start-up: the empty table and overlap lists (anything held is released).
void create_loaded_area_tables();

// The slot of a loaded area, or -1.
int32_t find_loaded_area_slot(uint16_t area_key);

// The script machine's entry: the area's slot, made and filled from
// OBJECT4 when the area is not loaded, its last use set to `now`.
int32_t load_area_into_mesh_index(uint16_t area_key, uint32_t now);

enum class rebuild_mode { new_entry, update };
// Rebuilds the entry of the record's object in the slot: a new entry over
// an occupied number, or an update of an empty one, is a program error.
void rebuild_area_object_entry(int32_t slot, const uint8_t parts[object_parts_size],
                               const uint8_t record[object_row_size], rebuild_mode mode);
// Empties the entry of number nr (it must be in use).
void remove_area_object_entry(int32_t slot, uint16_t nr);

// The 60-second step: looks at one slot and empties it when unused for
// longer than loaded_area_lifetime_ms.
void expire_loaded_areas_step(uint32_t now);

// Reading the index (the script machine's queries and tests).
const loaded_area_slot& loaded_area(int32_t slot);
// The back-references listed for an area (empty when none).
const std::vector<uint32_t>& overlap_list(uint16_t area_key);

}  // namespace tavrin
