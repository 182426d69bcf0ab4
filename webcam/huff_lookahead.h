// webcam/huff_lookahead.h: symbol decoding of the plane data by one lookup
// of the next 10 bits, which finds every code of up to 10 bits with its
// length and symbol. Longer codes, and bits that begin no code, are left to
// the code list of the decoding table, as decode_huff_symbol does it: the
// symbol and the bits taken are always the same as there.
#pragma once
#include <cstdint>

#include "webcam/bit_stream.h"
#include "webcam/huff_decoding.h"

namespace tavrin {

constexpr uint32_t huff_lookahead_bits = 10;

struct huff_lookahead_table {
  // Next 10 bits -> code length << 8 | symbol; 0 when no code of up to 10
  // bits begins there.
  uint16_t entries[1u << huff_lookahead_bits] = {};
  const huff_decoding_table* codes = nullptr;
};

void make_huff_lookahead_table(const huff_decoding_table& decoding, huff_lookahead_table& table);

// For an AC table, the coefficients that the next 10 bits hold whole: an AC
// code of a run and a size 1..11 followed by all its value bits.
struct ac_value_lookahead {
  // Next 10 bits -> value << 16 | bits taken << 8 | run (the value as 16
  // bits); 0 when the code and its value bits do not fit in 10 bits.
  uint32_t entries[1u << huff_lookahead_bits] = {};
};

void make_ac_value_lookahead(const huff_decoding_table& decoding, ac_value_lookahead& table);

// The code that the next 16 bits begin with among those longer than 8 bits,
// tried in order, as its length << 8 | symbol; 0 when none matches.
uint32_t find_long_huff_code(const huff_decoding_table& decoding, uint32_t next16);

// One symbol; at least 16 bits must be at hand. A code that matches nothing
// gives symbol 0 and takes no bit.
[[gnu::always_inline]] inline uint32_t decode_symbol(const huff_lookahead_table& table,
                                                     webcam_bit_stream& stream) {
  uint32_t entry = table.entries[look_bits(huff_lookahead_bits, stream)];
  if (entry == 0) entry = find_long_huff_code(*table.codes, look_bits(16, stream));
  skip_bits(entry >> 8, stream);
  return entry & 0xFF;
}

}  // namespace tavrin
