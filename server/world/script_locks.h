// server/world/script_locks.h: the advisory lock that users take while they
// edit the text of a script item. Each session shows at most one script
// (its slot in the world record, server/world/world_sessions.h); sessions
// showing the same script hear SCRIPT_LOCK {object id, item nr, locked}
// when another session locks it or lets it go. The server never refuses an
// update for the lock's sake.
//
// Only the channel-6 thread touches the slots.
#pragma once
#include <cstdint>

#include "protocol/jobs_objects.h"

namespace tavrin {

constexpr uint32_t script_lock_event_size = event_script_lock::size;

// SCRIPT_LOCK operations.
constexpr uint32_t script_lock_watch = 0;
constexpr uint32_t script_lock_unlock = 1;
constexpr uint32_t script_lock_lock = 2;

// REQUEST_TYPE_SCRIPT_LOCK {operation, object id, item nr}: watch, unlock
// or lock; ignored for sessions with the
// administrator flag that mutes script locks.
int32_t treat_request_script_lock(uint8_t channel, uint32_t session, const uint8_t* job);

// When the session holds its script's lock, every other valid session
// showing that script hears it unlocked; the slot is then cleared. Also
// called when the session's connection ends.
void release_script_lock(uint32_t session);

}  // namespace tavrin
