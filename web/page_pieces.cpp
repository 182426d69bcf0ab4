/*
 * Writes the shared parts of the web pages (head, top bar, menu, footer) and sends pages to the
 * connection. A page begins with write_page_head, which replaces whatever the buffer held, and
 * finishes with end_page, which closes an open section, adds the footer and sends. Long pages can
 * call flush_page_when_full in between. Language, icon, name and time zone date come from the
 * handler's state, and texts are escaped as they enter the page.
 */
#include "web/page_pieces.h"

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/server_settings.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "tcpip/tcp_blocks.h"
#include "web/handler_state.h"
#include "web/web_clock.h"

namespace tavrin {

namespace {

constexpr uint32_t page_send_seconds = 6;
constexpr uint32_t domain_name_units = 32;

const text_triple server_word{"Serveur", "Server", "Server"};
const text_triple groups_word{"Groupes", "Groups", "Gruppen"};
const text_triple group_word{"Groupe", "Group", "Gruppe"};
const text_triple messages_word{"Messages", "Messages", "Nachrichten"};
const text_triple chat_word{"Chat 3D", "3D Chat", "3D Chat"};

// The escaped title of the top bar; "-" when empty.
std::string top_bar_title(const http_handler_state& state, uint32_t domain_id) {
  page_buffer title;
  if (domain_id == 0) {
    std::string text = server_word.pick(state.language);
    text += ' ';
    // The flag is true for a visitor whose address is not IPv4-mapped, that is, one who came over
    // IPv6.
    text += own_host_name(!is_ipv4_mapped(state.remote_address));
    text += port_suffix(own_server_port());
    append_escaped_text(title, text);
  } else {
    append_escaped_wide_text(title, domain_name_text(domain_id));
  }
  // The title page is local, so its text is copied out before it goes.
  return title.size() ? std::string(title.text()) : std::string("-");
}

int name_icon(uint8_t has_nickname, int32_t icon_kind) {
  // The same choice as write_web_user_name in web/page_dates.cpp makes; change both together, or
  // one user gets different icons in the bar and in lists.
  if (!has_nickname) return 52;
  return icon_kind == 0 ? 54 : 53;
}

}  // namespace

bool is_ipv4_mapped(const net_address& address) {
  // An IPv4 address in IPv6 form is ten zero bytes, FF FF, then the four IPv4 bytes, so the first
  // 12 decide.
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address.bytes, prefix, 12) == 0;
}

std::string port_suffix(uint16_t port) {
  std::string suffix;
  // A browser address without a port would not reach a server on another one, so only the default
  // port is left out; 5000, when not the default, gives ":5000".
  if (port == default_server_port) return suffix;
  suffix += ':';
  suffix += std::to_string(port);  // two appends: GCC 12 warns wrongly on ":" + text
  return suffix;
}

const char* text_triple::pick(uint32_t language) const {
  // Any value other than 0 and 2 gets English, so an unknown language still has a text.
  return language == 0 ? french : language == 2 ? german : english;
}

std::u16string domain_name_text(uint32_t domain_id) {
  uint8_t row[domain_row_size] = {};
  // The same buffer carries the search key in and the found row out. Without a row the name is
  // empty, and the top bar shows "-".
  put_u32le(row + domain_row_id, domain_id);
  if (!find_row(server_tables[table_domain5], row, sizeof row, search_equal, "primary")) return {};
  std::u16string name;
  for (uint32_t i = 0; i < domain_name_units; ++i) {
    char16_t c = get_u16le(row + domain_name + 2 * i);
    if (!c) break;
    name += c;
  }
  return name;
}

void write_page_head(page_buffer& page) {
  page.assign(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><link rel=stylesheet type=\"text/css\" "
      "href=\"/tavrin3.css\"></head><body>\r\n");
}

void write_top_bar(page_buffer& page, uint32_t handler, uint32_t domain_id,
                   const text_triple& label0, str_desc href0, const text_triple& label1,
                   str_desc href1) {
  const http_handler_state& state = handler_state(handler);
  // Already escaped and used twice below, so it is appended as it is; escaping it again would show
  // "&amp;" to the reader.
  std::string title = top_bar_title(state, domain_id);
  page.append("<div class=topbar0><div class=bar-title0>");
  page.append(title);
  page.append("</div></div><div class=topbar><div class=bar-link0><a href='");
  // The attribute stands in single quotes, so the escaping of "'" as "&#39;" is what keeps an
  // address from ending it early.
  page.append(escape_html(href0));
  page.append("'>");
  append_escaped_text(page, label0.pick(state.language));
  page.append("</a></div><div class=bar-link><a href='");
  page.append(escape_html(href1));
  page.append("'>");
  append_escaped_text(page, label1.pick(state.language));
  page.append("</a></div><div class=bar-login><a href=\"/login.html\">");
  page.append_format("<img src=/icon%d.gif class=emoticon>",
                     name_icon(state.has_nickname, state.icon_kind));
  append_escaped_wide_text(page, std::u16string_view(state.display_name.data(),
                                                      state.display_name.size()));
  page.append("</a></div><div class=bar-title>");
  page.append(title);
  page.append("</div><div class=bar-title2>&nbsp;</div></div>");
}

void write_top_bar_groups(page_buffer& page, uint32_t handler, uint32_t domain_id) {
  // A page without a deeper level fills both link places with the same target.
  write_top_bar(page, handler, domain_id, groups_word, "/", groups_word, "/");
}

void write_top_bar_group(page_buffer& page, uint32_t handler, uint32_t domain_id) {
  // "group.html" is relative, so the browser resolves it against the address of the current page.
  write_top_bar(page, handler, domain_id, groups_word, "/", group_word, "group.html");
}

void write_top_bar_messages(page_buffer& page, uint32_t handler, uint32_t domain_id) {
  write_top_bar(page, handler, domain_id, groups_word, "/", messages_word, "messages.html");
}

void open_page_section(page_buffer& page, uint32_t handler, uint32_t domain_id,
                       bool absolute_links, bool group_layout) {
  const char* suffix = group_layout ? "g" : "";
  // The group layout only changes the ids, "col-1" to "col-1g". The third column and the section
  // stay open for the page's content, and close_page_section ends exactly these two.
  page.append_format("<section class='container'><div id='col-1%s'>", suffix);
  write_domain_menu(page, handler, domain_id, absolute_links);
  page.append_format("</div><div id='col-2%s'></div><div id='col-3%s'><br><br>", suffix, suffix);
}

void write_domain_menu(page_buffer& page, uint32_t handler, uint32_t domain_id,
                       bool absolute_links) {
  const http_handler_state& state = handler_state(handler);
  // Domain 7 gives "/domain7/messages.html" with absolute links and "messages.html" without, which
  // is right only on a page already under that domain's path.
  std::string prefix = absolute_links ? "/domain" + std::to_string(domain_id) + "/" : "";
  page.append_format("<a href='%smessages.html'>", prefix.c_str());
  append_escaped_text(page, messages_word.pick(state.language));
  page.append_format("</a><br><a href='%stavrin.html'>", prefix.c_str());
  append_escaped_text(page, chat_word.pick(state.language));
  page.append_format("</a><br><a href='/?id=%u'>Mini-Chat</a><br>", domain_id);
}

void close_page_section(page_buffer& page) { page.append("</div></section>"); }

void write_page_footer(uint32_t handler, page_buffer& page) {
  const http_handler_state& state = handler_state(handler);
  // The script reports the browser's offset when the stored date differs from the current one.
  // tz_date may fill its 8 characters without a terminator, hence strnlen. getTimezoneOffset
  // counts minutes from local time to UTC, so UTC+2 requests "/tz/-120.html".
  if (state.user_loaded && web_date_text(0) != str_desc(state.tz_date, strnlen(state.tz_date, 8)))
    page.append(
        "<script>fetch(new Request(\"/tz/\" + new Date().getTimezoneOffset() + "
        "\".html\"));</script>");
  page.append("</body></html>");
}

void send_page(tcp_handler& connection, page_buffer& page) {
  // A page written into the reply is there already: only its wait counts.
  CS_write(connection, page.writes_into_reply() ? str_desc() : page.text(), page_send_seconds);
  // Must follow the write, which reads the page's own text when it is not in the reply. The page
  // can then be filled again from size 0.
  page.clear();
}

void send_page_text(tcp_handler& connection, str_desc text) {
  CS_write(connection, text, page_send_seconds);
}

void flush_page_when_full(tcp_handler& connection, page_buffer& page) {
  // Exactly 16384 bytes still wait. Each send returns the size to 0, so a page flushed regularly
  // can exceed page_size_limit in total without being cut.
  if (page.size() > page_flush_threshold) send_page(connection, page);
}

void end_page(tcp_handler& connection, uint32_t handler, page_buffer& page, bool section_open) {
  // The section has to close before the footer, which ends the body.
  if (section_open) close_page_section(page);
  write_page_footer(handler, page);
  send_page(connection, page);
}

}  // namespace tavrin
