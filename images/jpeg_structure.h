// images/jpeg_structure.h: a walk over the marker segments of JPEG data,
// without decoding anything, to learn whether the data reaches its end of
// image: every segment whole, at least one scan, and the end-of-image marker
// after the last scan's entropy-coded data. Data cut anywhere before that
// marker fails the walk. Pure functions over bytes; any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

// The data starts with the start-of-image marker (FF D8).
bool is_jpeg_data(const uint8_t* data, size_t length);

// The marker walk described above succeeds.
bool jpeg_data_is_complete(const uint8_t* data, size_t length);

}  // namespace tavrin
