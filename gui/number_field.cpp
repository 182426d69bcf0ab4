/*
 * Turns the text of an edit control into a range-checked integer in units of 10^-decimals and
 * back, keeping the result in the caller's number_field record. Reading takes the trimmed text
 * through the parser to a state and stores only an accepted number, so the last good one survives
 * bad input. Setting scales and rounds a float, formats it and puts the text in the edit. Errors
 * show through the control's colours, derived from the record's normal ones. A deferred field
 * parks what it reads in pending_value and leaves value alone.
 */
#include "gui/number_field.h"

#include <cmath>

#include "foundation/program_error.h"
#include "gui/controls.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"

namespace tavrin {

namespace {

constexpr int64_t part_limit = 2147483647;
constexpr uint32_t error_red = 0x0000FF;

int64_t power_of_ten(int32_t decimals) {
  int64_t p = 1;
  for (int32_t i = 0; i < decimals; ++i) p *= 10;
  return p;
}

// Appends a digit to `value` within the limits of one part.
bool add_digit(int64_t& value, char digit) {
  // 214748364 is the largest value that can take another digit: a 7 gives exactly 2147483647,
  // while an 8 is caught by the check after the multiplication. In that second case value has
  // already been overwritten, so a caller must drop it on false.
  if (value >= 214748365) return false;
  value = value * 10 + (digit - '0');
  return value <= part_limit;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The edit's text trimmed of spaces, 8-bit ("?" above 0xFF).
std::string field_text(int32_t control_id) {
  check_number_field_edit(control_id);
  const edit_record& edit = edit_of(find_control_of_kind(control_id, kind_edit, kind_combo));
  std::string text;
  // Cutting U+0131 to its low byte would give 0x31, the digit 1. The '?' makes the parser refuse
  // such text instead.
  for (char16_t c : used_text(edit.line)) text.push_back(c > 0xFF ? '?' : char(c));
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

void show_colors(int32_t control_id, const number_field& field, bool error) {
  if (error)
    show_number_field_error(control_id, field.normal_colors);
  else
    set_control_colors(control_id, field.normal_colors);
}

}  // namespace

// With 2 decimals "-12,5" gives whole 12, fraction 5 and one fraction digit, so 12 * 100 + 5 * 10
// = 1250, negated at the end. Anything left after the digits, a second separator included, makes
// the whole text unreadable.
std::optional<int64_t> parse_fixed_number(std::string_view text, int32_t decimals) {
  if (decimals < 0 || decimals > number_field_max_decimals) program_error("number field decimals outside 0..11");
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  int64_t whole = 0;
  for (; i < text.size() && is_digit(text[i]); ++i)
    if (!add_digit(whole, text[i])) return std::nullopt;
  int64_t fraction = 0;
  int32_t fraction_digits = 0;
  if (i < text.size()) {
    // With 0 decimals even a bare trailing separator is refused.
    if ((text[i] != ',' && text[i] != '.') || decimals == 0) return std::nullopt;
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (fraction_digits == decimals || !add_digit(fraction, text[i])) return std::nullopt;
      ++fraction_digits;
    }
    if (i < text.size()) return std::nullopt;
  }
  // Both parts are below 2^31 and the scale at most 10^11: no overflow.
  const int64_t value = whole * power_of_ten(decimals) + fraction * power_of_ten(decimals - fraction_digits);
  return negative ? -value : value;
}

std::string format_fixed_number(int64_t value, int32_t decimals) {
  if (decimals < 0 || decimals > number_field_max_decimals) program_error("number field decimals outside 0..11");
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
  // signed counterpart.
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  std::string digits = std::to_string(magnitude);
  // Pads with zeros so that at least one digit stays before the point: 5 with 2 decimals becomes
  // "005", split into "0" and "05".
  if (digits.size() < size_t(decimals) + 1) digits.insert(0, size_t(decimals) + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - size_t(decimals));
  std::string fraction = digits.substr(digits.size() - size_t(decimals));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = negative ? "-" : "";
  out += whole;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

void check_number_field_edit(int32_t control_id) {
  const edit_record& edit = edit_of(find_control_of_kind(control_id, kind_edit, kind_combo));
  if (edit.line.capacity() > number_field_max_length)
    gui_fatal_error("number field edit %d must have a length of at most %d", control_id, number_field_max_length);
}

// The change test reads the old valid flag, so it has to come before the flag is updated: the
// first good text after a bad one counts as changed even when the number is the same.
bool read_number_field(number_field& field) {
  const std::optional<int64_t> number = parse_fixed_number(field_text(field.control_id), field.decimals);
  bool changed = false;
  if (!number) {
    field.state = number_unreadable;
  } else if (*number < field.minimum || *number > field.maximum) {
    field.state = number_out_of_range;
  } else if (field.deferred) {
    field.state = number_pending;
    changed = *number != field.pending_value || !field.valid;
    field.pending_value = *number;
  } else {
    field.state = number_valid;
    changed = *number != field.value || !field.valid;
    field.value = *number;
  }
  field.valid = field.state == number_valid || field.state == number_pending ? 1 : 0;
  if (field.deferred) {
    if (field.state != number_pending) show_colors(field.control_id, field, true);
  } else {
    show_colors(field.control_id, field, field.state != number_valid);
  }
  const int32_t accepting = field.deferred ? number_pending : number_valid;
  return field.state == accepting && changed;
}

float number_field_value(const number_field& field) {
  // Outside the pending state this is the last accepted value, also while the edit shows
  // unreadable or out-of-range text.
  const int64_t v = field.state == number_pending ? field.pending_value : field.value;
  return float(double(v) * double(field.scale) / double(power_of_ten(field.decimals)));
}

void set_number_field_value(float number, number_field& field) {
  const double exact = double(number) / double(field.scale) * double(power_of_ten(field.decimals));
  // With 2 decimals and scale 1, 0.125 gives 12.5, which rounds to 12 and shows as "0.12".
  const int64_t v = int64_t(std::nearbyint(exact));  // the default rounding: a half goes to the even neighbour
  const std::string text = format_fixed_number(v, field.decimals);
  set_edit_text_from_text(text, field.control_id);
  if (v < field.minimum || v > field.maximum) {
    // The edit shows the rejected number, but value keeps the previous one.
    field.state = number_out_of_range;
    field.pending_value = v;
    show_colors(field.control_id, field, true);
  } else {
    field.state = number_valid;
    field.value = v;
    show_colors(field.control_id, field, false);
  }
}

void show_number_field_error(int32_t control_id, const uint32_t colors[6]) {
  uint32_t shown[6];
  for (int i = 0; i < 6; ++i) shown[i] = colors[i];
  shown[3] = error_red;
  set_control_colors(control_id, shown);
}

void set_control_colors(int32_t id, const uint32_t colors[6]) {
  control_record& control = find_control(id);
  for (int i = 0; i < 6; ++i) control.colors[i] = colors[i] & 0xFFFFFF;
  invalidate_control(control.kind, control);
}

}  // namespace tavrin
