// The machine's conversion built-ins: numbers and bools to text (right- or
// left-aligned in a width), text to numbers and bools (one item between
// white space, the whole text consumed), and int to float and back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/machine/builtin_calls.h"

namespace tavrin::script {

namespace {

// Bounds the padding a script can ask for; a larger width is refused with E_BAD_ARGUMENT, not cut
// down to the limit.
constexpr int64_t width_limit = 1024;

// The range runs from tab to carriage return and so takes in line feed, vertical tab and form
// feed. Other Unicode spaces, such as U+00A0, count as part of the item.
bool is_white(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }
bool is_digit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

std::u16string widen(const char* text) {
  std::u16string out;
  for (; *text; text++) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// The text padded on the left with `fill` to `width` units.
std::u16string right_aligned(std::u16string text, int64_t width, char16_t fill) {
  // Text that already fills the width is returned whole; the width is a minimum and nothing is
  // cut.
  if (static_cast<int64_t>(text.size()) >= width) return text;
  const size_t pad = static_cast<size_t>(width) - text.size();
  std::u16string out(pad, fill);
  // With zero fill the minus sign has to stay in front of the zeros. "-42" in width 6 has a pad of
  // "000"; the sign moves to the pad's first unit and a zero takes its old place, so "-00" and
  // "042" join to "-00042".
  if (fill == u'0' && !text.empty() && text[0] == u'-') {
    out[0] = u'-';
    text[0] = u'0';
  }
  return out + text;
}

runtime_error_code itos(machine& m, const builtin_args& a) {
  char16_t fill = u' ';
  // The filler is optional and defaults to a space. It must be exactly one UTF-16 unit, so an
  // empty string or a surrogate pair is refused.
  if (a.address_count >= 1) {
    const std::u16string filler = load_string(m, a.addresses[0]);
    if (filler.size() != 1) return E_BAD_ARGUMENT;
    fill = filler[0];
  }
  const int64_t width = int_arg(a, 1);
  if (width < 0 || width > width_limit) return E_BAD_ARGUMENT;
  // The longest int, "-2147483648", takes 11 characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", int_arg(a, 0));
  return store_string(m, a.destination, a.destination_size, right_aligned(widen(text), width, fill));
}

runtime_error_code ftos(machine& m, const builtin_args& a) {
  const int64_t width = int_arg(a, 1);
  const int64_t decimals = int_arg(a, 2);
  if (decimals < 0 || decimals > 10) return E_BAD_ARGUMENT;
  if (width < 0 || width > width_limit) return E_BAD_ARGUMENT;
  // The largest float has 39 digits before the point; with sign, point and 10 decimals that is 51
  // characters, well within the buffer.
  char text[600];
  std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), static_cast<double>(float_arg(a, 0)));
  return store_string(m, a.destination, a.destination_size, right_aligned(widen(text), width, u' '));
}

runtime_error_code btos(machine& m, const builtin_args& a) {
  const int64_t width = int_arg(a, 1);
  if (width < 0 || width > width_limit) return E_BAD_ARGUMENT;
  std::u16string text = a.values[0] ? u"true" : u"false";
  // Bools are padded on the right, unlike the numbers: "true" in width 6 is followed by two
  // spaces.
  if (static_cast<int64_t>(text.size()) < width) text.resize(static_cast<size_t>(width), u' ');
  return store_string(m, a.destination, a.destination_size, text);
}

// The one item between white space, or empty when the text holds none or more.
std::u16string_view single_item(std::u16string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  // White space left after trimming means a second item, so "1 2" comes back empty and the callers
  // refuse it.
  for (char16_t unit : text) {
    if (is_white(unit)) return {};
  }
  return text;
}

// Only the script's word is folded, and only A to Z, so `expected` must be given in lower-case
// ASCII.
bool same_word_ignoring_case(std::u16string_view word, std::string_view expected) {
  if (word.size() != expected.size()) return false;
  for (size_t i = 0; i < word.size(); i++) {
    char16_t unit = word[i];
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
    if (unit != static_cast<unsigned char>(expected[i])) return false;
  }
  return true;
}

runtime_error_code stob(machine& m, const builtin_args& a) {
  const std::u16string text = load_string(m, a.addresses[0]);
  // The view points into `text`, which therefore has to live as long as the word is used.
  const std::u16string_view word = single_item(text);
  if (same_word_ignoring_case(word, "true")) return push_value(m, 1), SUCCESS;
  if (same_word_ignoring_case(word, "false")) return push_value(m, 0), SUCCESS;
  return E_BAD_ARGUMENT;
}

runtime_error_code stoi(machine& m, const builtin_args& a) {
  const std::u16string text = load_string(m, a.addresses[0]);
  std::u16string_view item = single_item(text);
  bool negative = false;
  if (!item.empty() && (item.front() == u'+' || item.front() == u'-')) {
    negative = item.front() == u'-';
    item.remove_prefix(1);
  }
  if (item.empty()) return E_BAD_ARGUMENT;
  int64_t value = 0;
  for (char16_t unit : item) {
    if (!is_digit(unit)) return E_BAD_ARGUMENT;
    value = value * 10 + (unit - u'0');
    // Stopping here keeps the 64-bit sum from overflowing however many digits follow. 2147483648
    // itself must pass, because with a minus sign it is the smallest int; the check after the sign
    // is applied refuses it when positive.
    if (value > 2147483648LL) return E_BAD_ARGUMENT;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return E_BAD_ARGUMENT;
  push_value(m, static_cast<uint32_t>(static_cast<int32_t>(value)));
  return SUCCESS;
}

// A decimal number: sign, digits with at most one point, an exponent part;
// its ASCII text for strtof, or empty when it is not one.
std::string decimal_number_text(std::u16string_view item) {
  // The text is checked here because strtof alone would also accept hexadecimal, "inf" and "nan",
  // and would ignore trailing characters.
  std::string out;
  size_t i = 0;
  if (i < item.size() && (item[i] == u'+' || item[i] == u'-')) out.push_back(static_cast<char>(item[i++]));
  size_t digits = 0;
  bool point = false;
  for (; i < item.size(); i++) {
    if (is_digit(item[i])) {
      digits++;
    } else if (item[i] == u'.' && !point) {
      point = true;
    } else {
      break;
    }
    out.push_back(static_cast<char>(item[i]));
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and "+" do
  // not.
  if (digits == 0) return {};
  if (i < item.size() && (item[i] == u'e' || item[i] == u'E')) {
    out.push_back('e');
    i++;
    if (i < item.size() && (item[i] == u'+' || item[i] == u'-')) out.push_back(static_cast<char>(item[i++]));
    int64_t exponent = 0;
    size_t exponent_digits = 0;
    for (; i < item.size() && is_digit(item[i]); i++, exponent_digits++) {
      // The cap keeps a long run of exponent digits from overflowing and is still far above the
      // limit tested below. That limit looks at the size without the sign, so 1e-600 is refused
      // just as 1e600 is.
      exponent = std::min<int64_t>(exponent * 10 + (item[i] - u'0'), 100000);
      out.push_back(static_cast<char>(item[i]));
    }
    if (exponent_digits == 0 || exponent >= 512) return {};
  }
  if (i != item.size()) return {};
  return out;
}

runtime_error_code stof(machine& m, const builtin_args& a) {
  const std::u16string text = load_string(m, a.addresses[0]);
  const std::string number = decimal_number_text(single_item(text));
  if (number.empty()) return E_BAD_ARGUMENT;
  push_value(m, float_bits(std::strtof(number.c_str(), nullptr)));
  return SUCCESS;
}

runtime_error_code itof(machine& m, const builtin_args& a) {
  // Ints beyond 24 bits are rounded to the nearest float: 16777217 becomes 16777216.
  push_value(m, float_bits(static_cast<float>(int_arg(a, 0))));
  return SUCCESS;
}

runtime_error_code ftoi(machine& m, const builtin_args& a) {
  const float value = float_arg(a, 0);
  // The range is tested before the cast, which is undefined for values that do not fit.
  // 2147483648.0f is exactly 2^31, the first float too large, while -2^31 still fits. The cast
  // drops the fraction towards zero, so -2.7 gives -2.
  if (std::isnan(value) || value < -2147483648.0f || value >= 2147483648.0f) return E_OVERFLOW;
  push_value(m, static_cast<uint32_t>(static_cast<int32_t>(value)));
  return SUCCESS;
}

}  // namespace

void add_conversion_builtins(builtin_table& table) {
  auto set = [&table](uint8_t opcode, builtin_body body) { table.bodies[opcode - first_builtin_opcode] = body; };
  set(P_ITOS, itos);
  set(P_FTOS, ftos);
  set(P_BTOS, btos);
  set(P_STOB, stob);
  set(P_STOI, stoi);
  set(P_STOF, stof);
  set(P_ITOF, itof);
  set(P_FTOI, ftoi);
}

}  // namespace tavrin::script
