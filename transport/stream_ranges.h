// transport/stream_ranges.h: the out-of-order ranges of a reliable incoming
// stream, data already stored beyond the in-order end.
//
// The list is sorted by start (serial order) and ranges never overlap or
// touch after an insertion has merged them. Owned by the net thread.
#pragma once
#include <vector>

#include "transport/connection.h"

namespace tavrin {

// Adds the range {start, length} (length > 0), merging it with the ranges it
// overlaps or touches.
void insert_stream_range(std::vector<stream_range>& ranges, uint32_t start, uint32_t length);

}  // namespace tavrin
