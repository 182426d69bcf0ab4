/*
 * Turns UTC stamps into the visitor's local dates and writes user names with their icons. A stamp
 * is parsed to seconds, moved by whole hours and formatted again by shift_stamp; the append
 * functions then pick characters from the result by position. local_dates gives the same results
 * through a small table keyed by UTC date and hour, and falls back to shift_stamp for stamps the
 * table cannot serve. Names are rendered once into a memo's string and copied from there on later
 * uses.
 */
#include "web/page_dates.h"

#include <cstdio>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "web/handler_state.h"
#include "web/page_pieces.h"
#include "web/web_clock.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

constexpr int64_t unix_epoch_day = 25202;  // calendar_day_number(1970, 1, 1)
constexpr uint64_t filetime_per_second = 10000000;
constexpr size_t shown_name_capacity = 256;

const text_triple banned_word{"banni", "banned", "Verbannt"};
const text_triple guest_word{"Invit\xE9", "Guest", "Gast"};

// The caller must have checked that the text reaches at + digits. On a non-digit, out is left with
// the digits read so far.
bool read_number(str_desc text, size_t at, size_t digits, int32_t& out) {
  out = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// A stamp whose date shift_stamp moves: 14 characters, digits where it
// reads them, a year from 1901, a month and a day in range.
bool is_plain_stamp(str_desc stamp) {
  int32_t y, mo, d, h;
  return stamp.size() >= 14 && read_number(stamp, 0, 4, y) && read_number(stamp, 4, 2, mo) &&
         read_number(stamp, 6, 2, d) && read_number(stamp, 8, 2, h) && y >= 1901 && mo >= 1 &&
         mo <= 12 && d >= 1 && d <= 31 && h <= 23;
}

// A number for a stamp's day and hour, to pick its slot in local_dates'
// table.
size_t day_hour_number(str_desc stamp) {
  // Day 15, hour 07 gives 15 * 24 + 7 = 367, which is slot 15 of 16. Month and year are left out,
  // so different dates can share a slot and the full key must be compared.
  return size_t(((stamp[6] - '0') * 10 + (stamp[7] - '0')) * 24 + (stamp[8] - '0') * 10 +
                (stamp[9] - '0'));
}

// "DD/MM/YYYY hh:mm:ss" of a local stamp; nothing when it is short.
void append_local_date_time(page_buffer& page, str_desc t) {
  if (t.size() < 14) return;
  const char text[19] = {t[6],  t[7],  '/', t[4],  t[5],  '/', t[0],  t[1],  t[2], t[3],
                         ' ',   t[8],  t[9], ':', t[10], t[11], ':', t[12], t[13]};
  page.append(str_desc(text, sizeof text));
}

// "hh:mm" when the local stamp is of today, "DD/MM" of this year, else
// "YYYY"; nothing when it is short.
void append_local_short_date(page_buffer& page, str_desc now, str_desc t) {
  if (t.size() < 14) return;
  // Both stamps must already be local, or "today" would change at UTC midnight instead of the
  // visitor's.
  if (now.substr(0, 8) == t.substr(0, 8)) {
    const char text[5] = {t[8], t[9], ':', t[10], t[11]};
    page.append(str_desc(text, sizeof text));
  } else if (now.substr(0, 4) == t.substr(0, 4)) {
    const char text[5] = {t[6], t[7], '/', t[4], t[5]};
    page.append(str_desc(text, sizeof text));
  } else {
    page.append(t.substr(0, 4));
  }
}

// The name icon and the name of a user whose row is `row` (nullptr: none).
void write_web_user_name(page_buffer& page, const uint8_t* row, int64_t user_number,
                         bool as_guest) {
  if (!row) {  // an expired guest whose messages remain
    page.append("<img src=/icon52.gif class=emoticon>");
    append_escaped_text(page, guest_word.pick(1));
    // Only the last five digits are shown: user 1234567 becomes "_34567".
    page.append_format("_%05d", int(user_number % 100000));
    return;
  }
  int icon = !row[web_user_has_nickname] ? 52 : row[web_user_icon_kind] == 0 ? 54 : 53;
  page.append_format("<img src=/icon%d.gif class=emoticon>", icon);
  uint32_t language = get_u32le(row + web_user_language);
  if (row[web_user_banned] || as_guest) {
    // The banned word wins when the user is both banned and shown as a guest.
    append_escaped_text(page, (row[web_user_banned] ? banned_word : guest_word).pick(language));
    page.append_format("_%05d", int(user_number % 100000));
    return;
  }
  std::u16string name;
  // The stored name ends at a zero unit or, when it fills the field, after web_user_name_units.
  for (uint32_t i = 0; i < web_user_name_units; ++i) {
    char16_t c = get_u16le(row + web_user_display_name + 2 * i);
    if (!c) break;
    name += c;
  }
  append_escaped_wide_text(page, name);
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
  // Days counted from 1 January 1970, as utc_from_unix_seconds expects; earlier dates come out
  // negative.
  int64_t days = int64_t(calendar_day_number(uint32_t(y), uint32_t(mo), uint32_t(d))) -
                 unix_epoch_day;
  // The hours are added as seconds, so day, month and year carry by themselves: 20231231233000
  // moved by 2 becomes 20240101013000. Hour, minute and second have no range check above and carry
  // the same way.
  int64_t seconds = days * 86400 + int64_t(h) * 3600 + mi * 60 + s + int64_t(hours) * 3600;
  return format_stamp(utc_from_unix_seconds(seconds));
}

std::string stamp_to_local(uint32_t handler, str_desc stamp) {
  return shift_stamp(stamp, handler_state(handler).tz_hours);
}

void append_date_time(uint32_t handler, page_buffer& page, str_desc stamp) {
  append_local_date_time(page, stamp_to_local(handler, stamp));
}

void append_short_date(uint32_t handler, page_buffer& page, str_desc stamp) {
  std::string now = stamp_to_local(handler, web_stamp_text());
  append_local_short_date(page, now, stamp_to_local(handler, stamp));
}

local_dates::local_dates(uint32_t handler) : hours_(handler_state(handler).tz_hours) {}

void local_dates::append_date_time(page_buffer& page, str_desc stamp) {
  append_local_date_time(page, local(stamp));
}

void local_dates::append_short_date(page_buffer& page, str_desc stamp) {
  // This view points into now_, while local writes to local_ or slow_, so both stay valid
  // together. The next call of local may overwrite the stamp's view, so it must be used up first.
  str_desc now = local_now();
  append_local_short_date(page, now, local(stamp));
}

str_desc local_dates::local_now() {
  uint64_t second = web_filetime() / filetime_per_second;
  // now_second_ starts with all bits set, which no real second equals, so the first call fills
  // now_.
  if (second != now_second_) {
    now_ = shift_stamp(web_stamp_text(), hours_);
    now_second_ = second;
  }
  return now_;
}

str_desc local_dates::local(str_desc stamp) {
  int32_t minute, second;
  // A minute or second above 59 would carry into the hour, which the table cannot express, so such
  // stamps take the full calculation.
  if (!is_plain_stamp(stamp) || !read_number(stamp, 10, 2, minute) ||
      !read_number(stamp, 12, 2, second) || minute > 59 || second > 59) {
    slow_ = shift_stamp(stamp, hours_);
    return slow_;
  }
  moved_hour& slot = moved_[day_hour_number(stamp) % hour_slots];
  // An unused slot holds zero bytes and cannot match, since a plain stamp has digits here.
  if (std::memcmp(slot.utc, stamp.data(), sizeof slot.utc) != 0) {
    std::string moved = shift_stamp(std::string(stamp.substr(0, 10)) + "0000", hours_);
    // A five-digit year makes the text longer than 14 and would shift every position, so it is not
    // stored in the slot.
    if (moved.size() != 14) {  // past the year 9999
      slow_ = shift_stamp(stamp, hours_);
      return slow_;
    }
    std::memcpy(slot.utc, stamp.data(), sizeof slot.utc);
    std::memcpy(slot.local, moved.data(), sizeof slot.local);
  }
  std::memcpy(local_, slot.local, sizeof slot.local);
  // With an offset of 2, 20240315073045 finds 2024031507, takes 2024031509 and adds its own
  // "3045".
  std::memcpy(local_ + 10, stamp.data() + 10, 4);
  return str_desc(local_, sizeof local_);
}

void append_web_user_name(page_buffer& page, int64_t user_number, bool as_guest) {
  web_user_memo people;
  append_web_user_name(page, people, user_number, as_guest);
}

void append_web_user_name(page_buffer& page, web_user_memo& people, int64_t user_number,
                          bool as_guest) {
  // The reference has to stay valid across people.row below, because the finished name is stored
  // through it. An empty string means the name is not rendered yet; a rendered one at least holds
  // the icon tag.
  std::string& shown = people.shown_name(user_number, as_guest);
  if (shown.empty()) {
    page_buffer name(shown_name_capacity);
    write_web_user_name(name, people.row(user_number), user_number, as_guest);
    shown = name.text();
  }
  page.append(shown);
}

}  // namespace tavrin
