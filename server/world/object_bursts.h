// server/world/object_bursts.h: the burst of one object to the listeners of
// its area: the events of exactly the components whose change stamps are
// later than a given stamp (0: the whole object).
//
// Runs on the world thread inside the caller's transaction; the caller
// holds a job batch open so that the listeners get the events together
// after the commit.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/time_stamp.h"
#include "server/core/layout_object4.h"

namespace tavrin {

// The events of one object's burst in the order they leave; events without
// entries are left out. A tombstone gives none.
std::vector<std::vector<uint8_t>> build_object_burst(const uint8_t record[object_row_size],
                                                     time_stamp since);

// build_object_burst, each event put to every listener of the object's area.
void send_area_objects(uint8_t channel, const uint8_t record[object_row_size], time_stamp since);

}  // namespace tavrin
