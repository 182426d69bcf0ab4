// server/world/vehicle_storage.h: the latest relayed move of every driven
// vehicle, handed from the channel-0 relay to the world thread, which makes
// it durable.
//
// Two maps keyed by vehicle object id hold {driver session id, 270-byte
// vehicle record}, each with a has-data flag: the moving vehicles (every
// relayed report that places the vehicle) and the changed vehicles (a
// driver's first report, a change of the state byte, the empty record of a
// driver who stops). A newer entry replaces the older one of its vehicle.
// The world tick writes the moving vehicles' places every 17th tick and
// tells the scripts of the changed vehicles at every tick.
//
// Threads: the maps and flags are guarded by the vehicle storage lock,
// which is taken after the session lock and the database, never before.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint32_t vehicle_record_size = 270;
// Offsets inside the vehicle record.
constexpr uint32_t vehicle_record_x = 0;      // u32: area x << 24 | mm << 8 | fraction
constexpr uint32_t vehicle_record_y = 4;      // u32: area y << 24 | mm << 8 | fraction
constexpr uint32_t vehicle_record_z = 8;      // i32: level << 24 | mm << 8 | fraction
constexpr uint32_t vehicle_record_state = 12;  // byte; bits 0..3 reach the scripts
constexpr uint32_t vehicle_record_count = 13;  // byte n: orientations that follow, 0..32
constexpr uint32_t vehicle_record_orientations = 14;  // n x 8 bytes: body, then parts 1..
constexpr uint32_t vehicle_orientation_size = 8;
constexpr uint32_t vehicle_orientation_limit = 32;

using vehicle_record = std::array<uint8_t, vehicle_record_size>;

// Script event of a vehicle whose control state changed.
constexpr uint32_t script_event_vehicle_changed = 16;

// Stores the record under the vehicle: into the moving vehicles when
// `moving`, into the changed vehicles when `changed`. Takes the vehicle
// storage lock (callers on channel 0 hold the session lock).
void hand_over_vehicle_move(uint32_t vehicle_id, uint16_t driver, const uint8_t* record,
                            bool moving, bool changed);

// The world tick's step, inside the tick's transaction and job batch:
// every 17th call the moving vehicles are applied to their objects, and at
// every call the changed vehicles' scripts get VEHICLE_CHANGED; both maps
// are emptied when walked.
void flush_vehicle_moves();

// Writes the relayed place of a vehicle into its object (world thread,
// inside the caller's transaction and job batch): nothing when the object
// is gone or a tombstone or when the record equals the stored place; a
// place in another area is taken only when the object's owner may enter
// it and its weight fits there.
void apply_vehicle_record(uint32_t vehicle_id, const uint8_t* record);

#ifdef TAVRIN_TEST_HOOKS
struct handed_over_vehicle {
  uint32_t vehicle_id = 0;
  uint16_t driver = 0;
  vehicle_record record{};
};
// Tests: the entries of either map in vehicle order, the flags, and a
// fresh start (both maps empty, tick counter 0).
std::vector<handed_over_vehicle> moving_vehicle_entries();
std::vector<handed_over_vehicle> changed_vehicle_entries();
bool moving_vehicles_have_data();
bool changed_vehicles_have_data();
void reset_vehicle_storage();
#endif

}  // namespace tavrin
