/*
 * Runs the vehicle code against hooks that are backed by a single vehicle_world. A test writes the
 * seat, axes, pushes and joystick into it, and the hooks append the moves they receive to its
 * lists. The usual order is fresh_vehicle_world, then areas and a shown vehicle, then
 * grant_control, then run_vehicle_frames, which advances the clock and lets move_vehicles pull its
 * input through the hooks.
 */
#include "tests/scene/movement/vehicle_fixture.h"

#include "client/core/area_info_table.h"
#include "scene/collision/collision_world.h"
#include "scene/timed_entries.h"

namespace tavrin::movement_testing {

namespace {
// The hooks and the reference v in vehicle_test both point at this object, so a reset assigns to
// it and never replaces it.
vehicle_world the_vehicles;
}  // namespace

vehicle_world& vehicles() { return the_vehicles; }

void install_vehicle_hooks() {
  vehicle_hooks hooks;
  hooks.seat_state = [](vehicle_seat_state& out) {
    out = the_vehicles.seat;
    return true;
  };
  hooks.axes = [] { return the_vehicles.axes; };
  // Reading empties the pushes, so a push written once by a test acts in one step and not in the
  // frames after it.
  hooks.take_pushes = [](vec3& linear, vec3& angular) {
    linear = the_vehicles.push_linear;
    angular = the_vehicles.push_angular;
    the_vehicles.push_linear = {};
    the_vehicles.push_angular = {};
  };
  hooks.joystick_enabled = [] { return the_vehicles.joystick_on; };
  hooks.read_joystick = [](int32_t& x, int32_t& y, int32_t& z) {
    ++the_vehicles.joystick_reads;
    x = the_vehicles.joystick_position[0];
    y = the_vehicles.joystick_position[1];
    z = the_vehicles.joystick_position[2];
    return the_vehicles.joystick_answer;
  };
  hooks.apply_move = [](uint32_t id, const vehicle_move_fields& fields, bool start) {
    the_vehicles.applied.push_back({id, fields, start});
  };
  // The hook has no start flag, so the false stored in sent carries no information.
  hooks.send_move = [](uint32_t id, const vehicle_move_fields& fields) {
    the_vehicles.sent.push_back({id, fields, false});
  };
  set_vehicle_hooks(hooks);
}

// Fields not written here stay zero. A test changes a field by chaining another setter, which
// overwrites the bytes at the same offset.
parameters::parameters() {
  byte(vehicle_field::active, 1);
  f32(vehicle_field::mass, 1000);
  f32(vehicle_field::max_speed, 100);
  f32(vehicle_field::dimensions, 2).f32(vehicle_field::dimensions + 4, 4).f32(vehicle_field::dimensions + 8, 1.5f);
  i32(vehicle_field::nb_wheels, 4);
  f32(vehicle_field::tyre_radius, 0.4f);
  f32(vehicle_field::left_to_right_wheel_distance, 1.6f);
  f32(vehicle_field::axis_to_axis_distance, 2.5f);
  i32(vehicle_field::key_direction, 1);
  i32(vehicle_field::key_direction + 16, 3);  // climb
  i32(vehicle_field::key_direction + 20, 2);  // engine
  f32(vehicle_field::forward_slowdown, -1).f32(vehicle_field::turning_slowdown, -1);
}

// The casts wrap round, so the neighbours of area 0 include area 255. The centre's kind goes into
// both the collision area and the short information, to keep the two tables in agreement; an area
// that exists is updated, not added twice.
void ready_areas_around(uint8_t x, uint8_t y, uint8_t centre_kind) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const uint16_t area = area_key(uint8_t(x + dx), uint8_t(y + dy));
      const uint8_t kind = dx == 0 && dy == 0 ? centre_kind : 0;
      const int32_t found = find_collision_area(area);
      if (found < 0) add_area(area, kind);
      else collision_areas().at(found).domain[8] = kind;
      const uint8_t info[9] = {0, 0, 0, 0, 0, 0, 0, 0, kind};
      add_area_short_info(area, info);
    }
}

void show_vehicle(uint32_t object_id, float east, float up, float north, int8_t level, uint16_t number) {
  // Positions are in 1/256 mm, ordered east, north, height. The level takes the top 8 bits of the
  // height and the millimetres the lower 24, so up must lie from 0 to below 65536 (65536 * 256 is
  // 2^24) or it would spill into the level.
  const uint32_t world[3] = {uint32_t(east * 256.0f), uint32_t(north * 256.0f),
                             (uint32_t(uint8_t(level)) << 24) | uint32_t(up * 256.0f)};
  show_object(area_key(0, 0), number, object_id, world);
}

void grant_control(const parameters& record, uint32_t object_id) {
  the_vehicles.seat.change += 1;
  the_vehicles.seat.control = true;
  the_vehicles.seat.object_id = object_id;
  the_vehicles.seat.parameters = record.bytes;
}

void run_vehicle_frames(int frames, uint32_t step_ms) {
  for (int i = 0; i < frames; ++i) {
    current().tick += step_ms;
    move_vehicles();
  }
}

double vehicle_height() {
  // Summed as double because a float near 8192000 resolves no finer than 0.5 mm.
  const position_record& place = current_vehicle().place;
  return double(place.area_z) * 65536.0 + place.position.y;
}

void fresh_vehicle_world() {
  reset_driven_vehicle();
  reset_timed_entry_table();
  scene_collision_world().reset();
  clear_area_short_info();
  clear_world();
  install_hooks();
  the_vehicles = vehicle_world{};
  install_vehicle_hooks();
  current().tick = 1000;
}

void vehicle_test::SetUp() {
  movement_test::SetUp();
  fresh_vehicle_world();
}

void vehicle_test::TearDown() {
  // The vehicle's hooks and state go before the movement fixture they build on is taken down. The
  // contents of the_vehicles stay until the next SetUp resets them.
  set_vehicle_hooks({});
  reset_driven_vehicle();
  reset_timed_entry_table();
  scene_collision_world().reset();
  clear_area_short_info();
  movement_test::TearDown();
}

}  // namespace tavrin::movement_testing
