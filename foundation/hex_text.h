// foundation/hex_text.h: keys and values written as hexadecimal text,
// most significant digit first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

// 0..15, or -1 for a byte that is not a hexadecimal digit.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly 2 * size digits into size bytes; false (out unchanged) when
// the text is not that.
inline bool parse_hex_bytes(str_desc text, uint8_t* out, size_t size) {
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < 2 * size; ++i)
    if (hex_digit(text[i]) < 0) return false;
  for (size_t i = 0; i < size; ++i)
    out[i] = uint8_t(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  return true;
}

}  // namespace tavrin
