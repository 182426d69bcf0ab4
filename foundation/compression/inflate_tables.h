// foundation/compression/inflate_tables.h: the decoder's lookup tables.
//
// A table is indexed by the next `root` bits of input (least significant
// first, so codes are stored bit-reversed). An entry either decodes a symbol
// directly or links to a subtable for codes longer than `root` bits. Used by
// inflate_buffer.cpp only; tables live in the caller's decoder state.
#pragma once
#include <cstdint>

namespace tavrin {

// Entry layout: bits 0..3 code bits to drop at this level, bits 4..7 extra
// bits of a length or distance (subtable links: the subtable's index bits),
// bits 8..15 flags, bits 16..31 the value (literal byte, base length or
// distance, subtable offset).
namespace inflate_entry {
constexpr uint32_t literal = 1u << 8;
constexpr uint32_t length = 1u << 9;       // also used for distances
constexpr uint32_t end_of_block = 1u << 10;
constexpr uint32_t subtable = 1u << 11;
constexpr uint32_t invalid = 1u << 12;     // a bit pattern that is no code
constexpr uint32_t refused = 1u << 13;     // a code of a symbol that may not occur
constexpr uint32_t check_284 = 1u << 14;   // length symbol 284: extra value 31 is refused

inline uint32_t bits(uint32_t e) { return e & 15; }
inline uint32_t extra(uint32_t e) { return (e >> 4) & 15; }
inline uint32_t value(uint32_t e) { return e >> 16; }
}  // namespace inflate_entry

constexpr int inflate_literal_root = 10;
constexpr int inflate_distance_root = 8;
constexpr int inflate_code_length_root = 7;
constexpr int inflate_literal_table_size = (1 << inflate_literal_root) + 286 * 32;
constexpr int inflate_distance_table_size = (1 << inflate_distance_root) + 32 * 128;

enum class inflate_alphabet { literal_length, distance, code_length };

// Builds the table of the canonical code given by `lengths` (n symbols).
// Returns 0, or inflate_oversubscribed_code when the lengths describe more
// codes than the code space holds. Incomplete codes are accepted.
int32_t build_inflate_table(inflate_alphabet alphabet, const uint8_t* lengths, int n,
                            uint32_t* table, int root, int capacity);

}  // namespace tavrin
