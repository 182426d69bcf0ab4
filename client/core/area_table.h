// client/core/area_table.h: the areas that the client has asked the server
// for, and the update that keeps them around the camera and the avatar.
//
// An entry: added (requested, pending) -> opened (AREA_OPEN: short
// information, loaded bit 4) -> entered (AREAS_ENTERED: data and objects
// handed to the scene as far as the two distances allow) -> removed (a
// leave request names it). Loaded bits: 1 area data on the domain queue,
// 2 objects on the object queue, 4 in the area short-information table.
//
// update_areas_in_range: areas farther than 33 from the avatar lose their
// data, farther than 32 from the camera their objects (unless they are an
// exception area: the object list's, the mesh editor's, the driven
// vehicle's); beyond both the entry goes and REQUEST_TYPE_LEAVE_AREAS
// names it. Then every area within the radius (avatar: up to the minimum
// target, camera: up to the view range) that is missing is added and
// requested with REQUEST_TYPE_ENTER_MULTIPLE_AREAS, with the change stamp
// of its AREA_CHANGES row (zero when not cached). A pinned area stays at
// any distance until unpinned as often as pinned. Requests larger than
// 4096 leaving or 2500 entering areas are split.
//
// Threads: the channel-6 thread only; the pin queue is the one input of
// other threads (scene_queues.h).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "client/core/cache_cleanup.h"

namespace tavrin {

constexpr uint32_t leave_areas_limit = 4096;
constexpr uint32_t enter_areas_limit = 2500;
constexpr uint32_t area_table_growth = 64;

enum : uint8_t { area_data_loaded = 1, area_objects_loaded = 2, area_opened = 4 };

struct area_entry {
  cache_area area;
  uint16_t next_nr = 0;
  uint8_t short_info[9] = {};
  uint8_t entered = 0;
  uint8_t loaded = 0;
  int32_t pin_count = 0;
};

// An area as a u16: x | y << 8 (its key in the table and on the wire).
inline uint16_t area_key(cache_area a) { return uint16_t(a.x | a.y << 8); }
inline cache_area area_of_key(uint16_t key) { return cache_area{uint8_t(key), uint8_t(key >> 8)}; }

int32_t find_area_entry(cache_area area);
int32_t add_area_entry(cache_area area);
area_entry& area_entry_at(int32_t index);
uint32_t area_entry_count();
bool is_area_in_table(cache_area area);
bool is_area_open(cache_area area);
void clear_area_table();

void update_areas_in_range();
void mark_area_cached(cache_area area);

// What the update reads of the windows and the scene (stand-ins: none).
struct area_exception_hooks {
  std::function<std::optional<cache_area>()> object_list_area;
  std::function<std::optional<cache_area>()> mesh_editor_area;
  std::function<std::optional<cache_area>()> driven_vehicle_area;
};
void set_area_exception_hooks(area_exception_hooks hooks);

}  // namespace tavrin
