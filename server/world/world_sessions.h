// server/world/world_sessions.h: the world's record of each connection slot
// on the channel-6 thread: what the world keeps for a session between its
// requests: the queue of containers to send on channel 6 and the script
// the session shows for editing.
//
// Only the channel-6 thread touches these records, so no lock guards them.
// A record lives from the session's first request until its connection
// ends (release_world_session).
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

// One container to send: the request entry as it arrived (the level is
// lowered when only a smaller level is stored) and the request's tag.
struct container_queue_entry {
  uint8_t kind = 0;
  uint8_t level = 0;
  uint8_t signature[16] = {};
  uint8_t request_tag = 0;
};
using container_queue = std::vector<container_queue_entry>;

// The script a session shows in its editor (server/world/script_locks.h);
// all zero when none.
struct script_lock_slot {
  uint32_t object_id = 0;
  uint32_t item_nr = 0;
  bool locked = false;
};

struct world_session {
  container_queue containers;  // channel 6
  script_lock_slot script_lock;
};

// The record of a slot (0..1023).
world_session& world_session_of(uint32_t slot);

// The session's connection ended: its record, its vehicle-control record
// (server/world/vehicle_control.h) and its seat record (seat_records.h),
// the last two under the session lock, start afresh.
void release_world_session(uint32_t slot);

}  // namespace tavrin
