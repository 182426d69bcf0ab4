// app/vehicle_bindings.h: the driven vehicle's step bound to the client
// core: the frame step between the own avatar's movement and the sending of
// its move, the module reset's clearing of the driven vehicle, the seat
// state, the six control axes of the movement keys and
// the pushes received for the vehicle, the "drive using joystick"
// preference and the host's joystick reader (looked up once; none on a
// host without a joystick call). The vehicle's move record and its
// sending are bound with the vehicle sync.
#pragma once

namespace tavrin {

void bind_vehicles();

}  // namespace tavrin
