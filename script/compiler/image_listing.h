// script/compiler/image_listing.h: reading a code image back: a listing for
// people (header, entry table, one instruction per line, constants) and a
// check of its consistency.
//
// The code ends where the lowest constant named by a P_LOAD_CONST begins,
// or, without constants, after the last non-zero byte.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::script {

// The listing; an image that cannot be decoded is listed up to the fault,
// followed by a line "error: ...".
std::string list_image(std::span<const uint8_t> image);

// "" for a consistent image, else the first fault found: every entry, jump,
// call and switch target starts an instruction of the code, every constant
// operand lies in the constant region, the header fields follow from each
// other, count bytes are in their ranges and the padding is zero.
std::string check_image(std::span<const uint8_t> image);

}  // namespace tavrin::script
