/*
 * Answers a chat page's poll and takes in the line the poll may carry. serve_minichat_post reads
 * the parameters, then under the cabin guard finds or adds the caller, relays a said line to the
 * cabin and to the domain's pages, and last writes the caller's first pending line. The
 * participant table and the cabins' pending lists are shared between connections, so the helpers
 * that touch them count on that guard being held. Text for pages is first encoded into markers,
 * then split into items and joined into HTML lines of limited length.
 */
#include "web/minichat_post.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chat/text/chat_text.h"
#include "server/core/server_journal.h"
#include "web/web_transaction.h"
#include "tcpip/tcp_blocks.h"
#include "transport/address.h"
#include "web/page_buffer.h"
#include "web/request_parameters.h"
#include "web/web_clock.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

constexpr size_t name_bytes = 101;      // the UTF-8 name, without its zero
constexpr size_t said_line_bytes = 511;  // "name : line", without its zero
constexpr size_t said_line_units = 1024;
constexpr size_t number_capacity = 12;
constexpr uint32_t alias_domain = 15105;
constexpr uint32_t home_domain = 4;

std::u16string number_text(uint32_t v) {
  std::u16string out;
  for (char c : std::to_string(v)) out += char16_t(c);
  return out;
}

std::u16string units_of(str_desc utf8) {
  std::u16string out;
  utf8_to_utf16(utf8, out);
  return out;
}

// The text cut to at most `limit` bytes, on a character boundary.
std::string cut_utf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped; while it is a continuation byte, the cut would
  // split a character, so it moves back. "aé" is 61 C3 A9: with limit 2 the byte A9 moves the end
  // to 1, where C3 stops it, and "a" remains.
  size_t end = limit;
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Text that does not start with a number gives 0, which for the session means the request is
// ignored; trailing characters are not looked at, so "12x" gives 12.
uint32_t read_unsigned(const std::string& text) {
  unsigned long value = 0;
  return std::sscanf(text.c_str(), "%lu", &value) == 1 ? uint32_t(value) : 0;
}

int32_t read_signed(const std::string& text) {
  long value = 0;
  return std::sscanf(text.c_str(), "%ld", &value) == 1 ? int32_t(value) : 0;
}

cabin_record* find_cabin(uint32_t domain_id) {
  for (cabin_record& c : cabin_table())
    if (c.domain_id == domain_id) return &c;
  return nullptr;
}

// The port is not compared, so a page that polls over a new connection each time is still the same
// caller. The pointer leads into the table's vector and is good only until a record is added or
// removed.
participant_record* find_caller(const net_address& address, uint32_t session, uint32_t domain_id) {
  for (participant_record& p : participant_table())
    if (std::memcmp(p.key, address.bytes, 16) == 0 && p.number == session && p.domain_id == domain_id)
      return &p;
  return nullptr;
}

// A character of a chat line as HTML: the five markup characters escaped,
// anything else as it is.
void append_html_char(std::u16string& out, char16_t c) {
  // escape_html works on bytes, so only ASCII units may pass through it. Higher units, halves of
  // surrogate pairs included, are copied untouched.
  if (c < 0x80) {
    char byte = char(c);
    for (char e : escape_html(str_desc(&byte, 1))) out += char16_t(uint8_t(e));
  } else {
    out += c;
  }
}

// One item of a chat line as it is shown: a picture or a character.
struct minichat_item {
  std::u16string html;
  bool blank = false;
};

// The items of an encoded chat line; control sequences count nothing.
std::vector<minichat_item> minichat_items(std::u16string_view encoded) {
  std::vector<minichat_item> items;
  for (size_t at = 0; at < encoded.size();) {
    char16_t c = encoded[at];
    // Values below first_invalid_marker are marker codes that may have further units behind them;
    // values from it upward are plain characters of one unit each.
    if (c >= first_invalid_marker) {
      minichat_item item;
      append_html_char(item.html, c);
      item.blank = c == u' ';
      items.push_back(std::move(item));
      ++at;
      continue;
    }
    // A marker with a length of zero still advances by one unit, otherwise the loop would never
    // end.
    size_t step = std::max<size_t>(chat_marker_units(c), 1);
    // The unit after the marker is the picture's number: 7 gives "<img src=/icon7.gif>". A marker
    // that is the last unit has no number and yields no item. The largest unit, 65535, makes 24
    // characters, which fits the buffer.
    if (c == marker_emoticon && at + 1 < encoded.size()) {
      char picture[32];
      std::snprintf(picture, sizeof picture, "<img src=/icon%u.gif>", unsigned(encoded[at + 1]));
      minichat_item item;
      for (const char* p = picture; *p; ++p) item.html += char16_t(*p);
      items.push_back(std::move(item));
    }
    at += step;
  }
  return items;
}

struct minichat_request {
  std::string name;  // UTF-8
  uint32_t domain_id = 0;
  uint32_t session = 0;
  int32_t lastrcv = 0;
  std::string line;
  net_address address{};
  uint16_t port = 0;
};

minichat_request read_minichat_request(tcp_handler& connection, const http_request& request,
                                       std::u16string_view display_name) {
  minichat_request r;
  r.name = cut_utf8(utf16_text_to_utf8(display_name), name_bytes);
  std::string text;
  get_post_parameter(request, "id", text, number_capacity, "0");
  r.domain_id = read_unsigned(text);
  // One domain id is an alias: 15105 is turned into 4 here, before any lookup, so the caller
  // record, the cabin and the journal all see 4.
  if (r.domain_id == alias_domain) r.domain_id = home_domain;
  get_post_parameter(request, "session", text, number_capacity, "0");
  r.session = read_unsigned(text);
  get_post_parameter(request, "lastrcv", text, number_capacity, "0");
  r.lastrcv = read_signed(text);
  get_post_parameter(request, "line", r.line, minichat_line_bytes, "");
  TCP_query_remote_address(connection, r.address, r.port);
  return r;
}

bool is_mini_chat_served(uint32_t domain_id) {
  if (!find_cabin(domain_id)) return false;
  // The transaction covers this check only and opens while the cabin guard is already held.
  // Calling this from inside a transaction without the guard would reverse the lock order.
  web_transaction transaction;
  return are_domain_pages_shown(domain_id);
}

// A new caller for the page; its first appearance under that name and
// address is announced to the cabin (plain) and to the domain's callers
// (HTML). Null when the table is full for it.
participant_record* add_caller(const minichat_request& r, std::u16string_view display_name) {
  participant_record record;
  std::memcpy(record.key, r.address.bytes, 16);
  record.number = r.session;
  std::copy_n(display_name.begin(), std::min<size_t>(display_name.size(), participant_name_units),
              record.name);
  record.domain_id = r.domain_id;
  // The record is moved into the table, so from here on it is reached through the table's last
  // entry. A refused record leaves the table as it was.
  if (!append_minichat_caller(std::move(record))) return nullptr;
  participant_record& caller = participant_table().back();
  // The search for the zero is bounded, so a name that fills the whole field without one is read
  // to the field's end and no further.
  std::u16string name(caller.name, std::find(caller.name, caller.name + participant_name_units, 0));
  append_journal(u"CABIN " + number_text(r.domain_id) + u" > SESSION " + number_text(r.session) + u" (" +
                 name + u") > NEW CALLER IP=" + units_of(format_address(r.address)) + u":" +
                 number_text(r.port));
  // The new entry is already in the table and counts itself, hence 1 for a first appearance. A
  // second session with the same name and address makes 2 and joins without an announcement.
  if (count_participant_entries(caller) == 1) {
    if (cabin_record* cabin = find_cabin(r.domain_id)) line_list_append(cabin->pending, r.name + " joins");
    std::u16string joins = units_of(escape_html(r.name) + " joins");
    post_cabin_line(r.domain_id, uint32_t(joins.size()), joins.c_str());
  }
  return &participant_table().back();
}

void relay_said_line(const minichat_request& r) {
  std::string said = cut_utf8(r.name + " : " + r.line, said_line_bytes);
  if (cabin_record* cabin = find_cabin(r.domain_id)) line_list_append(cabin->pending, said);
  std::u16string units = units_of(said);
  // 511 bytes of UTF-8 make at most 511 units, so this bound takes effect only if the byte limit
  // is raised above it.
  if (units.size() > said_line_units) units.resize(said_line_units);
  append_journal(u"INCOMING LINE: MINICHAT SESSION " + number_text(r.session) +
                 u" --> CABIN ON DOMAIN " + number_text(r.domain_id));
  append_journal(units);
  // The speaker is a caller of the domain too, so its own line returns to it through its pending
  // lines. The text is escaped on that path, not here.
  post_minichat_line(r.domain_id, units);
}

// Drops the acknowledged line and answers the next one, if any.
void answer_caller(tcp_handler& connection, participant_record& caller, int32_t lastrcv) {
  // With next_seq 7 and lines A and B pending, lastrcv=7 drops A and the answer is "0000000008"
  // and B. With lastrcv=6 nothing is dropped and "0000000007" and A are sent again, so a lost
  // reply costs no line. An acknowledgement with nothing pending must not raise the number.
  if (lastrcv == int32_t(uint32_t(caller.next_seq)) && !caller.pending.empty()) {
    caller.pending.erase(caller.pending.begin());
    ++caller.next_seq;
  }
  if (caller.pending.empty()) return;
  char number[16];
  // Ten digits hold the largest 32-bit number, 4294967295, so the line's text begins at the same
  // offset in every reply.
  std::snprintf(number, sizeof number, "%010u", uint32_t(caller.next_seq));
  CS_write(connection, std::string(number) + caller.pending.front(), minichat_reply_seconds);
}

}  // namespace

void serve_minichat_post(uint32_t, tcp_handler& connection, http_path, http_request& request,
                         std::u16string_view display_name) {
  // The name may come with its zero and whatever follows it in the field; without a zero, find
  // gives npos and the whole view is kept.
  display_name = display_name.substr(0, display_name.find(u'\0'));
  minichat_request r = read_minichat_request(connection, request, display_name);
  // Session 0 is also what a missing or unreadable parameter becomes, so it cannot identify a
  // page.
  if (r.session == 0) return;
  cabin_guard guard;
  if (!is_mini_chat_served(r.domain_id)) return;
  participant_record* caller = find_caller(r.address, r.session, r.domain_id);
  // A bare poll does not create a caller: a page enters the table with its first line, and until
  // then its polls get no body.
  if (!caller && r.line.empty()) return;
  if (!caller && !(caller = add_caller(r, display_name))) return;
  // Every accepted request, an empty poll too, pushes the caller's deadline forward.
  caller->deadline = web_tick_ms() + participant_poll_ms;
  uint32_t session = caller->number;
  if (!r.line.empty()) relay_said_line(r);
  // The relay appends to the table's lines only, so the caller stays put.
  caller = find_caller(r.address, session, r.domain_id);
  if (caller) answer_caller(connection, *caller, r.lastrcv);
}

std::u16string encode_emoticons(std::u16string_view text, size_t capacity) {
  std::u16string encoded = encode_chat_text(text, chat_links::off);
  if (encoded.size() <= capacity) return encoded;
  size_t end = 0;
  for (size_t at = 0; at < encoded.size();) {
    // A marker is kept or dropped whole. With capacity 5 and four plain characters before a
    // two-unit marker, the marker would end at 6, so the text is cut at 4. A zero step ends the
    // loop, as it could not advance.
    size_t step = encoded[at] < first_invalid_marker ? chat_marker_units(encoded[at]) : 1;
    if (step == 0 || at + step > capacity) break;
    at += step;
    end = at;
  }
  encoded.resize(end);
  return encoded;
}

std::vector<std::u16string> minichat_html_lines(std::u16string_view text) {
  std::u16string encoded = encode_emoticons(text);
  std::vector<minichat_item> items = minichat_items(encoded);
  std::vector<std::u16string> lines;
  for (size_t start = 0; start < items.size();) {
    size_t end = std::min(items.size(), start + minichat_html_items);
    if (end < items.size()) {
      // The search runs from the last item of the line back to start + 1, never to start itself,
      // so each line takes at least one item and the outer loop advances. With 70 items and a
      // blank at 40, the first line holds items 0 to 39 and the second starts with the blank.
      // Without a blank the line is cut at 50.
      for (size_t b = end; b-- > start + 1;) {
        if (!items[b].blank) continue;
        end = b;
        break;
      }
    }
    std::u16string line;
    for (size_t i = start; i < end; ++i) line += items[i].html;
    lines.push_back(std::move(line));
    start = end;
  }
  return lines;
}

void post_minichat_line(uint32_t domain_id, std::u16string_view text) {
  // An empty text has no items and so queues nothing.
  for (const std::u16string& line : minichat_html_lines(text))
    post_cabin_line(domain_id, uint32_t(line.size()), line.c_str());
}

bool append_minichat_caller(participant_record record) {
  std::vector<participant_record>& table = participant_table();
  if (table.size() >= minichat_callers_limit) return false;
  uint32_t same_address = 0;
  // Only the address is compared, so the limit per address counts its sessions over all domains
  // together.
  for (const participant_record& p : table) same_address += std::memcmp(p.key, record.key, 16) == 0;
  if (same_address >= minichat_callers_per_address) return false;
  // The vector may move its records when it grows, so pointers and references into the table taken
  // before this call must be looked up again.
  table.push_back(std::move(record));
  return true;
}

}  // namespace tavrin
