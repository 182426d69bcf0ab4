// server/world/collisions.h: collisions that a driving client reports,
// turned into script events of the objects involved, and the driver of a
// vehicle.
//
// A report counts only when the reporting session drives a vehicle of the
// report (for two vehicles: either one); reports from or about hidden
// sessions, and reports whose vehicle has no driver, queue nothing. The
// value (a float of the client's) is passed on unchanged.
//
// Handlers run on the world thread: the drivers are found under the
// session lock first, then the events are queued in a transaction of the
// handler's own (the session lock is never taken inside the database lock).
#pragma once
#include <cstdint>

namespace tavrin {

// Script events of the collision reports.
constexpr uint32_t script_event_collision_vehicle_avatar = 18;
constexpr uint32_t script_event_collision_vehicle_vehicle = 19;
constexpr uint32_t script_event_collision_vehicle_object = 22;

struct vehicle_driver {
  bool found = false;
  uint32_t slot = 0;
  uint8_t signature[16] = {};  // zeros when none
};

// The first valid session below the transport's session bound that drives
// the vehicle with control granted. Takes the session lock.
vehicle_driver find_vehicle_driver(uint32_t vehicle_id);

// 16-byte requests: type, then three u32.
int32_t treat_request_vehicle_avatar_collision(uint8_t channel, uint32_t session,
                                               const uint8_t* job);
int32_t treat_request_vehicle_vehicle_collision(uint8_t channel, uint32_t session,
                                                const uint8_t* job);
int32_t treat_request_vehicle_object_collision(uint8_t channel, uint32_t session,
                                               const uint8_t* job);

}  // namespace tavrin
