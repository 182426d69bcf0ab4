// server/world/vehicle_relay.h: relaying the vehicles that users drive to
// the sessions in their relay range, and what happens when a driver stops
// or leaves.
//
// A driver reports its vehicle's state on channel 0; the state is kept per
// driver slot, scheduled for each receiver in range (sooner to the near
// ones), sent, and sent again 3 s later until the receiver acknowledges
// it. The driver is acknowledged 1 s after its last report. Every report
// also goes to the vehicle storage hand-off (server/world/vehicle_storage.h).
//
// Threads: the relay records, the send schedule and the resend queue are
// guarded by the session lock. The functions below without a request
// shape run with the session lock held by the caller (it is recursive, so
// a caller that does not hold it yet may call them too).
#pragma once
#include <cstdint>

#include <vector>

#include "server/world/relay_records.h"
#include "server/world/vehicle_storage.h"

namespace tavrin {

// REQUEST_TYPE_MY_VEHICLE_MOVE, 8..278 bytes: type, vehicle id, record.
// -1 when the record's count byte is above 32
// (its event could not be relayed), else 0.
int32_t treat_request_my_vehicle_move(uint8_t channel, uint32_t session, uint32_t size,
                                      const uint8_t* job);
// REQUEST_TYPE_VEHICLE_MOVED_ACK, 10 bytes: type, driver session id (u16),
// checksum. Removes the matching resend entry; always 0.
int32_t treat_request_vehicle_moved_ack(uint8_t channel, uint32_t session, const uint8_t* job);

// The tick tasks of the channel-0 relay, in its order: 4 acknowledges the
// drivers, 5 schedules again what was not acknowledged in 3 s, 6 sends what
// is due.
void send_vehicle_move_acks();
void resend_vehicle_moves();
void send_due_vehicle_moves();

// A report of the session's vehicle (record: 270 bytes, zero-padded),
// ignored unless the session drives that vehicle. Takes the session lock.
void accept_vehicle_move(uint32_t slot, uint32_t vehicle_id, const uint8_t* record);

// Schedules the driver's current vehicle state (driver_id is the driver's
// session id) for the receiver with that delay in milliseconds; nothing
// when the driver has no vehicle in the relay. Called when the receiver
// enters the driver's relay range.
void send_vehicle_to_receiver(uint16_t driver_id, uint32_t receiver, uint32_t delay);
// Schedules the empty record ("vehicle gone") instead. Called when the
// receiver leaves the driver's relay range.
void send_vehicle_gone(uint16_t driver_id, uint32_t receiver, uint32_t delay);

// The session gives up driving without leaving.
void stop_driving(uint32_t slot);
// The session leaves the world (channel 6, inside the caller's database
// transaction, just before the avatar leaves the move relay).
void leave_vehicle_relay(uint32_t slot);

#ifdef TAVRIN_TEST_HOOKS
// Tests: the relay starts empty (records, schedule, resend queue).
void reset_vehicle_relay();
// How many entries wait in the schedule and in the resend queue.
uint32_t scheduled_vehicle_sends();
uint32_t vehicle_resends_waiting();
// Where the relay takes a driver's receivers from (nullptr: the move
// relay's list_relay_neighbours).
using relay_neighbour_source = std::vector<relay_neighbour> (*)(uint32_t slot, uint32_t max);
void set_vehicle_neighbour_source(relay_neighbour_source source);
#endif

}  // namespace tavrin
