// server/world/relay_records.h: what the move relay keeps of each
// connection slot: the avatar's latest move report and camera, the relay
// state, the checksum of the last entry built for it as a mover, and the
// vehicle it rides as the vehicle relay last saw it.
//
// Threads: every record is guarded by the session lock
// (session_lock(), server/core/sessions.h).
#pragma once
#include <cstdint>
#include <vector>

#include "protocol/jobs_moves.h"

namespace tavrin {

enum relay_state : uint32_t { relay_free = 0, relay_in = 1, relay_left = 2 };

struct session_relay_record {
  uint32_t state = relay_free;
  uint8_t move[avatar_move_record_size] = {};
  uint32_t camera[3] = {};
  uint32_t last_sent_checksum = 0;
  uint32_t vehicle_id = 0;
  uint32_t vehicle_position[3] = {};
  uint8_t vehicle_head[8] = {};
};

// The record of a slot (0..1023).
session_relay_record& relay_record(uint32_t slot);

// A receiver within the relay range of a slot, and the delay in
// milliseconds before it gets that slot's state.
struct relay_neighbour {
  uint32_t slot = 0;
  uint32_t delay = 0;
};

// The receivers of a slot's state: its links in distance order up to link
// distance 2000 that are inside its relay range, each with the view
// distance the delay comes from (none unless the slot is in the relay).
// More than max is a program error. The caller holds the session lock;
// defined in relay_queries.cpp.
std::vector<relay_neighbour> list_relay_neighbours(uint32_t slot, uint32_t max);

// Whether the session is an observer that others never see (administrator
// flag 3 of its login state).
bool is_session_hidden(uint32_t slot);

}  // namespace tavrin
