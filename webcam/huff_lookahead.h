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

// The codes longer than the lookahead, tried in order; symbol 0 and no bit
// taken when none matches. At least 16 bits must be at hand.
uint32_t decode_long_huff_symbol(const huff_decoding_table& decoding, webcam_bit_stream& stream);

// One symbol; at least 16 bits must be at hand.
inline uint32_t decode_symbol(const huff_lookahead_table& table, webcam_bit_stream& stream) {
  uint32_t entry = table.entries[look_bits(huff_lookahead_bits, stream)];
  if (entry != 0) {
    skip_bits(entry >> 8, stream);
    return entry & 0xFF;
  }
  return decode_long_huff_symbol(*table.codes, stream);
}

}  // namespace tavrin
