// scene/movement/vehicle_hooks.h: what the vehicle step needs of the layers
// around it, plugged in by the program's assembly.
//
//   seat_state        the seat state snapshot: its change number, whether
//                     the user drives, the seat object and the parameters
//   axes              the six raw control axes a1..a6 (-1..1) written by the
//                     movement keys, and the tick of the last key
//   take_pushes       the pushes received for the driven vehicle (linear,
//                     and contact point x push), taken and cleared
//   joystick_enabled  the joystick preference
//   read_joystick     the host's joystick: 0 with x, y, z (16-bit positions)
//                     read, -1 a failed read, -2 no joystick call
//   apply_move        the vehicle's move applied to the local scene (start
//                     animation set for the own vehicle); a count of 0
//                     stops the vehicle
//   send_move         the vehicle's move sent to the server
//
// An unset hook answers as a client without a vehicle: nobody drives, no
// axis is pressed, no push arrives, no joystick, and moves go nowhere.
//
// Render thread only (the hooks take the locks they need).
#pragma once
#include <array>
#include <cstdint>

#include "geometry/math3d.h"
#include "scene/movement/vehicle_parameters.h"

namespace tavrin {

struct vehicle_seat_state {
  uint32_t change = 0;
  bool control = false;
  uint32_t object_id = 0;
  std::array<uint8_t, vehicle_parameters_size> parameters{};
};

struct vehicle_axes {
  float a[6] = {};
  uint32_t last_key_tick = 0;
};

// The fields a vehicle move is built from; the record's byte layout belongs
// to the binding.
constexpr uint32_t vehicle_rotation_limit = 32;
struct vehicle_move_fields {
  uint32_t world_position[3] = {};  // 24.8 form (x, z, up)
  uint8_t state = 0;
  uint8_t count = 0;                    // rotating meshes + 1; 0 = the vehicle stops
  quat rotations[vehicle_rotation_limit];  // 0: the body, k: rotating mesh k
  bool markers[vehicle_rotation_limit] = {};
};

struct vehicle_hooks {
  bool (*seat_state)(vehicle_seat_state& out) = nullptr;
  vehicle_axes (*axes)() = nullptr;
  void (*take_pushes)(vec3& linear, vec3& angular) = nullptr;
  bool (*joystick_enabled)() = nullptr;
  int32_t (*read_joystick)(int32_t& x, int32_t& y, int32_t& z) = nullptr;
  void (*apply_move)(uint32_t vehicle_id, const vehicle_move_fields& move, bool start_animation) = nullptr;
  void (*send_move)(uint32_t vehicle_id, const vehicle_move_fields& move) = nullptr;
};

void set_vehicle_hooks(const vehicle_hooks& hooks);
const vehicle_hooks& current_vehicle_hooks();

}  // namespace tavrin
