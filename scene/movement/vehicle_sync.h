// scene/movement/vehicle_sync.h: a driven vehicle's place between the
// driver's client, the server and the other clients.
//
// The vehicle step builds a vehicle move record (vehicle_move_record.h),
// applies it to its own scene at once (apply_vehicle_record with start
// animation) and sends it (send_vehicle_move): the client core keeps it,
// with its checksum, as the one pending vehicle move and sends it again
// every 3000 ms until the server's acknowledgement carries that checksum; a
// newer send replaces it. Other drivers' records reach the object queue as
// kind 13 and are applied the same way without start animation.
//
// Applying makes the record the vehicle state of the object's moving object
// record: every area showing the object counts it once among its moving
// objects while the state exists, and the slots showing it are placed by it
// (the body's rotation turns the object, rotation k >= 1 mesh part k). A
// record for an object not in view waits on a moving object record without
// locations; the object's slot attaches to it when it is loaded. The empty
// record (n = 0) releases the state and lowers those counts once; the
// moving object record goes when no slot shows the object.
//
// A record of another length, with n above 32 or with a rotation that does
// not unpack to a finite quaternion is dropped with a trace line: the
// vehicle stays where it was.
//
// Render thread only (the client core's own lock guards the pending move).
#pragma once
#include <cstdint>

#include "scene/movement/vehicle_move_record.h"

namespace tavrin {

struct vehicle_sync_hooks {
  // Whether vehicle sync is on (a session runs); unset or false: records
  // are applied locally but not sent.
  bool (*enabled)() = nullptr;
};
void set_vehicle_sync_hooks(const vehicle_sync_hooks& hooks);

// Hands the record of the vehicle `object_id` to the client core, which
// sends REQUEST_TYPE_MY_VEHICLE_MOVE (22 + 8 x n bytes, channel 0) and
// repeats it until acknowledged. n above 32 is a program error.
void send_vehicle_move(const vehicle_move_record& record, uint32_t object_id);

// Applies a 270-byte record to the object's moving object record; false
// when the record was dropped. start_animation: the driver's own vehicle
// (its playback follows at once); other drivers' records come without.
bool apply_vehicle_record(uint32_t object_id, const uint8_t* record, bool start_animation);

}  // namespace tavrin
