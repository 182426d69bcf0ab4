// server/world/vehicle_flags.h: whether an object is a vehicle: the
// `vehicle` byte of its page 0 with its change stamp, and the VEHIC row
// that lists it while the flag is set.
//
// Both calls touch only object rows and VEHIC rows; a database failure
// other than "no record" ends the process.
#pragma once
#include <cstdint>

namespace tavrin {

// Inside the caller's transaction on the world thread: sets the vehicle
// byte of the live object `id` to `value` with a new vehicle stamp, inserts
// its VEHIC row (value not 0) or deletes it (value 0), and sends the
// object's change to the listeners of its area on channel 6 (the caller
// holds a job batch open). Nothing happens when the object is missing, is
// a tombstone or already has that value.
void set_vehicle_flag(uint32_t id, uint8_t value);

// Start-up, in a transaction of its own: every object listed in VEHIC
// becomes an ordinary object again (new vehicle stamp) and VEHIC is
// emptied; a listed object that is gone or a tombstone just leaves the list.
void reset_vehicles();

}  // namespace tavrin
