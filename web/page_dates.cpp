#include "web/page_dates.h"

#include <cstdio>

#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "web/handler_state.h"
#include "web/page_pieces.h"
#include "web/web_clock.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

constexpr int64_t unix_epoch_day = 25202;  // calendar_day_number(1970, 1, 1)

const text_triple banned_word{"banni", "banned", "Verbannt"};
const text_triple guest_word{"Invit\xE9", "Guest", "Gast"};

bool read_number(str_desc text, size_t at, size_t digits, int32_t& out) {
  out = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

std::string format_stamp(const utc_fields& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", int(t.year), int(t.month),
                int(t.day), int(t.hour), int(t.minute), int(t.second));
  return text;
}

}  // namespace

std::string shift_stamp(str_desc stamp, int32_t hours) {
  if (stamp.size() < 14) return std::string(stamp);
  int32_t y, mo, d, h, mi, s;
  if (!read_number(stamp, 0, 4, y) || !read_number(stamp, 4, 2, mo) ||
      !read_number(stamp, 6, 2, d) || !read_number(stamp, 8, 2, h) ||
      !read_number(stamp, 10, 2, mi) || !read_number(stamp, 12, 2, s) || y < 1901 || mo < 1 ||
      mo > 12 || d < 1 || d > 31)
    return std::string(stamp.substr(0, 14));
  int64_t days = int64_t(calendar_day_number(uint32_t(y), uint32_t(mo), uint32_t(d))) -
                 unix_epoch_day;
  int64_t seconds = days * 86400 + int64_t(h) * 3600 + mi * 60 + s + int64_t(hours) * 3600;
  return format_stamp(utc_from_unix_seconds(seconds));
}

std::string stamp_to_local(uint32_t handler, str_desc stamp) {
  return shift_stamp(stamp, handler_state(handler).tz_hours);
}

void append_date_time(uint32_t handler, page_buffer& page, str_desc stamp) {
  std::string t = stamp_to_local(handler, stamp);
  if (t.size() < 14) return;
  page.append(t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4) + " " +
              t.substr(8, 2) + ":" + t.substr(10, 2) + ":" + t.substr(12, 2));
}

void append_short_date(uint32_t handler, page_buffer& page, str_desc stamp) {
  std::string now = stamp_to_local(handler, web_stamp_text());
  std::string t = stamp_to_local(handler, stamp);
  if (t.size() < 14) return;
  if (now.compare(0, 8, t, 0, 8) == 0)
    page.append(t.substr(8, 2) + ":" + t.substr(10, 2));
  else if (now.compare(0, 4, t, 0, 4) == 0)
    page.append(t.substr(6, 2) + "/" + t.substr(4, 2));
  else
    page.append(t.substr(0, 4));
}

void append_web_user_name(page_buffer& page, int64_t user_number, bool as_guest) {
  web_user_memo people;
  append_web_user_name(page, people, user_number, as_guest);
}

void append_web_user_name(page_buffer& page, web_user_memo& people, int64_t user_number,
                          bool as_guest) {
  const uint8_t* row = people.row(user_number);
  if (!row) {  // an expired guest whose messages remain
    page.append("<img src=/icon52.gif class=emoticon>");
    append_escaped_text(page, guest_word.pick(1));
    page.append_format("_%05d", int(user_number % 100000));
    return;
  }
  int icon = !row[web_user_has_nickname] ? 52 : row[web_user_icon_kind] == 0 ? 54 : 53;
  page.append_format("<img src=/icon%d.gif class=emoticon>", icon);
  uint32_t language = get_u32le(row + web_user_language);
  if (row[web_user_banned] || as_guest) {
    append_escaped_text(page, (row[web_user_banned] ? banned_word : guest_word).pick(language));
    page.append_format("_%05d", int(user_number % 100000));
    return;
  }
  std::u16string name;
  for (uint32_t i = 0; i < web_user_name_units; ++i) {
    char16_t c = get_u16le(row + web_user_display_name + 2 * i);
    if (!c) break;
    name += c;
  }
  append_escaped_wide_text(page, name);
}

}  // namespace tavrin
