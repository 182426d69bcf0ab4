// scene/view/light_table.h: the point and spot lights near the camera,
// nearest first. The drawing of object parts and worn objects adds lights
// (add_part_light); two update steps move them (update_attached_lights
// after the avatars moved, recenter_lights after the camera); the frame
// lighting reads records 0..count-1 and resets the table around the
// camera's cell.
//
// The table has 513 slots; its count never exceeds the maximum-lights
// preference (clamped to 0..512 before use): a light entering a full table
// pushes the farthest one out.
//
// Lights added in a row are ordered aside and written into the table once,
// when it is next read: through lights_in_view() or the update steps. Read
// the table through lights_in_view() after adding; a reference kept from
// before shows the table as it was.
// Positions are millimetres in the coordinates of the table's cell.
//
// The avatars and the objects in view live elsewhere; their poses reach
// this file through light_pose_sources, set by the program's assembly.
// Unset, no avatar is known and no object is found.
//
// Threads: the render thread only.
#pragma once
#include <array>
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

struct light_record {
  int32_t owner = 0;   // object id, or 0x80000000 | session << 8 | slot for a worn object
  uint32_t part = 0;   // the part's index in the owner's part list
  float distance = 0;  // sort key: distance from the camera when added
  vec3 position;
  vec3 direction;      // the x axis of the part's world matrix (spot lights)
  uint8_t cone = 0;    // 0: a point light
  uint8_t colour[3]{};
  uint8_t intensity = 0;
  uint16_t range = 0;  // 0: off
};

constexpr int32_t light_table_slots = 513;
constexpr uint32_t maximum_lights_limit = 512;
constexpr uint32_t worn_owner_bit = 0x80000000u;
constexpr uint32_t screen_point_joint = 159;

struct light_table {
  std::array<light_record, light_table_slots> records;
  int32_t count = 0;
  uint8_t area[2]{};  // the cell: area x, y and level
  int8_t level = 0;
};

// The table with every light added so far in its place.
light_table& lights_in_view();

// What a worn object's light hangs on, as the avatar code knows it.
struct worn_light_place {
  mat4 avatar_world;     // the avatar's world matrix
  uint8_t avatar_area[2]{};
  int8_t avatar_level = 0;
  uint32_t joint = 0;    // the attachment joint (the editor's while it edits the slot)
  mat4 placement;        // the part's placement (the editor's while it edits the slot)
  mat4 joint_pose;       // the joint's current pose matrix
};
// What an object part's light hangs on, as the objects in view know it.
struct object_light_place {
  mat4 placement;        // the part's placement matrix in its slot's cell
  uint8_t area[2]{};
  int8_t level = 0;
  bool moving_without_instance = false;
};

struct light_pose_sources {
  // 0 found; -2 avatar unknown or not ready; -1 no such part or no light.
  int32_t (*worn)(uint16_t session, uint32_t slot, uint32_t part, worn_light_place& out) = nullptr;
  // 0 found; -1 not found.
  int32_t (*object)(int32_t object_id, uint32_t part, object_light_place& out) = nullptr;
  // The maximum-lights preference as stored (32 when unset).
  uint32_t (*maximum_lights)() = nullptr;
  // The camera record's cell.
  void (*camera_cell)(uint8_t area[2], int8_t& level) = nullptr;
};
void set_light_pose_sources(const light_pose_sources& sources);

// The preference clamped to 0..512.
uint32_t maximum_lights();

// Inserts after every record of equal or smaller distance; the count grows
// only while below the maximum. The maximum is read once for a run of adds:
// at the first add after a reset or a read of the table.
void add_part_light(const light_record& light);
// count 0 and the table's cell.
void reset_lights(const uint8_t area[2], int8_t level);

int32_t attached_light_pose(int32_t owner, uint32_t part, vec3& position, vec3& direction);
int32_t object_light_pose(int32_t object_id, uint32_t part, mat4& matrix);

void update_attached_lights();
void recenter_lights();

}  // namespace tavrin
