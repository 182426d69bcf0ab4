// webcam/huff_decoding.cpp: Huffman tables on the receiving side.
#include "webcam/huff_decoding.h"

#include "webcam/huffman_codes.h"

namespace tavrin {

// Takes a Huffman table from the frame's bits to decoded symbols. The counts and symbols are read
// first, then expanded into canonical codes and an 8-bit lookup, and only then can symbols be
// decoded. The first two steps can fail with a negative code.
int32_t receive_huff_table(uint32_t alphabet_size, huff_table& table, webcam_bit_reader& reader) {
  table = huff_table{};
  uint32_t field = alphabet_size <= dc_alphabet_size ? 4 : 8;
  uint32_t total = 0;
  for (uint32_t length = 1; length <= huff_max_code_length; ++length) {
    table.counts[length] = uint8_t(get_bits(field, reader));
    total += table.counts[length];
  }
  // Checked before any symbol is stored: sixteen 8-bit counts can add up to 4080, far past the 256
  // entries of values.
  if (total > alphabet_size || total > sizeof table.values) return webcam_received_counts_too_large;
  for (uint32_t k = 0; k < total; ++k) table.values[k] = uint8_t(get_bits(field, reader));
  return 0;
}

int32_t create_huff_decoding_table(const huff_table& table, uint32_t alphabet_size,
                                   huff_decoding_table& decoding) {
  decoding = huff_decoding_table{};
  int32_t rc = make_canonical_codes(table, alphabet_size, 256, decoding.codes, decoding.count);
  if (rc < 0) return rc;
  for (uint32_t k = 0; k < 256; ++k) decoding.values[k] = table.values[k];
  for (uint16_t& entry : decoding.lookup) entry = huff_no_code;
  uint32_t k = 0;
  for (; k < decoding.count && decoding.codes[k].length <= 8; ++k) {
    uint32_t spare = 8u - decoding.codes[k].length;
    uint32_t begin = uint32_t(decoding.codes[k].code) << spare;
    // A short code fills each index it is a prefix of: code 5 of 3 bits leaves 5 spare bits and
    // fills 160..191.
    for (uint32_t j = begin; j < begin + (1u << spare); ++j) decoding.lookup[j] = uint16_t(k);
  }
  decoding.first_long = k;
  return 0;
}

uint32_t decode_huff_symbol(const huff_decoding_table& decoding, webcam_bit_reader& reader) {
  refill_bits(reader);
  uint16_t index = decoding.lookup[peek_bits(8, reader)];
  if (index != huff_no_code) {
    reader.held -= decoding.codes[index].length;
    return decoding.values[index];
  }
  // Shorter codes were already covered by the lookup, so the search starts at the first code
  // longer than 8 bits.
  for (uint32_t k = decoding.first_long; k < decoding.count; ++k) {
    const huff_code& code = decoding.codes[k];
    if (peek_bits(code.length, reader) == code.code) {
      reader.held -= code.length;
      return decoding.values[k];
    }
  }
  return 0;
}

}  // namespace tavrin
