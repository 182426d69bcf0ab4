// The script-lock slots of the sessions and the SCRIPT_LOCK events.
#include "server/world/script_locks.h"

#include "foundation/bytes.h"
#include "protocol/jobs_objects.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/world_sessions.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Sessions with this administrator flag have their SCRIPT_LOCK requests
// ignored.
constexpr uint32_t admin_flag_no_script_locks = 2;
// Unlock notices use a fixed channel, because a release can also come from the end of a
// connection, where there is no request to take one from.
constexpr uint8_t lock_channel = 6;

script_lock_slot& slot_of(uint32_t session) { return world_session_of(session).script_lock; }

// True for watchers and lock holders alike; whether the slot is locked is a separate test.
bool shows_script(uint32_t session, uint32_t object_id, uint32_t item_nr) {
  const script_lock_slot& s = slot_of(session);
  return s.object_id == object_id && s.item_nr == item_nr;
}

void send_lock_event(uint8_t channel, uint32_t session, uint32_t object_id, uint32_t item_nr,
                     bool locked) {
  uint8_t event[script_lock_event_size];
  put_u32le(event, EVENT_TYPE_SCRIPT_LOCK);
  put_u32le(event + event_script_lock::object_id, object_id);
  put_u32le(event + event_script_lock::item_nr, item_nr);
  event[event_script_lock::locked] = locked ? 1 : 0;
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

// Every other valid session that shows the script hears the lock's state.
void tell_watchers(uint8_t channel, uint32_t session, uint32_t object_id, uint32_t item_nr,
                   bool locked) {
  for (uint32_t other = 0; other < session_count; ++other)
    if (other != session && is_session_valid(int32_t(other)) &&
        shows_script(other, object_id, item_nr))
      send_lock_event(channel, other, object_id, item_nr, locked);
}

// The session's own lock does not count, and slots of sessions that are no longer valid are passed
// over.
bool is_locked_by_another(uint32_t session, uint32_t object_id, uint32_t item_nr) {
  for (uint32_t other = 0; other < session_count; ++other)
    if (other != session && is_session_valid(int32_t(other)) &&
        shows_script(other, object_id, item_nr) && slot_of(other).locked)
      return true;
  return false;
}

}  // namespace

int32_t treat_request_script_lock(uint8_t channel, uint32_t session, const uint8_t* job) {
  if (session_of(session).admin_flag(admin_flag_no_script_locks)) return 0;
  const uint32_t operation = get_u32le(job + request_script_lock::operation);
  const uint32_t object_id = get_u32le(job + request_script_lock::object_id);
  const uint32_t item_nr = get_u32le(job + request_script_lock::item_nr);
  // A lock held on another script, or given up by watching, is let go
  // first so that its watchers do not keep seeing it locked.
  const script_lock_slot held = slot_of(session);
  // Compared on a copy, since the release below clears the slot itself.
  const bool same_script = held.object_id == object_id && held.item_nr == item_nr;
  // Watching gives up a held lock even on the same script, while locking the same script again
  // keeps it. A session that holds item 2 of object 7 and locks item 3 first has the watchers of
  // item 2 told it is unlocked.
  if (held.locked && (operation == script_lock_watch ||
                      (operation == script_lock_lock && !same_script)))
    release_script_lock(session);
  switch (operation) {
    case script_lock_watch:
      slot_of(session) = {object_id, item_nr, false};
      // A new watcher is told only of a lock that exists; hearing nothing means the script is not
      // locked.
      if (is_locked_by_another(session, object_id, item_nr))
        send_lock_event(channel, session, object_id, item_nr, true);
      break;
    case script_lock_lock:
      // Taken without asking whether another session holds it: the lock is advisory, so two
      // sessions may both be marked as holding the same script.
      slot_of(session) = {object_id, item_nr, true};
      tell_watchers(channel, session, object_id, item_nr, true);
      break;
    // Releases whatever the slot holds, without looking at the ids in the job, and the session
    // stops watching as well.
    case script_lock_unlock: release_script_lock(session); break;
    default: break;
  }
  return 0;
}

void release_script_lock(uint32_t session) {
  // The copy keeps the ids for the notice. A session that only watched leaves without one.
  const script_lock_slot s = slot_of(session);
  if (s.locked) tell_watchers(lock_channel, session, s.object_id, s.item_nr, false);
  slot_of(session) = {};
}

}  // namespace tavrin
