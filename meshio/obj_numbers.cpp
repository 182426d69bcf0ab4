/*
 * Turns integers and doubles into decimal text with std::to_chars and rounds texture coordinates.
 * The append functions add to the caller's string, and the two write functions build a temporary
 * string through them and hand it to export_text_write.
 */
#include "meshio/obj_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tavrin {

float quantize_uv_coordinate(float x) {
  // The product is taken in double to keep the digits: 0.1234567 becomes 12345.67, then 12346,
  // then 0.12346.
  return float(std::nearbyint(double(x) * 100000.0) * 0.00001);
}

void append_obj_fixed_number(std::string& out, int64_t value) {
  const int64_t a = value < 0 ? -value : value;
  char text[32];
  char* p = std::to_chars(text, text + sizeof text, a / 100000).ptr;
  *p++ = '.';
  const int64_t fraction = a % 100000;
  char digits[5];
  int64_t f = fraction;
  // Filling from the last digit backwards keeps the leading zeros: a fraction of 5 gives 00005.
  for (int k = 4; k >= 0; --k) digits[k] = char('0' + f % 10), f /= 10;
  int kept = 5;
  while (kept > 1 && digits[kept - 1] == '0') --kept;
  for (int k = 0; k < kept; ++k) *p++ = digits[k];
  out += ' ';
  // The sign is taken from value, because the whole part loses it: -50000 / 100000 is 0, yet the
  // text must be -0.5.
  if (value < 0) out += '-';
  out.append(text, p);
}

void write_obj_fixed_number(export_text_file& file, int64_t value) {
  std::string text;
  append_obj_fixed_number(text, value);
  export_text_write(file, text);
}

void append_fixed6(std::string& out, double value) {
  // The largest double has 309 digits before the point, so sign, point and six decimals still fit.
  char text[400];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  out.append(text, r.ptr);
}

void append_general9(std::string& out, double value) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 9);
  out.append(text, r.ptr);
}

void append_decimal(std::string& out, int64_t value) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

void append_obj_float_number(std::string& out, double value) {
  char text[400];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
  while (end - text >= 2 && end[-1] == '0' && end[-2] >= '0' && end[-2] <= '9') --end;
  out += ' ';
  out.append(text, end);
}

void write_obj_float_number(export_text_file& file, double value) {
  std::string text;
  append_obj_float_number(text, value);
  export_text_write(file, text);
}

}  // namespace tavrin
