/*
 * Takes an object apart step by step and leaves its page 0 behind as a tombstone. delete_object
 * adds the quota and the listeners' event around destroy_object_contents, which works from the
 * caller's copy of page 0 and can therefore still read it after the row has been overwritten. Rows
 * in side tables go through two helpers, one for many rows per object and one for a single row.
 * Containers named in a row are released before that row is deleted or overwritten, because
 * afterwards their signatures could not be read from the table.
 */
#include "server/world/object_destruction.h"

#include <cstring>
#include <limits>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_listeners2.h"
#include "server/core/tables/layout_oash.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_object_move.h"
#include "server/core/tables/layout_particle.h"
#include "server/core/tables/layout_sea_object.h"
#include "server/core/tables/layout_store_fetch.h"
#include "server/core/tables/layout_vehic.h"
#include "server/world/area_listeners.h"
#include "server/world/area_object_index.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/unsit.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Inside an animation slot of the OASh row.
constexpr uint32_t oash_slot_animation = 16;


void release(uint8_t kind, const uint8_t* signature) {
  update_server_container_references(kind, signature, false);
}

// The first row of `index` at or after the key that `start` fills in (the
// object's id at `id_offset`, the other key fields at their lowest), while
// it still belongs to the object: `each` sees it, then it is deleted.
template <class Start, class Each>
void delete_rows_of_object(server_table_slot slot, uint32_t row_size, str_desc index,
                           uint32_t id_offset, uint32_t id, Start start, Each each) {
  const table_handle table = server_tables[slot];
  std::vector<uint8_t> row(row_size);
  // Each round searches again from the lowest key, so the loop advances only because the row found
  // last has been deleted. With rows of objects 7, 7 and 9 and the id 7, the third search lands on
  // 9 and ends it. The id must lead the index, or rows of other objects could come in between and
  // end the loop early.
  for (;;) {
    std::memset(row.data(), 0, row_size);
    put_u32le(row.data() + id_offset, id);
    start(row.data());
    if (!find_row(table, row.data(), row_size, search_greater_or_equal, index) ||
        get_u32le(row.data() + id_offset) != id)
      return;
    each(row.data());
    delete_row(table, row.data(), row_size, index);
  }
}

void no_start(uint8_t*) {}
void nothing_held(const uint8_t*) {}

// Meant for tables with at most one row per object; finding none is a normal case.
void delete_exact_row(server_table_slot slot, uint32_t row_size, str_desc index,
                      uint32_t id_offset, uint32_t id) {
  std::vector<uint8_t> row(row_size, 0);
  put_u32le(row.data() + id_offset, id);
  if (find_row(server_tables[slot], row.data(), row_size, search_equal, index))
    delete_row(server_tables[slot], row.data(), row_size, index);
}

// Releases part by part without looking for duplicates: two parts with the same mesh give back two
// references.
void release_mesh_parts(const uint8_t parts[object_parts_size], uint8_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* part = parts + i * object_part_size;
    release(mesh_container_kind, part + part_mesh_signature);
    release(particle_container_kind, part + part_particle_signature);
    release(texture_container_kind, part + part_texture_signature);
  }
}

// Pages 1.. go; page 0 is rewritten as the tombstone afterwards.
void drop_mesh_pages(const uint8_t record[object_row_size]) {
  // A copy, because later steps still read the unchanged record. The part count of 0 is what tells
  // write_meshes that no further page is needed.
  uint8_t copy[object_row_size];
  std::memcpy(copy, record, object_row_size);
  copy[object_mesh_part_count] = 0;
  uint8_t no_parts[object_parts_size] = {};
  if (write_meshes(no_parts, copy) != 0)
    program_error("destroy_object_contents: the mesh pages could not be deleted");
}

// The zero fill clears object_exists, which marks the row as deleted. The number and row id stay
// so that allocate_object_number can later reuse the number and pass the id to free_object_id.
// Updating by id replaces the live page 0 instead of adding a row.
void write_tombstone(time_stamp stamp, const uint8_t record[object_row_size]) {
  uint8_t tombstone[object_row_size] = {};
  tombstone[object_x] = record[object_x];
  tombstone[object_y] = record[object_y];
  std::memcpy(tombstone + object_nr, record + object_nr, 2);
  std::memcpy(tombstone + object_row_id, record + object_row_id, 4);
  put_i64le(tombstone + object_fixed_stamp, stamp);
  update_row(server_tables[table_object4], tombstone, sizeof tombstone, "id");
}

void delete_items(uint32_t id) {
  delete_rows_of_object(table_object_item2, item_row_size, "key1", item_object_id, id, no_start,
                        [](const uint8_t* row) { core_hooks().stop_and_deallocate_object_item(row); });
}

// The due time is signed, so the search has to start at the most negative value; starting at zero
// would pass over rows with a negative due time and leave them behind.
void delete_moves(uint32_t id) {
  delete_rows_of_object(
      table_object_move, object_move_row_size, "id", object_move_object, id,
      [](uint8_t* row) { put_i64le(row + object_move_due, std::numeric_limits<int64_t>::min()); },
      [](const uint8_t* row) {
        // Only a placement move holds a reference on a container; the other kinds have none to
        // give back.
        if (get_u32le(row + object_move_kind) == move_kind_placement)
          release(move_container_kind, row + object_move_container);
      });
}

// These rows hold no containers, so deleting them is enough. Stamp and mesh number are signed and
// start at their lowest value, as the due time does in delete_moves.
void delete_script_rows(uint32_t id) {
  delete_rows_of_object(table_store_fetch, store_fetch_row_size, "PRIMARY", store_fetch_object,
                        id, no_start, nothing_held);
  delete_rows_of_object(table_blocking, blocking_row_size, "id", blocking_object, id, no_start,
                        nothing_held);
  delete_rows_of_object(
      table_cheatout, cheatout_row_size, "id", cheatout_object, id,
      [](uint8_t* row) { put_i64le(row + cheatout_stamp, std::numeric_limits<int64_t>::min()); },
      nothing_held);
  delete_rows_of_object(
      table_particle, particle_row_size, "id", particle_object, id,
      [](uint8_t* row) {
        put_i32le(row + particle_mesh_number, std::numeric_limits<int32_t>::min());
      },
      nothing_held);
}

// Called only when page 0 says that the object has animations, so a missing row means that the two
// tables disagree. Slots not in use are skipped, as they hold no reference.
void delete_animation_row(uint32_t id) {
  uint8_t row[oash_row_size] = {};
  put_u32le(row + oash_object_id, id);
  if (!find_row(server_tables[table_oash], row, sizeof row, search_equal, "id"))
    program_error("destroy_object_contents: an object with animations has no animation row");
  for (uint32_t i = 0; i < oash_slot_count; ++i) {
    const uint8_t* slot = row + oash_animation_slots + i * oash_slot_size;
    if (slot[oash_slot_in_use] != 0) release(animation_container_kind, slot + oash_slot_animation);
  }
  delete_row(server_tables[table_oash], row, sizeof row, "id");
}

}  // namespace

void destroy_object_contents(time_stamp stamp, const uint8_t record[object_row_size]) {
  // A tombstone has already given its references back, and a later page does not describe the
  // whole object, so either would corrupt the reference counts.
  if (record[object_exists] == 0 || record[object_page_number] != 0)
    program_error("destroy_object_contents: the record is not a live page 0");
  const uint32_t id = get_u32le(record + object_row_id);
  std::vector<uint8_t> parts(object_parts_size);
  // The parts have to be read before drop_mesh_pages removes the pages that store them.
  read_object_record(parts.data(), record);
  release_mesh_parts(parts.data(), record[object_mesh_part_count]);
  drop_mesh_pages(record);
  release(move_container_kind, record + object_move_signature);
  release(sound_container_kind, record + object_sound_signature);
  // From here on the table has lost the old fields; the parent, the flags and the number below
  // come from the caller's record.
  write_tombstone(stamp, record);
  delete_items(id);
  delete_moves(id);
  delete_exact_row(table_sea_object, sea_object_row_size, "id", sea_object_id, id);
  delete_object_listeners(id);
  delete_script_rows(id);
  unsit_avatars_on_object(id);
  release_object_chess_game(id);
  if (record[object_has_animations] != 0) delete_animation_row(id);
  notify_parent_of_child_death(id, get_u32le(record + object_parent_id));
  if (record[object_vehicle] != 0)
    delete_exact_row(table_vehic, vehic_row_size, "PRIMARY", vehic_object, id);
  remove_object_from_area_index(get_u16le(record + object_nr), record);
}

void delete_object(const uint8_t record[object_row_size], bool with_batch) {
  adjust_area_quota(false, record);
  destroy_object_contents(new_time_stamp(), record);
  // Begun before the event is put, so that the event falls into the batch and waits for the caller
  // to end it.
  if (with_batch) server_io().begin_job_batch(channel_number{6});
  uint8_t event[delete_one_object_event_size];
  build_delete_one_object(event, record);
  send_to_area_listeners(6, object_area(record), sizeof event, event);
}

// Goes through all session slots and does not stop at the first match, since several avatars can
// sit on one object.
void unsit_avatars_on_object(uint32_t id) {
  for (uint32_t session = 0; session < session_count; ++session) {
    if (!is_session_valid(int32_t(session))) continue;
    const session_state& s = session_of(session);
    if (s.u8(session_sitting) != 0 && s.u32(session_seat_object) == id) unsit_session(session);
  }
}

// The data is 16 zero bytes followed by the child's id at offset 16, together the 20 bytes of
// child_died_data_size. The parent id is passed in because the child's tombstone no longer has it.
void notify_parent_of_child_death(uint32_t id, uint32_t parent_id) {
  if (parent_id == 0) return;
  uint8_t data[child_died_data_size] = {};
  put_u32le(data + 16, id);
  static const uint8_t system_signature[16] = {};
  script_event e;
  e.event = script_event_child_died;
  e.length = sizeof data;
  e.data = data;
  queue_object_event(system_signature, parent_id, e);
}

void delete_object_listeners(uint32_t id) {
  delete_rows_of_object(table_listeners2, listeners2_row_size, "pid", listener_object, id,
                        no_start, nothing_held);
}

void release_object_chess_game(uint32_t id) { core_hooks().remove_chess_game(id); }

}  // namespace tavrin
