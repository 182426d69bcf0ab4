// server/world/vehicle_control.h: what the world keeps of each session slot
// about the vehicle its user may drive: whether control was granted, the
// vehicle's id and area, and whether the user is driving it now.
//
// The channel-0 relay and the channel-6 thread both use these fields: read
// and write them under the session lock (session_lock(), server/core/sessions.h).
#pragma once
#include <cstdint>

namespace tavrin {

struct vehicle_control {
  bool control_granted = false;
  uint32_t vehicle_id = 0;
  uint16_t vehicle_area = 0;  // x in the low byte
  bool driving = false;
};

// The record of a slot (0..1023).
vehicle_control& vehicle_control_of(uint32_t slot);

// The session's connection ended: its record starts afresh.
void release_vehicle_control(uint32_t slot);

}  // namespace tavrin
