/*
 * Decides what a web user may see, write or moderate in a forum. Panel tests compare a level byte
 * of the topic row with the viewer through may_web_user_see, and a level outside the known range
 * admits nobody. Signal tests walk the domain's signal rows or work out the age of a signal from
 * its stamp. Tests on authors read user rows through a web_user_memo; the forms without that
 * parameter create one for a single call.
 */
#include "web/forum_display_rules.h"

#include <cstring>
#include <string>

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/member_roles.h"
#include "web/forum_messages.h"
#include "web/forum_model.h"
#include "web/forum_rows.h"
#include "web/handler_state.h"
#include "web/picture_links.h"
#include "web/web_clock.h"
#include "web/web_ranks.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

// "hhmm" of a stamp as minutes of the day; -1 when they are no digits.
int32_t stamp_minute_of_day(str_desc stamp) {
  if (stamp.size() < 12) return -1;
  int32_t value[2] = {};
  for (size_t f = 0; f < 2; ++f)
    for (size_t i = 0; i < 2; ++i) {
      // The time follows the eight digits of the date: f = 0 reads characters 8 and 9, f = 1 reads
      // 10 and 11. "1437" becomes 14 * 60 + 37 = 877.
      char c = stamp[8 + 2 * f + i];
      if (c < '0' || c > '9') return -1;
      value[f] = value[f] * 10 + (c - '0');
    }
  return value[0] * 60 + value[1];
}

}  // namespace

bool find_single_visible_panel(uint32_t handler, uint32_t domain_id, uint32_t& panel) {
  uint32_t found = 0;
  uint8_t row[topic_row_size] = {};
  put_u32le(row + topic_domain, domain_id);
  for (uint16_t mode = search_greater_or_equal;
       find_row(server_tables[table_topic], row, sizeof row, mode, "order");
       mode = search_greater) {
    if (get_u32le(row + topic_domain) != domain_id) break;
    uint8_t level = row[topic_view_level];
    if (level >= access_level_count || !may_web_user_see(handler, domain_id, level)) continue;
    // A second readable panel settles the answer, so the walk stops. The output may already hold
    // the first panel's id then; it counts only when the result is true.
    if (++found > 1) return false;
    panel = get_u32le(row + topic_id);
  }
  return found == 1;
}

bool may_post_in_panel(uint32_t handler, uint32_t domain_id, uint32_t topic) {
  uint8_t row[topic_row_size];
  if (!read_topic_row(domain_id, topic, row)) return false;
  uint8_t level = row[topic_post_level];
  return level < access_level_count && may_web_user_see(handler, domain_id, level);
}

bool has_signals_to_moderate(uint32_t handler, uint32_t domain_id) {
  uint8_t row[signaled_row_size] = {};
  put_u32le(row + signaled_domain, domain_id);
  for (uint16_t mode = search_greater_or_equal;
       find_row(server_tables[table_signaled], row, sizeof row, mode, "msg");
       mode = search_greater) {
    if (get_u32le(row + signaled_domain) != domain_id) return false;
    if (may_post_in_panel(handler, domain_id, get_u32le(row + signaled_topic))) return true;
  }
  return false;
}

bool is_hidden_from_viewer(uint32_t handler, uint32_t domain_id, int64_t author) {
  web_user_memo people;
  return is_hidden_from_viewer(handler, people, domain_id, author);
}

bool is_hidden_from_viewer(uint32_t handler, web_user_memo& people, uint32_t domain_id,
                           int64_t author) {
  const http_handler_state& state = handler_state(handler);
  // An account opens everything, and visitors without one still see their own writing.
  if (state.has_account || same_web_person(people, author, state.user_number)) return false;
  const uint8_t* row = people.row(author);
  if (!row || !row[web_user_has_account]) return true;
  return people.membership(author, domain_id) <= 0;
}

int32_t stamp_age_hours(str_desc stamp) {
  std::string now = web_stamp_text();
  int32_t then_minute = stamp_minute_of_day(stamp);
  int32_t now_minute = stamp_minute_of_day(now);
  if (then_minute < 0 || now_minute < 0) return 0;
  // The day difference may be followed by a negative minute difference: a stamp of 23:50 read at
  // 00:20 the next day gives 1440 + 20 - 1430 = 30 minutes, hence 0 hours.
  int32_t minutes = message_age_in_days(stamp) * 1440 + now_minute - then_minute;
  return minutes / 60;
}

bool is_signal_expired(const uint8_t* message) {
  if (!message[message_signaled]) return false;
  str_desc stamp(reinterpret_cast<const char*>(message + message_signal_time), forum_stamp_size);
  // Hours are rounded down, so a signal aged 179 minutes counts as 2 hours and still stands; at
  // 180 it has expired.
  return stamp_age_hours(stamp) >= signal_expiry_hours;
}

bool is_discussion_masked(const uint8_t* discussion) {
  web_user_memo people;
  return is_discussion_masked(people, discussion);
}

// An author with an account is never masked. One without an account is masked when banned;
// otherwise, and also when the author has no row, message 1 decides. If that message no longer
// exists, the discussion stays visible.
bool is_discussion_masked(web_user_memo& people, const uint8_t* discussion) {
  const uint8_t* author = people.row(get_i64le(discussion + discussion_author));
  bool found = author != nullptr;
  if (found && author[web_user_has_account]) return false;
  if (found && author[web_user_banned]) return true;
  uint8_t first[message_row_size];
  if (!read_message_row(get_u32le(discussion + discussion_domain),
                        get_u32le(discussion + discussion_id), 1, first))
    return false;
  return first[message_deleted] || is_signal_expired(first);
}

}  // namespace tavrin
