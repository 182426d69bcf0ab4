// webcam/zigzag_scan.h: where the non-zero coefficients of a block lie in
// zig-zag order, so that the coders step from one to the next.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "webcam/codec_state.h"

namespace tavrin {

// Position of the lowest set bit (mask not 0).
inline uint32_t lowest_bit(uint64_t mask) { return uint32_t(__builtin_ctzll(mask)); }

// The zig-zag position of each coefficient of a block in natural order.
inline constexpr std::array<uint8_t, 64> webcam_zigzag_positions = [] {
  std::array<uint8_t, 64> positions{};
  for (uint32_t k = 0; k < 64; ++k) positions[webcam_zigzag[k]] = uint8_t(k);
  return positions;
}();

// For row r of a block and a byte whose bit j says that the coefficient in
// byte j of the row's answers (below) is not zero: those coefficients as
// bits at their zig-zag positions. Byte j holds column j, or column 7 - j on
// a big-endian processor.
inline constexpr std::array<std::array<uint64_t, 256>, 8> webcam_zigzag_row_masks = [] {
  std::array<std::array<uint64_t, 256>, 8> masks{};
  for (uint32_t row = 0; row < 8; ++row)
    for (uint32_t bits = 0; bits < 256; ++bits)
      for (uint32_t j = 0; j < 8; ++j) {
        uint32_t column = std::endian::native == std::endian::little ? j : 7 - j;
        if (bits >> j & 1)
          masks[row][bits] |= uint64_t(1) << webcam_zigzag_positions[8 * row + column];
      }
  return masks;
}();

// Bit k is set when the coefficient at zig-zag position k is not zero. Each
// row of the block is tested at once, its eight answers gathered into one
// byte (bit j for byte j) and placed by the table above. Any processor.
inline uint64_t nonzero_zigzag_mask_rows(const webcam_block& block) {
  typedef int16_t shorts8 __attribute__((vector_size(16)));
  typedef int8_t chars8 __attribute__((vector_size(8)));
  uint64_t mask = 0;
  for (uint32_t row = 0; row < 8; ++row) {
    shorts8 values;
    std::memcpy(&values, block.data() + 8 * row, sizeof values);
    chars8 nonzero = __builtin_convertvector(values != 0, chars8);
    uint64_t bytes;  // one byte per column, 1 where the coefficient is not zero
    std::memcpy(&bytes, &nonzero, sizeof bytes);
    bytes &= 0x0101010101010101;
    // Byte j moves to bit 56 + j (no two products overlap, so no carries).
    mask |= webcam_zigzag_row_masks[row][(bytes * 0x0102040810204080) >> 56];
  }
  return mask;
}

// The same mask. On x86-64 (whose 128-bit vectors every such processor has)
// two rows at a time are compared, packed to bytes and gathered into 16 bits
// of a mask in natural order, bit 8 r + c for row r, column c; its bytes are
// then placed by the table.
inline uint64_t nonzero_zigzag_mask(const webcam_block& block) {
#if defined(__x86_64__)
  typedef int16_t shorts8 __attribute__((vector_size(16)));
  typedef char chars16 __attribute__((vector_size(16)));
  uint64_t zero = 0;
  for (uint32_t row = 0; row < 8; row += 2) {
    shorts8 upper, lower;
    std::memcpy(&upper, block.data() + 8 * row, sizeof upper);
    std::memcpy(&lower, block.data() + 8 * row + 8, sizeof lower);
    chars16 bytes = __builtin_ia32_packsswb128(upper == 0, lower == 0);
    zero |= uint64_t(uint32_t(__builtin_ia32_pmovmskb128(bytes))) << (8 * row);
  }
  const uint64_t natural = ~zero;
  uint64_t mask = 0;
  for (uint32_t row = 0; row < 8; ++row) mask |= webcam_zigzag_row_masks[row][natural >> (8 * row) & 0xff];
  return mask;
#else
  return nonzero_zigzag_mask_rows(block);
#endif
}

}  // namespace tavrin
