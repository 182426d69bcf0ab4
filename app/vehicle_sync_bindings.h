// app/vehicle_sync_bindings.h: the vehicles' move records bound to the
// client core: the sync switch (on while the session is in the world), and
// other drivers' records, which the client core queues apart, handed to the
// objects in view as kind 13 behind the object loader's records.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

void bind_vehicle_sync();

// The object queue's records, then each queued vehicle record as kind 13
// (u32 kind, u32 object id, 270 record bytes).
std::vector<std::vector<uint8_t>> take_object_and_vehicle_records();
// Kind 13 applied: another driver's record, without start animation.
void apply_other_drivers_vehicle_record(uint32_t object_id, const uint8_t* record);

}  // namespace tavrin
