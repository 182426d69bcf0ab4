// scene/moving_objects.h: the records of objects that move on their own:
// one per object id that has an object program or is a vehicle, keyed by
// the id, listing every slot {area, object number} that shows the object.
// An object program's states (the last one current) hold four tracks of
// the object's place and its parts' snapshots; a driven vehicle's state is
// the latest vehicle move record applied to it (owned by the record), and
// while it exists every area showing the object counts it among its moving
// objects.
//
// Render thread only. Detaching a location that is not listed exactly once
// is a program error.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "geometry/math3d.h"
#include "scene/object_stand_ins.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"

namespace tavrin {

struct part_snapshot {
  vec3 position;  // mm, relative to the object
  quat rotation;
  material_block material{};  // alpha inverted as in the parts
  resource_signature texture{};
};

struct program_track {
  std::array<int32_t, 3> position{};  // absolute, 24.8 fixed point
  uint64_t rotation = 0;              // packed
  std::vector<part_snapshot> parts;
};

constexpr uint32_t program_track_count = 4;

// The state of an object program; track 3 is the newest received.
struct animation_state {
  program_resource* program = nullptr;
  std::array<program_track, program_track_count> tracks;
};

constexpr uint32_t vehicle_state_size = 270;

// The latest vehicle move record of the object
// (scene/movement/vehicle_move_record.h).
struct vehicle_state {
  std::array<uint8_t, vehicle_state_size> record{};
};

struct moving_location {
  uint16_t area = 0;
  int32_t object_number = 0;
  bool operator==(const moving_location&) const = default;
};

struct moving_object_record {
  std::vector<animation_state> states;  // the last is current
  std::unique_ptr<vehicle_state> vehicle;
  uint32_t object_id = 0;
  std::vector<moving_location> locations;
};

// The record of the id, or null.
moving_object_record* find_moving_object(uint32_t object_id);
moving_object_record& find_or_create_moving_object(uint32_t object_id);
size_t moving_object_count();
// Frees the id's record (its states and vehicle state) and forgets it; the
// caller makes sure no slot points at it any more.
void remove_moving_object(uint32_t object_id);

// Lists {area, number} in the slot's record (creating it) and points the
// slot at it; counts the area's moving objects when it is a vehicle.
void attach_moving_object(object_slot& slot, uint32_t object_id, area_in_view& area, uint16_t object_number);
// Removes exactly {area, number} from the record; the record goes with its
// last location (its states and vehicle state freed).
void detach_moving_object(object_slot& slot, area_in_view& area, uint16_t object_number);

// A track made from an object row and its part records.
program_track track_from_row(const uint8_t* row, const uint8_t* parts, uint32_t part_count);
// Releases a state's program reference.
void free_animation_state(animation_state& state);

// Carries, for every attribute the program does not drive (its bits set in
// the masks: index 0 the object, then the parts), the newest track's value
// into the three older tracks.
void merge_program_attributes(const std::array<uint16_t, program_target_count>& masks, animation_state& state);

// The module reset: every record freed.
void clear_moving_objects();

}  // namespace tavrin
