// avatars/shape_defaults.h: the start values of an avatar shape record and
// the reading of a stored shape into the current 10784-byte layout.
//
// A stored shape of 10180 bytes is the older layout: the first word and the
// 159 joint matrices, with no size factor. Any other stored length up to
// 10784 bytes is copied over the start values from its beginning.
//
// Plain value operations: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "geometry/shape_record.h"

namespace tavrin {

constexpr size_t old_shape_record_size = 10180;

// All zero, then size factor 1.0 and every joint matrix the identity.
void init_shape_record(shape_record& shape);

// The stored shape widened into `shape`: false (shape at its start values)
// for a stored shape longer than the current layout.
bool convert_shape_record(const uint8_t* stored, size_t length, shape_record& shape);

}  // namespace tavrin
