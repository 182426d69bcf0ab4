// scene/movement/vehicle_motion.h: one frame's move of a driven vehicle by
// the momenta its forces built, through the objects and avatars around it.
//
// The body is an ellipsoid of the vehicle's dimensions turned with it; the
// shape matrix M takes unit space (where the body is the unit sphere) to
// scene offsets. Each of at most five iterations sweeps the body over the
// rest of the frame against the triangles of the objects paired with the
// own collider (the vehicle's own instances excepted), pushes the avatars
// its own meshes meet (REQUEST_TYPE_PUSH_AVATAR every time, the avatar
// collision report at most every 500 ms per avatar), pushes another vehicle
// it hits (REQUEST_TYPE_PUSH_VEHICLE, with the vehicle collision report at
// most every 500 ms per vehicle), advances to the first contact and slides
// along it without friction. Material 1 reports a contact once and does not
// block. The place stays inside the height band, above the floor (the sea
// at 0 in areas of domain 0 with kind 1, where the body floats, else
// -8192000 mm) and under the ceiling (layer 125). The own avatar's collider
// follows the vehicle's box, so that the overlap pairs hold what the box
// overlaps.
//
// Render thread only.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "scene/movement/position_record.h"
#include "scene/movement/vehicle_parameters.h"

namespace tavrin {

constexpr int vehicle_slide_limit = 5;
constexpr uint32_t vehicle_report_interval_ms = 500;
constexpr uint16_t no_own_instance = 0xFFFE;

// An object slot: object number in the low half, area in the high half.
struct vehicle_slot {
  uint16_t object_number = 0xFFFF;
  uint16_t area = 0;
  bool operator==(const vehicle_slot&) const = default;
};

struct vehicle_wheel {
  bool touching = false;
  vehicle_slot slot;
  int32_t mesh_part = 0;
  uint32_t object_height = 0;  // the object's 24.8 up value when touched
  float previous_compression = 0;
};

// The simulation state of the running vehicle.
struct vehicle_body_state {
  uint32_t vehicle_id = 0;
  vehicle_slot own_instances[2];
  vec3 momentum, angular_momentum;
  vec3 force, torque;
  vec3 active_inverse_inertia;
  float target_forward = 0;
  float steering = 0, yaw = 0, pitch = 0, roll = 0;
  float inner_steering = 0, outer_steering = 0;
  float travel[5] = {};
  float drive = 0;
  vehicle_wheel wheels[vehicle_wheel_limit];
  int32_t wheels_touching = 0, wheels_above_min_z = 0;
  float traction_sum = 0;
  float previous_depth[4] = {};
  uint8_t state_byte = 0, engine_bits = 0, steering_bits = 0;
  int32_t engine_hold = 0, steering_hold = 0;
  float last_heading = 0;
  quat mesh_rotations[rotating_mesh_limit];
  float controls[6] = {};
};

// The frame's contact with an object, for the scripts.
struct vehicle_contact {
  bool found = false;
  vehicle_slot slot;
  int32_t mesh_part = 0;
  float impact = 0;  // kg x mm/s
};

void collide_and_move_vehicle(position_record& place, const vehicle_constants& constants, vehicle_body_state& body,
                              float dt, vehicle_contact& contact);

// Moves and turns the body by its momenta over t seconds.
void advance_vehicle_body(float t, const vehicle_constants& constants, vehicle_body_state& body,
                          position_record& place);
// Levels pitch and roll by 10 % (heading kept) when auto-unblock is set, the
// vertical momentum is below 10 and no wheel touches (or when forced).
void auto_unblock_vehicle(bool forced, const vehicle_constants& constants, const vehicle_body_state& body,
                          position_record& place);
// The ceiling and the floor (wrapping the place).
void vehicle_height_limits(const vehicle_constants& constants, vehicle_body_state& body, position_record& place);
// The half extents (mm, scene axes) of the box of size `size` turned by the
// rotation, with a margin of 2 mm.
vec3 vehicle_world_extents(const vec3& size, const mat3& rotation);

// The own collider on the box of half extents `extents` around the world
// position moved by `offset`: 0, or -1 when an area in reach is not ready
// for collision or the destination area is not known.
int32_t check_vehicle_move(const vec3& offset, const vec3& extents, const uint32_t world_position[3]);
// The own collider on the box of a sphere moved by the offset, unchecked.
void place_wheel_collider(float radius, const vec3& offset, const uint32_t world_position[3]);

// A shape (unit sphere of `shape`) at `place` moving by `velocity` against
// the mesh parts of one object slot.
struct vehicle_mesh_hit {
  bool found = false;
  vec3 normal;  // unit space
  vec3 point;   // mm, in the place's area
  uint8_t material = 0;
  int32_t mesh_part = 0;
};
void vehicle_mesh_test(const position_record& place, const vec3& velocity, const mat3& shape,
                       const mat3& inverse_shape, const vec3& size, const mat3& rotation, vehicle_slot slot,
                       bool skip_passing, float& best_time, vehicle_mesh_hit& hit);

// The world position of a place in the 24.8 form (x, z, up).
void place_world_position(const position_record& place, uint32_t out[3]);

// The last reports, for tests and the module reset.
void reset_vehicle_report_limits();

}  // namespace tavrin
