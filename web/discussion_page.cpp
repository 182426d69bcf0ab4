// The discussion page: one range of at most a hundred messages of a
// discussion, the commands to page through them and to the neighbouring
// discussions, and the commands of authors and moderators, each confirmed
// in the browser and posted to its action.
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/member_roles.h"
#include "web/action_parameters.h"
#include "web/forum_display_rules.h"
#include "web/forum_messages.h"
#include "web/forum_model.h"
#include "web/forum_pages.h"
#include "web/forum_rows.h"
#include "web/forum_texts.h"
#include "web/handler_state.h"
#include "web/moderation.h"
#include "web/page_dates.h"
#include "web/page_pieces.h"
#include "web/picture_links.h"
#include "web/web_ranks.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

// Ranges are inclusive, so code that derives one end from the other uses 99: 151 to 250 is a
// hundred messages.
constexpr int32_t range_size = 100;
constexpr size_t command_bar_capacity = 8192;
// A page of a hundred messages of about 1 KiB.
constexpr size_t discussion_page_capacity = 262144;
// A range link with all its numbers at their longest takes 82 characters.
constexpr size_t small_link_capacity = 128;

// Head, question and tail joined make one JavaScript function. The question lands between the
// single quotes that end the head and begin the tail, so a text added here must not contain an
// apostrophe.
struct script_command {
  const char* head;
  text_triple question;
  const char* tail;
};

// The tails choose the helper's arguments: rqm sends a message number, rqu a user and the message
// to return to, rqd the discussion alone. Some literals are split after an escape because C++
// would read a following hexadecimal letter, such as the c in "chten", as part of it.
const script_command script_commands[] = {
    {"function sig(id) { rqm ('",
     {"Voulez-vous vraiment signaler ce message ?", "Do you really want to report this message ?",
      "M\xF6" "chten Sie diese Nachricht wirklich melden ?"},
     "',id,'signal_message.html'); }"},
    {"function desig(id) { rqm ('",
     {"Voulez-vous vraiment enlever le signalement de ce message ?",
      "Do you really want to remove the flag from this message ?",
      "Wollen Sie die Warnmeldung wirklich aus dieser Nachricht entfernen ?"},
     "',id,'designal_message.html'); }"},
    {"function delm(id) { rqm ('",
     {"Voulez-vous vraiment supprimer ce message ?", "Do you really want to delete this message ?",
      "Wollen Sie diese Nachricht wirklich l\xF6schen ?"},
     "',id,'delete_message.html'); }"},
    {"function bann(u,nr) { rqu ('",
     {"Voulez-vous vraiment bannir cet utilisateur ?", "Do you really want to ban this user ?",
      "Wollen Sie diesen Benutzer wirklich sperren ?"},
     "',u,'bann_user.html',nr); }"},
    {"function unban(u,nr) { rqu ('",
     {"Voulez-vous vraiment d\xE9" "bannir cet utilisateur ?",
      "Do you really want to unbann this user ?",
      "Wollen Sie diesen Benutzer wirklich entsperren ?"},
     "',u,'unbann_user.html',nr); }"},
    {"function deld() { rqd ('",
     {"Voulez-vous vraiment supprimer cette discussion ?",
      "Do you really want to delete this discussion ?",
      "Wollen Sie diese Diskussion wirklich l\xF6schen ?"},
     "','delete_discussion.html'); }"},
    {"function cl() { rqd ('",
     {"Voulez-vous vraiment cl\xF4turer cette discussion ?",
      "Do you really want to close this discussion ?",
      "Wollen Sie diese Diskussion wirklich beenden ?"},
     "','close_discussion.html'); }"},
    {"function reop() { rqd ('",
     {"Voulez-vous vraiment r\xE9-ouvrir cette discussion ?",
      "Do you really want to reopen this discussion?",
      "Wollen Sie diese Diskussion wirklich wieder er\xF6" "ffnen?"},
     "','reopen_discussion.html'); }"},
};

// The angle brackets in these labels are plain text and need the escaping that append_command_pair
// or append_cell gives them; the short symbols in the command bar are written as entities already
// and must not be escaped twice.
const text_triple first_label{"<Premier", "<First", "<Erste"};
const text_triple previous_label{"pr\xE9" "c.", "prev.", "vor."};
const text_triple next_label{"suiv.", "next.", "folg."};
const text_triple last_label{"Dernier>", "Last>", "Letzte>"};
const text_triple reply_short{"R\xE9p", "Rep", "Ant"};
const text_triple reply_long{"R\xE9pondre", "Reply", "Antworten"};
const text_triple newer_long{"Discussion ^", "Discussion ^", "Diskussion ^"};
const text_triple older_long{"Discussion v", "Discussion v", "Diskussion v"};
const text_triple delete_short{"Sup", "Del", "l\xF6s"};
const text_triple delete_long{"Supprimer la discussion", "Delete the discussion",
                              "Die Diskussion l\xF6schen"};
const text_triple close_short{"Cl\xF4t", "Close", "abs"};
const text_triple close_long{"Cl\xF4turer la discussion", "Close the discussion",
                             "Diskussion abschlie\xDF" "en"};
const text_triple reopen_short{"R\xE9ouv", "Reop", "er\xF6" "f"};
const text_triple reopen_long{"R\xE9-ouvrir la discussion", "Reopen the discussion",
                              "Diskussion er\xF6" "ffnen"};
const text_triple sent_label{"Envoy\xE9: ", "Sent: ", "Gesendet: "};
const text_triple message_word{"Message", "Message", "Nachricht"};
const text_triple from_word{"sur", "from", "von"};
const text_triple erase_label{"Effacer", "Delete", "L\xF6schen"};
const text_triple report_label{"Signaler", "Report", "Melden"};
const text_triple unreport_label{"Enlever Signalement", "Remove Report", "Meldung Entfernen"};
const text_triple deleted_by_author{"ce message a \xE9t\xE9 effac\xE9 par l'auteur",
                                    "this message was deleted by the author",
                                    "diese Nachricht wurde durch den Autor gel\xF6scht"};
// Ends in a blank because a user name is written straight after it; deleted_after_report_by does
// the same.
const text_triple deleted_by{"ce message a \xE9t\xE9 effac\xE9 par ",
                             "this message has been deleted by ",
                             "diese Nachricht wurde gel\xF6scht von "};
const text_triple deleted_by_moderator{"ce message a \xE9t\xE9 effac\xE9 par un mod\xE9rateur",
                                       "this message has been deleted by a moderator",
                                       "diese Nachricht wurde von einem Moderator gel\xF6scht"};
const text_triple deleted_after_report_by{
    "ce message a \xE9t\xE9 effac\xE9 apr\xE8s signalement par ",
    "this message has been deleted after reporting by ",
    "diese Nachricht wurde gel\xF6scht nach Meldung von "};
const text_triple deleted_after_report{"ce message a \xE9t\xE9 effac\xE9 apr\xE8s signalement",
                                       "this message has been deleted after reporting",
                                       "diese Nachricht wurde nach Meldung gel\xF6scht"};
const text_triple author_banned{"l'auteur de ce message a \xE9t\xE9 banni",
                                "the author of this message has been banned",
                                "der Autor dieser Nachricht wurde verbannt"};
const text_triple closed_notice{
    "Cette discussion a \xE9t\xE9 cl\xF4tur\xE9" "e, vous ne pouvez plus y r\xE9pondre.",
    "This discussion has been closed, you can no longer reply.",
    "Diese Diskussion wurde geschlossen, Sie k\xF6nnen nicht mehr antworten."};

// What the page knows of its viewer and discussion while it is written.
struct discussion_view {
  uint32_t handler;
  uint32_t domain_id;
  uint32_t panel;  // the requested panel (0: all panels)
  uint32_t discussion;
  // The range as requested, unchecked until write_messages tests it against count.
  int32_t first;
  int32_t last;
  // The number of the last message, not a count of rows: numbers missing from the table are
  // included.
  int32_t count;
  uint32_t language;
  int32_t rank;
  bool may_post;
  // Takes both the moderator's rank and the right to post in the discussion's panel.
  bool moderator;
  int64_t viewer;
  // The discussion's own row. find_neighbour copies it as the starting key of its search.
  uint8_t thread[discussion_row_size];
  // This pointer and dates lead to locals of write_discussion_page, so the view must not outlive
  // that call.
  web_user_memo* people;
  local_dates* dates;
};

void append_range_link(page_buffer& page, const discussion_view& v, uint32_t discussion,
                       int32_t first, int32_t last) {
  page.append("<a href=messages.html?a=4&p=");
  // The panel is passed on as requested, so a reader who came through all panels (0) stays there
  // while paging.
  page.append_number(v.panel);
  page.append("&d=");
  page.append_number(discussion);
  page.append("&m1=");
  page.append_number(first);
  page.append("&m2=");
  page.append_number(last);
  page.append(">");
}

std::string range_link(const discussion_view& v, uint32_t discussion, int32_t first,
                       int32_t last) {
  // Built as a string so that the same link can open several cells.
  page_buffer link(small_link_capacity);
  append_range_link(link, v, discussion, first, last);
  return std::string(link.text());
}

// "<td>" [link] text [</a>], the text escaped when `escape`.
void append_cell(page_buffer& page, const std::string& link, str_desc text, bool escape,
                 str_desc suffix = "") {
  page.append("<td>");
  page.append(link);
  if (escape)
    append_escaped_text(page, text);
  else
    page.append(text);
  page.append(suffix);
  // An empty link means the command is not available: the text stays as plain text, and no closing
  // tag is written for a link that was not opened.
  if (!link.empty()) page.append("</a>");
}

void append_command_pair(page_buffer& page, const std::string& link, uint32_t language,
                         const text_triple& short_label, const text_triple& long_label) {
  append_cell(page, link, short_label.pick(language), true);
  append_cell(page, link, long_label.pick(language), true);
}

void write_discussion_script(page_buffer& page, const discussion_view& v) {
  // After a successful post the browser returns to the same range, at the message's anchor. The
  // address uses the discussion's own topic, even when the page was opened through all panels. The
  // reload is needed because an address that differs only in its fragment makes the browser scroll
  // without fetching the page again.
  page.append_format(
      "<script>function rq(m,f,p,ac){ if (confirm(m)) {  f.set('discussion_id', '%u');   var "
      "req = new Request(p, {method: 'POST', body: f});  fetch(req).then(function(resp) { if "
      "(resp.ok) {  window.location.href='messages.html?a=4&p=%u&d=%u&m1=%d&m2=%d#' + ac;  "
      "window.location.reload(true); }}); }}",
      v.discussion, get_u32le(v.thread + discussion_topic), v.discussion, v.first, v.last);
  // The anchor 'm' + number matches the table id written by write_message_head. rqd passes an
  // empty anchor, as its commands concern no single message.
  page.append(
      "function rqm(m,nr,p){ var f = new FormData(); f.set('message_nr', nr);  "
      "rq(m,f,p,'m'+nr);}"
      "function rqd(m,p){ var f = new FormData(); rq(m,f,p,'');}"
      "function rqu(m,u,p,nr){ var f = new FormData(); f.set('user_id', u);  "
      "rq(m,f,p,'m'+nr);}");
  for (const script_command& command : script_commands) {
    page.append(command.head);
    append_escaped_text(page, command.question.pick(v.language));
    page.append(command.tail);
  }
  page.append("</script>");
}

// The next discussion after this one towards newer (greater) or older
// (less) stamps that the viewer may see; false when there is none.
bool find_neighbour(const discussion_view& v, uint16_t mode, uint8_t* row) {
  // The row is both key and result: each find_row overwrites it, so a continue below searches on
  // from the discussion just rejected.
  std::memcpy(row, v.thread, discussion_row_size);
  // Across all panels the walk uses the "all" index; within one panel it uses "last" and stops
  // when the topic changes.
  const char* index = v.panel == 0 ? "all" : "last";
  uint32_t topic = get_u32le(v.thread + discussion_topic);
  while (find_row(server_tables[table_discussion], row, discussion_row_size, mode, index)) {
    // Another domain ends the search, where a hidden author only moves it one step further.
    if (get_u32le(row + discussion_domain) != v.domain_id) return false;
    if (v.panel != 0 && get_u32le(row + discussion_topic) != topic) return false;
    if (is_hidden_from_viewer(v.handler, *v.people, v.domain_id,
                              get_i64le(row + discussion_author)))
      continue;
    // Tested only across all panels. Within one panel the neighbours share this discussion's
    // topic, whose access write_discussion_page has already checked.
    if (v.panel == 0 &&
        !may_view_link_panel(v.handler, v.domain_id, get_u32le(row + discussion_topic)))
      continue;
    return true;
  }
  return false;
}

void append_neighbour_cells(page_buffer& page, const discussion_view& v, uint16_t mode,
                            str_desc short_text, const text_triple& long_label) {
  uint8_t row[discussion_row_size];
  std::string link;
  if (find_neighbour(v, mode, row)) {
    int32_t count = int32_t(get_u32le(row + discussion_last_message_nr));
    // A neighbour opens on its latest messages: with 250 of them the link asks for 151 to 250,
    // with 30 for 1 to 30.
    link = range_link(v, get_u32le(row + discussion_id), std::max(count - 99, 1), count);
  }
  // When no neighbour was found the link is still empty, so both cells appear as inactive text and
  // the bar keeps its columns.
  append_cell(page, link, short_text, false);
  append_cell(page, link, long_label.pick(v.language), true);
}

void write_discussion_command_bar(page_buffer& bar, const discussion_view& v) {
  const http_handler_state& state = handler_state(v.handler);
  const int32_t n = v.count;
  const uint32_t d = v.discussion;
  bar.append("<table class=cmd><tr>");

  // Inactive when the page already shows exactly this range: 1 to 100 of 250 messages, or 1 to 30
  // of 30.
  bool first_active = !(v.first == 1 && v.last == std::min(range_size, n));
  std::string link = first_active ? range_link(v, d, 1, std::min(range_size, n)) : "";
  append_cell(bar, link, "&lt;&lt;", false);
  append_cell(bar, link, first_label.pick(v.language), true);

  if (v.first > 1) {
    // The label shows how many earlier messages remain, up to 100. From 151 the step is 100 and
    // the link asks for 51 to 150. From 41 the step is 40 and the link asks for 1 to 100, as far
    // as messages exist, overlapping the present range to keep the page full.
    int32_t k = std::min(v.first - 1, range_size);
    int32_t s = v.first - k;
    link = range_link(v, d, s, std::min(s + 99, n));
    append_cell(bar, link, "&lt;", false);
    bar.append("<td>" + link + "&lt;" + std::to_string(k) + " ");
    append_escaped_text(bar, previous_label.pick(v.language));
    bar.append("</a>");
  } else {
    // The same two cells without a link, so the later commands keep their columns.
    bar.append("<td>&lt;<td>&lt;");
    append_escaped_text(bar, previous_label.pick(v.language));
  }

  if (v.last < n) {
    // Mirrors the step back. With 250 messages and a range ending at 230 the label says 20, but
    // the link asks for 151 to 250, again a full page.
    int32_t k = std::min(n - v.last, range_size);
    int32_t e = v.last + k;
    link = range_link(v, d, std::max(e - 99, 1), e);
    append_cell(bar, link, "&gt;", false);
    bar.append("<td>" + link + std::to_string(k) + " ");
    append_escaped_text(bar, next_label.pick(v.language));
    bar.append("&gt;</a>");
  } else {
    bar.append("<td>&gt;<td>");
    append_escaped_text(bar, next_label.pick(v.language));
    bar.append("&gt;");
  }

  // The last hundred messages, or all from 1 when there are fewer; like the first command,
  // inactive when already shown.
  int32_t last_start = std::max(n - 99, 1);
  bool last_active = !(v.first == last_start && v.last == n);
  link = last_active ? range_link(v, d, last_start, n) : "";
  append_cell(bar, link, "&gt;&gt;", false);
  append_cell(bar, link, last_label.pick(v.language), true);

  int64_t author = get_i64le(v.thread + discussion_author);
  // A closed discussion takes no replies from anyone. Otherwise a viewer below newcomer_periods
  // may reply only in the panel's latest discussion or in one they started; those two tests run
  // only for such viewers.
  bool may_reply = v.may_post && !v.thread[discussion_closed] &&
                   (state.active_periods >= newcomer_periods ||
                    is_latest_discussion_of_panel(v.domain_id, d) ||
                    same_web_person(*v.people, v.viewer, author));
  link = may_reply ? "<a href=messages.html?a=5&p=" + std::to_string(v.panel) +
                         "&d=" + std::to_string(d) + ">"
                   : "";
  append_command_pair(bar, link, v.language, reply_short, reply_long);

  // Newer discussions lie towards greater stamps, hence the search direction of each arrow.
  append_neighbour_cells(bar, v, search_greater, "^", newer_long);
  append_neighbour_cells(bar, v, search_less, "v", older_long);

  // An author may delete the discussion only while it holds a single message number; once a second
  // message has been numbered, only a moderator may.
  bool may_delete = v.moderator || (n == 1 && same_web_person(*v.people, v.viewer, author));
  append_command_pair(bar, may_delete ? "<a href=javascript:deld();>" : "", v.language,
                      delete_short, delete_long);
  // The closed flag decides which one of the two commands is offered; other viewers get no cells
  // for them at all.
  if (v.moderator) {
    if (v.thread[discussion_closed])
      append_command_pair(bar, "<a href=javascript:reop();>", v.language, reopen_short,
                          reopen_long);
    else
      append_command_pair(bar, "<a href=javascript:cl();>", v.language, close_short,
                          close_long);
  }
  bar.append("</table>");
}

bool is_member_author(const discussion_view& v, int64_t author, const uint8_t* author_row) {
  // The row can be null, so it is tested before its account flag; a null row counts as no member.
  return author_row && author_row[web_user_has_account] &&
         v.people->membership(author, v.domain_id) > 0;
}

void write_message_head(page_buffer& page, const discussion_view& v, const uint8_t* message,
                        const uint8_t* author_row) {
  const int32_t nr = int32_t(get_u32le(message + message_nr));
  const int64_t author = get_i64le(message + message_author);
  const bool expired = is_signal_expired(message);
  page.append("<table class=msgh id=m");
  page.append_number(nr);
  page.append("><tr>");
  // Banning is offered only for authors who have a user row but no account.
  bool ban = v.rank >= moderator_rank && author_row && !author_row[web_user_has_account];
  // The name is written twice, in two cells of the same row, each with its own link when banning
  // is offered.
  for (int cell = 0; cell < 2; ++cell) {
    page.append("<td>");
    if (ban)
      page.append_format("<a href=javascript:%s(%lld,%d);>",
                         author_row[web_user_banned] ? "unban" : "bann",
                         static_cast<long long>(author), nr);
    append_web_user_name(page, *v.people, author, expired);
    if (ban) page.append("</a>");
  }
  // A view into the message row, not a copy: it holds only until the walk steps to the next
  // message.
  str_desc posted(reinterpret_cast<const char*>(message + message_posted), forum_stamp_size);
  page.append("<td>");
  v.dates->append_short_date(page, posted);
  page.append("<td>");
  append_escaped_text(page, sent_label.pick(v.language));
  v.dates->append_date_time(page, posted);

  page.append("<td>");
  // First and last are both this number, so the link opens the message alone.
  append_range_link(page, v, v.discussion, nr, nr);
  page.append_number(nr);
  page.append(" / ");
  page.append_number(v.count);
  page.append("</a><td>");
  append_range_link(page, v, v.discussion, nr, nr);
  append_escaped_text(page, message_word.pick(v.language));
  page.append(" ");
  page.append_number(nr);
  page.append(" ");
  append_escaped_text(page, from_word.pick(v.language));
  page.append(" ");
  page.append_number(v.count);
  page.append("</a>");

  const bool own = same_web_person(*v.people, v.viewer, author);
  const bool deleted = message[message_deleted] != 0;
  const bool signaled = message[message_signaled] != 0;
  // Deleting is open to moderators and to the message's own author. Otherwise two empty cells
  // stand in, matching the two that append_command_pair writes.
  if ((v.moderator || own) && !deleted)
    append_command_pair(page, "<a href=javascript:delm(" + std::to_string(nr) + ");>", v.language,
                        erase_label, erase_label);
  else
    page.append("<td><td>");

  // A report needs a rank of at least 1 and a message by someone else who is no member of the
  // domain, still within the age limit, and neither reported nor deleted.
  bool may_signal = !own && v.rank >= 1 &&
                    !is_member_author(v, author, author_row) &&
                    message_age_in_days(posted) <= signal_age_limit_days && !signaled && !deleted;
  // The person who made the report cannot withdraw it here, even as a moderator. As this needs the
  // signaled flag and may_signal needs it clear, the two commands exclude each other.
  bool may_unsignal = signaled && !deleted &&
                      !same_web_person(*v.people, v.viewer,
                                       get_i64le(message + message_signaled_by)) &&
                      v.moderator;
  if (may_signal)
    append_command_pair(page, "<a href=javascript:sig(" + std::to_string(nr) + ");>", v.language,
                        report_label, report_label);
  else if (may_unsignal)
    append_command_pair(page, "<a href=javascript:desig(" + std::to_string(nr) + ");>",
                        v.language, unreport_label, unreport_label);
  else
    page.append("<td><td>");
  page.append("</table>");
}

void write_message_notice(page_buffer& page, const discussion_view& v, const uint8_t* message,
                          const uint8_t* author_row) {
  const int64_t author = get_i64le(message + message_author);
  // The table and its inner div stay open on return; write_message_body closes them for notices
  // and texts alike.
  page.append("<table class=msgb><tr><td><div>");
  // The first case that holds decides the notice: a deletion goes before an expired report, and
  // that before a ban. A deleted message of a banned author therefore shows only the deletion.
  if (message[message_deleted]) {
    page.append("<div class=msginfo>");
    int64_t deleter = get_i64le(message + message_deleted_by);
    // The author's own deletion is told to everyone in the same words; for any other, the name of
    // the person who deleted is shown only from moderator rank up.
    if (same_web_person(*v.people, deleter, author)) {
      append_escaped_text(page, deleted_by_author.pick(v.language));
    } else if (v.rank >= moderator_rank) {
      append_escaped_text(page, deleted_by.pick(v.language));
      append_web_user_name(page, *v.people, deleter, false);
    } else {
      append_escaped_text(page, deleted_by_moderator.pick(v.language));
    }
    page.append("</div>");
  } else if (is_signal_expired(message)) {
    // The name of the person who reported is likewise kept from viewers below moderator rank.
    if (v.rank >= moderator_rank) {
      append_escaped_text(page, deleted_after_report_by.pick(v.language));
      append_web_user_name(page, *v.people, get_i64le(message + message_signaled_by), false);
    } else {
      append_escaped_text(page, deleted_after_report.pick(v.language));
    }
  } else if (author_row && author_row[web_user_banned]) {
    append_escaped_text(page, author_banned.pick(v.language));
  }
}

// The stored text of a message behind the page. A page that would pass
// 16384 bytes with it is sent, then the text by itself.
void append_stored_text(tcp_handler& connection, page_buffer& page, uint64_t text_id,
                         std::string& text, message_text_reader& texts) {
  if (!page.writes_into_reply()) {
    read_message_text(text_id, text, texts);
    // The sizes are added before anything is appended: a page of 10000 bytes and a text of 7000
    // make 17000, above 16384, so the page goes first and the text follows in its own send,
    // keeping their order.
    if (page.size() + text.size() > page_flush_threshold) {
      send_page(connection, page);
      send_page_text(connection, text);
    } else {
      page.append(text);
    }
    return;
  }
  // Read straight into the reply: the same bytes, the same waits counted.
  size_t before = page.size();
  append_message_text(text_id, page.text_string(), texts);
  if (page.size() > page_flush_threshold) {
    send_page(connection, page);
    // The text has already gone out within the page; the empty send stands for the separate text
    // send of the other branch.
    send_page_text(connection, str_desc());
  } else if (page.was_cut()) {
    // When the buffer reports a cut, all that this text added is taken off again, so no half
    // message remains.
    page.truncate(before);
  }
}

bool shows_text(const uint8_t* message, const uint8_t* author_row) {
  // These are the three cases write_message_notice has words for. A new reason to hide a text must
  // be added in both places, or the notice comes out empty.
  return !message[message_deleted] && !is_signal_expired(message) &&
         !(author_row && author_row[web_user_banned]);
}

// `text` and `texts`: the page's text buffer and reader, used again for
// every message.
void write_message_body(tcp_handler& connection, page_buffer& page, const discussion_view& v,
                        const uint8_t* message, const uint8_t* author_row, std::string& text,
                        message_text_reader& texts) {
  if (!shows_text(message, author_row)) {
    write_message_notice(page, v, message, author_row);
  } else {
    // The tag is left open so that a background style can be added; the bracket follows after the
    // choice.
    page.append("<table class=msgb");
    // Kind 1 is a colour and kind 2 a numbered picture; other values leave the table without a
    // style.
    uint32_t kind = get_u32le(message + message_background_kind);
    if (kind == 1)
      page.append_format(" style='background-color:#%06x'",
                         get_u32le(message + message_background_color) & 0xFFFFFFu);
    else if (kind == 2)
      page.append_format(" style='background-image:url(/img/%lld.jpg)'",
                         static_cast<long long>(get_i64le(message + message_background_seq)));
    page.append("><tr><td><div>");
#ifdef TAVRIN_TEST_HOOKS
    if (!forum_rows_remembered()) texts = message_text_reader{};
#endif
    append_stored_text(connection, page, get_u64le(message + message_text_id), text, texts);
  }
  // Closes what either branch opened, the notice's div included.
  page.append("</div></table>");
}

// The discussion's message rows first..last in order, by one search and
// steps of the table's cursor; a number missing from the table is passed
// over.
class message_walk {
 public:
  // The starting key is domain, discussion and first number, in a row otherwise zero. The view is
  // kept by reference and must outlive the walk.
  explicit message_walk(const discussion_view& v) : v_(v) {
    std::memset(row_, 0, sizeof row_);
    put_u32le(row_ + message_domain, v.domain_id);
    put_u32le(row_ + message_discussion, v.discussion);
    put_u32le(row_ + message_nr, uint32_t(v.first));
  }
  // The next row, or nullptr after the last one.
  const uint8_t* next() {
#ifdef TAVRIN_TEST_HOOKS
    if (!forum_rows_remembered()) return next_by_number();
#endif
    // Only the first search may match its own key, otherwise message number first would be
    // skipped. Later searches start from the row just returned and must go past it: after 5, with
    // 6 missing, comes 7.
    uint16_t mode = started_ ? search_greater : search_greater_or_equal;
    started_ = true;
    // Done is tested first, so calls after the end do not search again from a row outside the
    // range. A row of another discussion or beyond last ends the walk.
    if (done_ || !find_row(server_tables[table_message], row_, sizeof row_, mode, "msg") ||
        get_u32le(row_ + message_domain) != v_.domain_id ||
        get_u32le(row_ + message_discussion) != v_.discussion ||
        get_u32le(row_ + message_nr) > uint32_t(v_.last)) {
      done_ = true;
      return nullptr;
    }
    // The caller gets the walk's own row, which the next call overwrites and also uses as its
    // search key.
    return row_;
  }

 private:
#ifdef TAVRIN_TEST_HOOKS
  // Tests: each number searched by itself.
  const uint8_t* next_by_number() {
    // The number moves on before the read result is known, so a missing message is passed over
    // here too.
    while (number_ <= v_.last)
      if (read_message_row(v_.domain_id, v_.discussion, uint32_t(number_++), row_)) return row_;
    return nullptr;
  }
#endif
  const discussion_view& v_;
  uint8_t row_[message_row_size];
  bool started_ = false;
  bool done_ = false;
#ifdef TAVRIN_TEST_HOOKS
  int32_t number_ = v_.first;
#endif
};

void write_messages(tcp_handler& connection, page_buffer& page, const discussion_view& v) {
  // A range outside the discussion writes no messages at all and is not trimmed: 1 to 100 of 30
  // messages fails on last. A discussion with a count of 0 fails as well.
  if (v.first < 1 || v.first > v.count || v.last < v.first || v.last > v.count) return;
  bool written = false;
  message_walk walk(v);
  message_text_reader texts;
  std::string text;
  while (const uint8_t* message = walk.next()) {
    int64_t author = get_i64le(message + message_author);
    // Skipped before the separator is written, so hidden messages leave no trace, not even an
    // extra line break.
    if (is_hidden_from_viewer(v.handler, *v.people, v.domain_id, author)) continue;
    const uint8_t* author_row = v.people->row(author);
    // Written only between messages, never before the first one shown.
    if (written) page.append("<br>");
    written = true;
    write_message_head(page, v, message, author_row);
    write_message_body(connection, page, v, message, author_row, text, texts);
    // Checked after each message so that a long range goes out in parts instead of growing in the
    // buffer.
    flush_page_when_full(connection, page);
  }
}

}  // namespace

void write_discussion_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                           uint32_t panel, uint32_t discussion, int32_t first, int32_t last) {
  discussion_view v{};
  // Read first, since topic, author and count all come from this row. When there is none, the
  // browser is sent to the requested panel's list.
  if (!read_discussion_row(domain_id, discussion, v.thread)) {
    std::string url = "messages.html?a=1&p=" + std::to_string(panel) + "&s=-1";
    write_redirect_page(handler, connection, url);
    return;
  }
  uint32_t topic_id = get_u32le(v.thread + discussion_topic);
  // Panel 0 accepts a discussion of any topic; another number must be the discussion's own topic,
  // otherwise no page is written.
  if (panel != 0 && panel != topic_id) return;
  web_user_memo people;
  // Must be set before the view is passed on, as the helpers use the memo without testing the
  // pointer.
  v.people = &people;
  if (is_hidden_from_viewer(handler, people, domain_id, get_i64le(v.thread + discussion_author)))
    return;
  uint8_t topic[topic_row_size];
  if (!read_topic_row(domain_id, topic_id, topic) ||
      !may_view_link_panel(handler, domain_id, topic_id))
    return;

  const http_handler_state& state = handler_state(handler);
  v.handler = handler;
  v.domain_id = domain_id;
  v.panel = panel;
  v.discussion = discussion;
  v.first = first;
  v.last = last;
  v.count = int32_t(get_u32le(v.thread + discussion_last_message_nr));
  v.language = state.language;
  v.rank = get_web_user_rank(handler, domain_id);
  // Rights are asked for the discussion's topic, not for the requested panel, which may be 0.
  v.may_post = may_post_in_panel(handler, domain_id, topic_id);
  v.moderator = v.rank >= moderator_rank && v.may_post;
  v.viewer = state.user_number;

  local_dates dates(handler);
  v.dates = &dates;
  page_buffer page(connection, discussion_page_capacity);
  write_page_head(page);
  write_top_bar_messages(page, handler, domain_id);
  open_page_section(page, handler, domain_id, false, false);
  write_discussion_script(page, v);
  page.append("<table class=title1><tr><td><a href=messages.html>");
  append_escaped_text(page, panels_title.pick(v.language));
  page.append_format("</a> : <a href=messages.html?a=1&p=%u&d=0&s=-1>", topic_id);
  append_escaped_wide_text(page, get_utf16_field(topic + topic_name, forum_name_units));
  page.append("</a> : ");
  // A masked discussion keeps its page, but its subject is replaced by dots.
  if (is_discussion_masked(people, v.thread))
    page.append("...");
  else
    append_escaped_wide_text(page, get_utf16_field(v.thread + discussion_subject,
                                                   forum_name_units));
  page.append("</table>");

  // The bar is built once in its own buffer because it appears above and below the messages. It
  // cannot be copied back out of the page, which may have been sent in parts by then, and its
  // neighbour searches need not run twice.
  page_buffer bar(command_bar_capacity);
  write_discussion_command_bar(bar, v);
  page.append(bar.text());
  write_messages(connection, page, v);
  page.append(bar.text());
  if (v.thread[discussion_closed]) {
    page.append("<br><div class=msginfo2>");
    append_escaped_text(page, closed_notice.pick(v.language));
    page.append("</div><br>");
  }
  end_page(connection, handler, page, true);
}

}  // namespace tavrin
