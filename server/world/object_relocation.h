// server/world/object_relocation.h: the steps that carry an object to a new
// place (another area, a new number) while it keeps its id: the restamped
// rewrite of its pages, the tombstone left at the old place, and the script
// listener rows that follow it.
//
// Every call runs on the world thread inside the caller's transaction; a
// database failure ends the process.
#pragma once

#include <cstdint>

#include "foundation/time_stamp.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

// Every component stamp of the record that is set (move, sound, animations,
// vehicle, mesh parts), and always the fixed, position and attribute stamps,
// becomes `stamp`; so does every set stamp of every mesh part. The pages are
// written again under the record's place, page 0 is updated through index
// "id", and the object with its parts joins its area's loaded-area index.
void restamp_and_rewrite_object(time_stamp stamp, uint8_t record[object_row_size]);

// Inserts the tombstone of the old place {x, y, exists 0, nr, page 0, a new
// id, a fresh fixed stamp} and takes the old number out of the old area's
// loaded-area index.
void leave_tombstone(const uint8_t old_record[object_row_size]);

// Every LISTENERS2 row of the object `id` gets the record's area.
void move_object_listeners(const uint8_t record[object_row_size], uint32_t id);

}  // namespace tavrin
