/*
 * Relays the movement of driven vehicles from each driver to the sessions in range. An accepted
 * report replaces the driver's stored state and is scheduled per receiver with a delay that
 * depends on the neighbour; once sent, it waits in the resend queue until it is acknowledged,
 * superseded or due again. Reports are acknowledged to the driver through a separate queue, and
 * storage is handed each state. The periodic calls send due states, acknowledgements and resends.
 * The relay records, schedule and resend queue are shared under the session lock.
 */
#include "server/world/vehicle_relay.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "platform/sync.h"
#include "protocol/jobs_moves.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/move_ack_queue.h"
#include "server/world/relay_records.h"
#include "server/world/vehicle_control.h"
#include "server/world/vehicle_flags.h"
#include "server/world/vehicle_send_queues.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// REQUEST_TYPE_MY_VEHICLE_MOVE: the head, then the record; copied into a
// zeroed buffer of the largest size so that the record is always whole.
constexpr uint32_t report_record = request_my_vehicle_move::head_size;
constexpr uint32_t report_buffer_size = report_record + vehicle_record_size;  // 278

// EVENT_TYPE_VEHICLE_MOVED: the head, then the meaningful part of the record.
constexpr uint32_t moved_record = event_vehicle_moved::head_size;
constexpr uint32_t moved_event_limit = moved_record + vehicle_record_size;

constexpr uint32_t ack_delay_ms = 1000;
constexpr uint32_t resend_delay_ms = 3000;
// A new state goes out this much before its distance delay.
constexpr uint32_t send_lead_ms = 60;
constexpr uint32_t relay_neighbour_limit = 1024;
// The low ten bits of a driver's id are its slot, 0 to 1023, which lets an id index the per-slot
// arrays.
constexpr uint32_t slot_mask = 0x3ff;

// The last accepted state of one driver's vehicle, in use from the first accepted report until the
// vehicle leaves the relay.
struct vehicle_relay_record {
  bool in_use = false;
  uint32_t vehicle_id = 0;
  vehicle_record record{};
};

// All guarded by the session lock.
vehicle_relay_record relay_records[session_count];
vehicle_send_schedule schedule;
vehicle_resend_queue resends;

#ifdef TAVRIN_TEST_HOOKS
relay_neighbour_source neighbour_source = nullptr;
#endif

// The receivers in the driver's relay range with their delays.
std::vector<relay_neighbour> receivers_of(uint32_t slot) {
#ifdef TAVRIN_TEST_HOOKS
  if (neighbour_source) return neighbour_source(slot, relay_neighbour_limit);
#endif
  return list_relay_neighbours(slot, relay_neighbour_limit);
}

uint32_t now_ms() { return server_io().tick_count(); }

// The signed difference stays right when the tick counter wraps: tick 5 seen from 0xFFFFFFFB is 10
// ms ahead, and a negative result is past.
int32_t ms_until(uint32_t tick, uint32_t now) { return int32_t(tick - now); }

// Covers the full record, unused orientations included, and serves both the acknowledgement to the
// driver and the matching of receivers' acknowledgements.
uint32_t record_checksum(const uint8_t* record) {
  uint32_t sum = adler32_start;
  adler32_update(sum, record, vehicle_record_size);
  return sum;
}

// The count must not exceed vehicle_orientation_limit, or the copy in send_moved_event would
// overrun; accept_vehicle_move checks it. A count of 0 leaves only the part before the
// orientations.
uint32_t meaningful_size(const vehicle_record& record) {
  return vehicle_record_orientations + record[vehicle_record_count] * vehicle_orientation_size;
}

void send_moved_event(const vehicle_send& send) {
  uint8_t event[moved_event_limit] = {};
  put_u32le(event, EVENT_TYPE_VEHICLE_MOVED);
  put_u16le(event + event_vehicle_moved::driver, send.driver);
  put_u16le(event + event_vehicle_moved::area,
            vehicle_control_of(send.driver & slot_mask).vehicle_area);
  put_u32le(event + event_vehicle_moved::vehicle_id, send.vehicle_id);
  const uint32_t size = meaningful_size(send.record);
  std::memcpy(event + moved_record, send.record.data(), size);
  server_io().put_job(channel_number{0}, connection_number{send.receiver}, event,
                      moved_record + size);
}

// Sends every entry whose due has come, each followed by its resend entry.
void send_scheduled_vehicles(uint32_t now) {
  vehicle_send send;
  while (schedule.take_due(now, send)) {
    send_moved_event(send);
    // The resend entry keeps the checksum of exactly what was sent, so that an acknowledgement can
    // be matched to this state.
    resends.add({send, record_checksum(send.record.data()), now + resend_delay_ms});
  }
}

// The state supersedes whatever waited for the pair: a waiting entry keeps
// the earlier of its due and a quarter of the delay, a new one waits the
// whole delay; both go out 60 ms early.
void schedule_vehicle_send(const vehicle_send& send, uint32_t delay) {
  const uint32_t now = now_ms();
  // Without this, an older state still awaiting its acknowledgement could be sent again after the
  // newer one.
  resends.drop(send.driver, send.receiver);
  // With now = 1000 and delay = 400 a first state is due at 1340. If another state arrives at the
  // same tick, its quarter delay gives 1040, which is sooner and replaces 1340.
  uint32_t due = now + delay - send_lead_ms;
  uint32_t waiting = 0;
  if (schedule.due_of(send.driver, send.receiver, waiting)) {
    const uint32_t sooner = now + delay / 4 - send_lead_ms;
    // Both times are compared by their distance from now, since the raw ticks would order wrongly
    // across a wrap.
    due = ms_until(sooner, now) < ms_until(waiting, now) ? sooner : waiting;
  }
  schedule.put(send, due);
  // A delay below 60 ms puts the due time in the past, so such a state leaves at once instead of
  // waiting for the next periodic call.
  send_scheduled_vehicles(now);
}

// The relay record of a rider of the vehicle (its carrier is the vehicle)
// learns the vehicle's place and heading.
void update_rider(uint32_t slot, uint32_t vehicle_id, const vehicle_record& record) {
  session_relay_record& rider = relay_record(slot);
  if (get_u32le(rider.move + move_carrier_id) != vehicle_id) return;
  rider.vehicle_id = vehicle_id;
  for (uint32_t axis = 0; axis < 3; ++axis)
    rider.vehicle_position[axis] = get_u32le(record.data() + 4 * axis);
  std::memcpy(rider.vehicle_head, record.data() + vehicle_record_orientations,
              sizeof rider.vehicle_head);
}

// A driver's vehicle leaves the relay: every receiver in range gets the
// empty record, the storage the change.
void end_vehicle_relay(uint32_t slot) {
  vehicle_relay_record& mine = relay_records[slot];
  if (!mine.in_use) return;
  const uint16_t driver = session_id(slot);
  for (const relay_neighbour& n : receivers_of(slot))
    send_vehicle_gone(driver, n.slot, n.delay);
  // The empty record has no orientations, hence the false below, and the removal counts as a
  // change, hence the true.
  const vehicle_record empty{};
  hand_over_vehicle_move(mine.vehicle_id, driver, empty.data(), false, true);
  // Cleared last, because send_vehicle_gone sends nothing for a record that is not in use. That
  // call also takes the session lock again on this thread, so the lock has to be re-enterable.
  mine.in_use = false;
}

}  // namespace

void accept_vehicle_move(uint32_t slot, uint32_t vehicle_id, const uint8_t* record) {
  if (record[vehicle_record_count] > vehicle_orientation_limit) return;
  section_guard lock(session_lock());
  const vehicle_control& control = vehicle_control_of(slot);
  // Reports from a session that is not driving, or that name another vehicle, are dropped
  // silently.
  if (!control.driving || control.vehicle_id != vehicle_id) return;
  const uint16_t driver = session_id(slot);
  vehicle_relay_record& mine = relay_records[slot];
  // Worked out before the copy below overwrites the old state byte. A driver's first report counts
  // as changed.
  const bool changed =
      !mine.in_use || mine.record[vehicle_record_state] != record[vehicle_record_state];
  mine.in_use = true;
  mine.vehicle_id = vehicle_id;
  std::memcpy(mine.record.data(), record, vehicle_record_size);
  // The driver may be carried by the vehicle too, and its own slot is updated here apart from the
  // receivers in the loop.
  update_rider(slot, vehicle_id, mine.record);
  for (const relay_neighbour& n : receivers_of(slot)) {
    schedule_vehicle_send({driver, n.slot, vehicle_id, mine.record}, n.delay);
    update_rider(n.slot, vehicle_id, mine.record);
  }
  hand_over_vehicle_move(vehicle_id, driver, record, record[vehicle_record_count] > 0, changed);
}

int32_t treat_request_my_vehicle_move(uint8_t, uint32_t session, uint32_t size,
                                      const uint8_t* job) {
  uint8_t report[report_buffer_size] = {};
  // A short job leaves zeros in the rest of the buffer, and a longer one is cut to the buffer's
  // size.
  std::memcpy(report, job, std::min(size, report_buffer_size));
  const uint8_t* record = report + report_record;
  if (record[vehicle_record_count] > vehicle_orientation_limit) return -1;
  accept_vehicle_move(session, get_u32le(report + request_my_vehicle_move::vehicle_id), record);
  // Queued even when accept_vehicle_move dropped the report; only a record with too many
  // orientations gets no acknowledgement.
  vehicle_move_acks().replace(session, record_checksum(record), now_ms() + ack_delay_ms);
  return 0;
}

int32_t treat_request_vehicle_moved_ack(uint8_t, uint32_t session, const uint8_t* job) {
  const uint16_t driver = get_u16le(job + request_vehicle_moved_ack::driver);
  const uint32_t checksum = get_u32le(job + request_vehicle_moved_ack::checksum);
  section_guard lock(session_lock());
  resends.acknowledge(driver, session, checksum);
  return 0;
}

void send_vehicle_move_acks() {
  vehicle_move_acks().send_due(EVENT_TYPE_MY_VEHICLE_MOVE_ACK, now_ms());
}

void resend_vehicle_moves() {
  section_guard lock(session_lock());
  // A delay of 0 sends each entry at once and queues it again 3000 ms later, so an unacknowledged
  // state repeats. It cannot displace a newer one, since scheduling that already dropped this
  // entry.
  vehicle_resend entry;
  while (resends.take_come(now_ms(), entry)) schedule_vehicle_send(entry.send, 0);
}

void send_due_vehicle_moves() {
  section_guard lock(session_lock());
  send_scheduled_vehicles(now_ms());
}

void send_vehicle_to_receiver(uint16_t driver_id, uint32_t receiver, uint32_t delay) {
  section_guard lock(session_lock());
  const vehicle_relay_record& driver = relay_records[driver_id & slot_mask];
  // A driver without an accepted report has no state to show, so the receiver gets nothing.
  if (!driver.in_use) return;
  schedule_vehicle_send({driver_id, receiver, driver.vehicle_id, driver.record}, delay);
}

void send_vehicle_gone(uint16_t driver_id, uint32_t receiver, uint32_t delay) {
  section_guard lock(session_lock());
  const vehicle_relay_record& driver = relay_records[driver_id & slot_mask];
  if (!driver.in_use) return;
  // The empty record goes through the same schedule and resend path as a move, so it replaces any
  // state still waiting for this receiver.
  schedule_vehicle_send({driver_id, receiver, driver.vehicle_id, vehicle_record{}}, delay);
}

void stop_driving(uint32_t slot) {
  section_guard lock(session_lock());
  // Only the driving flag and the relay state end here; the object's vehicle flag is left alone,
  // unlike in leave_vehicle_relay.
  vehicle_control_of(slot).driving = false;
  end_vehicle_relay(slot);
}

void leave_vehicle_relay(uint32_t slot) {
  section_guard lock(session_lock());
  // The slot is removed as a receiver first, then its own vehicle, if it drives one, is withdrawn
  // from the others.
  schedule.drop_receiver(slot);
  resends.drop_receiver(slot);
  vehicle_control& control = vehicle_control_of(slot);
  // Has to precede the reset of the driving flag it tests. set_vehicle_flag works inside its
  // caller's transaction, so this function must be called within one.
  if (control.driving && control.vehicle_id != 0) set_vehicle_flag(control.vehicle_id, 0);
  control.driving = false;
  end_vehicle_relay(slot);
}

#ifdef TAVRIN_TEST_HOOKS
void reset_vehicle_relay() {
  section_guard lock(session_lock());
  for (vehicle_relay_record& r : relay_records) r = {};
  schedule.clear();
  resends.clear();
}
uint32_t scheduled_vehicle_sends() {
  section_guard lock(session_lock());
  return uint32_t(schedule.size());
}
uint32_t vehicle_resends_waiting() {
  section_guard lock(session_lock());
  return uint32_t(resends.size());
}
void set_vehicle_neighbour_source(relay_neighbour_source source) { neighbour_source = source; }
#endif

}  // namespace tavrin
