// The way into a domain's forum: the panel list and the panel page with its
// discussions, a hundred at a time, newest first.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/action_parameters.h"
#include "web/forum_display_rules.h"
#include "web/forum_messages.h"
#include "web/forum_pages.h"
#include "web/forum_rows.h"
#include "web/forum_texts.h"
#include "web/handler_state.h"
#include "web/moderation.h"
#include "web/page_dates.h"
#include "web/page_pieces.h"
#include "web/panels.h"
#include "web/picture_links.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

// Rows shown per page. The collector reads one row more, and that extra row only tells whether
// another page follows.
constexpr uint32_t panel_page_rows = 100;

const text_triple search_word{"Rechercher", "Search", "Suchen"};
const text_triple several_panels{
    "Ce groupe propose plusieurs panneaux de messages. Lequel voulez-vous afficher ?",
    "This group offers several message panels. Which one do you want to display ?",
    "Diese Gruppe umfasst mehrere Nachrichtenpanels. Welches wollen Sie anzeigen ?"};
const text_triple panel_heading{"Panneau de messages", "Message Panel", "Nachrichten Panel"};
const text_triple messages_heading{"Messages", "Messages", "Nachrichten"};
const text_triple last_message_heading{"Dernier Message", "Last Message", "Letzte Nachricht"};
const text_triple all_panels_link{"Afficher tous les panneaux simultan\xE9ment",
                                  "Display all panels simultaneously",
                                  "Alle Panels gleichzeitig anzeigen"};
const text_triple all_panels{"Tous les panneaux", "All Panels", "Alle Panels"};
const text_triple disc_short{"Disc", "Disc", "Disk"};
const text_triple disc_long{"Discussion", "Discussion", "Diskussion"};
const text_triple select_short{"Choisir panneau", "Select panel", "panel w\xE4hlen"};
const text_triple select_long{"Choisir un panneau", "Select a panel", "Ein panel w\xE4hlen"};
const text_triple new_short{"Nouv discussion", "New discussion", "Neue Diskussion"};
const text_triple new_long{"Nouvelle discussion", "New discussion", "Neue Diskussion"};
const text_triple manage_short{"G\xE9rer panneaux", "Manage panels", "Panels verwalten"};
const text_triple subject_heading{"Sujet", "Subject", "Betrifft"};
// The literal is split because a hex escape takes in every hex digit that follows it: written in
// one piece, the "e" would become part of the escape.
const text_triple started_heading{"Commenc\xE9" "e par", "started by", "gestartet von"};
const text_triple response_heading{"Derni\xE8re r\xE9ponse", "Last response", "Letzte Antwort"};
const text_triple last_short_heading{"Dern.", "Last", "Letz."};

// Finishes the title line: the caller has opened the title table and written its first cell, and
// this adds the search cell and closes the table. Call it exactly once after each title, or the
// tables no longer nest.
void write_title_search(page_buffer& page, uint32_t language) {
  page.append(
      "<td><form name=search class=search action=search.html><INPUT name=s class=searchtext "
      "type=text size=20 maxlength=80><a class=search_button "
      "href='javascript:onclick=document.search.submit();'>");
  append_escaped_text(page, search_word.pick(language));
  page.append("</a></form></table>");
}

// The head comes first because it replaces whatever text the page holds. The section opened last
// stays open, so callers finish with end_page and section_open set to true.
void open_forum_page(page_buffer& page, uint32_t handler, uint32_t domain_id, bool group_layout) {
  write_page_head(page);
  if (group_layout)
    write_top_bar_groups(page, handler, domain_id);
  else
    write_top_bar_group(page, handler, domain_id);
  open_page_section(page, handler, domain_id, false, group_layout);
}

// "DD/MM/YYYY hh:mm:ss" of a stamp as stored.
void append_stored_stamp(page_buffer& page, const uint8_t* stamp) {
  const char* s = reinterpret_cast<const char*>(stamp);
  // The stamp is text without separators: year at offset 0, month at 4, day at 6, then hours,
  // minutes and seconds at 8, 10 and 12. The precisions bound each read, so the field needs no
  // terminating zero.
  page.append_format("%.2s/%.2s/%.4s %.2s:%.2s:%.2s", s + 6, s + 4, s, s + 8, s + 10, s + 12);
}

// Two cells of one command: the short label, then the long one; linked when
// `link` is not empty.
void append_command_cells(page_buffer& page, const std::string& link, uint32_t language,
                          const text_triple& short_label, const text_triple& long_label,
                          str_desc suffix = "") {
  // Both labels are always written, each in its own cell with its own copy of the link. The label
  // is escaped, while link and suffix go out as they are and must already be valid HTML.
  for (const text_triple* label : {&short_label, &long_label}) {
    page.append("<td>");
    page.append(link);
    append_escaped_text(page, label->pick(language));
    page.append(suffix);
    if (!link.empty()) page.append("</a>");
  }
}

// What one panel page shows: copies of whole discussion rows, and whether there is a page on
// either side. The collector fills only the rows; write_panel_page sets the two flags and puts the
// rows newest first before the command bar reads them.
struct panel_page_rows_read {
  std::vector<std::vector<uint8_t>> rows;
  bool newer = false;
  bool older = false;
};

// The level is a byte from the row, so its range is tested before it reaches may_web_user_see. A
// value outside the known levels means that the panel is not readable.
bool may_read_panel_row(uint32_t handler, uint32_t domain_id, const uint8_t* topic) {
  uint8_t level = topic[topic_view_level];
  return level < access_level_count && may_web_user_see(handler, domain_id, level);
}

// Collects up to 101 discussions from the key towards older (-1) or newer
// (1) stamps.
void collect_discussions(uint32_t handler, web_user_memo& people, uint32_t domain_id,
                         uint32_t panel, int32_t direction, uint8_t* key,
                         panel_page_rows_read& read) {
  // Panel 0 stands for all panels of the domain and walks the "all" index; a single panel walks
  // "last". The stop conditions below follow the same split.
  const char* index = panel == 0 ? "all" : "last";
  uint16_t mode = direction < 0 ? search_less : search_greater;
  // Each hit overwrites the key with the row found, so the next search goes on from there. Both
  // modes are strict, which keeps the starting discussion out of the result and the loop moving.
  // Rows that are skipped do not count, so a page still fills up when some discussions are hidden.
  while (read.rows.size() < panel_page_rows + 1 &&
         find_row(server_tables[table_discussion], key, discussion_row_size, mode, index)) {
    // The index runs on into other domains and panels, so the first foreign row ends the walk.
    // Without this test the page would list discussions from elsewhere.
    if (get_u32le(key + discussion_domain) != domain_id) break;
    if (panel != 0 && get_u32le(key + discussion_topic) != panel) break;
    if (is_hidden_from_viewer(handler, people, domain_id, get_i64le(key + discussion_author)))
      continue;
    // Across all panels each discussion can belong to a different one, so its panel's view level
    // is checked row by row. For a single panel, write_panel_page has already made that check.
    if (panel == 0) {
      uint8_t topic[topic_row_size];
      if (!read_topic_row(domain_id, get_u32le(key + discussion_topic), topic) ||
          !may_read_panel_row(handler, domain_id, topic))
        continue;
    }
    read.rows.emplace_back(key, key + discussion_row_size);
  }
}

// Writes into a buffer of its own, since the same bar appears above and below the discussion
// table. The rows must already be in display order, because the paging links are taken from both
// ends.
void write_panel_command_bar(page_buffer& bar, uint32_t handler, uint32_t domain_id,
                             uint32_t panel, const panel_page_rows_read& read) {
  const http_handler_state& state = handler_state(handler);
  uint32_t language = state.language;
  bar.append("<table class=cmd-disc><tr>");
  // Gives one of three results: an empty string when there is no page that way, a bare anchor when
  // there is one but no row to start from, or a link with the panel in p, the starting discussion
  // in d and the direction in s. The bare anchor occurs when a start was given and nothing was
  // found beyond it.
  auto page_link = [&](bool active, const std::vector<uint8_t>* row, int32_t s) {
    if (!active) return std::string();
    if (!row) return std::string("<a>");
    return "<a href=messages.html?a=1&p=" + std::to_string(panel) +
           "&d=" + std::to_string(get_u32le(row->data() + discussion_id)) +
           "&s=" + std::to_string(s) + ">";
  };
  // Rows are newest first, so the newer page starts from the front row and the older page from the
  // back row.
  const std::vector<uint8_t>* first = read.rows.empty() ? nullptr : &read.rows.front();
  const std::vector<uint8_t>* last = read.rows.empty() ? nullptr : &read.rows.back();
  append_command_cells(bar, page_link(read.newer, first, 1), language, disc_short, disc_long,
                       " ^");
  append_command_cells(bar, page_link(read.older, last, -1), language, disc_short, disc_long,
                       " v");
  // A new discussion needs a definite panel, so the view of all panels offers the way back to the
  // panel list instead of the posting and management commands.
  if (panel == 0) {
    append_command_cells(bar, "<a href=messages.html>", language, select_short, select_long);
  } else {
    // Visitors with fewer active periods than newcomer_periods get the link only while they have
    // not started a discussion today. The lookup for that comes last and is skipped for everyone
    // else.
    if (may_post_in_panel(handler, domain_id, panel) &&
        (state.active_periods >= newcomer_periods ||
         !has_started_discussion_today(domain_id, state.user_number)))
      append_command_cells(bar, "<a href=messages.html?a=2&p=" + std::to_string(panel) + ">",
                           language, new_short, new_long);
    int32_t rank = get_web_user_rank(handler, domain_id);
    if (rank >= moderator_rank && has_signals_to_moderate(handler, domain_id))
      append_command_cells(bar, "<a href=messages.html?a=6>", language, moderate_short,
                           moderate_long);
    // Managing panels asks for exactly the owner's rank, as the actions in web/panels.cpp do,
    // whereas moderating accepts the moderator's rank and those above it.
    if (rank == int32_t(owner_rank))
      append_command_cells(bar, "<a href=messages.html?a=20>", language, manage_short,
                           manage_long);
  }
  bar.append("</table>");
}

// Writes the five cells that match the headings in write_panel_page, so a change in their order
// has to be made in both places. End tags of cells and rows are left out, which HTML permits.
void write_discussion_row(page_buffer& page, local_dates& dates, web_user_memo& people,
                          uint32_t panel, const uint8_t* row) {
  uint32_t id = get_u32le(row + discussion_id);
  uint32_t count = get_u32le(row + discussion_last_message_nr);
  bool masked = is_discussion_masked(people, row);
  page.append("<tr><td><a href=messages.html?a=4&p=");
  page.append_number(panel);
  page.append("&d=");
  page.append_number(id);
  page.append("&m1=");
  // The link opens the last hundred messages and jumps to the newest. With 250 messages it asks
  // for 151 to 250; with 40 the signed subtraction gives -59, which is raised to 1. Unsigned
  // arithmetic would wrap to a huge number here.
  page.append_number(std::max(int32_t(count) - 99, 1));
  page.append("&m2=");
  page.append_number(count);
  page.append("#m");
  page.append_number(count);
  page.append(">");
  // A masked discussion keeps its row, link and count; the subject becomes dots, and the same flag
  // is passed on for the author's name.
  if (masked)
    page.append("...");
  else
    append_escaped_wide_text(page, get_utf16_field(row + discussion_subject, forum_name_units));
  page.append("</a><td>");
  page.append_number(count);
  page.append("<td>");
  append_web_user_name(page, people, get_i64le(row + discussion_author), masked);
  str_desc stamp(reinterpret_cast<const char*>(row + discussion_dtf), forum_stamp_size);
  page.append("<td>");
  dates.append_date_time(page, stamp);
  page.append("<td>");
  dates.append_short_date(page, stamp);
}

}  // namespace

// Walks the domain's panels in their "order" index and writes one line for each that the visitor
// may read. Links to all panels, to moderation and to management follow below the table.
void write_panel_list(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      bool group_layout) {
  uint32_t language = handler_state(handler).language;
  page_buffer page(connection, list_page_capacity);
  open_forum_page(page, handler, domain_id, group_layout);
  page.append("<table class=title1><tr><td>");
  append_escaped_text(page, panels_title.pick(language));
  write_title_search(page, language);
  page.append("<font class=note>");
  append_escaped_text(page, several_panels.pick(language));
  page.append("</font><br><br><table class=tab1><tr><th>");
  append_escaped_text(page, panel_heading.pick(language));
  page.append("<th>");
  append_escaped_text(page, messages_heading.pick(language));
  page.append("<th>");
  append_escaped_text(page, last_message_heading.pick(language));
  uint8_t row[topic_row_size] = {};
  put_u32le(row + topic_domain, domain_id);
  // The first search accepts an equal key, so it starts at the domain's first panel from a row
  // holding nothing but the domain number. Later searches must be strictly greater, or they would
  // find the same row again. An unreadable panel is skipped with continue, which still switches
  // the mode.
  for (uint16_t mode = search_greater_or_equal;
       find_row(server_tables[table_topic], row, sizeof row, mode, "order");
       mode = search_greater) {
    if (get_u32le(row + topic_domain) != domain_id) break;
    if (!may_read_panel_row(handler, domain_id, row)) continue;
    page.append_format("<tr><td><a href=messages.html?a=1&p=%u&d=0&s=-1>",
                       get_u32le(row + topic_id));
    append_escaped_wide_text(page, get_utf16_field(row + topic_name, forum_name_units));
    page.append_format("</a><td>%u<td>", get_u32le(row + topic_message_count));
    // A first byte of zero means that no stamp is stored, and the cell stays empty.
    if (row[topic_last_post] != 0) append_stored_stamp(page, row + topic_last_post);
    // Sends what has gathered so far, so the number of panels is not bounded by the buffer's
    // capacity.
    flush_page_when_full(connection, page);
  }
  page.append("</table><br><table class=tab1foot><tr><td><a href=messages.html?a=1&p=0&d=0&s=-1>");
  append_escaped_text(page, all_panels_link.pick(language));
  page.append("</a><td>");
  int32_t rank = get_web_user_rank(handler, domain_id);
  if (rank >= moderator_rank && has_signals_to_moderate(handler, domain_id)) {
    page.append("<a href=messages.html?a=6>");
    append_escaped_text(page, moderate_long.pick(language));
    page.append("</a>");
  }
  // The cell is written whether or not a command goes into it, so the foot table keeps its three
  // columns for every rank.
  page.append("<td>");
  if (rank == int32_t(owner_rank)) {
    page.append("<a href='messages.html?a=20'>");
    append_escaped_text(page, manage_long.pick(language));
    page.append("</a>");
  }
  page.append("</table><br>");
  end_page(connection, handler, page, true);
}

// Shows up to a hundred discussions older (-1) or newer (1) than the discussion start, or the
// newest ones when start is 0 and the direction is -1. All refusals come before the page buffer is
// made, so a refused request writes nothing.
void write_panel_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      uint32_t panel, uint32_t start, int32_t direction, bool group_layout) {
  if (direction != -1 && direction != 1) return;
  uint8_t topic[topic_row_size];
  // Panel 0 has no row of its own, so topic stays unfilled then and may be read only where panel
  // is not 0, as in the title below.
  if (panel != 0 && (!read_topic_row(domain_id, panel, topic) ||
                     !may_read_panel_row(handler, domain_id, topic)))
    return;
  uint8_t key[discussion_row_size] = {};
  if (start == 0) {
    put_u32le(key + discussion_domain, domain_id);
    put_u32le(key + discussion_topic, panel);
    // A letter sorts after the digits of a stamp, so a search for smaller keys begins at the
    // newest discussion.
    key[discussion_dtf] = 'A';
  } else if (!read_discussion_row(domain_id, start, key) ||
             (panel != 0 && get_u32le(key + discussion_topic) != panel)) {
    return;
  }
  web_user_memo people;
  panel_page_rows_read read;
  collect_discussions(handler, people, domain_id, panel, direction, key, read);
  // A 101st row proves that more lie in the direction of the walk. On the opposite side there is a
  // page whenever a start was given, since that discussion itself lies there. Walking older from a
  // start with 101 hits therefore sets both flags.
  bool full = read.rows.size() > panel_page_rows;
  read.newer = direction < 0 ? start != 0 : full;
  read.older = direction < 0 ? full : start != 0;
  // The extra row is the one farthest from the start, so it has to go before the reversal;
  // afterwards it would stand in front and the wrong row would be cut. Walking newer collects
  // oldest first, hence the reversal into display order.
  if (full) read.rows.resize(panel_page_rows);
  if (direction > 0) std::reverse(read.rows.begin(), read.rows.end());

  uint32_t language = handler_state(handler).language;
  page_buffer page(connection, panel_page_capacity);
  open_forum_page(page, handler, domain_id, group_layout);
  page.append("<table class=title1><tr><td><a href=messages.html>");
  append_escaped_text(page, panels_title.pick(language));
  page.append("</a> : ");
  if (panel == 0)
    append_escaped_text(page, all_panels.pick(language));
  else
    append_escaped_wide_text(page, get_utf16_field(topic + topic_name, forum_name_units));
  write_title_search(page, language);

  // This buffer is separate from the page, so its text is still there for the second copy after
  // the page has been flushed between rows.
  page_buffer bar(small_page_capacity * 2);
  write_panel_command_bar(bar, handler, domain_id, panel, read);
  page.append(bar.text());
  page.append("<table class=tab2><tr><th>");
  const text_triple* headings[] = {&subject_heading, &messages_heading, &started_heading,
                                   &response_heading, &last_short_heading};
  for (size_t i = 0; i < 5; ++i) {
    if (i) page.append("<th>");
    append_escaped_text(page, headings[i]->pick(language));
  }
  local_dates dates(handler);
  for (const std::vector<uint8_t>& row : read.rows) {
    write_discussion_row(page, dates, people, panel, row.data());
    flush_page_when_full(connection, page);
  }
  page.append("</table>");
  page.append(bar.text());
  end_page(connection, handler, page, true);
}

// A domain in which find_single_visible_panel succeeds opens that panel at once, from its newest
// discussion; otherwise the visitor gets the list to choose from.
void write_panels_entry(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                        bool group_layout) {
  uint32_t panel = 0;
  if (find_single_visible_panel(handler, domain_id, panel))
    write_panel_page(handler, connection, domain_id, panel, 0, -1, group_layout);
  else
    write_panel_list(handler, connection, domain_id, group_layout);
}

void write_group_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id) {
  write_panels_entry(handler, connection, domain_id, true);
}

}  // namespace tavrin
