// webcam/huffman_codes.cpp: canonical code assignment.
#include "webcam/huffman_codes.h"

namespace tavrin {

namespace {

// Turns a table's counts per length into canonical codes in three steps: lengths, then consecutive
// code numbers, then a check of the symbols. The order matters, since the later steps rely on the
// count that the first one bounds and sets. The output array may already be partly filled when a
// step fails.
int32_t assign_lengths(const huff_table& table, uint32_t limit, huff_code* codes,
                       uint32_t& count) {
  count = 0;
  for (uint32_t length = 1; length <= huff_max_code_length; ++length) {
    if (count + table.counts[length] > limit) return webcam_counts_exceed_alphabet;
    for (uint32_t i = 0; i < table.counts[length]; ++i) codes[count++].length = uint8_t(length);
  }
  return 0;
}

int32_t assign_codes(huff_code* codes, uint32_t count) {
  if (count == 0) return 0;
  int64_t code = 0;
  uint32_t k = 0;
  for (uint32_t length = codes[0].length; length <= huff_max_code_length; ++length) {
    for (; k < count && codes[k].length == length; ++k) codes[k].code = uint16_t(code++);
    // code - 1 is the last code given out, so a full level passes: two 1-bit codes end at 1, while
    // a third would be 2 and fail.
    if (code - 1 >= (int64_t(1) << length)) return webcam_not_a_prefix_code;
    code <<= 1;
  }
  return 0;
}

int32_t check_symbols(const huff_table& table, uint32_t alphabet_size, uint32_t count) {
  bool seen[256] = {};
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t symbol = table.values[k];
    if (symbol >= alphabet_size) return webcam_symbol_outside_alphabet;
    if (seen[symbol]) return webcam_symbol_listed_twice;
    seen[symbol] = true;
  }
  return 0;
}

}  // namespace

int32_t make_canonical_codes(const huff_table& table, uint32_t alphabet_size, uint32_t capacity,
                             huff_code* codes, uint32_t& count) {
  // The smaller bound protects the caller's array as well as the alphabet.
  uint32_t limit = alphabet_size < capacity ? alphabet_size : capacity;
  if (limit > ac_alphabet_size) limit = ac_alphabet_size;
  int32_t rc = assign_lengths(table, limit, codes, count);
  if (rc < 0) return rc;
  rc = assign_codes(codes, count);
  if (rc < 0) return rc;
  return check_symbols(table, alphabet_size, count);
}

}  // namespace tavrin
