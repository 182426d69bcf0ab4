// images/picture_levels.h: pictures in their container form and the
// making of a lower level of detail from a picture. Pure functions over bytes
// and pictures: storing the levels is the caller's business.
//
// Level k of a picture has a smaller side of at most 2^k pixels: the picture
// is halved ((n + 1) / 2 per side) until the ceiling of log2 of its smaller
// side is at most the level, averaged in linear light for colour pictures.
// The level is stored as the smaller of a JPEG (quality 80) and a PNG, or as
// raw pixels when those are smaller still; an encoding above 10 MiB halves
// the picture again. The decoder of the container form,
// unpack_container_blob, is images/container_picture.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/container_picture.h"
#include "images/rgba_image.h"

namespace tavrin {

constexpr size_t texture_level_size_limit = 10485760;

// The ceiling of log2 of n: the smallest k with 2^k >= n (0 for n <= 1).
uint32_t ceiling_log2(uint32_t n);

// Reduces `picture` in place to `level` and encodes it into `blob` with the
// header taken from `source` (the uploaded level's blob). -1 when the source
// is shorter than a header or no encoding succeeds. `size_limit` is
// texture_level_size_limit except in tests.
int32_t make_texture_level(uint8_t level, rgba_image& picture, const uint8_t* source, size_t source_length,
                           std::vector<uint8_t>& blob, size_t size_limit = texture_level_size_limit);

}  // namespace tavrin
