// foundation/compression/deflate_format.h: the constants of the raw deflate
// format (RFC 1951) shared by the compressor and the decoder: block types,
// the length and distance code tables, the order of the code-length code
// lengths, and the result codes of both directions.
#pragma once
#include <cstdint>

namespace tavrin {

// Result codes of deflate_compress and inflate_buffer (0 is success).
enum compression_result : int32_t {
  compression_read_failed = -1,        // read callback failed or input ended early
  compression_write_refused = -2,      // write callback accepted a different count
  compression_no_memory = -3,          // working state could not be obtained
  inflate_bad_block_type = -4,         // block type 3
  inflate_bad_stored_length = -5,      // LEN and NLEN disagree
  inflate_oversubscribed_code = -6,    // more codes than the code space holds
  inflate_colliding_codes = -7,        // two codes share one place
  inflate_invalid_code = -8,           // a bit pattern that is no code
  inflate_repeat_without_length = -9,  // code-length repeat 16 with nothing to repeat
  inflate_repeat_overrun = -10,        // code-length repeats run past HLIT + HDIST
  inflate_bad_length_or_distance = -11,  // length 284 + 31, distance symbol 30 or 31
  inflate_too_many_lengths = -12,      // HLIT + HDIST above what the decoder holds
  inflate_distance_too_far = -13,      // a match reaches before the start of the output
  compression_output_full = -14,       // the stream can no longer fit the output limit
};

constexpr int deflate_window_size = 32768;
constexpr int deflate_max_match = 258;
constexpr int deflate_min_match = 3;
constexpr int deflate_literal_symbols = 286;  // 0..255, end of block, 257..285
constexpr int deflate_distance_symbols = 30;
constexpr int deflate_code_length_symbols = 19;
constexpr int deflate_max_code_length = 15;
constexpr int deflate_end_of_block = 256;

enum deflate_block_type : uint32_t {
  deflate_block_stored = 0,
  deflate_block_fixed = 1,
  deflate_block_dynamic = 2,
};

// Base length and extra-bit count of length symbols 257..285.
constexpr uint16_t deflate_length_base[29] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t deflate_length_extra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Base distance and extra-bit count of distance symbols 0..29.
constexpr uint16_t deflate_distance_base[30] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,   49,   65,   97,   129,
    193,  257,  385,  513,  769,  1025,  1537,  2049,  3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t deflate_distance_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block header lists the code-length code lengths.
constexpr uint8_t deflate_code_length_order[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Code lengths of the fixed literal/length code (symbols 0..285).
constexpr int deflate_fixed_literal_length(int symbol) {
  return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
constexpr int deflate_fixed_distance_length = 5;

// Reverses the low `length` bits of `code`: Huffman codes are defined most
// significant bit first but travel least significant bit first.
inline uint32_t reverse_bits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Callbacks through which both directions pull input and push output.
// read: copy up to `maximum` bytes into `buffer`; the count, 0 at the end, negative on error.
// write: take `count` bytes; the count accepted (anything but `count` is an error).
using deflate_read_fn = int32_t (*)(void* context, int32_t maximum, uint8_t* buffer);
using deflate_write_fn = int32_t (*)(void* context, int32_t count, const uint8_t* bytes);

}  // namespace tavrin
