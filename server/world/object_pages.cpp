/*
 * Stores an object as a chain of equally sized rows under one id: page 0 has the object's fields
 * and its first mesh part, later pages hold three parts each. Reading gathers the parts into one
 * flat array, and writing spreads them out again and removes pages no longer needed. write_meshes
 * puts the first part only into the caller's record; write_object_and_meshes then stores that
 * record as page 0.
 */
#include "server/world/object_pages.h"

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"

namespace tavrin {

namespace {

table_handle objects() { return server_tables[table_object4]; }

constexpr uint32_t page_part_offsets[object_parts_per_page] = {
    object_page_part_1, object_page_part_2, object_page_part_3};

// Reading and writing both pass through this check before they index the parts array by the count.
uint32_t part_count(const uint8_t record[object_row_size]) {
  uint32_t count = record[object_mesh_part_count];
  if (count > object_part_limit) program_error("read_object_record: too many mesh parts");
  return count;
}

// The number of pages after page 0 that `count` parts need.
uint32_t page_count(uint32_t count) { return (count + 1) / object_parts_per_page; }

void page_key(uint8_t row[object_row_size], const uint8_t record[object_row_size], uint32_t page) {
  std::memset(row, 0, object_row_size);
  std::memcpy(row + object_row_id, record + object_row_id, 4);
  row[object_page_number] = uint8_t(page);
}

}  // namespace

void read_object_record(uint8_t parts[object_parts_size], const uint8_t record[object_row_size]) {
  // Slots past the object's count stay zero for the caller.
  std::memset(parts, 0, object_parts_size);
  std::memcpy(parts, record + object_first_mesh_part, object_part_size);
  const uint32_t count = part_count(record);
  uint8_t row[object_row_size];
  for (uint32_t page = 1, part = 1; part < count; ++page) {
    page_key(row, record, page);
    if (!find_row(objects(), row, sizeof row, search_equal, "id") || row[object_exists] == 0)
      program_error("read_object_record: a page of the object is missing");
    for (uint32_t slot = 0; slot < object_parts_per_page && part < count; ++slot, ++part)
      std::memcpy(parts + part * object_part_size, row + page_part_offsets[slot], object_part_size);
  }
}

int32_t read_object_by_id(uint8_t parts[object_parts_size], uint8_t record[object_row_size],
                          uint32_t id) {
  // The zeroed page number makes the search ask for page 0.
  std::memset(record, 0, object_row_size);
  put_u32le(record + object_row_id, id);
  if (!find_row(objects(), record, object_row_size, search_equal, "id") ||
      record[object_exists] == 0) {
    std::memset(parts, 0, object_parts_size);
    return -1;
  }
  read_object_record(parts, record);
  return 0;
}

int32_t write_meshes(const uint8_t parts[object_parts_size], uint8_t record[object_row_size]) {
  const uint32_t count = part_count(record);
  if (count == 0)
    std::memset(record + object_first_mesh_part, 0, object_part_size);
  else
    std::memcpy(record + object_first_mesh_part, parts, object_part_size);
  // 1 part needs 0 further pages, 2 to 4 need one and 5 need two: (5 + 1) / 3.
  const uint32_t pages = page_count(count);
  uint8_t row[object_row_size];
  for (uint32_t page = 1; page <= pages; ++page) {
    page_key(row, record, page);
    std::memcpy(row, record, object_page_number);  // x, y, exists, nr
    // read_object_record treats a page without this flag as missing.
    row[object_exists] = 1;
    for (uint32_t slot = 0; slot < object_parts_per_page; ++slot) {
      uint32_t part = 1 + (page - 1) * object_parts_per_page + slot;
      if (part < count)
        std::memcpy(row + page_part_offsets[slot], parts + part * object_part_size,
                    object_part_size);
    }
    int32_t rc = db_update(objects(), row, sizeof row, "id");
    // A page that is not there yet means the object has grown.
    if (rc == db_error_not_found) rc = db_insert(objects(), row, sizeof row);
    if (rc != 0) return rc;
  }
  // Stops at the first absent page, so pages must be numbered without gaps. Shrinking from 7 parts
  // to 2 deletes page 2 and ends at page 3.
  for (uint32_t page = pages + 1;; ++page) {
    page_key(row, record, page);
    int32_t rc = db_delete(objects(), row, sizeof row, "id");
    if (rc == db_error_not_found) return 0;
    if (rc != 0) return rc;
  }
}

int32_t write_object_and_meshes(const uint8_t parts[object_parts_size],
                                uint8_t record[object_row_size]) {
  int32_t rc = write_meshes(parts, record);
  if (rc != 0) return rc;
  // Page 0 must already exist, as it is never inserted here.
  rc = db_update(objects(), record, object_row_size, "id");
  return rc;
}

}  // namespace tavrin
