/*
 * Moves object containers from the old stored layout to the current one: it rebuilds headers,
 * lists nested containers, and loads, stores and removes the rows behind a signature. The nesting
 * walk reads old content through the old entry offsets, so it needs containers that are still in
 * the old layout. The list it grows belongs to the caller and serves both as the lookup table and
 * as the output. Removal failures go through one function that does not return.
 */
#include "server/world/container_conversion.h"

#include <cstring>

#include "database/database.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "server/core/database_damage.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"

namespace tavrin {

namespace {

table_handle container_table() { return server_tables[table_container2]; }

[[noreturn]] void removal_failure(str_desc line, int32_t rc) {
  write_trace(line, rc);
  note_table_failure(rc);
  program_error("an object container could not be removed");
}

// The first entry of the list with that old signature, or -1.
int64_t find_listed(const std::vector<object_container_conversion>& list,
                    const uint8_t signature[16]) {
  // The walk appends copies to the end of the list, so searching from the front finds the earliest
  // entry and not a later copy of it.
  for (size_t i = 0; i < list.size(); ++i)
    if (std::memcmp(list[i].old_signature, signature, 16) == 0) return int64_t(i);
  return -1;
}

// Whether a row is a page of the kind-2 container.
bool is_page_of(const uint8_t* row, const uint8_t signature[16]) {
  return row[container_kind] == object_container_kind &&
         std::memcmp(row + container_signature, signature, 16) == 0;
}

}  // namespace

// The old bytes move in five pieces: 0..14 stay, 31..36 go to 16..21, 48..141 go to 22..115, byte
// 142 goes to 143, and the 32 blocks of 78 bytes from 143 go to 144. The last piece ends at 143 +
// 2496 = 2639 in the old header and at 2640 in the new one. Old bytes 15..30 and 37..47 are not
// carried over.
void convert_object_container_header(const uint8_t* old_header, uint8_t* header) {
  // Clearing first matters because no copy below writes new bytes 15 and 116..142; they must be
  // zero, not whatever the caller's buffer held.
  std::memset(header, 0, object_container_header_size);
  std::memcpy(header, old_header, 15);
  std::memcpy(header + 16, old_header + 31, 6);
  std::memcpy(header + 22, old_header + 48, 94);
  header[143] = old_header[142];
  std::memcpy(header + 144, old_header + 143, 32 * 78);
}

std::vector<uint8_t> load_object_container(const uint8_t signature[16]) {
  return retrieve_container(object_container_kind, signature, 0,
                            "error: load_object_container() : db_retrieve(1) returned %d\n",
                            "error: load_object_container() : db_retrieve(3) returned %d\n");
}

void append_nested_object_containers(const uint8_t signature[16],
                                     std::vector<object_container_conversion>& list) {
  if (is_null_signature(signature)) return;
  // `signature` must not point into `list`: the push_back below may move the entries before the
  // signature is read again for loading. The recursive calls meet this rule, as they pass a
  // pointer into their own caller's `content`.
  const int64_t found = find_listed(list, signature);
  if (found < 0) return;
  if (list.size() >= object_container_conversion_limit) {
    write_trace("error: convert_object_containers() : more than %u object containers\n",
                object_container_conversion_limit);
    program_error("too many object containers to convert");
  }
  // The copy is made before the content is looked at, so a container too short for a header is
  // still listed, and one nested in two places is listed twice.
  list.push_back(list[size_t(found)]);
  const std::vector<uint8_t> content = load_object_container(signature);
  if (content.size() < old_object_container_header_size) return;
  // The size check above keeps this unsigned subtraction from wrapping. The division ignores a
  // trailing partial entry: 2740 bytes give (2740 - 2639) / 46 = 2 entries, with 9 bytes left
  // over.
  const size_t entries = (content.size() - old_object_container_header_size) / old_object_item_size;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* entry =
        content.data() + old_object_container_header_size + old_object_item_size * i;
    if (entry[old_entry_type] == object_container_kind)
      append_nested_object_containers(entry + old_entry_content, list);
  }
}

void store_converted_object_container(const uint8_t signature[16],
                                      const std::vector<uint8_t>& content,
                                      uint32_t reference_count, time_stamp release_stamp) {
  insert_container_with_head(object_container_kind, signature, reference_count, release_stamp,
                             uint32_t(content.size()), content.data());
}

void remove_object_container(const uint8_t signature[16]) {
  std::vector<uint8_t> row(container_row_size);
  set_container_page_key(row.data(), object_container_kind, signature, 0, 0);
  // Page 0 is deleted by its exact key, so a container that is not stored ends the process here;
  // in the loop below, finding nothing is the normal end.
  int32_t rc = db_delete(container_table(), row.data(), row.size(), "PRIMARY");
  if (rc != 0) removal_failure("error: remove_object_container() : db_delete() returned %d\n", rc);
  for (;;) {
    // The retrieve overwrites `row` with the row it finds, so the search key has to be built again
    // on each pass.
    set_container_page_key(row.data(), object_container_kind, signature, 0, 0);
    rc = db_retrieve(container_table(), row.data(), row.size(), search_greater_or_equal,
                     "PRIMARY");
    if (rc == db_error_not_found) return;
    if (rc != 0) removal_failure("error: remove_object_container() : db_retrieve(2) returned %d\n", rc);
    // The search takes the next row in key order, which may belong to another container. That
    // means no page of this one is left, and the row must not be deleted.
    if (!is_page_of(row.data(), signature)) return;
    rc = db_delete(container_table(), row.data(), row.size(), "PRIMARY");
    if (rc != 0) removal_failure("error: remove_object_container() : db_delete() returned %d\n", rc);
  }
}

void add_mesh_part_texture_references(const uint8_t record[object_row_size]) {
  uint8_t parts[object_parts_size];
  read_object_record(parts, record);
  // The count is a byte from the stored record, so the loop is also bounded by object_part_limit.
  // Parts with a null signature are skipped by the update, and two parts with the same picture add
  // two references.
  const uint32_t count = record[object_mesh_part_count];
  for (uint32_t i = 0; i < count && i < object_part_limit; ++i)
    update_server_container_references(
        texture_container_kind, parts + object_part_size * i + part_texture_signature, true);
}

}  // namespace tavrin
