// webcam/huff_lookahead.cpp: the lookahead tables of the plane data.
#include "webcam/huff_lookahead.h"

namespace tavrin {

// Spreads canonical codes over 1024 entries, so that one look at the next 10 bits gives a symbol,
// or an AC run with its finished value. Entries left at 0 send decode_symbol to the ordered
// search. The table points to the decoding table, which must therefore outlive it.
void make_huff_lookahead_table(const huff_decoding_table& decoding, huff_lookahead_table& table) {
  for (uint16_t& entry : table.entries) entry = 0;
  table.codes = &decoding;
  for (uint32_t k = 0; k < decoding.count; ++k) {
    const huff_code& code = decoding.codes[k];
    if (code.length == 0 || code.length > huff_lookahead_bits) break;  // lengths only grow
    uint32_t spare = huff_lookahead_bits - code.length;
    uint32_t begin = uint32_t(code.code) << spare;
    // The length is at least 1 here, so even symbol 0 gives an entry that differs from the empty
    // 0.
    uint16_t entry = uint16_t(uint32_t(code.length) << 8 | decoding.values[k]);
    for (uint32_t j = begin; j < begin + (1u << spare); ++j) table.entries[j] = entry;
  }
}

void make_ac_value_lookahead(const huff_decoding_table& decoding, ac_value_lookahead& table) {
  for (uint32_t& entry : table.entries) entry = 0;
  for (uint32_t k = 0; k < decoding.count; ++k) {
    const huff_code& code = decoding.codes[k];
    uint32_t size = decoding.values[k] & 15u, run = decoding.values[k] >> 4;
    if (code.length == 0 || code.length > huff_lookahead_bits) break;  // lengths only grow
    // Skips this code only, because a later, longer code may have a smaller size and still fit.
    if (size == 0 || size > huff_largest_value_size || code.length + size > huff_lookahead_bits)
      continue;
    uint32_t spare = huff_lookahead_bits - code.length;
    uint32_t begin = uint32_t(code.code) << spare;
    for (uint32_t j = begin; j < begin + (1u << spare); ++j) {
      // With a 3-bit code and size 2, spare is 7 and j >> 5 exposes the value bits; 01 becomes -2,
      // with 5 bits taken.
      uint32_t bits = (j >> (spare - size)) & ((1u << size) - 1);
      uint32_t value = uint16_t(int16_t(extend_value(bits, size)));
      table.entries[j] = value << 16 | (code.length + size) << 8 | run;
    }
  }
}

uint32_t find_long_huff_code(const huff_decoding_table& decoding, uint32_t next16) {
  for (uint32_t k = decoding.first_long; k < decoding.count; ++k) {
    const huff_code& code = decoding.codes[k];
    if (next16 >> (16 - code.length) == code.code) return uint32_t(code.length) << 8 | decoding.values[k];
  }
  return 0;
}

}  // namespace tavrin
