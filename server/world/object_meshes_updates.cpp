// UPDATE_OBJECT_MESH_POSITION and UPDATE_OBJECT_MESH_OPTION: a part's place
// and options, and their ties to the object's scheduled moves.
//
// While the object has moves, the latest move row holds one flag word per
// part; each bit says whether a field of the part is the user's to change
// (set) or the move's (clear). A field that is the user's is also written
// into the final placement and end rows, so that the move ends where the
// user put it; a field that is the move's keeps its stored value.
#include <cstring>
#include <limits>
#include <span>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object_move.h"
#include "server/world/area_object_index.h"
#include "server/world/mesh_locks.h"
#include "server/world/object_bursts.h"
#include "server/world/object_errors.h"
#include "server/world/object_meshes.h"
#include "server/world/object_meshes_checks.h"
#include "server/world/object_meshes_store.h"
#include "server/world/object_move_request.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// A field of a part tied to the object's moves by one bit of the part's
// flag word: its offset in the part, its offset in a move row's part
// entry, its size.
struct tied_field {
  uint16_t bit;
  uint32_t part_offset;
  uint32_t move_offset;
  uint32_t size;
};

constexpr tied_field position_fields[] = {
    {1u << 0, part_position, object_move_part_position, 6},
    {1u << 1, part_position + 6, object_move_part_position + 6, 8},
};

constexpr tied_field option_field(uint16_t bit, uint32_t first, uint32_t size) {
  return {bit, part_options + first, object_move_part_options + first, size};
}
// Option bytes 4..10 are tied to nothing: the request always sets them.
constexpr tied_field option_fields[] = {
    option_field(1u << 8, 0, 1),  option_field(1u << 7, 1, 3),  option_field(1u << 2, 11, 1),
    option_field(1u << 3, 12, 3), option_field(1u << 4, 15, 1), option_field(1u << 5, 16, 7),
    option_field(1u << 6, 23, 9),
};

// What one request changes in a part.
struct part_change {
  uint32_t type;
  const char* handler;
  uint32_t offset;  // of the changed bytes in the part
  uint32_t size;
  uint32_t stamp;   // the part's stamp of those bytes
  bool respects_locks;
  std::span<const tied_field> fields;
};

constexpr part_change position_change{REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION,
                                      "treat_request_update_object_mesh_position",
                                      part_position,
                                      part_position_size,
                                      part_position_stamp,
                                      true,
                                      position_fields};
constexpr part_change option_change{REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION,
                                    "treat_request_update_object_mesh_option",
                                    part_options,
                                    part_options_size,
                                    part_options_stamp,
                                    false,
                                    option_fields};

table_handle moves() { return server_tables[table_object_move]; }

// The flag word of part `mesh_nr` in the object's latest move row; false
// when the object has no move.
bool latest_move_flags(uint32_t object_id, uint32_t mesh_nr, uint16_t& flags) {
  uint8_t row[object_move_row_size];
  if (!read_latest_move(object_id, row)) return false;
  flags = get_u16le(row + object_move_property_masks + 2 * (mesh_nr + 1));
  return true;
}

// Writes the part's tied fields into every placement and end row of the
// object.
void write_into_final_moves(uint32_t object_id, uint32_t mesh_nr, const uint8_t* part,
                            std::span<const tied_field> fields, uint16_t flags) {
  uint8_t row[object_move_row_size] = {};
  put_u32le(row + object_move_object, object_id);
  put_i64le(row + object_move_due, std::numeric_limits<int64_t>::min());
  uint16_t mode = search_greater_or_equal;
  while (find_row(moves(), row, sizeof row, mode, "id") &&
         get_u32le(row + object_move_object) == object_id) {
    mode = search_greater;
    const uint32_t kind = get_u32le(row + object_move_kind);
    if (kind != move_kind_placement && kind != move_kind_end) continue;
    uint8_t* entry = row + object_move_parts + mesh_nr * object_move_part_size;
    for (const tied_field& f : fields)
      if (flags & f.bit) std::memcpy(entry + f.move_offset, part + f.part_offset, f.size);
    update_row(moves(), row, sizeof row, "id");
  }
}

// Puts the requested bytes into the part, minding the object's moves.
void apply_change(const part_change& c, uint32_t object_id, uint32_t mesh_nr, uint8_t* part,
                  const uint8_t* stored, const uint8_t* requested) {
  std::memcpy(part + c.offset, requested, c.size);
  uint16_t flags = 0;
  if (!latest_move_flags(object_id, mesh_nr, flags)) return;
  for (const tied_field& f : c.fields)
    if (!(flags & f.bit)) std::memcpy(part + f.part_offset, stored + f.part_offset, f.size);
  write_into_final_moves(object_id, mesh_nr, part, c.fields, flags);
}

// The request inside its transaction: passed once the part has changed;
// a refusal, or a request that changes nothing, leaves nothing behind.
mesh_check update_part(const part_change& c, uint8_t channel, uint32_t session,
                       const uint8_t* job) {
  const time_stamp since = new_time_stamp();
  // The position and the option requests share their head.
  using head = request_update_object_mesh_position;
  const uint32_t object_id = get_u32le(job + head::object_id);
  const uint32_t m = job[head::mesh_nr];
  const mesh_request request{channel, session, c.type, c.handler, object_id,
                             area_listening::ignored};
  uint8_t record[object_row_size];
  const mesh_check checked = check_mesh_request(request, record);
  if (checked != mesh_check::passed) return checked;
  if (m >= record[object_mesh_part_count]) {
    write_trace("error: %s() : bad mesh_nr %u\n", c.handler, m);
    return mesh_check::refused_cancelled;
  }
  if (c.respects_locks && is_mesh_locked(object_id, m)) {
    write_trace("warning: %s() : mesh locked\n", c.handler);
    send_object_error(channel, session, c.type, object_error_locked);
    return mesh_check::refused_cancelled;
  }
  uint8_t parts[object_parts_size];
  read_object_record(parts, record);
  uint8_t* part = parts + m * object_part_size;
  uint8_t stored[object_part_size];
  std::memcpy(stored, part, object_part_size);
  apply_change(c, object_id, m, part, stored, job + head::change);
  if (std::memcmp(part + c.offset, stored + c.offset, c.size) == 0)
    return mesh_check::refused_cancelled;
  put_i64le(part + c.stamp, new_time_stamp());
  if (!store_object_parts(c.handler, parts, record)) return mesh_check::refused_cancelled;
  update_area_mesh_index(parts, record);
  send_area_objects(channel, record, since);
  return mesh_check::passed;
}

int32_t treat_part_change(const part_change& c, uint8_t channel, uint32_t session,
                          const uint8_t* job) {
  const mesh_check outcome = run_mesh_request(channel, [&](server_transaction& t) {
    const mesh_check checked = update_part(c, channel, session, job);
    if (checked == mesh_check::refused_cancelled) t.cancel_at_exit();
    return checked;
  });
  if (outcome == mesh_check::passed) mark_session_activity(session, activity_mesh_change);
  return 0;
}

}  // namespace

int32_t treat_request_update_object_mesh_position(uint8_t channel, uint32_t session,
                                                  const uint8_t* job) {
  return treat_part_change(position_change, channel, session, job);
}

int32_t treat_request_update_object_mesh_option(uint8_t channel, uint32_t session,
                                                const uint8_t* job) {
  return treat_part_change(option_change, channel, session, job);
}

}  // namespace tavrin
