// foundation/compression/deflate_block.h: one block of the compressor.
//
// The main loop (deflate_compress.cpp) records a block's symbols and counts
// their frequencies as it goes; deflate_write_block then picks stored, fixed
// or dynamic coding by the size estimate and writes the block type and body
// (the caller has written BFINAL). Used only by the compressor's own thread.
#pragma once
#include <array>
#include <cstdint>

#include "foundation/compression/deflate_format.h"
#include "foundation/compression/deflate_writer.h"

namespace tavrin {

// A recorded symbol: a literal byte (bit 8 clear), or a match with its length
// minus 3 in bits 0..7, bit 8 set and its distance from bit 9 up.
using deflate_symbol = uint32_t;
constexpr deflate_symbol deflate_match_flag = 0x100;

inline deflate_symbol deflate_literal_symbol(uint8_t byte) { return byte; }
inline deflate_symbol deflate_match_symbol(uint32_t distance, uint32_t length) {
  return (distance << 9) | deflate_match_flag | (length - 3);
}

struct deflate_code_tables {
  std::array<uint8_t, 256> length_code;      // length - 3 -> index of its length symbol (0..28)
  std::array<uint8_t, 512> distance_code;    // see deflate_distance_code
};
extern const deflate_code_tables deflate_codes;

// Index 0..29 of the distance symbol of a distance 1..32768.
inline uint32_t deflate_distance_code(uint32_t distance) {
  return distance <= 256 ? deflate_codes.distance_code[distance - 1]
                         : deflate_codes.distance_code[256 + ((distance - 1) >> 7)];
}

struct deflate_block_frequencies {
  int32_t literal[deflate_literal_symbols];
  int32_t distance[deflate_distance_symbols];
};

// The symbols a block uses (frequency above 0) as bit sets, bit i of the
// set standing for symbol i: the passes over a small block's codes visit
// these only, a few dozen of the 316 symbols.
struct deflate_used_symbols {
  static constexpr int literal_words = (deflate_literal_symbols + 63) / 64;
  uint64_t literal[literal_words];
  uint64_t distance;  // deflate_distance_symbols fit one word
};
// The set of a block's symbols, end of block included.
deflate_used_symbols deflate_list_used_symbols(const deflate_symbol* symbols, int symbol_count);

// Calls visit(i) for every set bit i of the words, in rising order.
template <class Visit>
inline void deflate_for_each_used(const uint64_t* words, int word_count, Visit visit) {
  for (int w = 0; w < word_count; ++w)
    for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
      visit(64 * w + __builtin_ctzll(bits));
}

// Writes BTYPE and the body of a block holding `symbol_count` symbols that
// cover `raw_count` input bytes starting at `raw`.
void deflate_write_block(deflate_writer& writer, deflate_block_frequencies& frequencies,
                         const deflate_symbol* symbols, int symbol_count,
                         const uint8_t* raw, uint32_t raw_count);

}  // namespace tavrin
