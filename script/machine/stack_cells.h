// script/machine/stack_cells.h: the 4-byte cells of the machine's stacks
// and memory words, read and written as single loads and stores, for the
// interpreter loop and the decoded sequences.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin::script {

// Stack cells are little-endian in their blocks, as on the machines we
// build for, so that a cell is one load or store.
static_assert(std::endian::native == std::endian::little);
inline uint32_t cell(const uint8_t* stack, size_t k) {
  uint32_t v;
  std::memcpy(&v, stack + 4 * k, 4);
  return v;
}
inline void set_cell(uint8_t* stack, size_t k, uint32_t v) { std::memcpy(stack + 4 * k, &v, 4); }
inline uint32_t word_at(const uint8_t* p) { return cell(p, 0); }
inline void set_word_at(uint8_t* p, uint32_t v) { set_cell(p, 0, v); }

}  // namespace tavrin::script
