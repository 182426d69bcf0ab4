/*
 * Plays both ends of a driven vehicle in one process, on a fake clock and a transport that only
 * records. For A, show_vehicle first gives the vehicle a place and ready ground, then
 * drive_forward runs the real vehicle step frame by frame and hands the recorded jobs to the
 * caller; resend_after and acknowledge work on the move still pending. For B, received_by_b feeds
 * relayed events into the same process-wide object tables. forget_own_vehicle therefore has to
 * come between the two, or B's place could be read from A's own record.
 */
#include "tests/app/vehicle_drive_wire_client.h"

#include <cstring>

#include "app/own_avatar_sync_bindings.h"
#include "app/scene_object_bindings.h"
#include "app/vehicle_bindings.h"
#include "app/vehicle_sync_bindings.h"
#include "client/core/area_info_table.h"
#include "client/core/client_job_table.h"
#include "client/core/client_state.h"
#include "client/core/frame_driver.h"
#include "client/core/movement_keys.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "client/core/scene_queues.h"
#include "client/core/scene_step_hooks.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_world.h"
#include "scene/moving_objects.h"
#include "scene/movement/vehicle_hooks.h"
#include "scene/movement/vehicle_move_record.h"
#include "scene/movement/vehicle_physics.h"
#include "scene/movement/vehicle_sync.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin::test {

namespace {

constexpr uint32_t key_up = 0x80026, key_release = 0x100000;
constexpr uint16_t vehicle_number = 1;
// The public land's kind of area whose sea lies at height 0: the car rides
// on it (no area data loads in this process).
constexpr uint8_t sea_kind = 1;

// x goes in the low byte and y in the high byte: (10, 10) becomes 10 + 2560 = 2570.
uint16_t area_key_of(uint8_t x, uint8_t y) { return uint16_t(x | (y << 8)); }

// The size is tested first, so an empty or short job is turned down before its type is read, and
// job.size() - 12, the length of the record behind the head, cannot wrap below zero.
bool is_vehicle_moved(const job_bytes& job) {
  return job.size() >= 12 && job.size() <= vehicle_moved_max_size && get_u32le(job.data()) == EVENT_TYPE_VEHICLE_MOVED;
}

}  // namespace

// The scope refers to io, so io must be declared before it and outlive it. The saved role is read
// while this struct is built, before the constructor's body changes process_role.
struct vehicle_drive_client_side::state {
  fake_client_io io;
  fake_io_scope scope{io};
  size_t taken = 0;
  uint8_t saved_role = process_role;

  // Jobs below index taken have been handed out already. carry_puts moves the same index, so a job
  // leaves through one of the two functions and only once.
  std::vector<job_bytes> take_puts() {
    std::vector<job_bytes> out;
    for (; taken < io.puts.size(); ++taken) out.push_back(io.puts[taken].job);
    return out;
  }
  void carry_puts(const std::function<void(uint8_t, const job_bytes&)>& carry) {
    for (; taken < io.puts.size(); ++taken) carry(io.puts[taken].channel, io.puts[taken].job);
  }
};

// The client core's state is process-wide, so leftovers of an earlier user are cleared before
// anything is bound. state_ is built before this body runs, so the fake transport is already in
// place.
vehicle_drive_client_side::vehicle_drive_client_side() : state_(std::make_unique<state>()) {
  reset_channel0_state();
  take_vehicle_records();
  reset_driven_vehicle();
  process_role = role_full_client;
  client_state = WORLD_RUNNING;
  // What the full client's start binds.
  bind_scene_objects_in_view();
  bind_own_avatar_sync();
  bind_vehicles();
  bind_vehicle_sync();
}

// state_ is destroyed only after this body, so the fake transport is still there while the key is
// let go and the hooks and tables are emptied.
vehicle_drive_client_side::~vehicle_drive_client_side() {
  update_key_state(0);
  reset_driven_vehicle();
  set_client_vehicle_step(nullptr, nullptr);
  set_vehicle_hooks({});
  set_vehicle_sync_hooks({});
  reset_objects_in_view();
  set_objects_side_hooks({});
  scene_collision_world().reset();
  clear_area_short_info();
  reset_channel0_state();
  client_state = 0;
  process_role = state_->saved_role;
}

void vehicle_drive_client_side::received_by_a(const job_bytes& job) {
  dispatch_client_job(2, 3, job);  // 3: the fake transport's server session
}

bool vehicle_drive_client_side::driving() const { return is_driving_vehicle(); }

void vehicle_drive_client_side::show_vehicle(uint32_t object_id, uint8_t area_x, uint8_t area_y, float east,
                                             float up, float north) {
  // The vehicle's area and its eight neighbours are made ready, so a drive across a cell edge
  // still finds ground. The casts wrap: x 0 with dx -1 gives 255.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const uint16_t area = area_key_of(uint8_t(area_x + dx), uint8_t(area_y + dy));
      // An area that is already in the table is reused, so showing a vehicle again does not add a
      // second entry for the same key.
      const int32_t found = find_collision_area(area);
      collision_area& ready = found >= 0 ? collision_areas().at(found) : collision_areas().add(area);
      ready.complete = 1;
      ready.ready = 1;
      ready.domain[8] = sea_kind;
      const uint8_t info[9] = {0, 0, 0, 0, 0, 0, 0, 0, sea_kind};
      add_area_short_info(area, info);
    }
  const uint16_t area = area_key_of(area_x, area_y);
  area_in_view& entry = areas_in_view().add(area);
  entry.slots.resize(vehicle_number + 1);
  object_slot& slot = entry.slots[vehicle_number];
  slot.object_id = object_id;
  // World positions are 24.8 fixed point, counted from the origin of area 0: area 10 with east
  // 3000 gives (655360 + 3000) * 256 = 168540160. North is stored second and up last, unlike the
  // parameter order.
  slot.world_position[0] = int32_t((float(area_x) * 65536.0f + east) * 256.0f);
  slot.world_position[1] = int32_t((float(area_y) * 65536.0f + north) * 256.0f);
  slot.world_position[2] = int32_t(up * 256.0f);
  set_object_location(vehicle_number, area, object_id);
}

void vehicle_drive_client_side::drive_forward(uint32_t duration_ms, uint32_t step_ms,
                                              const std::function<void(uint8_t, const job_bytes&)>& carry) {
  update_key_state(key_up);
  // A started step runs in full: 3000 ms in steps of 20 is 150 frames, and 50 ms would be 3 frames
  // or 60 ms. step_ms must not be 0, or the loop would not end.
  for (uint32_t t = 0; t < duration_ms; t += step_ms) {
    // The clock and the frame tick move on together before the step, so the step sees the new
    // time.
    state_->io.now += step_ms;
    set_frame_tick(state_->io.now);
    run_move_vehicles();
    state_->carry_puts(carry);
  }
  update_key_state(key_up | key_release);
}

std::vector<job_bytes> vehicle_drive_client_side::resend_after(uint32_t ms) {
  state_->io.now += ms;
  resend_own_vehicle_move();
  return state_->take_puts();
}

void vehicle_drive_client_side::acknowledge(const job_bytes& event) {
  treat_event_my_vehicle_move_ack(0, 0, event.data(), uint32_t(event.size()));
}

bool vehicle_drive_client_side::pending() const { return own_vehicle_move().pending; }
uint32_t vehicle_drive_client_side::pending_check() const { return own_vehicle_move().check; }

void vehicle_drive_client_side::forget_own_vehicle() { reset_objects_in_view(); }

job_bytes vehicle_drive_client_side::b_acknowledgement_of(const job_bytes& job) {
  job_bytes ack;
  if (is_vehicle_moved(job)) {
    // The event leaves off the record's tail, but the checksum is taken over a whole record. The
    // missing bytes are filled with zeros to get the full size back.
    uint8_t padded[vehicle_move_record_size] = {};
    std::memcpy(padded, job.data() + 12, job.size() - 12);
    ack.resize(10);
    put_u32le(ack.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
    put_u16le(ack.data() + 4, get_u16le(job.data() + 4));
    put_u32le(ack.data() + 6, vehicle_move_checksum(padded));
  }
  return ack;
}

job_bytes vehicle_drive_client_side::received_by_b(const job_bytes& job) {
  if (is_vehicle_moved(job)) treat_event_vehicle_moved(0, 0, job.data(), uint32_t(job.size()));
  // Runs at least once, so a job that is no vehicle event, or a time-out, still gives the objects
  // in view a step; it then repeats until no record waits.
  do update_objects_in_view();
  while (object_records_waiting() > 0);
  return b_acknowledgement_of(job);
}

bool vehicle_drive_client_side::b_place_of(uint32_t vehicle_id, std::array<uint32_t, 3>& words) const {
  const moving_object_record* record = find_moving_object(vehicle_id);
  if (!record || !record->vehicle) return false;
  vehicle_move_position(record->vehicle->record.data(), words.data());
  return true;
}

}  // namespace tavrin::test
