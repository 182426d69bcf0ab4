// The machine's text built-ins: joining, length, units, extraction,
// searching, repetition, case with accent folding, and trimming. Positions
// count from 1; lengths are read unsigned. Argument checks come before the
// capacity check of the result.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "script/machine/builtin_calls.h"
#include "script/machine/emoticon_resolver.h"

namespace tavrin::script {

namespace {

// Null until set_emoticon_resolver is called; resolve_icons reports an error as long as it is.
emoticon_resolver bound_resolver = nullptr;

// For results held as UTF-16 units; concat and mid hand raw bytes to store_units instead.
runtime_error_code give_string(machine& m, const builtin_args& a, std::u16string_view text) {
  return store_string(m, a.destination, a.destination_size, text);
}
// Numeric results are pushed on the machine and leave the string destination of the call unused.
runtime_error_code give_value(machine& m, uint32_t v) {
  push_value(m, v);
  return SUCCESS;
}

// The joined units are gathered apart first: either side may overlap the
// destination (s = s + t).
runtime_error_code concat(machine& m, const builtin_args& a) {
  const string_in_place left = string_at(m, a.addresses[0]);
  const string_in_place right = string_at(m, a.addresses[1]);
  // Kept per thread so that its memory is reused from call to call; assign drops the previous
  // content.
  thread_local std::vector<uint8_t> joined;
  joined.assign(left.units, left.units + 2 * size_t{left.length});
  joined.insert(joined.end(), right.units, right.units + 2 * size_t{right.length});
  return store_units(m, a.destination, a.destination_size, joined.data(), left.length + right.length);
}

runtime_error_code len(machine& m, const builtin_args& a) { return give_value(m, string_at(m, a.addresses[0]).length); }

// Each value becomes one UTF-16 unit, so a character above U+FFFF needs its two surrogates as
// separate values. All values are checked before the text is built.
runtime_error_code chr(machine& m, const builtin_args& a) {
  for (uint32_t k = a.value_count; k-- > 0;) {
    if (a.values[k] > 0xFFFF) return E_BAD_ARGUMENT;  // negative values too
  }
  std::u16string text;
  for (uint32_t k = 0; k < a.value_count; k++) text.push_back(static_cast<char16_t>(a.values[k]));
  return give_string(m, a, text);
}

runtime_error_code asc(machine& m, const builtin_args& a) {
  const std::u16string value = load_string(m, a.addresses[0]);
  const int64_t index = int_arg(a, 0);
  // An empty string has no valid index, so asc on it fails for every index.
  if (index < 1 || index > static_cast<int64_t>(value.size())) return E_BAD_ARGUMENT;
  return give_value(m, value[static_cast<size_t>(index - 1)]);
}

runtime_error_code left(machine& m, const builtin_args& a) {
  const std::u16string value = load_string(m, a.addresses[0]);
  const int64_t count = int_arg(a, 0);
  // A count beyond the length is an error and is not cut down: 3 of "abcd" gives "abc", 5 fails, 0
  // gives the empty string.
  if (count < 0 || count > static_cast<int64_t>(value.size())) return E_BAD_ARGUMENT;
  return give_string(m, a, std::u16string_view(value).substr(0, static_cast<size_t>(count)));
}

runtime_error_code right(machine& m, const builtin_args& a) {
  const std::u16string value = load_string(m, a.addresses[0]);
  const int64_t count = int_arg(a, 0);
  if (count < 0 || count > static_cast<int64_t>(value.size())) return E_BAD_ARGUMENT;
  // With "abcd" and 1 the view starts at 4 - 1 = 3 and gives "d". A count of 0 starts at the end,
  // which substr allows, and gives the empty string.
  return give_string(m, a, std::u16string_view(value).substr(value.size() - static_cast<size_t>(count)));
}

runtime_error_code mid(machine& m, const builtin_args& a) {
  const string_in_place value = string_at(m, a.addresses[0]);
  const int64_t length = value.length;
  const int64_t index = int_arg(a, 0);
  // One past the end is allowed and leaves a count of 0, the empty string.
  if (index < 1 || index > length + 1) return E_BAD_ARGUMENT;
  // Without a second value the rest of the string is taken: "abcde" from 2 gives 5 - 2 + 1 = 4
  // characters. An asked count above that rest is refused.
  int64_t count = length - index + 1;
  if (a.value_count >= 2) {
    const int64_t asked = int_arg(a, 1);
    if (asked < 0 || asked > count) return E_BAD_ARGUMENT;
    count = asked;
  }
  // A string without units keeps a null pointer, with no offset added to it.
  const uint8_t* from = value.units ? value.units + 2 * (index - 1) : nullptr;
  return store_units(m, a.destination, a.destination_size, from, static_cast<uint32_t>(count));
}

// The result is the position of the first match, or 0: "ca" in "abcabc" matches at offset 2 and
// gives 3. An empty word is found at 1, even in an empty phrase.
runtime_error_code pos(machine& m, const builtin_args& a) {
  const string_in_place phrase = string_at(m, a.addresses[0]);
  const string_in_place word = string_at(m, a.addresses[1]);
  if (word.length > phrase.length) return give_value(m, 0);
  const size_t word_bytes = 2 * size_t{word.length};
  // The step is a whole unit, so a match cannot begin in the middle of a character's two bytes.
  for (uint32_t at = 0; at + word.length <= phrase.length; at++) {
    if (word_bytes == 0 || std::memcmp(phrase.units + 2 * size_t{at}, word.units, word_bytes) == 0) return give_value(m, at + 1);
  }
  return give_value(m, 0);
}

runtime_error_code dup(machine& m, const builtin_args& a) {
  const std::u16string value = load_string(m, a.addresses[0]);
  const int64_t count = int_arg(a, 0);
  if (count < 0 || count > 1024) return E_BAD_ARGUMENT;
  // The size is checked before the text is built, so a refused call costs no large allocation.
  // Three times "ab" needs 2 + 2 * 3 * 2 = 14 bytes.
  if (2 + 2 * static_cast<uint64_t>(count) * value.size() > a.destination_size) return E_STRING_TOO_LONG;
  std::u16string text;
  for (int64_t k = 0; k < count; k++) text += value;
  return give_string(m, a, text);
}

// Accent folding of U+00C0..U+00FF: the plain letter, or 0 to keep the unit.
constexpr std::array<char, 64> accent_letters = [] {
  std::array<char, 64> t{};
  auto set = [&t](std::u16string_view units, char letter) {
    // U+00C9 lands at index 9. The table is computed at compile time, so a unit outside
    // U+00C0..U+00FF in these lists would not compile.
    for (char16_t u : units) t[u - 0xC0] = letter;
  };
  set(u"\u00C0\u00C4\u00C5", 'A');
  set(u"\u00C7", 'C');
  set(u"\u00C9", 'E');
  set(u"\u00D1", 'N');
  set(u"\u00D6", 'O');
  set(u"\u00DC", 'U');
  set(u"\u00DF", 's');
  set(u"\u00E0\u00E1\u00E2\u00E4\u00E5", 'a');
  set(u"\u00E7", 'c');
  set(u"\u00E8\u00E9\u00EA\u00EB", 'e');
  set(u"\u00EC\u00ED\u00EE\u00EF", 'i');
  set(u"\u00F1", 'n');
  set(u"\u00F2\u00F3\u00F4\u00F6", 'o');
  set(u"\u00F9\u00FA\u00FB\u00FC", 'u');
  set(u"\u00FF", 'y');
  return t;
}();

// One unit always gives one unit, so folding keeps the length; U+00DF becomes a single 's'.
char16_t fold_accent(char16_t unit) {
  if (unit >= 0xC0 && unit <= 0xFF && accent_letters[unit - 0xC0]) return static_cast<char16_t>(accent_letters[unit - 0xC0]);
  return unit;
}

template <bool to_upper>
runtime_error_code change_case(machine& m, const builtin_args& a) {
  std::u16string value = load_string(m, a.addresses[0]);
  for (char16_t& unit : value) {
    // Folding comes first so that accented letters take part in the case change: U+00E9 becomes
    // 'e', then 'E' in upper case. Letters the table keeps, such as U+00D8, do not change case
    // either.
    unit = fold_accent(unit);
    if (to_upper && unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
    if (!to_upper && unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
  }
  return give_string(m, a, value);
}

template <bool leading, bool trailing>
runtime_error_code trim_spaces(machine& m, const builtin_args& a) {
  const std::u16string value = load_string(m, a.addresses[0]);
  // The view points into `value` and only its ends move, so `value` must live until the result is
  // stored. Only U+0020 is trimmed; tabs and line ends stay. A string of spaces becomes empty.
  std::u16string_view text = value;
  while (leading && !text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (trailing && !text.empty() && text.back() == u' ') text.remove_suffix(1);
  return give_string(m, a, text);
}

// The resolver's units, never more than the argument's length (the room
// the result was checked for).
runtime_error_code resolve_icons(machine& m, const builtin_args& a) {
  const std::u16string value = load_string(m, a.addresses[0]);
  // The check uses the argument's length, not that of the icons, so whether the call fits does not
  // depend on what the resolver returns.
  if (2 + 2 * uint64_t{value.size()} > a.destination_size) return E_STRING_TOO_LONG;
  if (!bound_resolver) return fail_with(m, E_INTERN_ERROR, "resolve_icons is not served yet");
  std::u16string icons = bound_resolver(value);
  if (icons.size() > value.size()) icons.resize(value.size());
  return give_string(m, a, icons);
}

}  // namespace

void set_emoticon_resolver(emoticon_resolver resolver) { bound_resolver = resolver; }

void add_text_builtins(builtin_table& table) {
  // The table starts at the first built-in opcode, so an opcode below it must not be passed here.
  auto set = [&table](uint8_t opcode, builtin_body body) { table.bodies[opcode - first_builtin_opcode] = body; };
  set(P_CONCAT, concat);
  set(P_LEN, len);
  set(P_CHR, chr);
  set(P_ASC, asc);
  set(P_LEFT, left);
  set(P_RIGHT, right);
  set(P_MID, mid);
  set(P_POS, pos);
  set(P_DUP, dup);
  set(P_UPPER, change_case<true>);
  set(P_LOWER, change_case<false>);
  set(P_TRIM, trim_spaces<true, true>);
  set(P_LTRIM, trim_spaces<true, false>);
  set(P_RTRIM, trim_spaces<false, true>);
  set(P_RESOLVE_ICONS, resolve_icons);
}

}  // namespace tavrin::script
