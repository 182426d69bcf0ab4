// The forum search page and the walk over a domain's discussions and
// messages.
#include "web/forum_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_transaction.h"
#include "tcpip/tcp_blocks.h"
#include "web/action_parameters.h"
#include "web/forum_display_rules.h"
#include "web/forum_model.h"
#include "web/forum_pages.h"
#include "web/forum_rows.h"
#include "web/handler_state.h"
#include "web/page_dates.h"
#include "web/page_pieces.h"
#include "web/request_parameters.h"
#include "web/web_clock.h"
#include "web/web_ranks.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

// Accented letters are single bytes written as hex escapes. An escape runs on over any hex digit
// behind it, so a letter from a to f or a digit there would need a split string; the s after \xE9
// is harmless.
const text_triple search_button{"Rechercher", "Search", "Suchen"};
const text_triple keyword_line{"Recherche: ", "Search: ", "Suche: "};
const text_triple no_keyword{"pas de mots-cl\xE9s", "no keywords", "keine Schl\xFCsselw\xF6rter"};
const text_triple no_hit{"pas de r\xE9sultats", "no results", "keine Resultate"};
const text_triple one_hit{"1 r\xE9sultat", "1 result", "1 Resultat"};
const text_triple several_hits{"r\xE9sultats", "results", "Resultate"};

constexpr int32_t hit_link_messages = 100;
const std::u16string masked_subject = u"...";

// Held for a whole search, pauses included, so visitors' searches run one after the other.
std::mutex search_lock;
std::atomic<search_pause_action> pause_action{nullptr};

void pause_between_slices() {
  // Loaded once, so the pointer tested is the pointer called even if set_search_pause changes it
  // in between.
  if (search_pause_action action = pause_action.load())
    action();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(search_pause_ms));
}

// The name identifies the form to its own submit script, so two forms on one page need different
// names.
void write_search_form(page_buffer& page, const char* name, uint32_t language) {
  page.append_format(
      "<form name=%s class=search action=search.html><INPUT name=s class=searchtext type=text "
      "size=20 maxlength=80><a class=search_button "
      "href='javascript:onclick=document.%s.submit();'>",
      name, name);
  append_escaped_text(page, search_button.pick(language));
  page.append("</a></form>");
}

// Sends what the page holds; outside a transaction the connection gets it
// at once.
void send_hits(forum_search& search) {
  send_page(search.connection, search.page);
  flush_reply(search.connection);
}

bool may_read_panel(uint32_t handler, uint32_t domain_id, uint32_t topic_id) {
  uint8_t topic[topic_row_size];
  if (!read_topic_row(domain_id, topic_id, topic)) return false;
  uint8_t level = topic[topic_view_level];
  // The range check comes first, so a level outside the known ones hides the panel without being
  // looked up.
  return level < access_level_count && may_web_user_see(handler, domain_id, level);
}

bool is_author_banned(int64_t author) {
  uint8_t row[web_user_row_size];
  return read_web_user(author, row) && row[web_user_banned];
}

// After a discussion: a slice that has lasted long enough gives the
// database to other threads for a pause.
void begin_slice(forum_search& search) {
  // The text position and the author answer stem from the previous transaction. Other threads may
  // have changed those rows during the pause, so both are dropped.
  begin_web_transaction();
  search.slice_start = web_tick_ms();
  search.text_reader.has_row = false;
  search.has_checked_author = false;
}

void end_slice_when_due(forum_search& search) {
  // Runs between discussions, never inside one, so a long discussion can exceed the slice. The
  // transaction ends before the hits are sent, which lets them reach the visitor before the pause
  // and leaves the database free during it.
  if (web_tick_ms() - search.slice_start <= search_slice_ms) return;
  end_web_transaction();
  send_hits(search);
  pause_between_slices();
  begin_slice(search);
}

// A banned author's messages, and those the visitor may not see, are left
// out; the answer holds for the rest of the transaction.
bool is_author_left_out(forum_search& search, int64_t author) {
  // A memo of one author: a run of messages by the same person costs one lookup. The flag keeps
  // the first call from trusting a number that was never set.
  if (!search.has_checked_author || search.checked_author != author) {
    search.checked_author = author;
    search.checked_author_left_out =
        is_author_banned(author) || is_hidden_from_viewer(search.handler, search.domain_id, author);
    search.has_checked_author = true;
  }
  return search.checked_author_left_out;
}

void append_hit_link(forum_search& search, const uint8_t* discussion, int32_t first,
                     int32_t last) {
  // Leaves the anchor open; the callers write the subject and close it.
  search.page.append_format("<a href=messages.html?a=4&p=%u&d=%u&m1=%d&m2=%d>",
                            get_u32le(discussion + discussion_topic),
                            get_u32le(discussion + discussion_id), first, last);
}

str_desc dtf_of(const uint8_t* discussion) {
  // A view into the row, not a copy, so it lasts as long as the caller's buffer keeps this row.
  return str_desc(reinterpret_cast<const char*>(discussion + discussion_dtf), forum_stamp_size);
}

}  // namespace

void write_subject_hit(forum_search& search, const uint8_t* discussion,
                       std::u16string_view subject) {
  ++search.hits;
  int32_t count = int32_t(get_u32le(discussion + discussion_last_message_nr));
  search.page.append("<div class=qresultd>");
  // A discussion of 250 messages is linked as 1 to 100, one of 30 as 1 to 30.
  append_hit_link(search, discussion, 1, std::min(hit_link_messages, count));
  append_escaped_wide_text(search.page, subject.substr(0, forum_name_units));
  search.page.append("</a> ");
  append_date_time(search.handler, search.page, dtf_of(discussion));
  search.page.append("</div>");
}

void write_message_hit(forum_search& search, std::u16string_view excerpt,
                       const uint8_t* discussion, std::u16string_view subject,
                       uint32_t message_number) {
  ++search.hits;
  search.page.append("<div class=qresultm>");
  // The same number at both ends makes the link open just the message that was hit.
  append_hit_link(search, discussion, int32_t(message_number), int32_t(message_number));
  append_escaped_wide_text(search.page, subject.substr(0, forum_name_units));
  search.page.append("</a> ");
  append_date_time(search.handler, search.page, dtf_of(discussion));
  search.page.append("<br>");
  append_escaped_wide_text(search.page, excerpt);
  search.page.append("</div>");
}

void search_discussion_messages(forum_search& search, const uint8_t* discussion) {
  const uint32_t discussion_number = get_u32le(discussion + discussion_id);
  // A masked discussion shows the placeholder above its message hits too, so the real subject does
  // not slip out here.
  std::u16string subject = is_discussion_masked(discussion)
                               ? masked_subject
                               : get_utf16_field(discussion + discussion_subject,
                                                 forum_name_units);
  // With message number 0 in the key, search_greater steps to the first message above it, and each
  // row found is the key for the next step. The loop runs while the hits are at most the limit, so
  // the count can end one above it.
  uint8_t message[message_row_size] = {};
  put_u32le(message + message_domain, search.domain_id);
  put_u32le(message + message_discussion, discussion_number);
  while (search.hits <= search_hit_limit &&
         find_row(server_tables[table_message], message, sizeof message, search_greater,
                  "msg")) {
    if (get_u32le(message + message_domain) != search.domain_id ||
        get_u32le(message + message_discussion) != discussion_number)
      return;
    // The flags in the row are tested before the author, whose check may need further rows.
    // Skipping is simple because the buffer already holds the key to go on from.
    if (message[message_deleted] || is_signal_expired(message) ||
        is_author_left_out(search, get_i64le(message + message_author)))
      continue;
    // The text goes from HTML to plain to normalised, in buffers that are reused from message to
    // message. The shared reader saves a key lookup when texts were stored one after the other.
    read_message_text(get_u64le(message + message_text_id), search.html, search.text_reader);
    html_to_plain_text(search.html, search.plain);
    normalise_search_text(search.plain, search.normalised);
    if (!contains_all_keywords(search.keywords, search.normalised)) continue;
    std::u16string display;
    utf8_to_utf16(search.plain, display);
    // Matching ran on the normalised text, but the excerpt is cut from the readable one, so the
    // keyword's position has to fit both. At least one keyword must exist here.
    write_message_hit(search, search_excerpt(display, search.keywords[0].position), discussion,
                      subject, get_u32le(message + message_nr));
    send_page(search.connection, search.page);
  }
}

void search_domain_discussions(forum_search& search) {
  begin_slice(search);
  uint8_t discussion[discussion_row_size] = {};
  put_u32le(discussion + discussion_domain, search.domain_id);
  discussion[discussion_dtf] = 'A';  // after every digit: the newest first
  while (search.hits <= search_hit_limit &&
         find_row(server_tables[table_discussion], discussion, sizeof discussion, search_less,
                  "all")) {
    // Going downwards, the rows after this domain's oldest discussion belong to a lower domain.
    if (get_u32le(discussion + discussion_domain) != search.domain_id) break;
    bool readable =
        may_read_panel(search.handler, search.domain_id,
                       get_u32le(discussion + discussion_topic)) &&
        !is_hidden_from_viewer(search.handler, search.domain_id,
                               get_i64le(discussion + discussion_author));
    if (readable) {
      std::u16string subject = is_discussion_masked(discussion)
                                   ? masked_subject
                                   : get_utf16_field(discussion + discussion_subject,
                                                     forum_name_units);
      // Keywords are matched against a normalised copy while the hit prints the original. For a
      // masked discussion the copy is made from the placeholder, so words of the hidden subject
      // give no hit.
      std::u16string normalised = subject;
      normalise_wide_text(normalised);
      if (contains_all_keywords(search.keywords, normalised)) {
        write_subject_hit(search, discussion, subject);
        send_page(search.connection, search.page);
      }
      search_discussion_messages(search, discussion);
    }
    // Also reached for unreadable discussions, so a long run of them still makes way for other
    // threads. The walk goes on from the key left in the buffer, which works even if that row has
    // been deleted meanwhile.
    end_slice_when_due(search);
  }
  // Every way out of the loop arrives here with the last slice's transaction open.
  end_web_transaction();
}

// To be called outside a transaction, since the walk opens and closes its own. A query that yields
// no keywords returns 0 before any transaction starts.
int32_t search_forum(uint32_t handler, page_buffer& page, tcp_handler& connection,
                     str_desc query, uint32_t domain_id) {
  const uint32_t language = handler_state(handler).language;
  forum_search search(handler, connection, page, domain_id);
  page.append("<div class=keyw>");
  append_escaped_text(page, keyword_line.pick(language));
  page.append(escape_html(query));
  page.append("</div>");
  if (parse_search_keywords(query, search.keywords) < 0) {
    page.append("<div class=queryresults>");
    append_escaped_text(page, no_keyword.pick(language));
    page.append("</div>");
    return 0;
  }
  search_domain_discussions(search);
  page.append("<div class=queryresults>");
  // The text for one hit contains its number; for several, the number is written in front.
  if (search.hits == 0) {
    append_escaped_text(page, no_hit.pick(language));
  } else if (search.hits == 1) {
    append_escaped_text(page, one_hit.pick(language));
  } else {
    page.append_format("%d ", search.hits);
    append_escaped_text(page, several_hits.pick(language));
  }
  page.append("</div>");
  return search.hits;
}

void serve_search_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                       http_request& request) {
  const uint32_t language = handler_state(handler).language;
  page_buffer page(list_page_capacity);
  {
    // The block ends the transaction before the page is sent, so the head and the form reach the
    // browser at once.
    web_transaction transaction;
    write_page_head(page);
    write_top_bar_group(page, handler, domain_id);
    open_page_section(page, handler, domain_id, false, false);
  }
  write_search_form(page, "search", language);
  send_page(connection, page);
  flush_reply(connection);

  std::string query;
  get_query_parameter(request, "s", query, search_query_limit, "");
  int32_t hits;
  {
    // Taken after the form has been sent, so a visitor waiting for another search already sees the
    // page. It is released before the page is finished.
    std::lock_guard<std::mutex> lock(search_lock);
    hits = search_forum(handler, page, connection, query, domain_id);
  }
  if (hits > 0) write_search_form(page, "search2", language);
  page.append("<br><br>");
  end_page(connection, handler, page, true);
}

// A null action brings back the plain sleep.
void set_search_pause(search_pause_action action) { pause_action.store(action); }

}  // namespace tavrin
