// client/core/movement_keys.h: what the movement keys do to the own avatar
// and to a driven vehicle.
//
//   send_control_keys  a key code moves the avatar: forward, sideways, turn,
//                      vertical, run (double tap), fire, and the movement
//                      code; while the avatar sits and a script enabled the
//                      control keys, REQUEST_TYPE_CONTROL_KEYS tells the
//                      server (only when its keys differ from the last sent)
//   update_key_state   the same keys as the six vehicle axes and the
//                      outputs = gain x axis[index]
// Both count key bursts: a key more than 250 ms after the previous one
// starts a burst; a burst longer than 5 minutes (a held key) clears the
// state and the key is ignored. Key code 0 (activation lost) clears all.
//
// Threads: the window thread writes; the render thread reads copies
// (copy_movement_state, copy_vehicle_keys) taken under the own-move lock.
#pragma once
#include <array>
#include <cstdint>

namespace tavrin {

constexpr uint32_t key_burst_gap_ms = 250;
constexpr uint32_t key_burst_limit_ms = 300000;
constexpr uint32_t double_tap_ms = 250;
constexpr uint32_t activity_keyboard = 0x200, activity_vehicle_keys = 0x400;

struct movement_state {
  int32_t sideways = 0, forward = 0, turn = 0, vertical = 0;  // -1, 0, 1
  uint8_t run = 0, fire = 0, down_double_tap = 0;
  uint8_t walk_key_pressed = 0;  // cleared by the movement step
  uint8_t movement_code = 0;
  bool forward_key_seen = false;
  bool camera_realign_request = false;
};

struct vehicle_keys_state {
  std::array<float, 6> axes{};     // a0 steer, a1 throttle, a2 lift, a3..a5 the same with a modifier
  std::array<float, 6> outputs{};  // gain i x axis[index i]
  std::array<int32_t, 6> gains{};
  std::array<uint32_t, 6> axis_indexes{};  // 0 none, 1..6 a0..a5
  uint32_t last_vehicle_key = 0;
};

void send_control_keys(uint32_t code);
void update_key_state(uint32_t code);

// Copies for the frame steps; take_walk_key_pressed clears the flag.
movement_state copy_movement_state();
vehicle_keys_state copy_vehicle_keys();
bool take_walk_key_pressed();
bool take_camera_realign_request();
void request_camera_realign();

// The vehicle parameters: six gains and six axis indexes.
void set_vehicle_axis_setup(const std::array<int32_t, 6>& gains, const std::array<uint32_t, 6>& indexes);
// The worn items' movement limit: flags word and the value kept with it.
void set_worn_movement_limit(uint32_t flags, float value);
// The worn flags word and its value (metres per second), as last set.
void copy_worn_movement_limit(uint32_t& flags, float& value);
// The script's control keys: the 8-byte value and the enabled byte
// (control_keys_enabled of cnet6_thread.h).
void enable_control_keys(const uint8_t value[8]);

// Movement code of a state (forward, sideways + turn in -1..1, run).
uint8_t movement_code_of(int32_t forward, int32_t sideways_or_turn, uint8_t run);

// Everything back to the start values (module reset and tests).
void reset_movement_keys();

}  // namespace tavrin
