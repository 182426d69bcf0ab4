/*
 * Validates a vehicle record against tables of named ranges and sends a record to a client as a
 * job. check_vehicle_parameters walks the tables in a fixed order, and the first field that fails
 * gives its name to the error line. Fields without a range are tested last, for being finite only.
 * Nothing is kept between calls. Sending runs no checks of its own, so a caller that wants a
 * checked record has to run the check first.
 */
#include "script/machine/vehicle_checks.h"

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "server/core/dispatch_io.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

// Offsets of the record's fields.
constexpr uint32_t active = 0;
// The blocks join without gaps: 33 entries of 8 bytes run from 52 to 316, where the rotations
// start, and 99 floats of 4 bytes run from there to 712, the first inclination field. Changing a
// count or an entry size shifts every offset after it.
constexpr uint32_t rotating_meshes = 52;  // 33 x (type i32, radius f32)
constexpr uint32_t rotating_mesh_count = 33;
constexpr uint32_t mesh_rotations = 316;  // 33 x 3 f32
constexpr uint32_t mesh_rotation_floats = 99;
constexpr uint32_t min_z = 44;
constexpr uint32_t max_z = 48;

// Says whether the low bound itself is accepted; the high bound is accepted in both kinds.
enum class bound_kind : uint8_t { inclusive, above_low };  // above_low: low < v <= high

// One range check: the float at this byte offset of the record must lie between low and high. The
// name is what the script's author reads in the error line, so fields that share a name, such as
// the three dimensions, can't be told apart there.
struct float_rule {
  const char* name;
  uint32_t offset;
  float low, high;
  bound_kind kind = bound_kind::inclusive;
};

struct int_rule {
  const char* name;
  uint32_t offset;
  int32_t low, high;
};

constexpr float force_limit = 100000000.0f;
constexpr float size_limit = 65.535f;

// The checks before min_z/max_z, in order.
constexpr float_rule first_rules[] = {
    {"mass", 4, 0.0f, force_limit, bound_kind::above_low},
    {"max_speed", 8, 0.0f, 10000.0f},
    {"dimensions", 12, 0.6f, size_limit},
    {"dimensions", 16, 0.6f, size_limit},
    {"dimensions", 20, 0.6f, size_limit},
    {"tyre_radius", 28, 0.0f, size_limit, bound_kind::above_low},
    {"left_to_right_wheel_distance", 32, 0.0f, size_limit},
    {"axis_to_axis_distance", 36, 0.0f, size_limit},
    {"min_z", min_z, -8000.0f, 8000.0f},
    {"max_z", max_z, -8000.0f, 8000.0f},
};

constexpr int_rule wheel_rule = {"nb_wheels", 24, 0, 4};

constexpr float_rule inclination_rules[] = {
    {"inclination_angle_direction", 712, 0.0f, 90.0f},
    {"inclination_angle_height", 716, 0.0f, 90.0f},
};

constexpr int_rule key_rules[] = {
    {"key_direction", 720, -6, 6}, {"key_yaw", 724, -6, 6},   {"key_pitch", 728, -6, 6},
    {"key_roll", 732, -6, 6},      {"key_climb", 736, -6, 6}, {"key_engine", 740, -6, 6},
};

constexpr float_rule last_rules[] = {
    {"engine_force_on_road", 760, 0.0f, force_limit},
    {"engine_force_in_air", 764, 0.0f, force_limit},
    {"climbing_force", 768, 0.0f, force_limit},
    {"yaw_force", 772, 0.0f, force_limit},
    {"pitch_force", 776, 0.0f, force_limit},
    {"roll_force", 780, 0.0f, force_limit},
    {"direction_factor", 788, 0.0f, force_limit},
    {"direction_max_angle", 792, 0.0f, 90.0f},
    {"yaw_factor", 796, 0.0f, force_limit},
    {"yaw_max_angle", 800, 0.0f, 90.0f},
    {"pitch_factor", 804, 0.0f, force_limit},
    {"pitch_max_angle", 808, 0.0f, 90.0f},
    {"roll_factor", 812, 0.0f, force_limit},
    {"roll_max_angle", 816, 0.0f, 90.0f},
    {"sliding_coef", 820, 0.0f, 1.0f},
    {"sliding_z", 824, -32.767f, 32.767f},
    {"air_friction_coef", 828, 0.0f, 1.0f},
    {"air_friction_vertical_coef", 832, 0.0f, 1.0f},
    {"spring_force", 836, -1000.0f, 1000.0f},
    {"spring_damping", 840, -1000.0f, 1000.0f},
    {"keel_on_road", 844, 0.0f, force_limit},
    {"keel_in_air", 848, 0.0f, force_limit},
    {"stability_in_air", 852, 0.0f, 1.0f},
    {"yaw_z", 856, 0.0f, force_limit},
    {"forward_slowdown", 860, -1.0f, 1.0f},
    {"turning_slowdown", 864, -1.0f, 1.0f},
    {"sea_wave_amplitude", 868, 0.0f, 1.0f},
    {"sea_wave_frequency", 872, 0.0f, 1.0f},
    {"head_up_speedboat", 876, 0.0f, 1.0f},
};

// Written so that a NaN fails: every comparison with it is false.
bool within(const uint8_t* record, const float_rule& rule) {
  const float v = get_f32le(record + rule.offset);
  // With a low bound of 0, a mass of 0 fails because its rule is above_low, while a max_speed of 0
  // passes as inclusive.
  const bool above = rule.kind == bound_kind::above_low ? v > rule.low : v >= rule.low;
  return above && v <= rule.high;
}

bool within(const uint8_t* record, const int_rule& rule) {
  const int32_t v = get_i32le(record + rule.offset);
  return v >= rule.low && v <= rule.high;
}

// Returns the failure code itself so that a check can end with one return statement. The name
// "mass" gives the line "error: bad .mass".
int32_t refuse(std::string& error_line, const char* name) {
  error_line = std::string("error: bad .") + name + "\n";
  return -1;
}

template <typename Rule, size_t N>
const char* first_failing(const uint8_t* record, const Rule (&rules)[N]) {
  // Table order decides which of several bad fields is reported. The matching overload of within
  // is picked by the rule type, so float and integer tables share this loop; a null result means
  // that every rule passed.
  for (const Rule& rule : rules)
    if (!within(record, rule)) return rule.name;
  return nullptr;
}

// The fields clients use without bounds: each must be a finite float.
bool unbounded_fields_finite(const uint8_t* record) {
  // Each entry is a type followed by a radius, hence the extra 4; the last radius read is at 52 +
  // 8 x 32 + 4 = 312. The types are not checked.
  for (uint32_t k = 0; k < rotating_mesh_count; k++)
    if (!std::isfinite(get_f32le(record + rotating_meshes + 8 * k + 4))) return false;
  for (uint32_t k = 0; k < mesh_rotation_floats; k++)
    if (!std::isfinite(get_f32le(record + mesh_rotations + 4 * k))) return false;
  return true;
}

}  // namespace

int32_t check_vehicle_parameters(const uint8_t record[vehicle_record_size], std::string& error_line) {
  // An inactive record is accepted whatever its other bytes hold, and error_line is left as it
  // was, as it is on every success.
  if (record[active] == 0) return 0;
  if (const char* name = first_failing(record, first_rules)) return refuse(error_line, name);
  // Both heights have already passed their own ranges, so only their order is left to test. Equal
  // values pass; a min_z of 2 with a max_z of 1 fails.
  if (!(get_f32le(record + max_z) >= get_f32le(record + min_z))) return refuse(error_line, "min_z/max_z");
  if (!within(record, wheel_rule)) return refuse(error_line, wheel_rule.name);
  if (const char* name = first_failing(record, inclination_rules)) return refuse(error_line, name);
  if (const char* name = first_failing(record, key_rules)) return refuse(error_line, name);
  if (const char* name = first_failing(record, last_rules)) return refuse(error_line, name);
  if (!unbounded_fields_finite(record)) {
    error_line = "error: bad vehicle_parameters\n";
    return -1;
  }
  return 0;
}

void send_control_vehicle(uint32_t session, const uint8_t record[vehicle_record_size]) {
  uint8_t event[control_vehicle_event_size];
  put_u32le(event, EVENT_TYPE_CONTROL_VEHICLE);
  // The record follows the 4-byte event type unchanged, which fills the 948 bytes of the event
  // exactly.
  std::memcpy(event + 4, record, vehicle_record_size);
  server_io().put_job(channel_number{2}, connection_number{session}, event, sizeof event);
}

}  // namespace tavrin::script
