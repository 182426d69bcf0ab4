// The database side of a worn object: its container, its item rows and its
// particle rows.
#include "server/world/attachment_items.h"

#include <cstring>
#include <limits>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/object_ownership.h"
#include "foundation/trace.h"
#include "server/core/attachment_ids.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_particle.h"
#include "server/world/containers.h"

namespace tavrin {

namespace {

constexpr uint32_t error_line_size = 120;  // the compiler's first error line

table_handle items() { return server_tables[table_object_item2]; }

// The content of a stored object container that can be worn: false, with
// a trace line naming `caller`, when it is missing, shorter than its header
// or has more than 32 mesh parts. Inside the caller's transaction.
bool load_object_container(const char* caller, const uint8_t object[16],
                           std::vector<uint8_t>& content) {
  // The head row is read only to learn whether the container exists; its bytes are not used
  // afterwards.
  std::vector<uint8_t> head(container_row_size);
  if (!read_container_head(object_container_kind, object, head.data())) {
    write_trace("warning: %s() : object container not found\n", caller);
    return false;
  }
  content = retrieve_container(object_container_kind, object, 0);
  // Must come before any header field is read. It also keeps the subtraction in item_entry_count
  // from wrapping around to a huge count.
  if (content.size() < object_container_header_size) {
    write_trace("warning: %s() : object container of %u bytes is shorter than its header\n",
                caller, uint32_t(content.size()));
    return false;
  }
  // The count comes from the stored bytes and later drives the loop over the part records in
  // read_attachment_object, so it is bounded here, before anyone uses it.
  if (content[header_part_count] > object_container_max_parts) {
    write_trace("warning: %s() : object container has %u mesh parts\n", caller,
                uint32_t(content[header_part_count]));
    return false;
  }
  return true;
}

// The whole 80-byte item entries after the header (a cut-off tail is not
// an entry).
uint32_t item_entry_count(const std::vector<uint8_t>& content) {
  // With a 2640-byte header, a content of 2810 bytes gives 170 / 80 = 2 entries, and the last 10
  // bytes are ignored. The content must have passed load_object_container.
  return uint32_t((content.size() - object_container_header_size) / object_container_item_size);
}
// Points into the content, so it is good only while the vector lives unchanged, and i must be
// below item_entry_count.
const uint8_t* item_entry(const std::vector<uint8_t>& content, uint32_t i) {
  return content.data() + object_container_header_size + size_t(i) * object_container_item_size;
}

// One script among the items is enough to give the worn object change entries for all its mesh
// parts.
bool has_script_entry(const std::vector<uint8_t>& content) {
  for (uint32_t i = 0; i < item_entry_count(content); ++i)
    if (item_entry(content, i)[entry_type] == item_type_script) return true;
  return false;
}

// Clears the whole row before setting the two key fields, so it serves both as a search key and as
// the start of a new row.
void item_key(uint8_t row[item_row_size], uint32_t id, uint32_t item_nr) {
  std::memset(row, 0, item_row_size);
  put_u32le(row + item_object_id, id);
  put_u32le(row + item_number, item_nr);
}

// The row of an item entry as it starts: not yet handed to the script
// machine, state 0.
void item_row_of_entry(uint8_t row[item_row_size], uint32_t id, const uint8_t* entry) {
  // Has to come first because it zeroes the row. The columns not filled below keep that zero,
  // which is the starting state.
  item_key(row, id, get_u32le(entry + entry_item_number));
  row[item_type] = entry[entry_type];
  std::memcpy(row + item_cost, entry + entry_cost, 2);
  std::memcpy(row + item_name, entry + entry_name, 32);
  std::memcpy(row + item_content, entry + entry_content, 16);
  std::memcpy(row + item_settings, entry + entry_settings, entry_settings_size);
}

}  // namespace

// The transaction covers only the loading; the header is then taken apart from the copy in memory.
// On failure out is left untouched.
bool read_attachment_object(const uint8_t object[16], attachment_object& out) {
  std::vector<uint8_t> content;
  {
    server_transaction transaction;
    if (!load_object_container("read_attachment_object", object, content)) return false;
  }
  const uint8_t* header = content.data();
  out = attachment_object{};
  out.owner_day = get_u16le(header + object_header_owner_day);
  out.part_count = header[header_part_count];
  out.attributes = get_u16le(header + object_header_permissions);
  // Leaving changes empty is what makes mark_attachment_part_changed refuse every part of an
  // object without scripts.
  if (!has_script_entry(content)) return true;
  out.changes.resize(out.part_count);
  for (uint32_t i = 0; i < out.part_count; ++i) {
    // Only the position and the options are taken from the container; particle and texture keep
    // the initial values of a new entry.
    const uint8_t* part = header + header_first_part + i * header_part_size;
    std::memcpy(out.changes[i].position, part + header_part_second_position,
                sizeof out.changes[i].position);
    std::memcpy(out.changes[i].options, part + header_part_options, sizeof out.changes[i].options);
  }
  return true;
}

// The id is built from the wearer's session id and the slot number, not from the object, so the
// next object in the same slot uses the same id. The rows of the former object must be gone before
// this runs, or the new ones would collide with them. One transaction spans all items.
void start_attachment_items(uint32_t slot, uint32_t k, const uint8_t object[16]) {
  const uint32_t id = attachment_id(session_id(slot), k);
  server_transaction transaction;
  std::vector<uint8_t> content;
  if (!load_object_container("start_attachment_items", object, content)) return;
  for (uint32_t i = 0; i < item_entry_count(content); ++i) {
    uint8_t row[item_row_size];
    item_row_of_entry(row, id, item_entry(content, i));
    // Only gives the hook a place to write to; nothing here reads it.
    uint8_t error_line[error_line_size];
    core_hooks().start_script_item(row, error_line, false, false);
    if (insert_row_unless_present(items(), row, sizeof row)) continue;
    write_trace("session %d : warning: start_attachment_items() : item %u of attachment %u is "
                "a duplicate\n",
                int32_t(slot), get_u32le(row + item_number), id);
    // The item was already started when the insert refused its row. Without this stop it would go
    // on running with no row of its own, and stop_attachment_items, which finds items by their
    // rows, could not reach it.
    core_hooks().stop_and_deallocate_object_item(row);
  }
}

// Goes through the entries of the container and looks up a row for each, so it needs the same
// object signature that start_attachment_items was given.
void stop_attachment_items(uint32_t slot, uint32_t k, const uint8_t object[16]) {
  const uint32_t id = attachment_id(session_id(slot), k);
  server_transaction transaction;
  std::vector<uint8_t> content;
  if (!load_object_container("stop_attachment_items", object, content)) return;
  for (uint32_t i = 0; i < item_entry_count(content); ++i) {
    uint8_t row[item_row_size];
    const uint32_t item_nr = get_u32le(item_entry(content, i) + entry_item_number);
    item_key(row, id, item_nr);
    // If two entries share item number 3, the first pass deletes the one stored row and the second
    // finds none, so it is traced and skipped. A successful search also fills the row with the
    // stored columns for the hook below.
    if (!find_row(items(), row, sizeof row, search_equal, "key1")) {
      write_trace("session %d : warning: stop_attachment_items() : item %u of attachment %u "
                  "not found\n",
                  int32_t(slot), item_nr, id);
      continue;
    }
    // Comes before the deletion, while the item's row still exists.
    core_hooks().stop_and_deallocate_object_item(row);
    delete_row(items(), row, sizeof row, "key1");
  }
}

// Each pass searches for the lowest row at or after (id, smallest mesh number) and deletes it,
// until the search finds nothing or a row of another id. Two rows therefore take three searches.
void delete_attachment_particles(uint32_t id) {
  const table_handle particles = server_tables[table_particle];
  uint8_t row[particle_row_size];
  for (;;) {
    // The key is built anew in each pass because the search overwrote it with the row it found.
    std::memset(row, 0, sizeof row);
    put_u32le(row + particle_object, id);
    // Mesh numbers are signed, so starting from 0 would miss rows with a negative one.
    put_i32le(row + particle_mesh_number, std::numeric_limits<int32_t>::min());
    if (!find_row(particles, row, sizeof row, search_greater_or_equal, "id") ||
        get_u32le(row + particle_object) != id)
      return;
    delete_row(particles, row, sizeof row, "id");
  }
}

}  // namespace tavrin
