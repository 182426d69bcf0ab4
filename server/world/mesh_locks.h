// server/world/mesh_locks.h: the advisory locks that users put on the mesh
// parts they edit (LOCKED_MESHES rows {object id, mesh number, session}),
// the two requests that take and drop them, and the lookups by which the
// mesh changes respect them.
//
// A lock is data, not a thread lock: any session's row, the holder's own
// included, blocks the inserts, deletes and moves that it covers. The
// server core drops a session's rows when it logs in and when it leaves,
// and every row at start-up.
//
// Everything runs on the world thread; the requests open their own
// transaction, the lookups run inside the caller's.
#pragma once
#include <cstdint>

#include "protocol/jobs_objects.h"

namespace tavrin {

constexpr uint32_t mesh_locked_event_size = event_mesh_locked::size;
// The results that EVENT_TYPE_MESH_LOCKED carries.
constexpr uint32_t mesh_lock_taken = 0;
constexpr uint32_t mesh_lock_held = 7;

// REQUEST_TYPE_LOCK_MESH {u32 object id, mesh number byte}: after the
// object checks, the lock row is inserted (the number is not compared with
// the part count) and the session is told whether it was taken or already
// held. Always 0.
int32_t treat_request_lock_mesh(uint8_t channel, uint32_t session, const uint8_t* job);

// REQUEST_TYPE_UNLOCK_MESH {u32 object id, mesh number byte}: deletes the
// session's own lock on that part; a missing one is no error. No event.
int32_t treat_request_unlock_mesh(uint8_t channel, uint32_t session, const uint8_t* job);

// Whether some session locks part `mesh_nr` of the object.
bool is_mesh_locked(uint32_t object_id, uint32_t mesh_nr);
// Whether some session locks a part numbered `first` or above.
bool is_mesh_locked_from(uint32_t object_id, uint32_t first);

}  // namespace tavrin
