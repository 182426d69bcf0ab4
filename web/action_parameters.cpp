/*
 * Reads numbers out of request parameters and moves UTF-16 text in and out of fixed little-endian
 * fields. The numeric readers fetch a bounded text and pass it to one unsigned parser. Signed
 * values come from the same parser, reinterpreted as 32 signed bits.
 */
#include "web/action_parameters.h"

#include "foundation/bytes.h"
#include "web/request_parameters.h"

namespace tavrin {

namespace {

size_t skip_blanks(str_desc text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  return i;
}

// Digits from `at`, wrapping at 32 bits; false when there is none.
bool read_digits(str_desc text, size_t at, uint32_t& value) {
  value = 0;
  size_t start = at;
  // Unsigned arithmetic wraps without error: "4294967297" gives 1.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = value * 10u + uint32_t(text[at] - '0');
  return at > start;
}

}  // namespace

uint32_t read_unsigned_text(str_desc text) {
  size_t at = skip_blanks(text);
  bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  uint32_t value;
  if (!read_digits(text, at, value)) return 0;
  // "-1" becomes 0xFFFFFFFF here, which read_signed_text turns back into -1, so both readings can
  // share this parser.
  return negative ? 0u - value : value;
}

int32_t read_signed_text(str_desc text) { return int32_t(read_unsigned_text(text)); }

std::string post_text(const http_request& request, str_desc name, size_t capacity) {
  std::string value;
  get_post_parameter(request, name, value, capacity, "");
  return value;
}

uint32_t post_unsigned(const http_request& request, str_desc name, size_t capacity) {
  return read_unsigned_text(post_text(request, name, capacity));
}

int32_t post_signed(const http_request& request, str_desc name, size_t capacity) {
  return read_signed_text(post_text(request, name, capacity));
}

uint32_t query_unsigned(const http_request& request, str_desc name, size_t capacity) {
  std::string value;
  get_query_parameter(request, name, value, capacity, "0");
  return read_unsigned_text(value);
}

void put_utf16_field(uint8_t* field, size_t units, std::u16string_view text) {
  // A text that fills the field leaves no zero after it; get_utf16_field therefore stops at the
  // unit count as well as at a zero.
  for (size_t i = 0; i < units; ++i) put_u16le(field + 2 * i, i < text.size() ? text[i] : 0);
}

std::u16string get_utf16_field(const uint8_t* field, size_t units) {
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = char16_t(get_u16le(field + 2 * i));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace tavrin
