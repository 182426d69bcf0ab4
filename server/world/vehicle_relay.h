// server/world/vehicle_relay.h: relaying the vehicles that users drive to
// the sessions in their relay range, and what happens when a driver stops
// or leaves.
//
// Threads: every call runs with the session lock held by the caller.
#pragma once
#include <cstdint>

namespace tavrin {

// Schedules the driver's current vehicle state (driver_id is the driver's
// session id) for the receiver with that delay in milliseconds; nothing
// when the driver has no vehicle in the relay. Called when the receiver
// enters the driver's relay range.
void send_vehicle_to_receiver(uint16_t driver_id, uint32_t receiver, uint32_t delay);
// Schedules the empty record ("vehicle gone") instead. Called when the
// receiver leaves the driver's relay range.
void send_vehicle_gone(uint16_t driver_id, uint32_t receiver, uint32_t delay);

// The session gives up driving without leaving.
void stop_driving(uint32_t slot);
// The session leaves the world (channel 6, inside the caller's database
// transaction, just before the avatar leaves the move relay).
void leave_vehicle_relay(uint32_t slot);

}  // namespace tavrin
