// meshio/json_numbers.cpp: numbers and UTF-8 characters of the JSON reader.
#include "meshio/json_numbers.h"

#include <array>
#include <cmath>

namespace tavrin {

namespace {

// Errors are string literals and a null pointer means success, so nobody frees them. The scanners
// advance the caller's position as they read and do not put it back on failure.
constexpr const char* syntax_error = "json: number syntax error";
constexpr const char* exponent_error = "json: number overflow error";
// Eighteen nines still fit in an int64_t, while a nineteenth digit could overflow it.
constexpr int significant_digits = 18;
constexpr int exponent_limit = 512;

// 1e1, 1e2, 1e4, ... 1e256: one factor per bit of a decimal exponent below 512.
constexpr std::array<long double, 9> binary_powers = {1e1L, 1e2L, 1e4L, 1e8L, 1e16L, 1e32L, 1e64L, 1e128L, 1e256L};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

long double product_of_binary_powers(int magnitude) {
  long double power = 1.0L;
  for (int bit = 0; bit < 9; ++bit) {
    // Bit k contributes 10^(2^k): 300 is 256 + 32 + 8 + 4, giving 1e256 * 1e32 * 1e8 * 1e4.
    if (magnitude & (1 << bit)) power *= binary_powers[size_t(bit)];
  }
  return power;
}

// Every product above, built once at run time by the same multiplications,
// so a number costs one look-up.
struct power_table {
  std::array<long double, exponent_limit> powers;
  power_table() {
    for (int m = 0; m < exponent_limit; ++m) powers[size_t(m)] = product_of_binary_powers(m);
  }
};

// The magnitude must lie in 0..511, as the look-up is unchecked; callers test it against
// exponent_limit and handle the sign by dividing or multiplying.
long double power_of_ten(int magnitude) {
  static const power_table table;
  return table.powers[size_t(magnitude)];
}

// The digits without their point, plus the counts that later place it. Both scanning passes share
// one record, so a point met among the leading zeros still counts in the second pass.
struct mantissa_digits {
  int64_t mantissa = 0;
  int accumulated = 0;
  int integer_digits = 0;
  int leading_fraction_zeros = 0;
  bool point = false;
};

// The zeros and the point before the first significant digit. False at the
// end of the text.
bool scan_leading_zeros(std::string_view text, uint32_t& position, mantissa_digits& d) {
  while (true) {
    if (position >= text.size()) return false;
    const char c = text[position];
    if (c == '.') {
      if (d.point) return true;  // a second point ends the mantissa
      d.point = true;
    } else if (c == '0') {
      if (d.point) ++d.leading_fraction_zeros;
    } else {
      return true;
    }
    ++position;
  }
}

bool scan_significant_digits(std::string_view text, uint32_t& position, mantissa_digits& d) {
  while (true) {
    if (position >= text.size()) return false;
    const char c = text[position];
    if (c == '.') {
      if (d.point) return true;
      d.point = true;
    } else if (is_digit(c)) {
      // Digits past the eighteenth are dropped, not rounded, but those before the point still
      // count in integer_digits, so the scale stays right.
      if (d.accumulated < significant_digits) {
        d.mantissa = d.mantissa * 10 + (c - '0');
        ++d.accumulated;
      }
      if (!d.point) ++d.integer_digits;
    } else {
      return true;
    }
    ++position;
  }
}

// The exponent after 'e' or 'E'; nullptr when read.
const char* scan_exponent(std::string_view text, uint32_t& position, int& exponent) {
  ++position;
  if (position >= text.size()) return syntax_error;
  bool negative = false;
  if (text[position] == '+' || text[position] == '-') {
    negative = text[position] == '-';
    ++position;
    if (position >= text.size()) return syntax_error;
  }
  if (!is_digit(text[position])) return syntax_error;
  int value = 0;
  while (true) {
    // A number must be followed by another character, here as in the mantissa: text ending right
    // after a digit is an error.
    if (position >= text.size()) return syntax_error;
    if (!is_digit(text[position])) break;
    value = value * 10 + (text[position] - '0');
    // Checked at each digit, so value never exceeds 5119 and a long run of digits cannot overflow
    // the int.
    if (value >= exponent_limit) return exponent_error;
    ++position;
  }
  exponent = negative ? -value : value;
  return nullptr;
}

}  // namespace

int64_t json_integer_of(double value) {
  // The open bounds admit every double that truncates into int32_t, such as -2147483648.5.
  // Anything else, NaN included, gives -2147483648.
  if (value > -2147483649.0 && value < 2147483648.0) return int64_t(int32_t(value));
  return -2147483648LL;
}

// On success position rests on the first character after the number, which the caller must judge.
json_number_result json_scan_number(std::string_view text, uint32_t& position) {
  json_number_result r;
  if (position >= text.size()) {
    r.error = "json: number expected";
    return r;
  }
  bool negative = false;
  if (text[position] == '-') {
    negative = true;
    ++position;
    if (position >= text.size()) {
      r.error = "json: number expected";
      return r;
    }
  }
  if (!is_digit(text[position]) && text[position] != '.') {
    r.error = syntax_error;
    return r;
  }
  mantissa_digits d;
  if (!scan_leading_zeros(text, position, d) || !scan_significant_digits(text, position, d)) {
    r.error = syntax_error;
    return r;
  }
  int exponent = 0;
  if (text[position] == 'e' || text[position] == 'E') {
    r.error = scan_exponent(text, position, exponent);
    if (r.error) return r;
  }
  // The power of ten that scales the integer mantissa. 12.345e2 gives 2 + 2 - 5 - 0 = -1, so 12345
  // / 10 = 1234.5; 0.0012 gives 0 + 0 - 2 - 2 = -4, so 12 / 10000.
  int e = exponent + d.integer_digits - d.accumulated - d.leading_fraction_zeros;
  long double mantissa = (long double)d.mantissa;
  long double value;
  if (e < 0) {
    int magnitude = -e;
    // Dividing in two steps extends the table's reach: e = -600 becomes 1e128 and then 1e472.
    // Magnitudes from 640 still fail.
    if (magnitude > 256) {
      magnitude -= 128;
      mantissa /= 1e128L;
    }
    if (magnitude >= exponent_limit) {
      r.error = exponent_error;
      return r;
    }
    value = mantissa / power_of_ten(magnitude);
  } else {
    if (e >= exponent_limit) {
      r.error = exponent_error;
      return r;
    }
    value = mantissa * power_of_ten(e);
  }
  r.value = double(negative ? -value : value);
  // Catches values too large for a double, such as 1e400; ones too small become zero and are
  // accepted.
  if (!std::isfinite(r.value)) {
    r.error = "json: number overflow";
    return r;
  }
  r.integer = json_integer_of(r.value);
  return r;
}

namespace {

// Length of the sequence a lead byte starts: 1..4, 0 for a byte that
// cannot start one (continuation bytes, 0xF8..0xFF).
constexpr std::array<uint8_t, 256> make_utf8_lengths() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) t[size_t(b)] = 1;
    else if ((b & 0xE0) == 0xC0) t[size_t(b)] = 2;
    else if ((b & 0xF0) == 0xE0) t[size_t(b)] = 3;
    else if ((b & 0xF8) == 0xF0) t[size_t(b)] = 4;
  }
  return t;
}
constexpr std::array<uint8_t, 256> utf8_lengths = make_utf8_lengths();

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Requires position < text.size(), since the lead byte is read unchecked. Returns the code point,
// or -1 for a character it rejects; position advances either way, so a caller's loop always
// progresses.
int32_t json_read_utf8_char(std::string_view text, uint32_t& position) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + position;
  const size_t left = text.size() - position;
  const uint8_t lead = p[0];
  const uint8_t length = utf8_lengths[lead];
  if (length == 1) {
    ++position;
    return lead;
  }
  // A malformed or cut-off sequence consumes just its lead byte, so reading resumes at the next
  // byte, which may start a valid character.
  if (length == 0 || left < length) {
    ++position;
    return -1;
  }
  for (uint8_t k = 1; k < length; ++k) {
    if (!is_continuation(p[k])) {
      ++position;
      return -1;
    }
  }
  // From here the sequence is well formed, so it is skipped whole even if its value is rejected
  // below.
  position += length;
  if (length == 2) {
    const int32_t c = ((lead & 0x1F) << 6) | (p[1] & 0x3F);
    // Rejects overlong forms: C3 A9 gives 0xE9, but C0 80 would give 0, which belongs in one byte.
    return c < 0x80 ? -1 : c;
  }
  if (length == 3) {
    const int32_t c = ((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    // Besides overlong forms, this refuses surrogates and the noncharacters 0xFFFE and 0xFFFF.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) return -1;
    return c;
  }
  return -1;  // four bytes: beyond the 16-bit units the strings hold
}

}  // namespace tavrin
