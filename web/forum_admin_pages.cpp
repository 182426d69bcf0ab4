// The moderation and administration pages of a domain's forum: the oldest
// signaled messages for moderators, the panel management page and the two
// panel forms for the land owner.
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/action_parameters.h"
#include "web/forum_display_rules.h"
#include "web/forum_pages.h"
#include "web/forum_rows.h"
#include "web/handler_state.h"
#include "web/moderation.h"
#include "web/page_dates.h"
#include "web/page_pieces.h"
#include "web/panels.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

// Limits the signal rows read for one page, not the lines shown on it.
constexpr uint32_t signaled_page_rows = 20;

// Indexed by the level byte of a panel row, so the order here must follow the numbering of the
// access levels. The texts are 8-bit, with accented letters as hexadecimal escapes. Such an escape
// takes in every hexadecimal digit that follows, which is why a literal is split where the next
// letter is one, as in "\xFC" "ber".
const text_triple level_names[access_level_count] = {
    {"Aucun Acc\xE8s (inactif)", "No access (disabled)", "kein Zugang (inaktiv)"},
    {"Land Owner seulement", "Land Owner only", "Nur Land Owner"},
    {"Senior Builder, ou sup\xE9rieur", "Senior Builder, or above", "Senior Builder, oder dar\xFC" "ber"},
    {"Security Officer, ou sup\xE9rieur", "Security Officer, or above",
     "Security Officer, oder dar\xFC" "ber"},
    {"Resident, ou sup\xE9rieur", "Resident, or above", "Resident, oder dar\xFC" "ber"},
    {"Tout le monde sur Tavrin", "Everyone on Tavrin", "Jeder auf dem Tavrin"},
    {"Tout le monde sur Internet (public)", "Everyone on Internet (Public)",
     "Jeder im Internet (\xF6" "ffentlich)"},
};

const text_triple message_heading{"Message", "Message", "Nachricht"};
const text_triple posted_by_heading{"Post\xE9 par", "Posted by", "gepostet von"};
const text_triple signaled_by_heading{"Signal\xE9 par", "Signaled by", "gemeldet von"};
const text_triple back_label{"Revenir", "Back", "Zur\xFC" "ck"};
const text_triple add_panel_label{"Ajouter un panneau", "Add a panel", "Ein Panel hinzuf\xFCgen"};
const text_triple name_label{"Nom du Panneau", "Name of the panel", "Name des Panels"};
const text_triple count_label{"Nombre de messages", "Number of messages",
                              "Anzahl der Nachrichten"};
const text_triple view_label{"Qui peut voir les messages", "Who can view messages",
                             "Wer Nachrichten sehen kann"};
const text_triple post_label{"Qui peut poster des messages", "Who can post messages",
                             "Wer Nachrichten schreiben kann"};
const text_triple modify_label{"Modifier", "Modify", "\xC4ndern"};
const text_triple move_up_label{"Monter", "Move Up", "Nach oben bewegen"};
const text_triple move_down_label{"Descendre", "Move Down", "Nach unten bewegen"};
const text_triple panels_word{"Panneaux", "Panels", "Panels"};
const text_triple form_name_label{"Nom du panneau", "Name of the panel", "Name des Panels"};
const text_triple add_button{"Ajouter Panneau", "Add Panel", "Panel hinzuf\xFCgen"};
const text_triple modify_button{"Modifier Panneau", "Modify Panel", "Panel \xE4ndern"};
const text_triple cancel_button{"Annuler", "Cancel", "Abbrechen"};

// Both functions post the panel id and, when the answer is ok, load messages.html?a=20 again, so
// the list is drawn from the changed rows. A move also sends dir, which the links below set to -1
// for up and 1 for down.
constexpr char management_script[] =
    "<script>function sendRequestMove(panel_id,dir){  var f = new FormData();  "
    "f.set('panel_id', panel_id);   f.set('dir', dir);   var req = new "
    "Request('movepanel.html', {method: 'POST', body: f});  fetch(req).then(function(resp) { "
    "if (resp.ok) { document.location.href='messages.html?a=20'; } });}function "
    "sendRequestDelete(panel_id){  var f = new FormData();  f.set('panel_id', panel_id);   var "
    "req = new Request('deletepanel.html', {method: 'POST', body: f});  "
    "fetch(req).then(function(resp) { if (resp.ok) { "
    "document.location.href='messages.html?a=20'; } });}</script>";

// Shared opening of the signaled list and the management page. It leaves the page section open;
// the callers finish the page with end_page.
void open_admin_page(page_buffer& page, uint32_t handler, uint32_t domain_id) {
  write_page_head(page);
  write_top_bar_messages(page, handler, domain_id);
  open_page_section(page, handler, domain_id, false, false);
}

// The level is a byte from a stored row; a value outside the table gives an empty text instead of
// a read past the end of level_names.
const char* level_name(uint8_t level, uint32_t language) {
  return level < access_level_count ? level_names[level].pick(language) : "";
}

// Copies the domain's panel rows in the sequence of the "order" index. The whole list is gathered
// before anything is written because the caller has to know which panel is the last one.
std::vector<std::vector<uint8_t>> panels_in_order(uint32_t domain_id) {
  std::vector<std::vector<uint8_t>> panels;
  uint8_t row[topic_row_size] = {};
  put_u32le(row + topic_domain, domain_id);
  // The first search may match the start key itself. After that the row just found serves as the
  // key, and only search_greater moves past it; repeating search_greater_or_equal would find the
  // same row forever.
  for (uint16_t mode = search_greater_or_equal;
       find_row(server_tables[table_topic], row, sizeof row, mode, "order");
       mode = search_greater) {
    // The index continues with the next domain's panels, so the walk ends at the first foreign
    // row.
    if (get_u32le(row + topic_domain) != domain_id) break;
    panels.emplace_back(row, row + topic_row_size);
  }
  return panels;
}

void append_detail_row(page_buffer& page, const text_triple& label, uint32_t language) {
  page.append("<tr><td>");
  append_escaped_text(page, label.pick(language));
  page.append("<td>");
}

// Writes one panel as a table of its settings and a row of buttons. The cells of the button row
// are written even when their link is left out, so the buttons of different panels stay in the
// same columns.
void write_panel_detail(page_buffer& page, const uint8_t* row, bool first, bool last,
                        uint32_t language) {
  uint32_t id = get_u32le(row + topic_id);
  uint32_t messages = get_u32le(row + topic_message_count);
  page.append("<table class=paneldetail>");
  append_detail_row(page, name_label, language);
  append_escaped_wide_text(page, get_utf16_field(row + topic_name, forum_name_units));
  append_detail_row(page, count_label, language);
  page.append_format("%u", messages);
  append_detail_row(page, view_label, language);
  append_escaped_text(page, level_name(row[topic_view_level], language));
  append_detail_row(page, post_label, language);
  append_escaped_text(page, level_name(row[topic_post_level], language));
  page.append("</table><br><table class=listpanelsbuttons><tr><td>");
  page.append_format("<a class=submit_button href=messages.html?a=22&p=%u>", id);
  append_escaped_text(page, modify_label.pick(language));
  page.append("</a><td>");
  // The first panel has nothing above it to change places with, and the last one nothing below.
  if (!first) {
    page.append_format("<a class=submit_button href=# onclick='sendRequestMove(%u,%d);'>", id,
                       -1);
    append_escaped_text(page, move_up_label.pick(language));
    page.append("</a>");
  }
  page.append("<td>");
  if (!last) {
    page.append_format("<a class=submit_button href=# onclick='sendRequestMove(%u,%d);'>", id, 1);
    append_escaped_text(page, move_down_label.pick(language));
    page.append("</a>");
  }
  page.append("<td>");
  // The link to delete appears only while the stored message count is 0; post_message raises that
  // count with each message, so one message is enough to take the link away.
  if (messages == 0)
    page.append_format("<a class=submit_button href=# onclick='sendRequestDelete(%u);'>Effacer</a>",
                       id);
  page.append("</table><br>");
}

// Writes the list of access levels with the current one marked: for current 3 the fourth option
// carries "selected". A negative current marks none, and the browser then shows the first option,
// level 0. The id is the name under which the form script looks up the value.
void append_level_select(page_buffer& page, const char* id, int current, uint32_t language) {
  page.append_format(": <select id=%s>", id);
  for (int level = 0; level < int(access_level_count); ++level) {
    if (current < 0)
      page.append_format("<option value=%d>", level);
    else
      page.append_format("<option value=%d %s>", level, level == current ? "selected" : "");
    append_escaped_text(page, level_names[level].pick(language));
    page.append("</option>");
  }
  page.append("</select><br><br>");
}

// The new panel form (no row) or the form of an existing panel; the form
// only for the land owner and, for an existing panel, when its row was found.
void write_panel_form_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                           const uint8_t* panel_row, bool row_needed) {
  uint32_t language = handler_state(handler).language;
  page_buffer page(small_page_capacity);
  write_page_head(page);
  write_top_bar(page, handler, domain_id, panels_word, "messages.html?a=20", panels_word,
                "messages.html?a=20");
  open_page_section(page, handler, domain_id, false, false);
  // Three cases meet here. A null row with row_needed false is the form for a new panel, a row is
  // the form for changing it, and a null row with row_needed true means the panel was not found,
  // so the form is left out.
  if (get_web_user_rank(handler, domain_id) == int32_t(owner_rank) &&
      (panel_row || !row_needed)) {
    // get() copies the value of the element with a given id into the form data under the same
    // name. The ids "name", "view" and "post" written below therefore have to match the calls in
    // this script.
    page.append(
        "<script>function get(f,s) { f.set(s, document.getElementById(s).value); } function "
        "sendRequest(){  var f = new FormData();  ");
    // Only a change names its panel; a new panel has no id yet, and its request goes to
    // addpanel.html without one.
    if (panel_row) page.append_format("f.set('panel_id', '%u');", get_u32le(panel_row + topic_id));
    page.append_format(
        "get(f, 'name');   get(f, 'view');   get(f, 'post');   var req = new Request('%s', "
        "{method: 'POST', body: f});  fetch(req).then(function(resp) { if (resp.ok) { "
        "document.location.href='messages.html?a=20'; } });}</script>",
        panel_row ? "modifypanel.html" : "addpanel.html");
    page.append(panel_row ? "<form class=modifypanel>" : "<form class=addpanel>");
    append_escaped_text(page, form_name_label.pick(language));
    page.append(": <input type=text id=name maxlength=80 required autocomplete=off class=addpanel");
    if (panel_row) {
      // The stored name stands in quotes because it may contain spaces, which would otherwise end
      // the attribute.
      page.append(" value='");
      append_escaped_wide_text(page, get_utf16_field(panel_row + topic_name, forum_name_units));
      page.append("'");
    }
    // Closes the input tag, which was left open so that the value attribute could still be added.
    page.append("><br><br>");
    append_escaped_text(page, view_label.pick(language));
    // -1 stands for "no level yet" in a new panel; a row's level is an unsigned byte and can never
    // be negative.
    append_level_select(page, "view", panel_row ? panel_row[topic_view_level] : -1, language);
    append_escaped_text(page, post_label.pick(language));
    append_level_select(page, "post", panel_row ? panel_row[topic_post_level] : -1, language);
    page.append("<div class=buttonpair><a class=submit_button href=# onclick='sendRequest();'>");
    append_escaped_text(page, (panel_row ? modify_button : add_button).pick(language));
    page.append(
        "</a>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<a class=cancel_button "
        "href=javascript:history.go(-1);>");
    append_escaped_text(page, cancel_button.pick(language));
    page.append("</a></div></form>");
  }
  // Outside the condition on purpose of the flow: a visitor who is not the owner, or asks for a
  // panel that does not exist, still gets a complete page, just without the form.
  end_page(connection, handler, page, true);
}

}  // namespace

// Lists signaled messages by walking the "dtf" index of the signals from the domain's first row.
// Each line links to the message and names its author and the person who signaled it.
void write_signaled_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id) {
  // Below moderator rank nothing is written at all, unlike the panel pages, which send their frame
  // to everyone.
  if (get_web_user_rank(handler, domain_id) < moderator_rank) return;
  uint32_t language = handler_state(handler).language;
  page_buffer page(list_page_capacity);
  open_admin_page(page, handler, domain_id);
  page.append("<table class=signaledlist><tr><th>");
  append_escaped_text(page, message_heading.pick(language));
  page.append("<th>");
  append_escaped_text(page, posted_by_heading.pick(language));
  page.append("<th>");
  append_escaped_text(page, signaled_by_heading.pick(language));
  uint8_t signal[signaled_row_size] = {};
  put_u32le(signal + signaled_domain, domain_id);
  // Counts the rows read. A skipped row counts too, because continue still runs the loop's
  // increment: if 5 of 20 signals lie in panels closed to the viewer and 2 have lost their
  // message, 13 lines appear.
  uint32_t examined = 0;
  for (uint16_t mode = search_greater_or_equal;
       examined < signaled_page_rows &&
       find_row(server_tables[table_signaled], signal, sizeof signal, mode, "dtf");
       mode = search_greater, ++examined) {
    if (get_u32le(signal + signaled_domain) != domain_id) break;
    // The same test as in has_signals_to_moderate: a signal concerns only those who may write in
    // its panel.
    if (!may_post_in_panel(handler, domain_id, get_u32le(signal + signaled_topic))) continue;
    uint32_t discussion = get_u32le(signal + signaled_discussion);
    uint32_t number = get_u32le(signal + signaled_message_nr);
    uint8_t thread[discussion_row_size];
    uint8_t message[message_row_size];
    if (!read_discussion_row(domain_id, discussion, thread) ||
        !read_message_row(domain_id, discussion, number, message))
      continue;  // a signal whose message is gone
    // Signed, because the subtraction below can go under zero. Message 250 gives the range 151 to
    // 250; message 40 gives -59, which max raises to 1. In unsigned arithmetic it would wrap to a
    // huge number.
    int32_t nr = int32_t(number);
    // The panel in the link comes from the discussion row, while the access test above used the
    // topic stored in the signal.
    page.append_format("<tr><td><a href=messages.html?a=4&p=%u&d=%u&m1=%d&m2=%d#m%d> %u / %u</a><td>",
                       get_u32le(thread + discussion_topic), discussion, std::max(nr - 99, 1), nr,
                       nr, discussion, number);
    append_web_user_name(page, get_i64le(message + message_author), false);
    page.append("<td>");
    append_web_user_name(page, get_i64le(message + message_signaled_by), false);
    flush_page_when_full(connection, page);
  }
  page.append("</table>");
  end_page(connection, handler, page, true);
}

void write_panel_management(uint32_t handler, tcp_handler& connection, uint32_t domain_id) {
  uint32_t language = handler_state(handler).language;
  page_buffer page(list_page_capacity);
  open_admin_page(page, handler, domain_id);
  // An equality test: any rank other than owner_rank gets the page frame without panels or script.
  if (get_web_user_rank(handler, domain_id) == int32_t(owner_rank)) {
    page.append(management_script);
    page.append("<div class=closepanel><a href='javascript:history.go(-1);'>");
    append_escaped_text(page, back_label.pick(language));
    page.append("</a></div><div class=butaddpanel><a href=messages.html?a=21>");
    append_escaped_text(page, add_panel_label.pick(language));
    page.append("</a></div>");
    std::vector<std::vector<uint8_t>> panels = panels_in_order(domain_id);
    for (size_t i = 0; i < panels.size(); ++i) {
      // With three panels the first has no link up and the last none down; a single panel is both
      // first and last and has neither.
      write_panel_detail(page, panels[i].data(), i == 0, i + 1 == panels.size(), language);
      flush_page_when_full(connection, page);
    }
  }
  end_page(connection, handler, page, true);
}

// No row, and none needed: this selects the form for adding.
void write_new_panel_form(uint32_t handler, tcp_handler& connection, uint32_t domain_id) {
  write_panel_form_page(handler, connection, domain_id, nullptr, false);
}

void write_panel_form(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      uint32_t panel) {
  uint8_t row[topic_row_size];
  bool found = read_topic_row(domain_id, panel, row);
  // When the read fails, row holds nothing usable, so a null pointer is passed in its place;
  // row_needed then keeps the form from turning into the one for a new panel.
  write_panel_form_page(handler, connection, domain_id, found ? row : nullptr, true);
}

}  // namespace tavrin
