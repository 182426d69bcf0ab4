// server/world/picture_levels.h: pictures in their container form and the
// making of a lower level of detail from a picture. Pure functions over bytes
// and pictures: storing the levels is the caller's business.
//
// Level k of a picture has a smaller side of at most 2^k pixels: the picture
// is halved ((n + 1) / 2 per side) until the ceiling of log2 of its smaller
// side is at most the level, averaged in linear light for colour pictures.
// The level is stored as the smaller of a JPEG (quality 80) and a PNG, or as
// raw pixels when those are smaller still; an encoding above 10 MiB halves
// the picture again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

constexpr size_t texture_level_size_limit = 10485760;

// The largest side a picture's header may give (what a client packs).
constexpr uint32_t picture_side_limit = 4096;
// unpack_container_blob's result for a picture beyond its budget.
constexpr int32_t picture_over_budget = -2;

// The picture of a container blob: the payload decoded when encoded is set,
// else the raw pixels at the header's size. The header's size is the budget:
// 1..4096 a side, and the decoded picture is at most that size (a larger
// JPEG is decoded scaled down by the JPEG library, any other larger picture
// is refused before its pixels are decoded; picture_over_budget). A JPEG
// whose data ends before its last scan line or whose library reports
// corrupt data is refused. -1 when the blob is shorter than its header, its
// format is not 1, or its payload cannot be read.
int32_t unpack_container_blob(const uint8_t* blob, size_t length, rgba_image& picture);

// The ceiling of log2 of n: the smallest k with 2^k >= n (0 for n <= 1).
uint32_t ceiling_log2(uint32_t n);

// Reduces `picture` in place to `level` and encodes it into `blob` with the
// header taken from `source` (the uploaded level's blob). -1 when the source
// is shorter than a header or no encoding succeeds. `size_limit` is
// texture_level_size_limit except in tests.
int32_t make_texture_level(uint8_t level, rgba_image& picture, const uint8_t* source, size_t source_length,
                           std::vector<uint8_t>& blob, size_t size_limit = texture_level_size_limit);

}  // namespace tavrin
