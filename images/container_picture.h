// images/container_picture.h: the picture held by a picture container
// (images/container_blob.h): the payload decoded when the header says it is
// encoded, else the raw pixels at the header's size. Used by the server's
// texture levels and by the client's exports alike. Pure function; any
// thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

// The largest side a picture's header may give (what a client packs).
constexpr uint32_t picture_side_limit = 4096;
// unpack_container_blob's result for a picture beyond its budget.
constexpr int32_t picture_over_budget = -2;

// The picture of a container blob. The header's size is the budget:
// 1..4096 a side, and the decoded picture is at most that size (a larger
// JPEG is decoded scaled down by the JPEG library, any other larger picture
// is refused before its pixels are decoded; picture_over_budget). A JPEG
// whose data ends before its last scan line or whose library reports
// corrupt data is refused. -1 when the blob is shorter than its header, its
// format is not 1, or its payload cannot be read.
int32_t unpack_container_blob(const uint8_t* blob, size_t length, rgba_image& picture);

}  // namespace tavrin
