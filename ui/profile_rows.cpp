/*
 * Builds the label cells and the date line that profile windows share.
 */
#include "ui/profile_rows.h"

#include <cstdio>
#include <cstring>

#include "foundation/calendar.h"
#include "gui/simple_controls.h"

namespace tavrin {

namespace {

std::u16string date_text(uint32_t day) {
  constexpr int64_t unix_epoch_day = 25202;
  // Day 25203 is one day past the epoch, giving 86400 seconds and "02/01/1970". The signed 64-bit
  // difference lets earlier days become negative seconds.
  utc_fields when = utc_from_unix_seconds((int64_t(day) - unix_epoch_day) * 86400);
  char text[24];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", when.day, when.month, when.year);
  return std::u16string(text, text + std::strlen(text));
}

}  // namespace

void label_row(int32_t y, int32_t id, const text_triple& label) {
  create_text(10, y, 100, 20, id);
  set_text_w(user_text(label), id);
  create_text(112, y, 8, 20, id + 1);
  set_text(":", id + 1);
}

std::u16string days_line(uint32_t created, uint32_t changed) {
  return u"created " + date_text(created) + u"      last modified " + date_text(changed);
}

}  // namespace tavrin
