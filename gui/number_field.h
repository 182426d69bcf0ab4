// gui/number_field.h: checked fixed-point numbers in edit controls. A
// window owns a number_field record naming its edit; reading parses the
// edit's text, keeps the last valid value and turns the field red while
// the text is unreadable or out of range. Values are 64-bit integers in
// units of 10^-decimals. Window thread only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

constexpr int32_t number_field_max_decimals = 11;
constexpr int32_t number_field_max_length = 32;

enum number_field_state : int32_t {
  number_valid = 0,
  number_unreadable = 1,
  number_out_of_range = 2,
  number_pending = 3,  // valid, deferred
};

struct number_field {
  int32_t control_id = 0;
  int64_t minimum = 0, maximum = 0;
  int32_t decimals = 0;
  int64_t value = 0;
  float scale = 1.0f;
  int64_t pending_value = 0;
  int32_t state = number_valid;
  uint8_t valid = 0;
  uint8_t deferred = 0;
  uint32_t normal_colors[6] = {};
};

// "-12,5" or "12.50" with 2 decimals gives -1250 / 1250; at most `decimals`
// fraction digits; each part within 0..2147483647; "" and "-" give 0.
std::optional<int64_t> parse_fixed_number(std::string_view text, int32_t decimals);
// 12345 with 2 decimals gives "123.45", 12300 "123", 5 "0.05", -1250 "-12.5".
std::string format_fixed_number(int64_t value, int32_t decimals);

// Checks the field's edit (length at most 32): a longer edit is fatal.
void check_number_field_edit(int32_t control_id);
// True when the text is accepted and the number changed.
bool read_number_field(number_field& field);
float number_field_value(const number_field& field);
void set_number_field_value(float number, number_field& field);
// The six colours with the fourth (the field colour) pure red.
void show_number_field_error(int32_t control_id, const uint32_t colors[6]);
void set_control_colors(int32_t id, const uint32_t colors[6]);

}  // namespace tavrin
