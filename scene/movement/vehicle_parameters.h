// scene/movement/vehicle_parameters.h: the 944-byte vehicle parameters
// record that a script hands to the seated user with the control of its
// object, read through named offsets, and the values the simulation derives
// from it when a vehicle starts.
//
// Record (little-endian; bytes are booleans, vectors three f32 in world
// axis order x east, y north, z up): see the offsets below. Lengths are in
// metres, speeds in km/h, angles in degrees; the derived values are in
// millimetres, mm/s and radians, with the vectors in scene axis order
// (x east, y up, z north).
//
// A record the simulation cannot run is refused: a value that is not a
// finite number, a mass of 0 or less, a tyre radius of 0 or less, two
// zero dimensions, or a speed limit above 10,000 km/h.
//
// Pure functions: any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "geometry/math3d.h"

namespace tavrin {

constexpr uint32_t vehicle_parameters_size = 944;
constexpr uint32_t rotating_mesh_slots = 33;
constexpr uint32_t rotating_mesh_limit = 31;
constexpr uint32_t vehicle_wheel_limit = 4;
// 10,000 km/h, the most a script may set.
constexpr float vehicle_speed_limit_kmh = 10000.0f;
constexpr float kmh_to_mm_s = 277.77777f;
constexpr float degrees_to_radians = 0.017453292f;

namespace vehicle_field {
constexpr uint32_t active = 0;
constexpr uint32_t mass = 4;
constexpr uint32_t max_speed = 8;
constexpr uint32_t dimensions = 12;
constexpr uint32_t nb_wheels = 24;
constexpr uint32_t tyre_radius = 28;
constexpr uint32_t left_to_right_wheel_distance = 32;
constexpr uint32_t axis_to_axis_distance = 36;
constexpr uint32_t set_z_range = 43;
constexpr uint32_t min_z = 44;
constexpr uint32_t max_z = 48;
constexpr uint32_t rotating_mesh = 52;  // 33 x {typ i32, radius f32}
constexpr uint32_t mesh_rotation = 316;  // 33 x three f32 degrees
constexpr uint32_t inclination_angle_direction = 712;
constexpr uint32_t inclination_angle_height = 716;
constexpr uint32_t key_direction = 720;  // then yaw, pitch, roll, climb, engine
constexpr uint32_t engine_force_on_road = 760;
constexpr uint32_t engine_force_in_air = 764;
constexpr uint32_t climbing_force = 768;
constexpr uint32_t yaw_force = 772;
constexpr uint32_t pitch_force = 776;
constexpr uint32_t roll_force = 780;
constexpr uint32_t yaw_dependant_on_forward = 784;
constexpr uint32_t pitch_dependant_on_forward = 785;
constexpr uint32_t roll_dependant_on_forward = 786;
constexpr uint32_t direction_factor = 788;
constexpr uint32_t direction_max_angle = 792;
constexpr uint32_t yaw_factor = 796;
constexpr uint32_t yaw_max_angle = 800;
constexpr uint32_t pitch_factor = 804;
constexpr uint32_t pitch_max_angle = 808;
constexpr uint32_t roll_factor = 812;
constexpr uint32_t roll_max_angle = 816;
constexpr uint32_t sliding_coef = 820;
constexpr uint32_t sliding_z = 824;
constexpr uint32_t air_friction_coef = 828;
constexpr uint32_t air_friction_vertical_coef = 832;
constexpr uint32_t spring_force = 836;
constexpr uint32_t spring_damping = 840;
constexpr uint32_t keel_on_road = 844;
constexpr uint32_t keel_in_air = 848;
constexpr uint32_t stability_in_air = 852;
constexpr uint32_t yaw_z = 856;
constexpr uint32_t forward_slowdown = 860;
constexpr uint32_t turning_slowdown = 864;
constexpr uint32_t sea_wave_amplitude = 868;
constexpr uint32_t sea_wave_frequency = 872;
constexpr uint32_t head_up_speedboat = 876;
constexpr uint32_t can_fly = 896;
constexpr uint32_t apply_cubic_shape_in_air = 897;
constexpr uint32_t block_fly_backwards = 898;
constexpr uint32_t auto_unblock = 899;
constexpr uint32_t block_wheels_in_the_air = 900;
}  // namespace vehicle_field

// The six controls in the order of their key selectors.
enum vehicle_control : int { control_direction, control_yaw, control_pitch, control_roll, control_climb, control_engine };

struct rotating_mesh {
  int32_t typ = 0;
  float inverse_radius = 0;  // 1 / mm
  vec3 base_angles;          // radians
  bool marker = false;
};

struct sea_wave {
  float amplitude = 0, angular_frequency = 0, wave_number = 0, phase = 0, sin_direction = 0, cos_direction = 0;
};

// The values of a started vehicle.
struct vehicle_constants {
  float mass = 1, inverse_mass = 1;
  float max_speed = 0;  // mm/s, 0 = none
  vec3 dimensions;      // mm, scene axes (y is the height)
  vec3 box_size;        // mm, the collision box (at least the dimensions)
  int32_t wheels = 1;
  float tyre_radius = 0, track = 0, wheelbase = 0, inverse_wheelbase = 1;
  bool set_z_range = false;
  float min_z = 0, max_z = 0;  // mm, absolute heights
  float sliding_z = 0, yaw_z = 0;
  vec3 box_inverse_inertia, cube_inverse_inertia;
  float forward_damping = 1, turning_damping = 1;
  int32_t key_axis[6] = {};
  float key_sign[6] = {};
  rotating_mesh meshes[rotating_mesh_limit];
  int32_t mesh_count = 0;
  bool track_mode = false;
  sea_wave waves[6];
  // Factors used as they come.
  float engine_force_on_road = 0, engine_force_in_air = 0, climbing_force = 0;
  float yaw_force = 0, pitch_force = 0, roll_force = 0;
  bool yaw_dependant_on_forward = false, pitch_dependant_on_forward = false, roll_dependant_on_forward = false;
  float direction_factor = 0, direction_max_angle = 0, yaw_factor = 0, yaw_max_angle = 0;
  float pitch_factor = 0, pitch_max_angle = 0, roll_factor = 0, roll_max_angle = 0;
  float inclination_direction = 0, inclination_height = 0;  // radians
  float sliding_coef = 0, air_friction_coef = 0, air_friction_vertical_coef = 0;
  float spring_force = 0, spring_damping = 0, keel_on_road = 0, keel_in_air = 0, stability_in_air = 0;
  float sea_wave_amplitude = 0, sea_wave_frequency = 0, head_up_speedboat = 0;
  bool can_fly = false, apply_cubic_shape_in_air = false, block_fly_backwards = false, auto_unblock = false,
       block_wheels_in_the_air = false;
};

// The inverse inertia of a box of mass m and sizes d (mm) per axis:
// 1 / (m / 12 (dx^2 + dy^2 + dz^2 - di^2)); 0 for an axis without extent.
vec3 box_inverse_inertia(float mass, const vec3& d);

// Reads the record into `out`; false with the reason in `refusal` when the
// record cannot be driven.
bool derive_vehicle_constants(const uint8_t record[vehicle_parameters_size], vehicle_constants& out,
                              std::string& refusal);

// The summed wave height (metres) at (x, y) metres east and north of the
// start, t seconds after it.
float sea_wave_height(const vehicle_constants& constants, float x, float y, float t);

}  // namespace tavrin
