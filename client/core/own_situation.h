// client/core/own_situation.h: the own avatar's situation as the server
// sets it on channel 2 (seated, driving, camera stability), read by the
// movement steps. Every change takes the next value of a running counter,
// so that a reader sees that something changed.
//
// Threads: guarded by the own-move lock (own_moves.h); own_situation()
// gives the record to a caller that holds it.
#pragma once
#include <array>
#include <cstdint>

#include "client/core/own_position.h"

namespace tavrin {

constexpr uint32_t vehicle_control_size = 944;
constexpr uint32_t vehicle_control_countdown_start = 30;

struct own_situation_record {
  uint32_t change = 0;
  bool seated = false;
  bool vehicle_control = false;
  uint32_t seat_object_id = 0;
  uint8_t seat_mesh_index = 0;
  int16_t seat_position[3] = {};
  std::array<uint8_t, 8> seat_orientation{};  // 6 bytes of packed angles, 2 zero
  std::array<uint8_t, vehicle_control_size> vehicle_control_data{};
  uint32_t camera_stability = 0;
  uint32_t vehicle_control_countdown = 0;
  own_position_record stand_up_position{};
};

// The caller holds own_move_lock().
own_situation_record& own_situation();
// The next change number (the caller holds the lock).
uint32_t next_situation_change();

// A copy under the lock.
own_situation_record copy_own_situation();
bool is_driving_vehicle();

}  // namespace tavrin
