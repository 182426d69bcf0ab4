// A driven vehicle's world for the tests: the movement fixture's areas,
// objects, clock and recorded jobs, plus the vehicle hooks (seat state,
// axes, pushes, joystick, recorded moves) and a parameter record built
// field by field.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "scene/movement/vehicle_hooks.h"
#include "scene/movement/vehicle_parameters.h"
#include "scene/movement/vehicle_physics.h"
#include "tests/scene/movement/movement_fixture.h"

namespace tavrin::movement_testing {

struct vehicle_world {
  vehicle_seat_state seat;
  vehicle_axes axes;
  vec3 push_linear, push_angular;
  struct move {
    uint32_t vehicle_id;
    vehicle_move_fields fields;
    bool start_animation;
  };
  std::vector<move> applied, sent;
  bool joystick_on = false;
  int32_t joystick_answer = -2;
  int32_t joystick_reads = 0;
  int32_t joystick_position[3] = {};
};

vehicle_world& vehicles();
void install_vehicle_hooks();

// The record of a plain four-wheeled car: 1000 kg, 2 m wide, 4 m long,
// 1.5 m high, tyres of 0.4 m, track 1.6 m, wheelbase 2.5 m, no damping of
// its own, no vertical air friction; direction on a1, engine on a2, climb
// on a3.
struct parameters {
  std::array<uint8_t, vehicle_parameters_size> bytes{};
  parameters();
  parameters& f32(uint32_t offset, float value) {
    put_f32le(bytes.data() + offset, value);
    return *this;
  }
  parameters& i32(uint32_t offset, int32_t value) {
    put_u32le(bytes.data() + offset, uint32_t(value));
    return *this;
  }
  parameters& byte(uint32_t offset, uint8_t value) {
    bytes[offset] = value;
    return *this;
  }
};

// Collision areas (ready) and area information around (x, y), of the
// domain kind given to the centre area.
void ready_areas_around(uint8_t x, uint8_t y, uint8_t centre_kind = 0);
// The vehicle object in view at an absolute place (mm, level).
void show_vehicle(uint32_t object_id, float east, float up, float north, int8_t level = 0, uint16_t number = 900);
// The seat state grants control with the record (a new change).
void grant_control(const parameters& record, uint32_t object_id);
// Frames of `step_ms` each: the clock moves, then move_vehicles.
void run_vehicle_frames(int frames, uint32_t step_ms);
// Absolute height (mm) of the running vehicle's place.
double vehicle_height();

// Everything back to an empty world with the hooks installed (between the
// rows of a table).
void fresh_vehicle_world();

class vehicle_test : public movement_test {
 protected:
  void SetUp() override;
  void TearDown() override;
  vehicle_world& v = vehicles();
};

}  // namespace tavrin::movement_testing
