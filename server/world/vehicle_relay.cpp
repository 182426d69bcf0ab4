#include "server/world/vehicle_relay.h"

namespace tavrin {

// Filled in with the vehicle relay.
void send_vehicle_to_receiver(uint16_t, uint32_t, uint32_t) {}
void send_vehicle_gone(uint16_t, uint32_t, uint32_t) {}
void stop_driving(uint32_t) {}
void leave_vehicle_relay(uint32_t) {}

}  // namespace tavrin
