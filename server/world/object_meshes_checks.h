// server/world/object_meshes_checks.h: what the mesh requests share: the
// checks on the object they name, run first and in this order (object
// found, not deleted, modifiable by the user, and for the part changes the
// session listens to its area), the frame that runs a request in one
// transaction inside a job batch, and the activity bits they set.
//
// The world thread only, inside the request's transaction.
#pragma once
#include <cstdint>

#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

// Activity bits the mesh requests set on their session.
constexpr uint32_t activity_mesh_lock = 1u << 25;
constexpr uint32_t activity_mesh_change = 1u << 26;

// How a request treats a session that does not listen to the object's area.
enum class area_listening : uint8_t {
  not_required,  // locks
  refused,       // OBJECT_ERROR 3
  ignored,       // a silent refusal
};

struct mesh_request {
  uint8_t channel;
  uint32_t session;
  uint32_t type;        // the request's job type, returned in OBJECT_ERROR
  const char* handler;  // the handler's name in the trace lines
  uint32_t object_id;
  area_listening listening;
};

enum class mesh_check : uint8_t {
  passed,
  refused,            // answered; the transaction may end normally
  refused_cancelled,  // answered; the transaction must be cancelled
};

// Reads page 0 of the object into `record` and runs the checks. A missing
// object (OBJECT_ERROR 4) and a tombstone (5) are traced; no right gives
// OBJECT_ERROR 2; the listening rule of the request comes last.
mesh_check check_mesh_request(const mesh_request& request, uint8_t record[object_row_size]);

// Runs `body(transaction)` in one transaction inside a job batch of the
// channel, so that the jobs it puts leave after the commit.
// Gives what the body returns.
template <class Body>
auto run_mesh_request(uint8_t channel, Body body) {
  server_io().begin_job_batch(channel_number{channel});
  auto result = [&] {
    server_transaction transaction;
    return body(transaction);
  }();
  server_io().end_job_batch(channel_number{channel});
  return result;
}

// Adds activity bits to the session's mask.
void mark_session_activity(uint32_t session, uint32_t bits);

}  // namespace tavrin
