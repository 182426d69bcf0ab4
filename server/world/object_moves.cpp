/*
 * Executes two timed tables from the world tick: scheduled object moves and the ends of particle
 * emissions. Each pass takes the first row by due time, runs it, deletes it and searches again,
 * until the table is empty or the first row may not run yet; that row's due time becomes the
 * cached next one. A move row attaches a move container, steps the object into another area or
 * places it finally, and move_object_to_area changes the area for both steps and placements.
 * Changes take the stamp `since` before the stamps they write, so that the burst built from
 * `since` covers them.
 */
#include "server/world/object_moves.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "protocol/jobs_containers.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_particle.h"
#include "server/world/area_listeners.h"
#include "server/world/area_object_index.h"
#include "server/world/area_quotas.h"
#include "server/world/attachment_particles.h"
#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_bursts.h"
#include "server/world/object_ids.h"
#include "server/world/object_move_request.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/object_relocation.h"
#include "server/world/sea_objects.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t world_channel = 6;
constexpr int64_t no_pending_row = std::numeric_limits<int64_t>::max();
// FILETIME counts in units of 100 ns, so a period of 250 ms becomes 2500000 units.
constexpr int64_t filetime_units_per_ms = 10000;

// The move container pushed with a kind-0 row: one entry of a
// REPLY_TYPE_CONTAINERS job under this request tag.
constexpr uint8_t pushed_container_tag = 7;
constexpr uint32_t containers_reply_head = reply_containers::head_size;
constexpr uint32_t containers_entry_head = container_reply_entry::size;

int64_t next_object_move_due = 0;
int64_t next_particle_stop_due = 0;
uint32_t first_row_reads = 0;

table_handle object_moves() { return server_tables[table_object_move]; }
table_handle particles() { return server_tables[table_particle]; }

int64_t current_filetime() { return int64_t(current_utc_filetime()); }

// The first row of a timed table by due time.
bool read_first_due_row(table_handle table, uint8_t* row, size_t size) {
  ++first_row_reads;
  return find_row(table, row, size, search_first, "dtf");
}

// ---- kind 0: attach a move container ----------------------------------

void push_move_container(uint16_t area, const uint8_t signature[16]) {
  // The head is read just to learn whether the container exists. Without it, or when the entry's
  // head and content together exceed the reply capacity, nothing is pushed, and the attach still
  // goes on to send the object itself.
  uint8_t head[container_row_size];
  if (!read_container_head(move_container_kind, signature, head)) return;
  const std::vector<uint8_t> content = retrieve_container(move_container_kind, signature, 0);
  if (content.size() > container_reply_capacity - containers_entry_head) {
    write_trace("warning: treat_move() : move container of %u bytes is too large to send\n",
                uint32_t(content.size()));
    return;
  }
  std::vector<uint8_t> job(containers_reply_head + containers_entry_head + content.size());
  put_u32le(job.data(), REPLY_TYPE_CONTAINERS);
  job[reply_containers::tag] = pushed_container_tag;
  uint8_t* entry = job.data() + containers_reply_head;
  entry[container_reply_entry::kind] = move_container_kind;
  entry[container_reply_entry::stored] = 0;
  std::memcpy(entry + container_reply_entry::signature, signature, 16);
  put_u32le(entry + container_reply_entry::length, uint32_t(content.size()));
  std::copy(content.begin(), content.end(), entry + containers_entry_head);
  send_to_area_listeners(world_channel, area, uint32_t(job.size()), job.data());
}

// Gives the object the row's move container. An object that is gone is skipped quietly, but the
// caller still counts the row as done.
void attach_move_container(const uint8_t row[object_move_row_size]) {
  uint8_t record[object_row_size];
  if (!find_object_row(get_u32le(row + object_move_object), record) || record[object_exists] == 0)
    return;
  const time_stamp since = new_time_stamp();
  const uint8_t* signature = row + object_move_container;
  // The old signature's reference has to be released before the memcpy overwrites the only copy of
  // it in the record; the new signature then gets a reference for the object's use.
  update_server_container_references(move_container_kind, record + object_move_signature, false);
  std::memcpy(record + object_move_signature, signature, 16);
  update_server_container_references(move_container_kind, signature, true);
  put_i64le(record + object_move_stamp, new_time_stamp());
  update_row(server_tables[table_object4], record, object_row_size, "id");
  // The container's bytes go out ahead of the object events that carry its signature.
  push_move_container(object_area(record), signature);
  send_area_objects(world_channel, record, since);
}

// The object's latest row, the end of the run that a kind-0 row belonged
// to, counts one waiting kind-0 row less.
void count_attached_move(uint32_t id) {
  // The caller has already deleted the kind-0 row, so the search cannot return it. What it finds
  // must be a placement or an end row, because only the final row keeps the count: with two
  // attaches waiting, the first one run turns 2 into 1. Any other outcome means that the run is
  // broken and ends the process.
  uint8_t row[object_move_row_size];
  if (!read_latest_move(id, row))
    program_error("run_due_object_moves: an attached move has no final row");
  const uint32_t kind = get_u32le(row + object_move_kind);
  if (kind != move_kind_placement && kind != move_kind_end)
    program_error("run_due_object_moves: the last move of an object is not a final row");
  put_u32le(row + object_move_queued, get_u32le(row + object_move_queued) - 1);
  update_row(object_moves(), row, sizeof row, "id");
}

// ---- kind 1: a step, repeated when both flags are set -----------------

// The next due time of a repeating step: one period on, or the latest
// period boundary when it fell two periods or more behind.
int64_t repeated_due(int64_t now, int64_t due, uint32_t period_ms) {
  // With a period of 100 ms, a step 150 ms late is next due 100 ms after its old due time. One
  // that is 250 ms late skips a period: 250 / 100 gives 2, so it is due 200 ms after the old time,
  // which is still 50 ms in the past.
  const int64_t period = int64_t(period_ms) * filetime_units_per_ms;
  const int64_t late = now - due;
  // Must stand before the division below, which a period of 0 would otherwise reach.
  if (period == 0) return due;
  if (late >= 2 * period) return due + period * (late / period);
  return due + period;
}

// Inserts the copy of a repeating step; its due time, or nothing.
bool repeat_step(int64_t now, const uint8_t row[object_move_row_size], int64_t& next_due) {
  // Runs while the original row is still in the table; the copy differs from it in the due time
  // alone. `next_due` is meaningful only when the result is true.
  if (row[object_move_repeat_a] == 0 || row[object_move_repeat_b] == 0) return false;
  uint8_t copy[object_move_row_size];
  std::memcpy(copy, row, sizeof copy);
  next_due = repeated_due(now, get_i64le(row + object_move_due),
                          get_u32le(row + object_move_period_ms));
  put_i64le(copy + object_move_due, next_due);
  const int32_t rc = db_insert(object_moves(), copy, sizeof copy);
  // A row with the same key is already stored, so this repetition ends here with a warning instead
  // of stopping the process.
  if (rc == db_error_duplicate_key) {
    write_trace("warning: treat_move() : db_insert() returned %d\n", rc);
    return false;
  }
  if (rc != 0) program_error("treat_move: the repeated step could not be stored");
  // During a tick's pass the cache is set again when the pass ends, so this matters for a step
  // that was run through treat_move.
  lower_next_object_move_due(next_due);
  return true;
}

// The order is x, y, height, the one in which move_object_to_area takes the position apart. The
// placement row below stores its offsets as x, height, y instead.
absolute_object_position step_position(const uint8_t row[object_move_row_size]) {
  const uint8_t* p = row + object_move_step_position;
  return {get_u32le(p), get_u32le(p + 4), get_u32le(p + 8)};
}

// ---- kind 2: final placement ------------------------------------------

// Copies `size` bytes of a move part entry into the object's part when they
// differ, with a new stamp; texture signatures keep their references.
bool copy_if_changed(uint8_t* field, const uint8_t* wanted, uint32_t size, uint8_t* stamp_field,
                     time_stamp stamp, int texture_kind = -1) {
  // An equal value keeps its old stamp, so the burst does not count this component as changed.
  if (std::memcmp(field, wanted, size) == 0) return false;
  // Has to run before the copy, while `field` still holds the old signature whose reference is
  // given up.
  if (texture_kind >= 0) replace_server_container_reference(uint8_t(texture_kind), field, wanted);
  std::memcpy(field, wanted, size);
  put_i64le(stamp_field, stamp);
  return true;
}

// Builds the absolute position from the area's two coordinate bytes, the three 16-bit offsets at
// bytes 0 to 5 and the level at byte 14, which is signed. The rotation lies between them and is
// not needed here.
absolute_object_position placement_position(const uint8_t row[object_move_row_size]) {
  const uint8_t* place = row + object_move_placement;
  const uint16_t offsets[3] = {get_u16le(place), get_u16le(place + 2), get_u16le(place + 4)};
  const uint16_t area = make_area(row[object_move_area], row[object_move_area + 1]);
  return absolute_position(area, int8_t(place[14]), offsets);
}

// The area change comes first because it rewrites the object's stored rows; record and parts are
// read only afterwards, so that the write below does not put the old area and number back. When
// the move is refused, the object stays in its area and still takes the offsets, rotation and part
// values of the row.
void place_object(const uint8_t row[object_move_row_size]) {
  const uint32_t id = get_u32le(row + object_move_object);
  move_object_to_area(placement_position(row), id);
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_object_by_id(parts, record, id) != 0)
    program_error("treat_move: the object of a final placement is missing");
  const time_stamp since = new_time_stamp();
  const time_stamp stamp = new_time_stamp();

  // The scripted move is over, so the object's container is cleared. Two references go: the one
  // the object held and the one held for the container named in this final row.
  update_server_container_references(move_container_kind, record + object_move_signature, false);
  std::memset(record + object_move_signature, 0, 16);
  put_i64le(record + object_move_stamp, stamp);
  update_server_container_references(move_container_kind, row + object_move_container, false);

  // x, height, y, rotation and level lie together in page 0 as in the row.
  copy_if_changed(record + object_x_mm, row + object_move_placement, 15,
                  record + object_position_stamp, stamp);

  // Parts the object does not have are not stored, so they are left alone.
  const uint32_t count = std::min<uint32_t>(
      {row[object_move_part_count], record[object_mesh_part_count], object_part_limit});
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* part = parts + k * object_part_size;
    const uint8_t* entry = row + object_move_parts + k * object_move_part_size;
    copy_if_changed(part + part_position, entry + object_move_part_position, part_position_size,
                    part + part_position_stamp, stamp);
    copy_if_changed(part + part_options, entry + object_move_part_options, part_options_size,
                    part + part_options_stamp, stamp);
    copy_if_changed(part + part_texture_signature, entry + object_move_part_texture, 16,
                    part + part_texture_stamp, stamp, texture_container_kind);
  }
  if (write_object_and_meshes(parts, record) != 0)
    program_error("treat_move: the placed object could not be written");
  // The index follows the stored record, so it is refreshed only after the write succeeded.
  refresh_object_in_area_index(record);
  send_area_objects(world_channel, record, since);
}

// ---- one row ----------------------------------------------------------

// treat_move; `repeated` tells whether a repeating step was reinserted and
// at which due time.
void treat_move_row(int64_t now, const uint8_t row[object_move_row_size], bool& repeated,
                    int64_t& repeated_at) {
  // Kinds without a case, the end row among them, do nothing here; the tick just deletes them
  // afterwards.
  repeated = false;
  switch (get_u32le(row + object_move_kind)) {
    case move_kind_attach: attach_move_container(row); break;
    case move_kind_step:
      // A step that stays within the object's present area changes nothing. The repetition does
      // not depend on the outcome: a refused step is scheduled again like any other.
      move_object_to_area(step_position(row), get_u32le(row + object_move_object));
      repeated = repeat_step(now, row, repeated_at);
      break;
    case move_kind_placement: place_object(row); break;
    default: break;
  }
}

}  // namespace

// ---- the listeners of a step between areas ----------------------------

bool owner_may_enter_area(uint16_t area, const uint8_t record[object_row_size]) {
  // Domain 0 with kind 0 is the land open to everyone; move_object_to_area uses the same test to
  // register sea objects. An area with domain 0 but another kind still goes through the membership
  // check.
  const area_record target = get_area_record(area);
  if (target.domain_id == 0 && target.kind == 0) return true;
  return is_domain_member(record + object_owner, target.domain_id) != 0;
}

// The removal is built from the old record because it must name the old place. With old listeners
// 3 and 7 and new listeners 7 and 9, session 7 gets the removal and then the burst, 9 the burst
// alone and 3 the removal alone.
void tell_listeners_of_area_change(time_stamp since, const uint8_t old_record[object_row_size],
                    const uint8_t record[object_row_size]) {
  uint8_t removal[delete_one_object_event_size];
  build_delete_one_object(removal, old_record);
  const std::vector<uint32_t> old_listeners = area_listener_sessions(object_area(old_record));
  const std::vector<uint32_t> new_listeners = area_listener_sessions(object_area(record));
  auto listens = [](const std::vector<uint32_t>& sessions, uint32_t session) {
    // Binary search relies on area_listener_sessions returning the sessions in ascending order.
    return std::binary_search(sessions.begin(), sessions.end(), session);
  };
  auto remove_old = [&](uint32_t session) {
    server_io().put_job(channel_number{world_channel}, connection_number{session}, removal,
                        sizeof removal);
  };
  for (uint32_t session : new_listeners) {
    if (listens(old_listeners, session)) remove_old(session);
    move_object_placement(since, record, session, world_channel);
  }
  for (uint32_t session : old_listeners)
    if (!listens(new_listeners, session)) remove_old(session);
}

// Can only bring the next search forward: with 500 cached, a row due at 800 leaves it at 500.
// Raising the value is left to the tick, which has seen the table.
void lower_next_object_move_due(int64_t due) {
  next_object_move_due = std::min(next_object_move_due, due);
}

void lower_next_particle_stop_due(int64_t due) {
  next_particle_stop_due = std::min(next_particle_stop_due, due);
}

void run_due_object_moves() {
  const int64_t now = current_filetime();
  if (now < next_object_move_due) return;
  // Steps reinserted by this pass wait for the next tick.
  std::vector<std::pair<int64_t, uint32_t>> reinserted;
  uint8_t row[object_move_row_size];
  // The search starts anew each round because running a row can insert others.
  while (true) {
    if (!read_first_due_row(object_moves(), row, sizeof row)) {
      next_object_move_due = no_pending_row;
      return;
    }
    const int64_t due = get_i64le(row + object_move_due);
    const uint32_t id = get_u32le(row + object_move_object);
    // A late step's copy can itself be due already. Meeting it ends the pass, and its past due
    // time goes into the cache, so the next tick resumes there; rows behind it wait as well.
    if (due > now || std::find(reinserted.begin(), reinserted.end(), std::pair{due, id}) !=
                         reinserted.end()) {
      next_object_move_due = due;
      return;
    }
    bool repeated = false;
    int64_t repeated_at = 0;
    treat_move_row(now, row, repeated, repeated_at);
    if (repeated) reinserted.push_back({repeated_at, id});
    // Deleted by the key of the row as it was read, which leaves a reinserted copy with a later
    // due time in place.
    delete_row(object_moves(), row, sizeof row, "dtf");
    if (get_u32le(row + object_move_kind) == move_kind_attach) count_attached_move(id);
  }
}

void run_due_particle_stops() {
  const int64_t now = current_filetime();
  if (now < next_particle_stop_due) return;
  uint8_t row[particle_row_size];
  while (true) {
    if (!read_first_due_row(particles(), row, sizeof row)) {
      next_particle_stop_due = no_pending_row;
      return;
    }
    const int64_t due = get_i64le(row + particle_due);
    if (due > now) {
      next_particle_stop_due = due;
      return;
    }
    // A row whose object no longer exists has no effect here and is deleted all the same, so it
    // cannot block the rows behind it.
    stop_particles(get_u32le(row + particle_object), get_i32le(row + particle_mesh_number));
    delete_row(particles(), row, sizeof row, "dtf");
  }
}

// Unlike the tick, this neither deletes the row nor lowers the count of waiting attaches.
void treat_move(int64_t now, const uint8_t row[object_move_row_size]) {
  bool repeated = false;
  int64_t repeated_at = 0;
  treat_move_row(now, row, repeated, repeated_at);
}

void move_object_to_area(const absolute_object_position& position, uint32_t id) {
  uint8_t old_record[object_row_size];
  if (!find_object_row(id, old_record) || old_record[object_exists] == 0) return;
  const uint16_t target = absolute_position_area(position);
  if (target == object_area(old_record)) return;
  if (!owner_may_enter_area(target, old_record)) return;

  uint8_t record[object_row_size];
  std::memcpy(record, old_record, sizeof record);
  // The copy now names the target area but still has the old number, which is enough to charge its
  // weight there. `old_record` stays untouched, as the quota, the tombstone and the removal event
  // need the old place.
  record[object_x] = area_x(target);
  record[object_y] = area_y(target);
  if (adjust_area_quota(true, record) < 0) return;
  uint16_t nr = 0;
  if (!allocate_object_number(target, nr)) {
    adjust_area_quota(false, record);  // the area has no free number: stay
    return;
  }
  // The old area gets its weight back only now that no refusal can follow; until here each early
  // return leaves both quotas as they were.
  adjust_area_quota(false, old_record);

  put_u16le(record + object_nr, nr);
  // The cast keeps the low 16 bits, the offset inside the area: 327696 is 5 * 65536 + 16 and is
  // stored as 16.
  put_u16le(record + object_x_mm, uint16_t(position[0]));
  put_u16le(record + object_z_mm, uint16_t(position[2]));
  put_u16le(record + object_y_mm, uint16_t(position[1]));
  record[object_z_level] = uint8_t(absolute_position_level(position));
  const time_stamp since = new_time_stamp();
  restamp_and_rewrite_object(new_time_stamp(), record);
  // Follows the rewrite, after which the object's own rows have left the old area and number that
  // the tombstone takes over.
  leave_tombstone(old_record);
  const area_record kind = get_area_record(target);
  if (kind.domain_id == 0 && kind.kind == 0) add_sea_object(id);
  move_object_listeners(record, id);
  tell_listeners_of_area_change(since, old_record, record);
}

void move_object_placement(time_stamp since, const uint8_t record[object_row_size],
                           uint32_t session, uint8_t channel) {
  for (const std::vector<uint8_t>& event : build_object_burst(record, since))
    server_io().put_job(channel_number{channel}, connection_number{session}, event.data(),
                        uint32_t(event.size()));
}

void stop_particles(uint32_t id, int32_t mesh_nr) {
  // Attachments keep their particles outside the object table, so they take their own path, and
  // one without a particle is left alone.
  if (id & attachment_id_bit) {
    uint8_t signature[16];
    get_attachment_part_particle(id, mesh_nr, signature);
    if (!is_null_signature(signature)) {
      const uint8_t none[16] = {};
      set_attachment_part_particle(id, mesh_nr, none);
    }
    return;
  }
  // Checked against the array's limit, not the object's part count. A number past the count meets
  // a zeroed slot that write_meshes does not store.
  if (mesh_nr < 0 || mesh_nr >= int32_t(object_part_limit)) return;
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_object_by_id(parts, record, id) != 0) return;
  const time_stamp since = new_time_stamp();
  uint8_t* part = parts + uint32_t(mesh_nr) * object_part_size;
  update_server_container_references(particle_container_kind, part + part_particle_signature,
                                     false);
  std::memset(part + part_particle_signature, 0, 16);
  put_i64le(part + part_particle_stamp, new_time_stamp());
  if (write_object_and_meshes(parts, record) != 0)
    program_error("stop_particles: the object could not be written");
  send_area_objects(world_channel, record, since);
}

#ifdef TAVRIN_TEST_HOOKS
uint32_t timed_table_reads() { return first_row_reads; }
#endif

}  // namespace tavrin
