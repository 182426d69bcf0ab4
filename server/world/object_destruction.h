// server/world/object_destruction.h: deleting an object and everything it
// holds, leaving a tombstone of page 0 in its place.
//
// Runs on the world thread inside the caller's transaction.
#pragma once

#include <cstdint>

#include "server/core/layout_object4.h"

namespace tavrin {

// Deletes the object whose page 0 is `record` and tells the listeners of
// its area. With `with_batch` a job batch is begun on channel 6, which the
// caller ends after its commit.
void delete_object(const uint8_t record[object_row_size], bool with_batch);

}  // namespace tavrin
