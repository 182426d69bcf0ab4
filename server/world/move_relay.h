// server/world/move_relay.h: the avatar move relay. Every client reports
// its avatar's move on channel 0; the relay keeps the latest report of each
// session in the relay and hands it to every other one, after a delay of
// one millisecond per 1024 mm of view distance, resending until the
// receiver acknowledges the entry (3000 ms). The mover itself is
// acknowledged 1000 ms after its last report.
//
// Relay record states (relay_records.h):
//
//   0 free --enter_move_relay (login)--> 1 in the relay
//   1 --leave_move_relay (first close notice, channel 6)--> 2 left
//   0 --leave_move_relay--> 2 left
//   2 --reset_relay_record (final close notice, channel 0)--> 0
//
// Tables (guarded by the session lock): pending_move_sends {receiver <<
// 16 | mover, due tick}, unacknowledged_moves {same key, resend tick},
// refresh_queue (slots whose links are refreshed one per tick) and
// last_entered_slot; links are relay_links() (relay_links.h).
//
// Threads: the requests and the tick tasks run on the channel-0 thread;
// enter_move_relay on the login path and leave_move_relay on the channel-6
// thread, all under the session lock (taken here; it is recursive).
#pragma once
#include <cstdint>

#include "server/world/move_relay_sets.h"

namespace tavrin {

struct move_relay_tables {
  pair_tick_set pending_move_sends;
  pair_tick_set unacknowledged_moves;
  refresh_queue_set refresh_queue;
  int32_t last_entered_slot = -1;
};

move_relay_tables& relay_tables();

constexpr uint32_t teleport_distance = 250;       // relay distance units
constexpr uint32_t move_resend_delay = 3000;      // ms
constexpr uint32_t move_ack_delay = 1000;         // ms
constexpr uint32_t avatar_moved_max_entries = 13;
constexpr uint32_t avatar_moves_per_tick_bytes = 1024;

// REQUEST_TYPE_MY_AVATAR_MOVE (52 bytes).
int32_t treat_request_my_avatar_move(uint8_t channel, uint32_t session, const uint8_t* job);
// REQUEST_TYPE_AVATAR_MOVE_ACK: the bytes after the type, whole 6-byte
// entries {mover id u16, checksum u32}.
int32_t treat_request_avatar_move_ack(uint8_t channel, uint32_t session, uint32_t size,
                                      const uint8_t* entries);
// REQUEST_TYPE_CLIENT_DISCONNECTS_NOW (21 bytes): always -1.
int32_t treat_request_client_disconnects_now(uint8_t channel, uint32_t session,
                                             const uint8_t* job);

// The report of a slot: move (36 bytes) and camera (x, y, z), at tick now.
void relay_avatar_move(uint32_t slot, const uint8_t move[36], const uint32_t camera[3],
                       uint32_t now);

// Tick tasks 1 to 3.
void refresh_one_session();
void send_due_avatar_moves();
void send_avatar_move_acks();

void enter_move_relay(uint32_t slot, const uint8_t place[16]);
void leave_move_relay(uint32_t slot);
void reset_relay_record(uint32_t slot);

// The session leaves the world (first close notice on channel 6): its
// vehicle leaves the vehicle relay, then its avatar the move relay, in one
// database transaction, under the session lock taken after the
// transaction's database lock (the order every thread keeps).
void leave_world_relays(uint32_t slot);

// The place (first 16 bytes of the move) of the slot.
void copy_relay_place(uint32_t slot, uint8_t place[16]);

// Every record free, every table and link empty, no acknowledgement owed:
// the relay as the process starts it (tests and benchmarks start from it).
void clear_move_relay();

}  // namespace tavrin
