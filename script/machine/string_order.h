// script/machine/string_order.h: the order of two string objects' units,
// shared by the checked comparison handler and the loop's fast path.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/bytes.h"

namespace tavrin::script {

// The order of the units at byte `at` of two strings, which differ there.
inline int unit_at_order(const uint8_t* x, const uint8_t* y, size_t at) { return get_u16le(x + at) < get_u16le(y + at) ? -1 : 1; }
// The order of two strings by their units, then by their lengths (null
// units: a failed check, ordered by length alone). Equal leading units are
// passed over eight bytes at a time; the first unit that differs decides.
inline int unit_order(const uint8_t* x, uint32_t length_a, const uint8_t* y, uint32_t length_b) {
  if (x && y) {
    const size_t bytes = 2 * size_t{std::min(length_a, length_b)};
    size_t at = 0;
    for (; at + 8 <= bytes; at += 8) {
      uint64_t p, q;
      std::memcpy(&p, x + at, 8);
      std::memcpy(&q, y + at, 8);
      // Little-endian words (stack_cells.h): the lowest differing bit lies in the first differing byte.
      if (p != q) return unit_at_order(x, y, at + (static_cast<size_t>(std::countr_zero(p ^ q)) / 16) * 2);
    }
    for (; at < bytes; at += 2) {
      if (get_u16le(x + at) != get_u16le(y + at)) return unit_at_order(x, y, at);
    }
  }
  return length_a < length_b ? -1 : length_a > length_b ? 1 : 0;
}

}  // namespace tavrin::script
