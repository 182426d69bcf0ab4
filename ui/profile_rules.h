// ui/profile_rules.h: the rules that the profile windows apply, apart from
// the windows:
//   name_is_editable      the name may change when more than 6 months
//                         (year x 12 + month) passed since the last change
//   experience_level      trunc(log2(experience + 1))
//   time_zone_text        "GMT+1", "GMT-2", "GMT+0" from the bias in minutes
//   photo_size            both sides halved while width > 230 and height > 160
//   country_from_locale   the territory of the first set of LC_ALL,
//                         LC_MESSAGES, LANG ("fr_FR.UTF-8" gives "FR")
// Pure functions, any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

bool name_is_editable(uint32_t stored_month, uint32_t current_month);
int32_t experience_level(uint32_t experience);
std::string time_zone_text(int32_t bias_minutes);

struct picture_size {
  uint32_t width = 0, height = 0;
};
picture_size photo_size(picture_size picture);

// Three UTF-16 units: two letters and a zero, or zeros when the locale
// names no territory of two letters.
std::array<char16_t, 3> country_from_locale(std::string_view locale);

}  // namespace tavrin
