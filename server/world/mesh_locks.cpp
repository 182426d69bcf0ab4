/*
 * Turns lock and unlock requests into rows of the locked-mesh table and answers whether parts of
 * an object are locked. Both request handlers decode the job, do their table work inside
 * run_mesh_request and then mark the session's activity, whatever the outcome was. The two lookups
 * share one ordered search and differ only in whether the part number found must match.
 */
#include "server/world/mesh_locks.h"

#include "foundation/bytes.h"
#include "protocol/jobs_objects.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_locked_meshes.h"
#include "server/world/object_meshes_checks.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

table_handle locks() { return server_tables[table_locked_meshes]; }

struct lock_job {
  uint32_t object_id;
  uint8_t mesh_nr;
};

// read_lock_job reads unlock jobs with the lock request's offsets, so the mesh number has to sit
// at the same place in both layouts.
static_assert(request_unlock_mesh::mesh_nr == request_lock_mesh::mesh_nr);
lock_job read_lock_job(const uint8_t* job) {
  return {get_u32le(job + request_lock_mesh::object_id), job[request_lock_mesh::mesh_nr]};
}

// Writes three fields and leaves any other byte of the row as it was, so callers start from a
// zeroed row.
void lock_key(uint8_t row[locked_mesh_size], uint32_t object_id, uint32_t mesh_nr,
              uint32_t session) {
  put_u32le(row + locked_mesh_object, object_id);
  put_u32le(row + locked_mesh_number, mesh_nr);
  put_u32le(row + locked_mesh_session, session);
}

void send_mesh_locked(uint8_t channel, uint32_t session, const lock_job& j, uint32_t result) {
  uint8_t event[mesh_locked_event_size];
  put_u32le(event, EVENT_TYPE_MESH_LOCKED);
  put_u32le(event + event_mesh_locked::object_id, j.object_id);
  event[event_mesh_locked::mesh_nr] = j.mesh_nr;
  put_u32le(event + event_mesh_locked::result, result);
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

int32_t lock_mesh(uint8_t channel, uint32_t session, const lock_job& j,
                  server_transaction& transaction) {
  const mesh_request request{channel,     session,   REQUEST_TYPE_LOCK_MESH, "treat_request_lock_mesh",
                             j.object_id, area_listening::not_required};
  uint8_t record[object_row_size];
  switch (check_mesh_request(request, record)) {
    case mesh_check::passed:
      break;
    // Neither refusal sends the locked event from here; the second also asks for the transaction
    // to be cancelled when it ends.
    case mesh_check::refused:
      return 0;
    case mesh_check::refused_cancelled:
      transaction.cancel_at_exit();
      return 0;
  }
  uint8_t row[locked_mesh_size] = {};
  lock_key(row, j.object_id, j.mesh_nr, session);
  // The insert is itself the test for an existing lock, so no lookup goes before it: success is
  // reported as 0, a row already present as 7.
  const bool taken = insert_row_unless_present(locks(), row, sizeof row);
  send_mesh_locked(channel, session, j, taken ? mesh_lock_taken : mesh_lock_held);
  return 0;
}

// The first lock row of the object at or after (id, mesh_nr) by index "id".
bool find_lock_from(uint32_t object_id, uint32_t mesh_nr, uint16_t mode,
                    uint8_t row[locked_mesh_size]) {
  // The search can run on into another object's rows, hence the comparison of the id: if object 5
  // has no lock but object 6 has, a search for 5 lands on 6 and must give false.
  lock_key(row, object_id, mesh_nr, 0);
  return find_row(locks(), row, locked_mesh_size, mode, "id") &&
         get_u32le(row + locked_mesh_object) == object_id;
}

}  // namespace

int32_t treat_request_lock_mesh(uint8_t channel, uint32_t session, const uint8_t* job) {
  const lock_job j = read_lock_job(job);
  run_mesh_request(channel, [&](server_transaction& t) { return lock_mesh(channel, session, j, t); });
  mark_session_activity(session, activity_mesh_lock);
  return 0;
}

int32_t treat_request_unlock_mesh(uint8_t channel, uint32_t session, const uint8_t* job) {
  const lock_job j = read_lock_job(job);
  run_mesh_request(channel, [&](server_transaction&) {
    uint8_t row[locked_mesh_size] = {};
    // The row is looked up first so that delete_row runs only for a lock this session has; a
    // second unlock of the same part does nothing.
    lock_key(row, j.object_id, j.mesh_nr, session);
    if (find_row(locks(), row, sizeof row, search_equal, "session"))
      delete_row(locks(), row, sizeof row, "session");
    return 0;
  });
  mark_session_activity(session, activity_mesh_lock);
  return 0;
}

// The search also accepts higher parts, so the number is compared as well: with only part 6
// locked, asking for part 3 finds 6 and gives false.
bool is_mesh_locked(uint32_t object_id, uint32_t mesh_nr) {
  uint8_t row[locked_mesh_size] = {};
  return find_lock_from(object_id, mesh_nr, search_greater_or_equal, row) &&
         get_u32le(row + locked_mesh_number) == mesh_nr;
}

// Here a higher part counts: with only part 6 locked, `first` 3 gives true and 7 gives false.
bool is_mesh_locked_from(uint32_t object_id, uint32_t first) {
  uint8_t row[locked_mesh_size] = {};
  return find_lock_from(object_id, first, search_greater_or_equal, row);
}

}  // namespace tavrin
