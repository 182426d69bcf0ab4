// SET_OBJECT_MESH: inserting, replacing and deleting mesh parts, with the
// references, PARTICLE rows, stamps and weight that follow them.
#include "server/world/object_meshes.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_particle.h"
#include "server/world/area_listeners.h"
#include "server/world/area_object_index.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/mesh_locks.h"
#include "server/world/object_errors.h"
#include "server/world/object_meshes_checks.h"
#include "server/world/object_meshes_store.h"
#include "server/world/object_records.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Changes the mesh parts of one object in memory and stores them only after every check has
// passed. A request is decoded, checked for the right to modify, applied as insert, replace or
// delete, and weighed against the area's quota; then the parts are written, the area's index is
// updated and the listeners are told. Container references and particle rows change along the way,
// so a refusal after the first check must cancel the transaction. Inserting and deleting renumber
// the parts behind the place, and the particle rows must move in step with them.
constexpr const char* set_mesh_handler = "treat_request_set_object_mesh";

struct set_mesh_job {
  uint32_t object_id;
  uint8_t operation;
  uint8_t mesh_nr;
  // Points into the job and is not a copy, so the struct must not outlive the job buffer.
  const uint8_t* signature;  // 16 bytes
};

// Only takes the fields apart. The operation is tested in set_object_mesh, and the part number in
// each operation, since the allowed range differs.
set_mesh_job read_set_mesh_job(const uint8_t* job) {
  using request = request_set_object_mesh;
  return {get_u32le(job + request::object_id), job[request::operation], job[request::mesh_nr],
          job + request::signature};
}

// Does no range check; the caller keeps n inside the buffer of object_parts_size bytes.
uint8_t* part_at(uint8_t* parts, uint32_t n) { return parts + n * object_part_size; }

bool has_particles(const uint8_t* part) {
  return !is_null_signature(part + part_particle_signature);
}

// A fresh part: no place, no picture, no particles, default options.
void make_new_part(uint8_t* part, const uint8_t signature[16], time_stamp now) {
  // The stamps that stay zero mean "never set", and renew_part_stamps leaves them so. Only the
  // mesh stamp is set, because the mesh is all a new part has.
  std::memset(part, 0, object_part_size);
  put_i64le(part + part_mesh_stamp, now);
  std::memcpy(part + part_mesh_signature, signature, 16);
  part[part_options + 11] = 1;
  std::memset(part + part_options + 12, 255, 3);
}

// Every part was renumbered: every stamp that was ever set becomes now.
void renew_part_stamps(uint8_t* parts, uint32_t count, time_stamp now) {
  static constexpr uint32_t stamps[] = {part_position_stamp, part_particle_stamp,
                                        part_options_stamp, part_mesh_stamp,
                                        part_texture_stamp};
  // A stamp of zero is kept, so a part that never had a texture does not seem to have got one
  // through the renumbering.
  for (uint32_t n = 0; n < count; ++n)
    for (uint32_t at : stamps)
      if (get_i64le(part_at(parts, n) + at) != 0) put_i64le(part_at(parts, n) + at, now);
}

// Whether the named mesh may go into a part: the null signature (a part
// without a mesh) or a stored mesh that passes the mesh check.
bool is_usable_mesh(const uint8_t signature[16]) {
  if (is_null_signature(signature)) return true;
  // The mesh itself is not needed here; an empty result covers both a missing and a damaged one.
  if (read_checked_mesh(signature).empty()) {
    write_trace("error: %s() : mesh not stored or damaged\n", set_mesh_handler);
    return false;
  }
  return true;
}

uint32_t refuse_mesh_number(uint32_t mesh_nr) {
  write_trace("error: %s() : bad mesh_nr %u\n", set_mesh_handler, mesh_nr);
  return object_error_bad_mesh;
}

uint32_t refuse_locked() {
  write_trace("error: %s() : mesh locked\n", set_mesh_handler);
  return object_error_locked;
}

// Each returns 0 once the parts and the record's count are changed, or the
// OBJECT_ERROR code of the refusal before anything changed.
uint32_t insert_part(const set_mesh_job& j, uint8_t* parts, uint8_t* record, time_stamp now) {
  const uint32_t count = record[object_mesh_part_count], m = j.mesh_nr;
  // A number equal to the count is allowed and appends: with 3 parts, 0 to 3 are valid and 4 is
  // refused.
  if (m > count) return refuse_mesh_number(m);
  if (count >= object_part_limit) {
    write_trace("error: %s() : too many meshes\n", set_mesh_handler);
    return object_error_bad_mesh;
  }
  // An insert gives the part at m and those after it new numbers, so a lock from m on forbids it.
  if (is_mesh_locked_from(j.object_id, m)) return refuse_locked();
  if (!is_usable_mesh(j.signature)) return object_error_bad_mesh;
  // The first lasting change, so it stands after the last refusal.
  update_server_container_references(mesh_container_kind, j.signature, true);
  // Runs from the last part down, so that each row moves into a number already vacated. With 4
  // parts and m = 1 the moves are 3 to 4, 2 to 3 and 1 to 2; upwards, the first move would meet
  // the row of part 2. It must come before the memmove, as it looks at the parts in their old
  // places.
  for (uint32_t n = count; n-- > m;)
    if (has_particles(part_at(parts, n))) move_particle_row(j.object_id, int32_t(n), int32_t(n + 1));
  // Source and target overlap, hence memmove. When appending, the length is 0 and nothing moves.
  std::memmove(part_at(parts, m + 1), part_at(parts, m), (count - m) * object_part_size);
  make_new_part(part_at(parts, m), j.signature, now);
  record[object_mesh_part_count] = uint8_t(count + 1);
  put_i64le(record + object_mesh_parts_stamp, now);
  renew_part_stamps(parts, count + 1, now);
  return 0;
}

uint32_t replace_part(const set_mesh_job& j, uint8_t* parts, const uint8_t* record,
                      time_stamp now) {
  const uint32_t m = j.mesh_nr;
  // Unlike an insert, a replace needs an existing part, so a number equal to the count is refused.
  if (m >= record[object_mesh_part_count]) return refuse_mesh_number(m);
  if (!is_usable_mesh(j.signature)) return object_error_bad_mesh;
  uint8_t* part = part_at(parts, m);
  // Needs the old signature, which the next line overwrites.
  replace_server_container_reference(mesh_container_kind, part + part_mesh_signature, j.signature);
  std::memcpy(part + part_mesh_signature, j.signature, 16);
  put_i64le(part + part_mesh_stamp, now);
  return 0;
}

uint32_t delete_part(const set_mesh_job& j, uint8_t* parts, uint8_t* record, time_stamp now) {
  const uint32_t count = record[object_mesh_part_count], m = j.mesh_nr;
  if (m >= count) return refuse_mesh_number(m);
  if (is_mesh_locked_from(j.object_id, m)) return refuse_locked();
  const uint32_t left = count - 1;
  record[object_mesh_part_count] = uint8_t(left);
  put_i64le(record + object_mesh_parts_stamp, now);
  uint8_t* part = part_at(parts, m);
  // The part's three references are given up while its signatures can still be read; the memmove
  // below puts the next part over them.
  update_server_container_references(mesh_container_kind, part + part_mesh_signature, false);
  update_server_container_references(particle_container_kind, part + part_particle_signature, false);
  update_server_container_references(texture_container_kind, part + part_texture_signature, false);
  // Clears number m first, so that the row of part m + 1 can move there.
  if (has_particles(part)) delete_particle_rows(j.object_id, int32_t(m));
  // Runs upwards, the reverse of the insert: with 4 parts and m = 1 the moves are 2 to 1, then 3
  // to 2, each into a number just vacated.
  for (uint32_t n = m; n < left; ++n)
    if (has_particles(part_at(parts, n + 1))) move_particle_row(j.object_id, int32_t(n + 1), int32_t(n));
  std::memmove(part, part_at(parts, m + 1), (left - m) * object_part_size);
  // The last slot still holds a copy of the part that moved down, or the deleted part itself, and
  // must not be stored as a leftover.
  std::memset(part_at(parts, left), 0, object_part_size);
  renew_part_stamps(parts, left, now);
  return 0;
}

// Takes the object's weight out of its area, recomputes it and puts it
// back: 0, or OBJECT_ERROR 1 when the area cannot carry it.
uint32_t reweigh_object(const uint8_t* parts, uint8_t* record, time_stamp now) {
  // The old weight has to be taken out before the record is changed, because the area is adjusted
  // by what the record says. From 10 to 14 the area first gets 10 back and then takes 14. When
  // that fails the record already holds the new weight, and the caller cancels the transaction.
  adjust_area_quota(false, record);
  put_i64le(record + object_attributes_stamp, now);
  put_u16le(record + object_weight, compute_object_weight(parts, record));
  return adjust_area_quota(true, record) == 0 ? 0 : object_error_quota_full;
}

// Operation, part number and signature are passed on as the client sent them, so a listener can
// repeat the same step on its own copy of the parts.
void send_mesh_part_event(uint8_t channel, const uint8_t* record, const set_mesh_job& j) {
  uint8_t event[mesh_part_event_size];
  put_u32le(event, EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART);
  using part_event = event_insert_update_or_delete_mesh_part;
  event[part_event::area] = record[object_x];
  event[part_event::area + 1] = record[object_y];
  std::memcpy(event + part_event::number, record + object_nr, 2);
  event[part_event::operation] = j.operation;
  event[part_event::mesh_nr] = j.mesh_nr;
  std::memcpy(event + part_event::signature, j.signature, 16);
  send_to_area_listeners(channel, object_area(record), sizeof event, event);
}

// The request inside its transaction: -1 to drop the session, else 0;
// `changed` tells whether it went through.
int32_t set_object_mesh(uint8_t channel, uint32_t session, const set_mesh_job& j,
                        server_transaction& transaction, bool& changed) {
  const mesh_request request{channel,     session,         REQUEST_TYPE_SET_OBJECT_MESH,
                             set_mesh_handler, j.object_id, area_listening::refused};
  uint8_t record[object_row_size];
  if (check_mesh_request(request, record) != mesh_check::passed) {
    transaction.cancel_at_exit();
    return 0;
  }
  // An unknown operation is the one case here that returns -1; the other refusals keep the
  // session.
  if (j.operation < mesh_insert || j.operation > mesh_delete) {
    write_trace("error: %s() : client sent bad oper %u\n", set_mesh_handler,
                uint32_t(j.operation));
    transaction.cancel_at_exit();
    return -1;
  }
  std::vector<uint8_t> parts(object_parts_size);
  read_object_record(parts.data(), record);
  // One stamp serves the whole request, so parts, record and attributes changed together carry the
  // same time.
  const time_stamp now = new_time_stamp();
  uint32_t code = j.operation == mesh_insert    ? insert_part(j, parts.data(), record, now)
                  : j.operation == mesh_replace ? replace_part(j, parts.data(), record, now)
                                                : delete_part(j, parts.data(), record, now);
  if (code == 0) code = reweigh_object(parts.data(), record, now);
  // References and particle rows may have changed before the weight was refused, so cancelling is
  // needed here and not just an early return.
  if (code != 0) {
    send_object_error(channel, session, REQUEST_TYPE_SET_OBJECT_MESH, code);
    transaction.cancel_at_exit();
    return 0;
  }
  if (!store_object_parts(set_mesh_handler, parts.data(), record)) {
    transaction.cancel_at_exit();
    return 0;
  }
  // The index and the events follow the successful store, so they describe parts that were really
  // written.
  update_area_mesh_index(parts.data(), record);
  send_mesh_part_event(channel, record, j);
  send_update_object_attributes(record, channel);
  changed = true;
  return 0;
}

}  // namespace

int32_t treat_request_set_object_mesh(uint8_t channel, uint32_t session, const uint8_t* job) {
  const set_mesh_job j = read_set_mesh_job(job);
  bool changed = false;
  const int32_t result = run_mesh_request(channel, [&](server_transaction& t) {
    return set_object_mesh(channel, session, j, t, changed);
  });
  // Marked after the transaction has run, and only for a request that went through; `result` alone
  // cannot tell, as refusals return 0 too.
  if (changed) mark_session_activity(session, activity_mesh_change);
  return result;
}

}  // namespace tavrin
