/*
 * Takes in forum posts and answers the questions about discussions and dates that go with them. A
 * post is checked against the panel, the discussion and the limits for newcomers, then its text is
 * filtered and stored, and the journal line and the discussion, message and panel rows follow. The
 * rows depend on each other through the numbers chosen at the start, so the order of these steps
 * matters. At the end the browser is sent to the new message.
 */
#include "web/forum_messages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/calendar.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_forum.h"
#include "web/action_parameters.h"
#include "web/forum_journal.h"
#include "web/forum_model.h"
#include "web/forum_rows.h"
#include "web/handler_state.h"
#include "web/html_filter.h"
#include "web/page_buffer.h"
#include "web/page_pieces.h"
#include "web/picture_links.h"
#include "web/post_part_files.h"
#include "web/request_parameters.h"
#include "web/web_clock.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

constexpr size_t subject_capacity = 160;
constexpr size_t subject_journal_units = 320;
constexpr size_t background_capacity = 32;
constexpr size_t redirect_page_capacity = 1024;

// These values are stored in the message row, so existing numbers must keep their meaning.
enum background_kind : uint32_t { background_none = 0, background_colour = 1, background_picture = 2 };

// Visitors without an account are newcomers whatever their active_periods say.
bool is_newcomer(uint32_t handler) {
  const http_handler_state& state = handler_state(handler);
  return !state.has_account || state.active_periods < newcomer_periods;
}

// "#" and 1..8 hexadecimal digits.
bool read_colour(str_desc text, uint32_t& colour) {
  // At most nine characters, "#" included, leaves eight digits, which just fill 32 bits. "#FF8000"
  // gives 0xFF8000.
  if (text.size() < 2 || text.size() > 9 || text[0] != '#') return false;
  colour = 0;
  for (char c : text.substr(1)) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return false;
    colour = colour * 16 + uint32_t(digit);
  }
  return true;
}

// An optional "-" and decimal digits that fit 64 bits.
bool read_number(str_desc text, int64_t& value) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // Nineteen digits stay below 2^64, so the sum cannot overflow before it is compared with
  // INT64_MAX. A lone "-" is empty by now and is refused.
  if (text.empty() || text.size() > 19) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n > uint64_t(INT64_MAX)) return false;
  value = negative ? -int64_t(n) : int64_t(n);
  return true;
}

// Fills the background fields of a message row that is not inserted yet. Text that is neither a
// colour nor a number, or a number without a usable link, leaves the zeroed fields alone, which
// means background_none.
void set_background(uint32_t handler, str_desc text, uint8_t* link_template, uint8_t* message) {
  uint32_t colour;
  int64_t seq;
  // Plain white is treated as no background, in either letter case.
  if (text.size() == 7 && equal_folded(text, "#FFFFFF")) return;
  if (read_colour(text, colour)) {
    put_u32le(message + message_background_kind, background_colour);
    put_u32le(message + message_background_color, colour);
  } else if (read_number(text, seq)) {
    uint8_t link[forum_link_row_size];
    if (!read_usable_forum_link(handler, uint64_t(seq), link)) return;
    put_u32le(message + message_background_kind, background_picture);
    // The row keeps the number returned here; link_template carries the domain, discussion and
    // message to which the picture belongs.
    put_u64le(message + message_background_seq, take_over_forum_picture(link_template, link));
  }
}

// The posted text, or false when it is missing, unreadable or too large.
bool read_posted_text(uint32_t handler, const http_request& request, std::string& text) {
  std::string file_name = handler_file_name("ihandler", handler);
  // The text travels through a file named after the handler, and posted_text_limit applies when
  // that file is read back.
  if (copy_post_parameter_to_file(request, "text", file_name) != 0) return false;
  std::vector<uint8_t> bytes;
  if (take_temporary_file(file_name, posted_text_limit, bytes) != temporary_file_read::done)
    return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// "%4d%2d%2d" at the text's start as a day number; -1 when it is no date.
int64_t date_day_number(str_desc text) {
  if (text.size() < 8) return -1;
  uint32_t fields[3] = {};
  const size_t widths[3] = {4, 2, 2};
  size_t at = 0;
  // at runs on across the three fields, from 0 to 7, which the length test above covers.
  for (size_t f = 0; f < 3; ++f)
    for (size_t i = 0; i < widths[f]; ++i, ++at) {
      if (text[at] < '0' || text[at] > '9') return -1;
      fields[f] = fields[f] * 10 + uint32_t(text[at] - '0');
    }
  if (fields[0] < 1901 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31)
    return -1;
  return calendar_day_number(fields[0], fields[1], fields[2]);
}

void put_stamp(uint8_t* field, const std::string& stamp) {
  // Copies a fixed number of bytes without a terminator, so the stamp must be at least
  // forum_stamp_size long.
  std::memcpy(field, stamp.data(), forum_stamp_size);
}

}  // namespace

// Posts a message, as an answer when discussion is not 0 and otherwise as the start of a new
// discussion. Each refusal up to the reading of the text returns before a row has been changed and
// without writing an answer here.
void post_message(uint32_t handler, tcp_handler& connection, uint32_t domain_id, uint32_t panel,
                  uint32_t discussion, const http_request& request) {
  const http_handler_state& state = handler_state(handler);
  if (domain_id == 0 || panel == 0) return;
  uint8_t topic[topic_row_size];
  if (!read_topic_row(domain_id, panel, topic)) return;
  if (topic[topic_view_level] >= access_level_count || topic[topic_post_level] >= access_level_count)
    return;
  // Writing requires the view level as well as the post level.
  if (!may_web_user_see(handler, domain_id, topic[topic_view_level]) ||
      !may_web_user_see(handler, domain_id, topic[topic_post_level]))
    return;
  uint8_t thread[discussion_row_size];
  uint32_t number;
  std::u16string subject;
  if (discussion != 0) {
    if (!read_discussion_row(domain_id, discussion, thread)) return;
    // The discussion must really belong to the panel whose levels were just checked; otherwise the
    // rights of one panel would open another.
    if (get_u32le(thread + discussion_topic) != panel || thread[discussion_closed]) return;
    // Newcomers may answer only in the panel's latest discussion or in one they started
    // themselves.
    if (is_newcomer(handler) && !is_latest_discussion_of_panel(domain_id, discussion) &&
        !same_web_person(state.user_number, get_i64le(thread + discussion_author)))
      return;
    // A discussion is created with last number 1, so an answer is numbered 2 or higher; number ==
    // 1 can therefore stand for "new discussion" further down.
    number = get_u32le(thread + discussion_last_message_nr) + 1;
    subject = get_utf16_field(thread + discussion_subject, forum_name_units);
  } else {
    if (is_newcomer(handler) && has_started_discussion_today(domain_id, state.user_number))
      return;
    discussion = next_discussion_id(domain_id);
    number = 1;
    utf8_to_utf16(post_text(request, "subject", subject_capacity), subject);
    // This longer limit serves the journal; the discussion row takes no more than forum_name_units
    // of it.
    if (subject.size() > subject_journal_units) subject.resize(subject_journal_units);
  }
  std::string background = post_text(request, "bkcol", background_capacity);
  std::string text;
  if (!read_posted_text(handler, request, text)) return;

  uint8_t link_template[forum_link_row_size] = {};
  // The link names the message by three 32-bit values in a row: domain, discussion and number.
  // They have to be settled before the filter runs, since it receives this template.
  link_template[forum_link_typ] = forum_link_message;
  put_u32le(link_template + forum_link_link, domain_id);
  put_u32le(link_template + forum_link_link + 4, discussion);
  put_u32le(link_template + forum_link_link + 8, number);
  put_u32le(link_template + forum_link_topic, panel);
  std::string filtered = filter_posted_html(text, link_template, handler);
  uint64_t text_id =
      store_message_text(reinterpret_cast<const uint8_t*>(filtered.data()), filtered.size());

  std::u16string wide_text;
  utf8_to_utf16(filtered, wide_text);
  // The journal receives the filtered text, the same that was stored, and not the text as posted.
  write_forum_journal(handler, u"NEW MESSAGE=" + journal_number(domain_id) + u"/" +
                                   journal_number(discussion) + u"/" + journal_number(number) +
                                   u" SUBJECT '" + subject + u"' TEXT '" + wide_text + u"'");

  std::string stamp = web_stamp_text();
  if (number == 1) {
    // On this path thread has not been read from the table, so it is cleared before the fields are
    // set.
    std::memset(thread, 0, sizeof thread);
    put_u32le(thread + discussion_domain, domain_id);
    put_u32le(thread + discussion_id, discussion);
    put_u32le(thread + discussion_topic, panel);
    put_stamp(thread + discussion_dtf, stamp);
    put_utf16_field(thread + discussion_subject, forum_name_units,
                    std::u16string_view(subject).substr(0, forum_name_units));
    put_i64le(thread + discussion_author, state.user_number);
    // Starting a discussion takes two references to the author, this one for the discussion row
    // and another below for its first message.
    change_web_user_references(+1, state.user_number);
    put_u32le(thread + discussion_last_message_nr, 1);
    insert_row(server_tables[table_discussion], thread, sizeof thread);
  } else {
    // The text and the journal line are written by now, so a missing row is a program error here
    // and not one of the quiet refusals above.
    if (!read_discussion_row(domain_id, discussion, thread))
      program_error("post_message: the discussion went away");
    // dtf follows the latest message, so each answer moves the discussion forward in indexes
    // ordered by it.
    put_stamp(thread + discussion_dtf, stamp);
    put_u32le(thread + discussion_last_message_nr, number);
    update_row(server_tables[table_discussion], thread, sizeof thread, "discussion");
  }

  uint8_t message[message_row_size] = {};
  put_u32le(message + message_domain, domain_id);
  put_u32le(message + message_discussion, discussion);
  put_u32le(message + message_nr, number);
  put_u32le(message + message_topic, panel);
  put_i64le(message + message_author, state.user_number);
  change_web_user_references(+1, state.user_number);
  put_stamp(message + message_posted, stamp);
  put_u64le(message + message_text_id, text_id);
  // Has to come before the insert, because it fills fields of the row.
  set_background(handler, background, link_template, message);
  insert_row(server_tables[table_message], message, sizeof message);

  put_stamp(topic + topic_last_post, stamp);
  // Raises the count in the row read at the start; the management page shows it and offers
  // deletion only at 0.
  put_u32le(topic + topic_message_count, get_u32le(topic + topic_message_count) + 1);
  update_row(server_tables[table_topic], topic, sizeof topic, "topic");

  // Opens the page so that the new message is its last. If a page holds N messages, number N + 50
  // starts at 51; the comparison keeps small numbers from wrapping below zero and starts them at
  // 1.
  uint32_t first = number > discussion_page_messages - 1 ? number - (discussion_page_messages - 1) : 1;
  std::string url = "messages.html?a=4&p=" + std::to_string(panel) +
                    "&d=" + std::to_string(discussion) + "&m1=" + std::to_string(first) +
                    "&m2=" + std::to_string(number) + "#m" + std::to_string(number);
  write_redirect_page(handler, connection, url);
}

// Walks backwards from the domain's newest dtf and stops at the first row of another day or
// domain. As dtf is the stamp of the latest message, the rows visited are the discussions last
// written in today.
bool has_started_discussion_today(uint32_t domain_id, int64_t user) {
  std::string today = web_date_text();
  uint8_t row[discussion_row_size] = {};
  put_u32le(row + discussion_domain, domain_id);
  // "A" sorts after the digits with which stamps begin, so this key lies behind all of the
  // domain's stamps and search_less lands on the newest.
  row[discussion_dtf] = 'A';
  for (uint16_t mode = search_less;
       find_row(server_tables[table_discussion], row, sizeof row, mode, "all");
       mode = search_less) {
    if (get_u32le(row + discussion_domain) != domain_id) return false;
    // The first eight characters are the date; the time of day is left out of the comparison.
    if (std::memcmp(row + discussion_dtf, today.data(), 8) != 0) return false;
    if (same_web_person(get_i64le(row + discussion_author), user)) return true;
  }
  return false;
}

bool is_latest_discussion_of_panel(uint32_t domain_id, uint32_t discussion) {
  uint8_t row[discussion_row_size];
  if (!read_discussion_row(domain_id, discussion, row)) return false;
  // Kept aside because the search below overwrites row.
  uint32_t panel = get_u32le(row + discussion_topic);
  // No later entry in the whole index means that nothing follows in this panel either.
  if (!find_row(server_tables[table_discussion], row, sizeof row, search_greater, "last"))
    return true;
  // The next entry belongs to another domain or panel, so this discussion was the last of its own.
  return get_u32le(row + discussion_domain) != domain_id ||
         get_u32le(row + discussion_topic) != panel;
}

// Counts calendar days, not spans of 24 hours: a stamp of 23:50 is one day old at 00:20. A text
// that is no date gives 0, the same as today.
int32_t message_age_in_days(str_desc stamp) {
  int64_t then = date_day_number(stamp);
  int64_t today = date_day_number(web_date_text());
  if (then < 0 || today < 0) return 0;
  return int32_t(today - then);
}

// location.replace puts the target in place of the current history entry, so going back does not
// return to this page. The url is written into a quoted script string as it is and must not
// contain a single quote.
void write_redirect_page(uint32_t handler, tcp_handler& connection, str_desc url) {
  page_buffer page(redirect_page_capacity);
  page.append("<!DOCTYPE html><html><head><script>location.replace('");
  page.append(url);
  page.append("');</script></head>");
  write_page_footer(handler, page);
  send_page(connection, page);
}

}  // namespace tavrin
