/*
 * Stands in for both clients of a vehicle sync check without running the vehicle step. drive
 * builds record i from its number alone and sends it through the client core, and the recorded
 * jobs go back to the caller to be carried to the server. received_by_b takes what the server
 * relays, applies it to the objects in view and returns the acknowledgement. Since a record can be
 * rebuilt from i, checksum_of and b_distance_to compare against it without storing what was sent.
 */
#include "tests/app/vehicle_sync_wire_client.h"

#include <cmath>
#include <cstring>

#include "app/scene_object_bindings.h"
#include "client/core/own_moves.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "scene/moving_objects.h"
#include "scene/movement/vehicle_sync.h"
#include "scene/objects_in_view.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin::test {

namespace {

constexpr uint8_t drive_area_x = 10, drive_area_y = 10;

// The same i must give the same bytes, as the checksum and distance checks rely on it. Record 14
// lies at x = 3000 + 14 * 200 = 5800. Four wheels and the body make five rotations.
vehicle_move_record driven_record(uint32_t i) {
  local_position place;
  place.x = 3000.0f + 200.0f * float(i);
  place.y = 500.0f;
  place.z = 2000.0f;
  place.area_x = drive_area_x;
  place.area_z = drive_area_y;
  vehicle_mesh_rotation wheels[4];
  for (vehicle_mesh_rotation& wheel : wheels) quat_from_angles(0, 0.3 * i, 0, wheel.rotation);
  return build_vehicle_move_record(place, 1, quat{0, 0, 0, 1}, wheels);
}

}  // namespace

struct vehicle_sync_client_side::state {
  fake_client_io io;
  fake_io_scope scope{io};
  // Index of the first recorded job not yet returned, so each call gives only the jobs put since
  // the last one.
  size_t taken = 0;

  std::vector<job_bytes> take_puts() {
    std::vector<job_bytes> out;
    for (; taken < io.puts.size(); ++taken) out.push_back(io.puts[taken].job);
    return out;
  }
};

vehicle_sync_client_side::vehicle_sync_client_side() : state_(std::make_unique<state>()) {
  reset_channel0_state();
  take_vehicle_records();
  bind_scene_objects_in_view();
  vehicle_sync_hooks sync;
  // No preference is bound here, so the sync is switched on by a hook that answers yes.
  sync.enabled = [] { return true; };
  set_vehicle_sync_hooks(sync);
}

vehicle_sync_client_side::~vehicle_sync_client_side() {
  reset_objects_in_view();
  set_objects_side_hooks({});
  set_vehicle_sync_hooks({});
  reset_channel0_state();
}

std::vector<job_bytes> vehicle_sync_client_side::drive(uint32_t i, uint32_t vehicle_id) {
  send_vehicle_move(driven_record(i), vehicle_id);
  return state_->take_puts();
}

uint32_t vehicle_sync_client_side::checksum_of(uint32_t i) const { return vehicle_move_checksum(driven_record(i).data()); }

std::vector<job_bytes> vehicle_sync_client_side::resend_after(uint32_t ms) {
  state_->io.now += ms;
  resend_own_vehicle_move();
  return state_->take_puts();
}

void vehicle_sync_client_side::acknowledge(const job_bytes& event) {
  treat_event_my_vehicle_move_ack(0, 0, event.data(), uint32_t(event.size()));
}

bool vehicle_sync_client_side::pending() const { return own_vehicle_move().pending; }

job_bytes vehicle_sync_client_side::received_by_b(const job_bytes& job) {
  job_bytes ack;
  if (job.size() >= 12 && job.size() <= vehicle_moved_max_size && get_u32le(job.data()) == EVENT_TYPE_VEHICLE_MOVED) {
    treat_event_vehicle_moved(0, 0, job.data(), uint32_t(job.size()));
    uint8_t padded[vehicle_move_record_size] = {};
    std::memcpy(padded, job.data() + 12, job.size() - 12);
    ack.resize(10);
    put_u32le(ack.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
    put_u16le(ack.data() + 4, get_u16le(job.data() + 4));
    put_u32le(ack.data() + 6, vehicle_move_checksum(padded));
  }
  // Also runs for an empty job, so records still waiting are applied when nothing new arrived.
  do update_objects_in_view();
  while (object_records_waiting() > 0);
  return ack;
}

double vehicle_sync_client_side::b_distance_to(uint32_t i, uint32_t vehicle_id) const {
  const moving_object_record* record = find_moving_object(vehicle_id);
  if (!record || !record->vehicle) return -1;
  uint32_t place[3], wanted[3];
  vehicle_move_position(record->vehicle->record.data(), place);
  vehicle_move_position(driven_record(i).data(), wanted);
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    // The words are unsigned, so they are widened before subtracting; a place short of the wanted
    // one would otherwise wrap to a huge distance. Neighbouring records differ by 51200 in x, and
    // 51200 / 256 = 200 mm.
    const double d = double(int64_t(place[k]) - int64_t(wanted[k])) / 256.0;
    sum += d * d;
  }
  return std::sqrt(sum);
}

uint32_t vehicle_sync_client_side::b_rotation_count(uint32_t vehicle_id) const {
  const moving_object_record* record = find_moving_object(vehicle_id);
  return record && record->vehicle ? vehicle_move_rotation_count(record->vehicle->record.data()) : 0;
}

}  // namespace tavrin::test
