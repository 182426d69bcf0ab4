// meshio/json_numbers.h: the number and UTF-8 steps of the JSON reader.
//
// json_scan_number reads a number the way the reader's grammar allows: an
// optional '-', digits with leading zeros and at most one point, then an
// optional exponent. The first 18 significant digits form a 64-bit
// mantissa; the value is the mantissa times a power of ten built from the
// binary powers 1e1 .. 1e256. It stops at the first byte that cannot
// continue the number without consuming it; a number that reaches the end
// of the text is a syntax error.
#pragma once
#include <cstdint>
#include <string_view>

namespace tavrin {

struct json_number_result {
  double value = 0;
  int64_t integer = 0;
  const char* error = nullptr;  // nullptr: read
};

json_number_result json_scan_number(std::string_view text, uint32_t& position);

// The 32-bit integer of a number: truncated toward zero, -2147483648 outside
// the 32-bit range.
int64_t json_integer_of(double value);

// Decodes one UTF-8 character at `position` and moves past it; -1 for a
// character that cannot be decoded (every 4-byte character is one of them).
// The caller checks that a byte is left.
int32_t json_read_utf8_char(std::string_view text, uint32_t& position);

}  // namespace tavrin
