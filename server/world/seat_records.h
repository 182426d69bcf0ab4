// server/world/seat_records.h: what the world keeps of an avatar's seat
// and arms per connection slot beside the session record: the mesh, place,
// rotation and area of the seat its avatar sits on, the arm power a worn
// object's script set, and the flag raised while the session is closing.
//
// The sitting flag and the seat object stay in the session record
// (server/core/sessions.h) and the driving flag in the vehicle-control
// record (vehicle_control.h); this record completes them.
//
// Threads: read and written under the session lock; released with the
// slot's world session (world_sessions.h).
#pragma once
#include <cstdint>

namespace tavrin {

struct seat_record {
  uint32_t seat_mesh = 0;
  float seat_position[3] = {};
  float seat_rotation[3] = {};
  uint16_t seat_area = 0;  // x in the low byte
  int32_t arm_power = 0;
  bool ending = false;  // the session is being closed
};

// The record of a slot (0..1023).
seat_record& seat_record_of(uint32_t slot);

// The slot's connection ended: its record starts afresh.
void release_seat_record(uint32_t slot);

}  // namespace tavrin
