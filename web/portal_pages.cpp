/*
 * Builds three HTML pages: the portal with the groups open to the visitor and a ranking of other
 * servers, the mini-chat of a domain, and the description of a domain. Each page writes a head and
 * a top bar into a page_buffer, adds its own part and finishes through end_page. The portal first
 * gathers and sorts its two lists, then writes them box by box and sends the buffer at intervals.
 * Language, address family and access rights come from the state of the handler. Names and
 * descriptions read from the tables are escaped on their way into the page.
 */
#include "web/portal_pages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/cabins.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_server_url2.h"
#include "web/handler_state.h"
#include "web/page_pieces.h"
#include "web/picture_pages.h"
#include "web/web_clock.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

constexpr uint32_t entries_per_send = 16;
// A FILETIME counts 100 ns units, so 3000000000 of them are 300 seconds; 288 such steps make a
// day.
constexpr uint64_t filetime_per_five_minutes = 3000000000ull;
constexpr uint32_t five_minutes_per_day = 288;
// Counts UTF-16 units, not bytes, and is used for domain names as well as server names.
constexpr uint32_t server_name_units = 32;
constexpr uint32_t chat_rows = 18;
constexpr uint32_t access_level_limit = 7;

// The triples hold French, English and German in this order.
const text_triple welcome{"Bienvenue sur notre serveur 3D !", "Welcome on our 3D server !",
                          "Willkommen auf unserem 3D Server !"};
const text_triple install_intro{"Pour visiter notre monde virtuel, installez ",
                                "To visit our virtual world, install ",
                                "Um unsere virtuelle Welt zu besuchen, installieren Sie "};
// This triple holds finished HTML and is appended without escaping, unlike the plain texts around
// it. The same goes for tutorials and install_here, so only fixed markup belongs in them.
const text_triple install_link{"<a href='/tavrin/fr.html'>le logiciel Tavrin</a>",
                               "<a href='/tavrin/en.html'>the Tavrin software</a>",
                               "<a href='/tavrin/de.html'>die Tavrin Software</a>"};
const text_triple invite{"Pour inviter des amis, donnez-leur le lien de cette page.",
                         "To invite friends, give them the link of this page.",
                         "Um Freunde einzuladen, geben Sie ihnen den Link zu dieser Seite."};
const text_triple tutorials{"<a href='/tavrin/fr.html#tutorials'>Tutoriels d'aide</a>",
                            "<a href='/tavrin/en.html#tutorials'>Help tutorials</a>",
                            "<a href='/tavrin/de.html#tutorials'>Hilfe-Tutorials</a>"};
const text_triple statistics_word{"Statistiques", "Statistics", "Statistiken"};
const text_triple groups_offer{"Nous vous proposons les groupes suivants :",
                               "We offer the following groups :",
                               "Wir bieten die folgenden Gruppen an :"};
const text_triple servers_offer{
    "Vous pouvez aussi visiter ces autres serveurs, s'ils sont en ligne :",
    "You can also visit these other servers, if they are online :",
    "Sie k\xF6nnen auch diese anderen Server besuchen, wenn sie online sind :"};
const text_triple group_word{"Groupe", "Group", "Gruppe"};
const text_triple groups_word{"Groupes", "Groups", "Gruppen"};
const text_triple chat_welcome{"Bienvenue sur le Mini-Chat !", "Welcome to the Mini-Chat !",
                               "Willkommen auf dem Mini-Chat !"};
const text_triple hint_nickname{
    "Entrez un pseudo en haut \xE0 droite, puis tapez une ligne de texte pour chatter.",
    "Enter a nickname on top right, then type a line of text to chat.",
    "Geben Sie oben rechts einen Namen ein, dann tippen Sie eine Textzeile um zu chatten."};
const text_triple hint_line{"Tapez une ligne de texte pour chatter.",
                            "Type a line of text to chat.",
                            "Tippen Sie eine Textzeile um zu chatten."};
// The literals are split after \xE9 and \xFC because a hexadecimal escape takes in every hex digit
// that follows: "\xE9" "er" joined would be read as the escape \xE9e followed by "r".
const text_triple place_booth{
    "Pour cr\xE9" "er un Mini-Chat, d\xE9posez une cabine t\xE9l\xE9phonique sur votre terrain.",
    "To create a Mini-Chat, place a phone booth on your land.",
    "Um einen Mini-Chat zu erstellen, stellen Sie eine Telefonzelle auf Ihr Grundst\xFC" "ck."};
const text_triple visit_intro{"Visitez notre endroit avec un clic sur ",
                              "Visit our place with a click on ",
                              "Besuchen Sie unseren Ort mit einem Klick auf "};
const text_triple install_here{"<a href='/tavrin/fr.html'>Installez Tavrin ici</a>",
                               "<a href='/tavrin/en.html'>Install Tavrin here</a>",
                               "<a href='/tavrin/de.html'>Installieren Sie Tavrin hier</a>"};

// The browser side of the mini-chat: polls "/jchat.html" and shows the last
// 18 lines.
constexpr char chat_script[] =
    "<script>"
    "var g_id=new URLSearchParams(window.location.search).get('id')||'0';"
    "var g_error=0;var g_lastrcv=-1;"
    "var g_session=Math.floor(Math.random()*2000000000);"
    "document.getElementById('form1').fname.focus();"
    "function add(line){var b=document.getElementById('Chat').tBodies[0];"
    "if(b.rows.length>0)b.deleteRow(0);var r=b.insertRow(-1);var c=r.insertCell(0);"
    "c.innerHTML=line;}"
    "function sendRequest(line,done){var f=new FormData();f.append('id',g_id);"
    "f.append('session',g_session);f.append('dtf',Date.now());f.append('lastrcv',g_lastrcv);"
    "f.append('line',line);"
    "fetch(location.origin+'/jchat.html',{method:'POST',body:new URLSearchParams(f)})"
    ".then(function(r){if(!r.ok)throw 0;return r.text();})"
    ".then(function(t){var got=false;if(t.length>10){var n=parseInt(t.substring(0,10),10);"
    "if(n!=g_lastrcv){g_lastrcv=n;add(t.substring(10));got=true;}}if(done)done(got);})"
    ".catch(function(){if(!g_error){g_error=1;add('!! SERVER ERROR !!');}});}"
    "function myTimer(){if(g_error)return;sendRequest('',function(got){"
    "setTimeout(myTimer,got?50:3000);});}"
    "function sendit(e){if(e===0||(e&&e.keyCode==13)){var i=document.getElementById('form1')"
    ".fname;if(i.value.length>0){sendRequest(i.value,null);i.value='';}return false;}"
    "return true;}";

// The row buffer works both ways: it carries the id as the key into the search and receives the
// whole row. It must therefore hold domain_row_size bytes.
bool read_domain_row(uint32_t domain_id, uint8_t* row) {
  std::memset(row, 0, domain_row_size);
  put_u32le(row + domain_row_id, domain_id);
  return find_row(server_tables[table_domain5], row, domain_row_size, search_equal, "primary");
}

// Reads up to the first zero unit or the end of the field, so a name that fills all its units
// needs no terminator.
std::u16string wide_field(const uint8_t* at, uint32_t units) {
  std::u16string text;
  for (uint32_t i = 0; i < units; ++i) {
    char16_t c = get_u16le(at + 2 * i);
    if (!c) break;
    text += c;
  }
  return text;
}

std::string host_field(const uint8_t* row) {
  const char* host = reinterpret_cast<const char*>(row + server_url_host);
  // The bound of 256 keeps a host that fills its field from being read past the end.
  return std::string(host, strnlen(host, 256));
}

// Name, photo and lines of a portal box; photo and lines only when shown.
void append_entry_box(page_buffer& page, const uint8_t* name, const uint8_t* photo,
                      const uint8_t* lines, bool details, const char* head_class,
                      const char* lines_class, const std::string& link_open) {
  page.append_format("<div class=%s>", head_class);
  // The caller passes an opened anchor; the "</a>" after the photo closes it, so name and photo
  // are both part of the link.
  page.append(link_open);
  append_escaped_wide_text(page, wide_field(name, server_name_units));
  page.append("<br>");
  if (details) append_photo(page, photo);
  page.append_format("</a></div><div class=%s>", lines_class);
  // The line breaks are written even when the details are hidden, so every box keeps the same
  // number of lines.
  for (uint32_t i = 0; i < description_line_count; ++i) {
    if (details)
      append_escaped_wide_text(page,
                               wide_field(lines + 2 * description_line_units * i,
                                          description_line_units));
    page.append("<br>");
  }
  page.append("</div>");
}

// The group of a domain row is open to the web user.
bool is_group_row_visible(uint32_t handler, uint32_t domain_id, const uint8_t* row) {
  if (row[domain_blocked]) return false;
  uint8_t level = row[domain_group_level];
  // Levels from 7 upwards are refused for everyone, before the visitor's own rights are looked at.
  if (level >= access_level_limit) return false;
  return may_web_user_see_with_lock(handler, domain_id, level, row[domain_web_lock]);
}

using domain_rows = std::unordered_map<uint32_t, std::array<uint8_t, domain_row_size>>;

// The domains open to the visitor with the message totals of their panels;
// their rows, as read for the check, into `rows`.
std::vector<domain_activity> gather_domain_activity(uint32_t handler, domain_rows& rows) {
  std::vector<domain_activity> list;
  uint8_t row[topic_row_size] = {};
  uint8_t domain[domain_row_size];
  uint32_t current = 0;
  bool visible = false;
  // Walks all topics in the order of the "topic" key and depends on the topics of one domain
  // following each other. Totals of 10 and 3 for domain 5, then 4 for domain 8, give the entries 5
  // with 13 and 8 with 4 if both are visible.
  for (uint16_t mode = search_first;
       find_row(server_tables[table_topic], row, sizeof row, mode, "topic");
       mode = search_greater) {
    uint32_t domain_id = get_u32le(row + topic_domain);
    // The empty-list test makes sure that a first topic with domain 0 is checked too, since
    // current starts at 0. Later topics of a listed domain reuse the answer in visible.
    if (domain_id != current || list.empty()) {
      current = domain_id;
      visible = read_domain_row(domain_id, domain) &&
                is_group_row_visible(handler, domain_id, domain);
      if (visible) {
        list.push_back({domain_id, 0});
        // The row is kept so that write_portal_domains can draw the box without reading the table
        // again.
        std::memcpy(rows[domain_id].data(), domain, domain_row_size);
      }
    }
    if (visible) list.back().total += get_u32le(row + topic_message_count);
  }
  return list;
}

void write_portal_domains(uint32_t handler, tcp_handler& connection, page_buffer& page) {
  const http_handler_state& state = handler_state(handler);
  domain_rows rows;
  std::vector<domain_activity> list = gather_domain_activity(handler, rows);
  sort_domains_by_activity(list);
  uint32_t shown = 0;
  for (const domain_activity& entry : list) {
    auto found = rows.find(entry.domain_id);
    if (found == rows.end()) {
      write_trace("web: portal: domain %u has no row\n", entry.domain_id);
      continue;
    }
    const uint8_t* row = found->second.data();
    if (row[domain_blocked]) continue;
    // The heading waits for the first box, so a visitor without any visible group gets neither
    // heading nor container. The closing tag at the end depends on the same counter.
    if (shown == 0) {
      page.append("<div class=portal-b>");
      append_escaped_text(page, groups_offer.pick(state.language));
      page.append("</div><div class=portal-c>");
    }
    // A web lock leaves only name and link in the box, unless the visitor is exempt from it.
    bool details = !(row[domain_web_lock] && !state.domain_bar_exempt);
    page.append("<div class=portal-d>");
    append_entry_box(page, row + domain_name, row + domain_picture, row + domain_description,
                     details, "portal-e", "portal-f",
                     "<a href=domain" + std::to_string(entry.domain_id) + "/group.html>");
    page.append("</div>");
    // Counts written boxes, not list entries, so the buffer goes out after boxes 16, 32 and so on,
    // and a long list reaches the browser in parts.
    if (++shown % entries_per_send == 0) send_page(connection, page);
  }
  if (shown) page.append("</div>");
}

std::vector<server_score> gather_server_scores(uint32_t handler) {
  const http_handler_state& state = handler_state(handler);
  // The visitor's address family picks the kind of address searched for: 1 for IPv4-mapped
  // visitors, 2 for the others.
  uint32_t mode = is_ipv4_mapped(state.remote_address) ? 1 : 2;
  // The same five-minute unit as the stored info time, which weighted_server_score subtracts from
  // it.
  uint32_t now = uint32_t(web_filetime() / filetime_per_five_minutes);
  std::vector<server_score> list;
  uint8_t row[server_url_row_size] = {};
  uint8_t best[server_url_row_size];
  for (uint16_t search = search_first;
       find_row(server_tables[table_server_url2], row, sizeof row, search, "ID");
       search = search_greater) {
    if (find_best_server_url(row + server_url_server_id, mode, best)) {
      uint16_t port = get_u16le(best + server_url_port);
      // The best row alone decides: its port must pass is_domain_list_port and its
      // server_url_listed byte must be zero. Otherwise the server is left out, even if another of
      // its rows would qualify.
      if (is_domain_list_port(port) && best[server_url_listed] == 0) {
        server_score entry;
        // Only checksum and score are kept; write_portal_servers reads the full row again through
        // the checksum.
        std::memcpy(entry.checksum, best + server_url_checksum, 16);
        entry.score = weighted_server_score(get_f32le(best + server_url_daily_mean),
                                            get_u32le(best + server_url_info_time), now);
        list.push_back(entry);
      }
    }
    // On to the next server id.
    std::memset(row + server_url_checksum, 0xFF, 16);
  }
  return list;
}

void write_portal_servers(uint32_t handler, tcp_handler& connection, page_buffer& page) {
  const http_handler_state& state = handler_state(handler);
  std::vector<server_score> list = gather_server_scores(handler);
  // Without candidates the whole section disappears, heading included.
  if (list.empty()) return;
  sort_servers_by_score(list);
  page.append("<div class=portal-a2>");
  append_escaped_text(page, servers_offer.pick(state.language));
  page.append("</div><div class=portal-c2>");
  uint32_t shown = 0;
  uint8_t row[server_url_row_size];
  for (const server_score& entry : list) {
    // The "PRIMARY" search needs only the checksum; the previous iteration's row is cleared out
    // first. A row that is gone by now costs one trace line and its box, and the list goes on.
    std::memset(row, 0, sizeof row);
    std::memcpy(row + server_url_checksum, entry.checksum, 16);
    if (!find_row(server_tables[table_server_url2], row, sizeof row, search_equal, "PRIMARY")) {
      write_trace("web: portal: a server row could not be read again\n");
      continue;
    }
    std::string port_text = port_suffix(get_u16le(row + server_url_port));
    // A nonzero card byte hides photo and description here, just as the web lock does for a
    // domain.
    bool details = !(row[server_url_card_byte] && !state.domain_bar_exempt);
    page.append("<div class=portal-d2>");
    append_entry_box(page, row + server_url_domain_name, row + server_url_picture,
                     row + server_url_domain_description, details, "portal-e2", "portal-f2",
                     "<a href='http://" + link_host_text(host_field(row)) + port_text +
                         "/' target='_blank'>");
    page.append("</div>");
    if (++shown % entries_per_send == 0) send_page(connection, page);
  }
  page.append("</div>");
}

// "tavrin://<address>[:<port>]/domain<id>" for the visitor's address family.
std::string visit_link(const http_handler_state& state, uint32_t domain_id) {
  // own_host_name receives true for a visitor whose address is not IPv4-mapped, so the link fits
  // the family the visitor came with.
  std::string link = "tavrin://" + link_host_text(own_host_name(!is_ipv4_mapped(state.remote_address)));
  return link + port_suffix(own_server_port()) + "/domain" + std::to_string(domain_id);
}

}  // namespace

// A domain without a row counts as not visible.
bool is_domain_group_visible(uint32_t handler, uint32_t domain_id) {
  uint8_t row[domain_row_size];
  return read_domain_row(domain_id, row) && is_group_row_visible(handler, domain_id, row);
}

bool is_mini_chat_open(uint32_t domain_id) {
  // The guard is held for the whole walk, early return included, so the cabin table cannot change
  // under the loop.
  cabin_guard guard;
  for (const cabin_record& cabin : cabin_table())
    if (cabin.domain_id == domain_id) return true;
  return false;
}

bool is_visit_link_shown(uint32_t domain_id) {
  uint8_t row[domain_row_size];
  // Both flags must be set. write_domain_description_page makes the same test on the row it has
  // already read, so the two must change together.
  return read_domain_row(domain_id, row) && row[domain_listed] && row[domain_arrival_flag];
}

void append_photo(page_buffer& page, const uint8_t signature[16]) {
  static const uint8_t zero[16] = {};
  // A signature of sixteen zero bytes writes no tag, so a box without a photo does not request
  // one.
  if (std::memcmp(signature, zero, 16) == 0) return;
  page.append("<img src=/img/" + signature_hex(signature) + ".jpg class=domain_photo>");
}

// Encodes for the URL first and escapes for HTML afterwards: "a b'" becomes "a%20b%27". Brackets
// and colons stay as they are, so an IPv6 address such as [::1] survives.
std::string link_host_text(str_desc host) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : host) {
    // Without the unsigned cast a byte such as 0xE9 could be negative and index before the digits;
    // as it is, it becomes "%E9".
    unsigned char u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                 u == '-' || u == '.' || u == '_' || u == '~' || u == '[' || u == ']' || u == ':';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[u >> 4];
      encoded += digits[u & 15];
    }
  }
  return escape_html(encoded);
}

// Both lists are heap sorted, largest first: equal values keep the order a
// heap sort leaves them in.
void sort_domains_by_activity(std::vector<domain_activity>& list) {
  // With "greater" as the order, make_heap puts the smallest entry on top and sort_heap leaves the
  // largest first: totals 3, 9, 5 become 9, 5, 3. Both calls must use the same comparison.
  auto larger = [](const domain_activity& a, const domain_activity& b) { return a.total > b.total; };
  std::make_heap(list.begin(), list.end(), larger);
  std::sort_heap(list.begin(), list.end(), larger);
}

void sort_servers_by_score(std::vector<server_score>& list) {
  auto larger = [](const server_score& a, const server_score& b) { return a.score > b.score; };
  std::make_heap(list.begin(), list.end(), larger);
  std::sort_heap(list.begin(), list.end(), larger);
}

// Halves the score for each day since the server was last seen: a score of 8 and a gap of 576
// steps, two days, give 2. The signed difference lets a last_seen slightly ahead of now count as a
// small negative age instead of a huge one.
float weighted_server_score(float score, uint32_t last_seen, uint32_t now) {
  double days = double(int32_t(now - last_seen)) / double(five_minutes_per_day);
  return float(score * std::pow(0.5, days));
}

void write_portal_page(uint32_t handler, tcp_handler& connection) {
  const http_handler_state& state = handler_state(handler);
  uint32_t language = state.language;
  // This buffer is tied to the connection, unlike those of the other two pages, since the lists
  // may be long and are sent in parts.
  page_buffer page(connection, list_page_capacity);
  write_page_head(page);
  write_top_bar(page, handler, 0, text_triple{"", "", ""}, "", text_triple{"", "", ""}, "");
  page.append("<div class=portal-a>");
  append_escaped_text(page, welcome.pick(language));
  page.append("</div><br><div class=portal-aa>");
  append_escaped_text(page, install_intro.pick(language));
  page.append(install_link.pick(language));
  page.append("</div><div class=portal-aa>");
  append_escaped_text(page, invite.pick(language));
  page.append("</div><div class=portal-aa>");
  page.append(tutorials.pick(language));
  page.append("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<a href='/statistics.html'>");
  append_escaped_text(page, statistics_word.pick(language));
  page.append("</a></div><br>");
  write_portal_domains(handler, connection, page);
  write_portal_servers(handler, connection, page);
  page.append("<br><br>");
  // The last argument is false here because no page section was opened; the other pages pass true
  // when they called open_page_section.
  end_page(connection, handler, page, false);
}

void write_mini_chat_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                          bool chat_open) {
  const http_handler_state& state = handler_state(handler);
  uint32_t language = state.language;
  page_buffer page(small_page_capacity);
  write_page_head(page);
  // A visitor who may not see the domain's group gets a plainer top bar and no page section, but
  // the chat itself does not depend on this.
  bool section = is_domain_group_visible(handler, domain_id);
  if (section) {
    std::string group_href = "/domain" + std::to_string(domain_id) + "/group.html";
    write_top_bar(page, handler, domain_id, group_word, group_href, groups_word, "/");
    open_page_section(page, handler, domain_id, true, false);
  } else {
    write_top_bar_groups(page, handler, domain_id);
  }
  // A ban hides the chat only from visitors without an account.
  if (state.has_account || !state.banned) {
    if (chat_open) {
      page.append("<br><br><div class='chat-div'><table id='Chat'><tbody>");
      // The script's add() deletes the top row for each line it appends at the bottom, so these 18
      // empty rows fix the height of the chat for good.
      for (uint32_t i = 0; i < chat_rows; ++i) page.append("<tr><td>&nbsp;</td>");
      page.append(
          "</tbody><tfoot><tr><td></td></tr></tfoot></table><div onKeyPress='return "
          "sendit(event)'> <form id='form1' onsubmit='return false;'> &nbsp;<input maxlength=256 "
          "name='fname' class='chat-enter' value='' onclick='sendit(0)'/> </form> </div></div>");
      // Leaves its script element open; the calls appended below show the greeting and the hint,
      // start the polling and close it. An answer carries the line number in its first ten
      // characters, which goes back as lastrcv. After a new line the next poll follows in 50 ms,
      // otherwise in 3 seconds, and an error stops it.
      page.append(chat_script);
      page.append("add (\"");
      append_escaped_text(page, chat_welcome.pick(language));
      page.append("\");add ('");
      append_escaped_text(page, (state.has_nickname ? hint_line : hint_nickname).pick(language));
      page.append("');myTimer(); </script>");
    } else {
      page.append("<h3>");
      append_escaped_text(page, place_booth.pick(language));
      page.append("</h3>");
    }
  }
  end_page(connection, handler, page, section);
}

void write_domain_description_page(uint32_t handler, tcp_handler& connection,
                                   uint32_t domain_id) {
  const http_handler_state& state = handler_state(handler);
  uint32_t language = state.language;
  page_buffer page(small_page_capacity);
  write_page_head(page);
  write_top_bar_group(page, handler, domain_id);
  open_page_section(page, handler, domain_id, false, false);
  uint8_t row[domain_row_size];
  // If the domain has no row, the page keeps its frame but has no content.
  if (read_domain_row(domain_id, row)) {
    page.append("<div class=tavrindesc><h2>");
    append_escaped_wide_text(page, wide_field(row + domain_name, server_name_units));
    page.append("</h2>");
    append_photo(page, row + domain_picture);
    page.append("<h3>");
    // Empty description lines still get their break, so the spacing chosen in the table is
    // preserved.
    for (uint32_t i = 0; i < description_line_count; ++i) {
      append_escaped_wide_text(page, wide_field(row + domain_description +
                                                    2 * description_line_units * i,
                                                description_line_units));
      page.append("<br>");
    }
    page.append("</h3></div><div class=tavrininvit>");
    // The visit link appears only when both flags are set; the installation link below is shown
    // either way.
    if (row[domain_listed] && row[domain_arrival_flag]) {
      std::string link = visit_link(state, domain_id);
      page.append("<h3>");
      append_escaped_text(page, visit_intro.pick(language));
      page.append("<a href='" + link + "'>" + link + "</a></h3>");
    }
    page.append("<h3>");
    page.append(install_here.pick(language));
    page.append("</h3></div>");
  }
  end_page(connection, handler, page, true);
}

}  // namespace tavrin
