/*
 * Turns the raw vehicle record into constants in the units and axis order of the simulation, and
 * computes wave heights from them. derive_vehicle_constants clears its output, refuses records
 * with non-finite or unusable values, then converts field by field. The wave table is built last,
 * because it needs the clamped amplitude and frequency that the conversion stores. sea_wave_height
 * later sums that table and changes nothing, so derivation has to come first.
 */
#include "scene/movement/vehicle_parameters.h"

#include <cmath>
#include <cstdlib>

#include "foundation/bytes.h"

namespace tavrin {

namespace {

struct wave_row {
  float amplitude, frequency, phase, direction;
};
constexpr wave_row wave_table[6] = {{1, 1, 0, 30},
                                    {1.223211f, 1.307671f, 1, 44},
                                    {1.451232f, 1.523232f, 2, 62.5f},
                                    {0.957673f, 1.527623f, 6, 84},
                                    {1.42232f, 1.27623f, 0.3f, 120},
                                    {1.767623f, 1.823223f, 0.9f, 172}};

// The offset counts bytes and is not checked here, so the caller must pass a record of the full
// 944 bytes.
float f32_at(const uint8_t* record, uint32_t offset) { return get_f32le(record + offset); }
bool flag_at(const uint8_t* record, uint32_t offset) { return record[offset] != 0; }

// Every f32 field of the record, the unused ones included, must be finite.
bool all_floats_finite(const uint8_t* record) {
  // Covers offsets 4 to 20 and stops before nb_wheels, which is an integer. Integer bits must not
  // be tested as a float: -1 is 0xFFFFFFFF, which reads as NaN.
  for (uint32_t offset = vehicle_field::mass; offset < vehicle_field::nb_wheels; offset += 4)
    if (!std::isfinite(f32_at(record, offset))) return false;
  // The bound is inclusive because the wheelbase at 36 is the last float before the flag bytes.
  for (uint32_t offset = vehicle_field::tyre_radius; offset <= vehicle_field::axis_to_axis_distance; offset += 4)
    if (!std::isfinite(f32_at(record, offset))) return false;
  if (!std::isfinite(f32_at(record, vehicle_field::min_z)) || !std::isfinite(f32_at(record, vehicle_field::max_z)))
    return false;
  // Each slot is 8 bytes with the integer typ first, so the radius sits at +4. Slots 0 and 1 are
  // tested too, although read_rotating_meshes skips them.
  for (uint32_t i = 0; i < rotating_mesh_slots; ++i)
    if (!std::isfinite(f32_at(record, vehicle_field::rotating_mesh + 8 * i + 4))) return false;
  // Runs from 316 to 716: 33 slots of 12 bytes end at 712, where the two inclination angles
  // follow.
  for (uint32_t offset = vehicle_field::mesh_rotation; offset < vehicle_field::key_direction; offset += 4)
    if (!std::isfinite(f32_at(record, offset))) return false;
  // The six forces end at 780. The bytes from 784 are flags and would form meaningless floats.
  for (uint32_t offset = vehicle_field::engine_force_on_road; offset < vehicle_field::yaw_dependant_on_forward;
       offset += 4)
    if (!std::isfinite(f32_at(record, offset))) return false;
  // Reaches up to the flags at 896, so the four values from 880 to 892 that have no named offset
  // can also refuse a record.
  for (uint32_t offset = vehicle_field::direction_factor; offset < vehicle_field::can_fly; offset += 4)
    if (!std::isfinite(f32_at(record, offset))) return false;
  return true;
}

// Returns false so that a check can set the reason and leave in one statement. The string is
// written only on refusal; on success the caller's text stays as it was.
bool refuse(std::string& refusal, const char* why) {
  refusal = why;
  return false;
}

bool is_marker_type(int32_t typ) { return (typ >= 32 && typ <= 35) || (typ >= -35 && typ <= -32); }
// Negative values count only in the marker range: -33 is a track type, -7 is not.
bool is_track_type(int32_t typ) { return typ == 7 || typ == 8 || is_marker_type(typ); }

// Multiplier that integrate applies to momentum once per step. A slowdown of 0 gives 0.995 and 19
// gives 0.9; values below -1 are capped at 1, so damping cannot add momentum.
float damping_factor(float slowdown) { return std::fmin(1.0f, 1.0f - (slowdown + 1.0f) * 0.005f); }

// Splits each signed selector into an axis number and a direction. A key of -2 gives axis 2 with
// sign -1, while 9 is out of range and gives axis 0.
void read_key_selectors(const uint8_t* record, vehicle_constants& out) {
  for (int i = 0; i < 6; ++i) {
    const int32_t key = get_i32le(record + vehicle_field::key_direction + 4 * uint32_t(i));
    // Widened to 64 bits first, because the lowest int32 has no positive counterpart in 32 bits.
    const int64_t magnitude = std::llabs(int64_t(key));
    out.key_axis[i] = magnitude <= 6 ? int32_t(magnitude) : 0;
    out.key_sign[i] = key >= 0 ? 1.0f : -1.0f;
  }
}

// Slots 2 to 32 of the record fill meshes 0 to 30. Empty slots keep their place, so mesh_count is
// the highest used index plus one, not the number of used meshes: with slots 2 and 5 in use it is
// 4, and meshes 1 and 2 stay blank.
void read_rotating_meshes(const uint8_t* record, vehicle_constants& out) {
  out.mesh_count = 0;
  out.track_mode = false;
  for (uint32_t element = 2; element < rotating_mesh_slots; ++element) {
    rotating_mesh& mesh = out.meshes[element - 2];
    mesh = {};
    const int32_t typ = get_i32le(record + vehicle_field::rotating_mesh + 8 * element);
    if (typ == 0) continue;
    const float radius = f32_at(record, vehicle_field::rotating_mesh + 8 * element + 4) * 1000.0f;
    mesh.typ = typ;
    // A radius of 0.25 m becomes 250 mm and gives 0.004. Zero or negative radii use 0.001 mm,
    // which avoids a division by zero and gives 1000.
    mesh.inverse_radius = 1.0f / (radius > 0 ? radius : 0.001f);
    // The angles are indexed by the record slot, not by the shifted mesh index: slot 2 starts at
    // 316 + 24 = 340.
    const uint32_t angles = vehicle_field::mesh_rotation + 12 * element;
    mesh.base_angles = {f32_at(record, angles) * degrees_to_radians, f32_at(record, angles + 4) * degrees_to_radians,
                        f32_at(record, angles + 8) * degrees_to_radians};
    mesh.marker = is_marker_type(typ);
    // One mesh of a track type is enough to switch the whole vehicle to track mode.
    if (is_track_type(typ)) out.track_mode = true;
    out.mesh_count = int32_t(element) - 1;
  }
}

// Each further wave has half the base amplitude and twice the base frequency of the one before,
// then scaled by its table row. The third row thus has an amplitude factor of 0.25 * 1.451232,
// about 0.363.
void compute_sea_waves(vehicle_constants& out) {
  for (int i = 0; i < 6; ++i) {
    const wave_row& row = wave_table[i];
    sea_wave& wave = out.waves[i];
    wave.amplitude = out.sea_wave_amplitude * std::pow(0.5f, float(i)) * row.amplitude;
    wave.angular_frequency = out.sea_wave_frequency * std::pow(2.0f, float(i)) * row.frequency * 6.2831855f;
    // Grows with the square of the angular frequency, so shorter waves also pass faster. A
    // frequency of 1 gives about 6.283 rad/s and a wave number of about 4.02 for the first row.
    wave.wave_number = wave.angular_frequency * wave.angular_frequency * 0.1019368f;
    wave.phase = row.phase;
    wave.sin_direction = std::sin(row.direction);
    wave.cos_direction = std::cos(row.direction);
  }
}

}  // namespace

vec3 box_inverse_inertia(float mass, const vec3& d) {
  const float sum = d.x * d.x + d.y * d.y + d.z * d.z;
  const float squares[3] = {d.x * d.x, d.y * d.y, d.z * d.z};
  float inverse[3];
  for (int i = 0; i < 3; ++i) {
    // Inertia about an axis depends on the other two sizes, so its own square is taken out. Mass
    // 12 and sizes 1, 2, 3 give 13, 10 and 5.
    const float inertia = mass / 12.0f * (sum - squares[i]);
    // Inertia is 0 when both other sizes are 0; the result is then 0 instead of infinity.
    inverse[i] = inertia > 0 ? 1.0f / inertia : 0.0f;
  }
  return {inverse[0], inverse[1], inverse[2]};
}

bool derive_vehicle_constants(const uint8_t record[vehicle_parameters_size], vehicle_constants& out,
                              std::string& refusal) {
  // Cleared before the checks, so a refused record leaves default values and not those of an
  // earlier vehicle.
  out = {};
  // Must come before the range checks: a NaN speed would pass the limit below, since comparisons
  // with NaN are false.
  if (!all_floats_finite(record)) return refuse(refusal, "a value is not a finite number");
  const float mass = f32_at(record, vehicle_field::mass);
  if (!(mass > 0)) return refuse(refusal, "the mass is not above 0");
  const float tyre = f32_at(record, vehicle_field::tyre_radius);
  if (!(tyre > 0)) return refuse(refusal, "the tyre radius is not above 0");
  const float world[3] = {f32_at(record, vehicle_field::dimensions), f32_at(record, vehicle_field::dimensions + 4),
                          f32_at(record, vehicle_field::dimensions + 8)};
  // One zero dimension is accepted as a flat body. With two, the inertia about the remaining axis
  // would be 0.
  const int zero_dimensions = (world[0] == 0) + (world[1] == 0) + (world[2] == 0);
  if (zero_dimensions >= 2) return refuse(refusal, "two dimensions are zero");
  const float max_speed = f32_at(record, vehicle_field::max_speed);
  if (max_speed > vehicle_speed_limit_kmh) return refuse(refusal, "the speed limit is above 10000 km/h");

  out.mass = mass;
  out.inverse_mass = 1.0f / mass;
  // 36 km/h becomes about 10000 mm/s. A result of 0 or less means no speed cap in integrate.
  out.max_speed = max_speed * kmh_to_mm_s;
  // Swaps the last two axes as well as the unit: 2 x 4 x 1.5 m in world order becomes 2000, 1500,
  // 4000 mm with the height second.
  out.dimensions = {world[0] * 1000.0f, world[2] * 1000.0f, world[1] * 1000.0f};
  out.box_size = out.dimensions;
  const int32_t wheels = get_i32le(record + vehicle_field::nb_wheels);
  out.wheels = wheels < 1 ? 1 : wheels > int32_t(vehicle_wheel_limit) ? int32_t(vehicle_wheel_limit) : wheels;
  out.tyre_radius = tyre * 1000.0f;
  out.track = f32_at(record, vehicle_field::left_to_right_wheel_distance) * 1000.0f;
  out.wheelbase = f32_at(record, vehicle_field::axis_to_axis_distance) * 1000.0f;
  // Keeps at least one wheel spacing different from zero.
  if (out.track == 0 && out.wheelbase == 0) out.track = 0.01f;
  out.inverse_wheelbase = out.wheelbase != 0 ? 1.0f / out.wheelbase : 1.0f;
  out.set_z_range = flag_at(record, vehicle_field::set_z_range);
  out.min_z = f32_at(record, vehicle_field::min_z) * 1000.0f;
  out.max_z = f32_at(record, vehicle_field::max_z) * 1000.0f;
  out.sliding_z = f32_at(record, vehicle_field::sliding_z) * 1000.0f;
  out.yaw_z = f32_at(record, vehicle_field::yaw_z) * 1000.0f;
  // Uses the scripted dimensions, not box_size, which can grow when the vehicle starts; widening
  // the box for its meshes therefore leaves the inertia alone.
  out.box_inverse_inertia = box_inverse_inertia(mass, out.dimensions);
  // Edge of a cube with the volume of the box: 2000 x 1500 x 4000 mm gives about 2289 mm. A flat
  // box gives an edge of 0, and the cube's inverse inertia is then 0 on the three axes.
  const float edge = std::cbrt(std::fabs(out.dimensions.x * out.dimensions.y * out.dimensions.z));
  out.cube_inverse_inertia = box_inverse_inertia(mass, {edge, edge, edge});
  out.forward_damping = damping_factor(f32_at(record, vehicle_field::forward_slowdown));
  out.turning_damping = damping_factor(f32_at(record, vehicle_field::turning_slowdown));
  read_key_selectors(record, out);
  read_rotating_meshes(record, out);

  out.engine_force_on_road = f32_at(record, vehicle_field::engine_force_on_road);
  out.engine_force_in_air = f32_at(record, vehicle_field::engine_force_in_air);
  out.climbing_force = f32_at(record, vehicle_field::climbing_force);
  out.yaw_force = f32_at(record, vehicle_field::yaw_force);
  out.pitch_force = f32_at(record, vehicle_field::pitch_force);
  out.roll_force = f32_at(record, vehicle_field::roll_force);
  out.yaw_dependant_on_forward = flag_at(record, vehicle_field::yaw_dependant_on_forward);
  out.pitch_dependant_on_forward = flag_at(record, vehicle_field::pitch_dependant_on_forward);
  out.roll_dependant_on_forward = flag_at(record, vehicle_field::roll_dependant_on_forward);
  out.direction_factor = f32_at(record, vehicle_field::direction_factor);
  out.direction_max_angle = f32_at(record, vehicle_field::direction_max_angle) * degrees_to_radians;
  out.yaw_factor = f32_at(record, vehicle_field::yaw_factor);
  out.yaw_max_angle = f32_at(record, vehicle_field::yaw_max_angle) * degrees_to_radians;
  out.pitch_factor = f32_at(record, vehicle_field::pitch_factor);
  out.pitch_max_angle = f32_at(record, vehicle_field::pitch_max_angle) * degrees_to_radians;
  out.roll_factor = f32_at(record, vehicle_field::roll_factor);
  out.roll_max_angle = f32_at(record, vehicle_field::roll_max_angle) * degrees_to_radians;
  out.inclination_direction = f32_at(record, vehicle_field::inclination_angle_direction) * degrees_to_radians;
  out.inclination_height = f32_at(record, vehicle_field::inclination_angle_height) * degrees_to_radians;
  out.sliding_coef = f32_at(record, vehicle_field::sliding_coef);
  out.air_friction_coef = f32_at(record, vehicle_field::air_friction_coef);
  out.air_friction_vertical_coef = f32_at(record, vehicle_field::air_friction_vertical_coef);
  out.spring_force = f32_at(record, vehicle_field::spring_force);
  out.spring_damping = f32_at(record, vehicle_field::spring_damping);
  out.keel_on_road = f32_at(record, vehicle_field::keel_on_road);
  out.keel_in_air = f32_at(record, vehicle_field::keel_in_air);
  out.stability_in_air = f32_at(record, vehicle_field::stability_in_air);
  // Negative sea and speedboat values are raised to 0, which turns the waves flat or still instead
  // of inverting them.
  out.sea_wave_amplitude = std::fmax(0.0f, f32_at(record, vehicle_field::sea_wave_amplitude));
  out.sea_wave_frequency = std::fmax(0.0f, f32_at(record, vehicle_field::sea_wave_frequency));
  out.head_up_speedboat = std::fmax(0.0f, f32_at(record, vehicle_field::head_up_speedboat));
  out.can_fly = flag_at(record, vehicle_field::can_fly);
  out.apply_cubic_shape_in_air = flag_at(record, vehicle_field::apply_cubic_shape_in_air);
  out.block_fly_backwards = flag_at(record, vehicle_field::block_fly_backwards);
  out.auto_unblock = flag_at(record, vehicle_field::auto_unblock);
  out.block_wheels_in_the_air = flag_at(record, vehicle_field::block_wheels_in_the_air);
  // Must follow the sea wave amplitude and frequency above; run earlier, it would read the cleared
  // zeros and produce a flat sea.
  compute_sea_waves(out);
  return true;
}

// Adds the six waves at one point and time. With a base amplitude of 1 the amplitudes sum to about
// 2.24, so the height stays within that distance of 0; a base amplitude of 0 gives 0 everywhere.
float sea_wave_height(const vehicle_constants& constants, float x, float y, float t) {
  float sum = 0;
  for (const sea_wave& wave : constants.waves)
    sum += wave.amplitude * std::cos(wave.wave_number * (y * wave.sin_direction - x * wave.cos_direction) -
                                     wave.angular_frequency * t - wave.phase);
  return sum;
}

}  // namespace tavrin
