// foundation/compression/dynamic_block_floor.h: a cheap floor under the size
// of a block written with a dynamic code.
//
// The exact size needs the block's code lengths, and for symbols of equal
// frequency those depend on the order the Huffman step leaves them in; the
// floor depends only on what every such order shares: the optimal code's
// cost of the data (a length-limited code costs no less), the extra bits,
// the header's fixed fields, and the header's runs of zero lengths, which
// follow from which symbols are used. When the floor already exceeds the
// fixed or stored size, the block is not dynamic and its code need not be
// built: the choice and the bytes stay those of the full estimate.
#pragma once
#include <cstdint>

#include "foundation/compression/deflate_block.h"

namespace tavrin {

// Bits that a dynamic block of these frequencies (end of block counted) takes
// at least, block type bits included; 0 when there is no floor to give (fewer
// than two literal or length symbols used).
// `used`: the block's used symbols when known (deflate_list_used_symbols of
// a small block), else null and the frequencies are scanned; the floor is
// the same either way.
uint64_t dynamic_block_floor_bits(const deflate_block_frequencies& frequencies,
                                  const deflate_used_symbols* used);

// Bits to add to that floor from the header's code-length code: the least
// count of its lengths that the codes' length values make the header send,
// and the least lengths of the code-length symbols known to be used. Costs
// more passes over the frequencies, so it is asked only when the floor alone
// decides nothing; 0 where the floor is 0.
uint64_t dynamic_block_floor_more_bits(const deflate_block_frequencies& frequencies,
                                       const deflate_used_symbols* used);

// The most that dynamic_block_floor_more_bits gives: 15 code-length lengths
// beyond 4, and five known code-length symbols.
constexpr uint64_t dynamic_block_floor_more_bits_at_most = 3 * 15 + 7;

// Sum of f x code length of an optimal prefix code of the used symbols of
// `count` (at most deflate_literal_symbols) frequencies: the sum of the
// weights of the merged nodes. A single used symbol gets a one-bit code;
// none costs nothing. Exposed for tests.
uint64_t optimal_code_bits(const int32_t* frequency, int count);

}  // namespace tavrin
