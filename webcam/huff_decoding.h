// webcam/huff_decoding.h: receiving Huffman tables from a frame and decoding
// symbols with them. Codes of up to 8 bits are found with one lookup; longer
// codes are searched in order. A code that matches nothing decodes as
// symbol 0 and consumes no bits.
#pragma once
#include <cstdint>

#include "webcam/bit_reader.h"
#include "webcam/frame_format.h"

namespace tavrin {

struct huff_decoding_table {
  uint16_t lookup[256] = {};  // next 8 bits -> code index, or 0xFFFF
  huff_code codes[256] = {};
  uint8_t values[256] = {};
  uint32_t first_long = 0;  // index of the first code longer than 8 bits
  uint32_t count = 0;
};

constexpr uint16_t huff_no_code = 0xFFFF;

// Reads counts[1..16] and the symbols (4-bit fields for alphabets of up to 16
// symbols, else 8-bit). -1013 when the counts add up to more than the alphabet.
int32_t receive_huff_table(uint32_t alphabet_size, huff_table& table, webcam_bit_reader& reader);
int32_t create_huff_decoding_table(const huff_table& table, uint32_t alphabet_size,
                                   huff_decoding_table& decoding);
uint32_t decode_huff_symbol(const huff_decoding_table& decoding, webcam_bit_reader& reader);

// JPEG's EXTEND: the value of s received bits x.
inline int32_t extend_value(uint32_t x, uint32_t s) {
  if (s == 0) return 0;
  return x < (1u << (s - 1)) ? int32_t(x) - int32_t(1u << s) + 1 : int32_t(x);
}

}  // namespace tavrin
