/*
 * Holds the profile's small rules as functions of their arguments alone, with no shared state.
 */
#include "ui/profile_rules.h"

namespace tavrin {

namespace {

constexpr uint32_t months_between_name_changes = 6;
constexpr uint32_t photo_width_limit = 230, photo_height_limit = 160;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

bool name_is_editable(uint32_t stored_month, uint32_t current_month) {
  // Taken in either direction, so the unsigned result cannot wrap. From month 10, month 16 is
  // still too early and 17 is allowed.
  uint32_t difference = current_month > stored_month ? current_month - stored_month : stored_month - current_month;
  return difference > months_between_name_changes;
}

int32_t experience_level(uint32_t experience) {
  // 64 bits keep the largest experience from wrapping to 0. The loop counts halvings: 0 gives
  // level 0, 1 and 2 give 1, 3 gives 2.
  uint64_t value = uint64_t(experience) + 1;
  int32_t level = 0;
  while (value > 1) {
    value >>= 1;
    ++level;
  }
  return level;
}

std::string time_zone_text(int32_t bias_minutes) {
  int32_t hours = bias_minutes / 60;
  return std::string("GMT") + (hours >= 0 ? "+" : "") + std::to_string(hours);
}

picture_size photo_size(picture_size picture) {
  // 1000 x 700 ends at 125 x 87, while 1000 x 100 stays because its height already fits.
  while (picture.width > photo_width_limit && picture.height > photo_height_limit) {
    picture.width /= 2;
    picture.height /= 2;
  }
  return picture;
}

std::array<char16_t, 3> country_from_locale(std::string_view locale) {
  std::array<char16_t, 3> code{};
  size_t underscore = locale.find('_');
  if (underscore == std::string_view::npos || locale.size() < underscore + 3) return code;
  char first = locale[underscore + 1], second = locale[underscore + 2];
  // "en_US.UTF-8" gives US, but "en_USA" gives an empty code because a third letter follows.
  bool ends = locale.size() == underscore + 3 || !is_letter(locale[underscore + 3]);
  if (!is_letter(first) || !is_letter(second) || !ends) return code;
  code[0] = char16_t(upper(first));
  code[1] = char16_t(upper(second));
  return code;
}

}  // namespace tavrin
