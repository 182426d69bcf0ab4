/*
 * Passes the driver's records to the client core and turns applied records into vehicle states.
 * apply_vehicle_record checks the bytes first, then stops the vehicle when the rotation count is
 * zero and otherwise starts or updates it. Starting finds or makes the moving object record,
 * stores the bytes, and then places the slots listed in its locations. The area counters change
 * when a state appears or goes, not on updates of a running vehicle.
 */
#include "scene/movement/vehicle_sync.h"

#include <cstring>
#include <memory>

#include "client/core/own_moves.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "scene/moving_objects.h"
#include "scene/object_map.h"
#include "scene/object_rows.h"
#include "scene/object_sounds.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

// start_vehicle copies vehicle_move_at::size bytes into the state's array, so these sizes must
// stay equal.
static_assert(vehicle_state_size == vehicle_move_at::size);
static_assert(queued_vehicle_move_size == vehicle_move_at::size);
static_assert(vehicle_move_record_size == vehicle_move_at::size);

constexpr float area_mm = 65536.0f;

vehicle_sync_hooks hooks;

// The slot showing the object, or null when it is not in view.
object_slot* slot_in_view(uint32_t object_id, area_in_view*& area, uint16_t& number) {
  uint16_t key = 0;
  if (find_object_in_view(object_id, key, number) != 0) return nullptr;
  area = find_area_in_view(key);
  if (!area || number >= area->slots.size()) return nullptr;
  object_slot& slot = area->slots[number];
  // The map and the slots are separate state, so a number in range is not enough: the slot must
  // still hold this id.
  return slot.object_id == object_id ? &slot : nullptr;
}

// Step 2 of applying: a record without a location takes the slot of an
// object in view, else it waits without one.
moving_object_record& record_with_location(uint32_t object_id) {
  moving_object_record* found = find_moving_object(object_id);
  if (found && !found->locations.empty()) return *found;
  area_in_view* area = nullptr;
  uint16_t number = 0;
  object_slot* slot = slot_in_view(object_id, area, number);
  // A slot that already has a record is left alone, since attaching it again would list its
  // location twice.
  if (slot && !slot->moving) attach_moving_object(*slot, object_id, *area, number);
  return find_or_create_moving_object(object_id);
}

// Every area showing the record counts it once more (+1) or once less (-1).
void count_in_showing_areas(const moving_object_record& record, int32_t change) {
  for (const moving_location& location : record.locations) {
    area_in_view* area = find_area_in_view(location.area);
    if (!area) continue;
    area->moving_object_count += change;
    if (area->moving_object_count < 0) program_error("moving object count below zero");
  }
}

// The place and turn of the vehicle in the frame of one slot's area.
vec3 offsets_in_area(const local_position& place, uint16_t area, int8_t level) {
  // The area difference is cut to a byte and read as signed, so it wraps at the edge of the map:
  // place area 0 seen from area 255 gives 1, one area further along the axis, and not -255.
  const int8_t dx = int8_t(uint8_t(place.area_x - uint8_t(area & 0xFF)));
  const int8_t dz = int8_t(uint8_t(place.area_z - uint8_t(area >> 8)));
  return vec3{place.x + float(dx) * area_mm, place.y + float(int32_t(place.level) - level) * area_mm,
              place.z + float(dz) * area_mm};
}

void place_slot(object_slot& slot, uint16_t area, const uint8_t* record) {
  const uint32_t n = vehicle_move_rotation_count(record);
  uint32_t position[3];
  vehicle_move_position(record, position);
  const uint64_t body = get_u64le(record + vehicle_move_at::rotations) & ~vehicle_marker_bit;
  // The old place and rotation are saved before the new ones overwrite them; in the other order
  // both pairs would be equal.
  slot.previous_position = slot.world_position;
  slot.previous_rotation = slot.rotation;
  for (size_t i = 0; i < 3; ++i) slot.world_position[i] = int32_t(position[i]);
  slot.rotation = body;
  const mat4 object_matrix = placement_matrix(body, offsets_in_area(vehicle_move_place(record), area, slot.level));
  quat object_orientation;
  unpack_rotation(body, object_orientation);
  for (size_t k = 0; k < slot.parts.size(); ++k) {
    object_part& part = slot.parts[k];
    // Entry 0 of the rotations turns the whole object, so part 0 keeps its own rotation, as do
    // parts from n on. With n = 3, parts 1 and 2 are turned.
    if (k >= 1 && k < n)
      part.rotation = get_u64le(record + vehicle_move_at::rotations + k * vehicle_move_at::rotation_size) &
                      ~vehicle_marker_bit;
    // Also done for parts whose own rotation did not change, because the object's matrix did.
    mat4_mul(placement_matrix(part.rotation, part_position(part.position_bytes.data())), object_matrix, part.placement);
    quat part_orientation;
    unpack_rotation(part.rotation, part_orientation);
    quat_mul(object_orientation, part_orientation, part.orientation);
  }
}

// The slots showing the record follow its vehicle state.
void place_showing_slots(const moving_object_record& record) {
  for (const moving_location& location : record.locations) {
    area_in_view* area = find_area_in_view(location.area);
    if (!area || location.object_number < 0 || size_t(location.object_number) >= area->slots.size()) continue;
    object_slot& slot = area->slots[size_t(location.object_number)];
    if (slot.object_id != record.object_id) continue;
    place_slot(slot, location.area, record.vehicle->record.data());
    move_object_sounds(slot.object_id, slot.world_position, location.area, uint16_t(location.object_number));
  }
}

// The empty record: the vehicle stops.
void stop_vehicle(uint32_t object_id) {
  moving_object_record* record = find_moving_object(object_id);
  if (!record) return;
  // The counts are lowered just when a state exists, so a second empty record for the same vehicle
  // cannot lower them again.
  if (record->vehicle) {
    count_in_showing_areas(*record, -1);
    record->vehicle.reset();
  }
  // Without a location no slot is left whose detaching would free the record, so it is removed
  // here.
  if (record->locations.empty()) remove_moving_object(object_id);
}

void start_vehicle(uint32_t object_id, const uint8_t* bytes) {
  moving_object_record& record = record_with_location(object_id);
  // A state made here was not there when the slot attached, so its areas are counted now. A state
  // that had been waiting without a location was counted by attach_moving_object, and updates
  // leave the counts alone.
  if (!record.vehicle) {
    record.vehicle = std::make_unique<vehicle_state>();
    count_in_showing_areas(record, +1);
  }
  // Stored before placing, because place_showing_slots reads the record's copy and not the given
  // bytes.
  std::memcpy(record.vehicle->record.data(), bytes, vehicle_move_at::size);
  place_showing_slots(record);
}

}  // namespace

void set_vehicle_sync_hooks(const vehicle_sync_hooks& given) { hooks = given; }

void send_vehicle_move(const vehicle_move_record& record, uint32_t object_id) {
  if (!hooks.enabled || !hooks.enabled()) return;
  if (vehicle_move_rotation_count(record.data()) > vehicle_record_rotation_limit)
    program_error("a vehicle record of more than 32 rotations");
  put_own_vehicle_move_job(object_id, record.data());
}

bool apply_vehicle_record(uint32_t object_id, const uint8_t* record, bool) {
  if (!check_received_vehicle_move(record, vehicle_move_at::size)) {
    write_trace("warning: vehicle record of object %u with %u rotations : dropped\n", object_id,
                uint32_t(record[vehicle_move_at::count]));
    return false;
  }
  if (vehicle_move_rotation_count(record) == 0)
    stop_vehicle(object_id);
  else
    start_vehicle(object_id, record);
  return true;
}

}  // namespace tavrin
