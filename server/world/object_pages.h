// server/world/object_pages.h: an object's OBJECT4 pages read and written
// as one record: page 0 (the object record with mesh part 0) and pages
// 1.. with three mesh parts each (part k >= 1 on page 1 + (k - 1) / 3).
//
// The parts travel as one array of 32 parts of 160 bytes. Every call runs
// inside the caller's transaction on the world thread.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_object4.h"

namespace tavrin {

constexpr uint32_t object_parts_size = object_part_limit * object_part_size;

// Zeroes `parts`, copies part 0 from `record` (page 0) and reads the
// following pages until the record's mesh_part_count parts are copied. A
// missing page, a tombstone page or a count above 32 is a program error.
void read_object_record(uint8_t parts[object_parts_size], const uint8_t record[object_row_size]);

// Reads page 0 of the object `id` and its parts: 0, or -1 (parts zeroed)
// when there is no such object or it is a tombstone. Database failures
// other than "no record" end the process.
int32_t read_object_by_id(uint8_t parts[object_parts_size], uint8_t record[object_row_size],
                          uint32_t id);

// Puts part 0 into `record` (zeroed when the object has no parts), writes
// the pages that the record's mesh_part_count needs (updated, or inserted
// when new) and deletes the pages past them. Stops at the first database
// failure and returns its code, else 0; page 0 itself is not written. On a
// failure the caller cancels its transaction, and the failure is a program
// error like any other unexpected database result.
int32_t write_meshes(const uint8_t parts[object_parts_size], uint8_t record[object_row_size]);

// write_meshes, then page 0 updated through index "id": 0 or the first
// database failure, as write_meshes.
int32_t write_object_and_meshes(const uint8_t parts[object_parts_size],
                                uint8_t record[object_row_size]);

}  // namespace tavrin
