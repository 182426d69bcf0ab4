// webcam/frame_format.h: the webcam frame format in one place: field widths,
// limits, the error codes of the codec and the zig-zag order.
//
// A frame is a bit stream, most significant bit first, without alignment or
// markers:
//   width 13 bits, height 13 bits, quality 7 bits;
//   for planes 0 (Y), 1 (Cr), 2 (Cb): method 2 bits (0 unchanged, 1 replace,
//     2 delta, 3 invalid) and, when the method is not 0, the plane's DC table
//     (16 counts of 4 bits, then that many 4-bit symbols) and AC table
//     (16 counts of 8 bits, then that many 8-bit symbols);
//   the data of every plane whose method is not 0: items covering its blocks
//     from block 0, each a skip run (DC symbol 15, DC symbol n, n bits of run
//     length) or a coded block (baseline JPEG DC size + bits, AC run/size
//     symbols + bits, in zig-zag order);
//   zero bits up to the byte boundary.
// DC values are sent as themselves, never as differences between blocks.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t webcam_max_dimension = 4096;
constexpr uint32_t webcam_max_quality = 100;
constexpr uint32_t webcam_plane_count = 3;

constexpr uint32_t webcam_width_bits = 13;
constexpr uint32_t webcam_height_bits = 13;
constexpr uint32_t webcam_quality_bits = 7;
constexpr uint32_t webcam_method_bits = 2;

enum webcam_method : uint32_t {
  webcam_method_unchanged = 0,
  webcam_method_replace = 1,
  webcam_method_delta = 2,
  webcam_method_invalid = 3,
};

constexpr uint32_t dc_alphabet_size = 16;
constexpr uint32_t ac_alphabet_size = 256;
constexpr uint32_t huff_max_code_length = 16;
constexpr uint32_t huff_largest_value_size = 11;  // bits of the largest coefficient

constexpr uint32_t dc_symbol_skip_run = 15;      // a skip run follows
constexpr uint8_t ac_symbol_end_of_block = 0x00;
constexpr uint8_t ac_symbol_sixteen_zeros = 0xF0;
constexpr uint32_t webcam_max_skip_run = 32767;

constexpr uint32_t webcam_block_size = 64;

// Error codes of the webcam codec.
enum webcam_error : int32_t {
  webcam_bad_size = -1,                    // width/height above 4096 or quality above 100
  webcam_dc_value_too_large = -1000,       // statistics: DC value of more than 11 bits
  webcam_ac_value_too_large = -1001,       // statistics: AC value of more than 11 bits
  webcam_bad_run_statistics = -1002,       // statistics: skip run outside 1..32767
  webcam_counts_exceed_alphabet = -1003,   // canonical codes
  webcam_not_a_prefix_code = -1004,        // canonical codes
  webcam_symbol_outside_alphabet = -1005,  // canonical codes
  webcam_symbol_listed_twice = -1006,      // canonical codes
  webcam_encoding_symbol_outside = -1007,  // encoding table
  webcam_bad_bit_count = -1009,            // bit writer: count outside 1..16 or no code
  webcam_dc_value_unwritable = -1010,      // writer: DC value of more than 11 bits
  webcam_ac_value_unwritable = -1011,      // writer: AC value of more than 11 bits
  webcam_bad_run_written = -1012,          // writer: skip run outside 1..32767
  webcam_received_counts_too_large = -1013,
  webcam_bad_skip_bit_count = -1014,
  webcam_bad_dc_size = -1015,
  webcam_bad_ac_size = -1016,
  webcam_run_past_block = -1017,
  webcam_sixteen_zeros_past_block = -1018,
  webcam_bad_ac_symbol = -1019,
  webcam_bad_frame_header = -2002,
  webcam_plane_count_mismatch = -5002,
  webcam_bad_method = -6003,
};

// Zig-zag index -> natural index (8 x row + column). Entries 64..79 hold 63
// so that a reader running past the block never leaves the table.
inline constexpr uint8_t webcam_zigzag[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// A Huffman table as it travels in a frame: counts[L] codes of length L for
// L = 1..16 (counts[0] stays 0), then the symbols in the order of their codes.
struct huff_table {
  uint8_t counts[17] = {};
  uint8_t values[256] = {};
};

// One canonical code: `length` bits (0 = no code) holding `code`.
struct huff_code {
  uint8_t length = 0;
  uint16_t code = 0;
};

// Number of significant bits of a magnitude that is not 0.
inline uint32_t significant_bits_of_nonzero(uint32_t magnitude) {
  return 32u - uint32_t(__builtin_clz(magnitude));
}
// Number of significant bits of a magnitude (0 for 0).
inline uint32_t significant_bits(uint32_t magnitude) {
  return magnitude == 0 ? 0 : significant_bits_of_nonzero(magnitude);
}

}  // namespace tavrin
