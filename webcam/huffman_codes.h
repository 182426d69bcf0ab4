// webcam/huffman_codes.h: canonical Huffman codes from a table's counts, as
// in baseline JPEG, except that the all-ones code of the longest length may
// be used. Shared by the decoder and the encoder.
#pragma once
#include <cstdint>

#include "webcam/frame_format.h"

namespace tavrin {

// Fills codes[0 .. count) with the lengths and codes of the table's entries,
// in the order of table.values. Fails with -1003 (more entries than the
// alphabet or the capacity), -1004 (not a prefix code), -1005 (a symbol not
// below alphabet_size) or -1006 (a symbol listed twice).
int32_t make_canonical_codes(const huff_table& table, uint32_t alphabet_size, uint32_t capacity,
                             huff_code* codes, uint32_t& count);

}  // namespace tavrin
