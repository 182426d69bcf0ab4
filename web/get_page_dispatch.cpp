/*
 * Turns the path of a GET request into a call of the function that writes its page. serve_get_page
 * compares the path with its known forms in a fixed order and returns at the first match; domain
 * paths take a second step that checks visibility before it looks at the rest of the path. Query
 * texts become bounded numbers before a page function sees them. Functions that open a transaction
 * here hold it in a local object, so it ends when the block or function is left.
 */
#include "web/get_page_dispatch.h"

#include <string>
#include <vector>

#include "foundation/compression/program_resources.h"
#include "web/web_transaction.h"
#include "tcpip/tcp_blocks.h"
#include "web/emoticon_pages.h"
#include "web/forum_pages.h"
#include "web/handler_state.h"
#include "web/login_page.h"
#include "web/picture_pages.h"
#include "web/portal_pages.h"
#include "web/request_parameters.h"
#include "web/statistics_page.h"

namespace tavrin {

namespace {

constexpr uint32_t send_seconds = 6;
// Serves both as the limit handed to get_query_parameter and as the digit limit of read_unsigned.
constexpr size_t parameter_capacity = 12;
constexpr char redirect_page[] =
    "<!DOCTYPE html><html><head></head><body><script>document.location.href=\"/\";</script>"
    "</body></html>";
// The terminating zero of the literal is not sent, hence the minus one here and in redirect_home.
static_assert(sizeof redirect_page - 1 == 98);

// substr stops at the end of the text, so a text shorter than head compares unequal and needs no
// length test.
bool starts_with(str_desc text, str_desc head) { return text.substr(0, head.size()) == head; }

// A decimal text of at most 12 digits as a number; false otherwise.
bool read_unsigned(str_desc text, uint64_t& value) {
  // Twelve digits give at most 999,999,999,999, so the multiplication below cannot overflow and
  // needs no check.
  if (text.empty() || text.size() > parameter_capacity) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  return true;
}

// A query parameter of "/messages.html" ("0" when absent or malformed).
int64_t message_parameter(const http_request& request, str_desc name, bool is_signed) {
  std::string text;
  get_query_parameter(request, name, text, parameter_capacity, "0");
  // "-5" is read as 5 and negated afterwards. A lone "-" leaves an empty text, which read_unsigned
  // refuses, so the result is 0. For an unsigned parameter the "-" stays in the text and makes it
  // malformed.
  bool negative = is_signed && !text.empty() && text[0] == '-';
  uint64_t value;
  if (!read_unsigned(str_desc(text).substr(negative ? 1 : 0), value)) return 0;
  return negative ? -int64_t(value) : int64_t(value);
}

// An unknown id, or an unpacking result of zero or less, writes nothing and so leaves the body
// empty.
void send_resource(tcp_handler& connection, int32_t id) {
  const program_resource* resource = find_program_resource(id);
  if (!resource) return;
  std::vector<uint8_t> bytes(resource->size);
  int32_t n = unpack_resource_payload(resource->data, resource->size, bytes.data(),
                                      uint32_t(bytes.size()));
  if (n <= 0) return;
  CS_write(connection, str_desc(reinterpret_cast<const char*>(bytes.data()), size_t(n)),
           send_seconds);
}

void serve_default_page(uint32_t handler, tcp_handler& connection, http_request& request) {
  std::string text;
  uint64_t id = 0;
  // The mini-chat needs a readable id from 1 to UINT32_MAX. With "id=0", "id=abc" or no id the
  // visitor gets the portal.
  bool chat = get_query_parameter(request, "id", text, parameter_capacity, "") == 0 &&
              read_unsigned(text, id) && id > 0 && id <= UINT32_MAX;
  if (!chat) {
    web_transaction transaction;
    write_portal_page(handler, connection);
    return;
  }
  // An old link with id 15105 opens the mini-chat of domain 4; other ids are domain numbers
  // already.
  uint32_t domain_id = id == legacy_mini_chat_id ? legacy_mini_chat_domain : uint32_t(id);
  // Asked before the transaction opens; the page shows the state as it was at this moment.
  bool open = is_mini_chat_open(domain_id);
  web_transaction transaction;
  write_mini_chat_page(handler, connection, domain_id, open);
}

void serve_messages_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                         const http_request& request) {
  int64_t a = message_parameter(request, "a", false);
  uint32_t p = uint32_t(message_parameter(request, "p", false));
  uint32_t d = uint32_t(message_parameter(request, "d", false));
  int32_t s = int32_t(message_parameter(request, "s", true));
  int32_t m1 = int32_t(message_parameter(request, "m1", true));
  int32_t m2 = int32_t(message_parameter(request, "m2", true));
  // A restricted visitor may see the panels, one panel and a discussion (0, 1, 4). Other values of
  // "a" end here with an empty body, before a transaction is opened.
  if (handler_state(handler).restricted && a != 0 && a != 1 && a != 4) return;
  web_transaction transaction;
  switch (a) {
    case 0: write_panels_entry(handler, connection, domain_id, false); break;
    case 1: write_panel_page(handler, connection, domain_id, p, d, s, false); break;
    case 2: show_new_discussion_editor(handler, connection, domain_id, p); break;
    case 4: write_discussion_page(handler, connection, domain_id, p, d, m1, m2); break;
    case 5: show_reply_editor(handler, connection, domain_id, p, d); break;
    case 6: write_signaled_page(handler, connection, domain_id); break;
    case 20: write_panel_management(handler, connection, domain_id); break;
    case 21: write_new_panel_form(handler, connection, domain_id); break;
    case 22: write_panel_form(handler, connection, domain_id, p); break;
    default: break;  // no page: an empty body
  }
}

void serve_domain_pages(uint32_t handler, tcp_handler& connection, str_desc path,
                        http_request& request) {
  std::string rest;
  uint32_t domain_id = parse_domain_path(path, rest);
  if (domain_id == 0) return redirect_home(handler, connection);
  bool visible;
  {
    // The inner block ends this transaction before the page opens its own, so the two are not
    // nested.
    web_transaction transaction;
    visible = is_domain_group_visible(handler, domain_id);
  }
  if (!visible) return redirect_home(handler, connection);
  if (rest == "/group.html") {
    web_transaction transaction;
    write_group_page(handler, connection, domain_id);
  } else if (rest == "/messages.html") {
    serve_messages_page(handler, connection, domain_id, request);
  } else if (rest == "/search.html") {
    // Called without a transaction around it, unlike the pages written directly here: a search
    // commits and reopens its transactions in slices, and one held here would span its pauses.
    serve_search_page(handler, connection, domain_id, request);
  } else if (rest == "/tavrin.html") {
    web_transaction transaction;
    write_domain_description_page(handler, connection, domain_id);
  } else {
    redirect_home(handler, connection);
  }
}

// "/icon<digits>.gif", with its number.
bool is_icon_path(str_desc path, uint64_t& cell) {
  // "/icon" and ".gif" take 9 characters, so a longer path has at least one character between
  // them. For "/icon12.gif", 11 characters long, the text read below is the 2 characters from
  // index 5, "12".
  if (!starts_with(path, "/icon") || path.size() <= 9 || path.substr(path.size() - 4) != ".gif")
    return false;
  return read_unsigned(path.substr(5, path.size() - 9), cell);
}

}  // namespace

void redirect_home(uint32_t, tcp_handler& connection) {
  CS_write(connection, str_desc(redirect_page, sizeof redirect_page - 1), send_seconds);
}

void serve_get_page(uint32_t handler, tcp_handler& connection, http_path path_text,
                    http_request& request) {
  str_desc path(path_text);
  if (starts_with(path, "/tz/")) return;  // the reply-header hook took the report
  if (path == "/default.html") return serve_default_page(handler, connection, request);
  if (path == "/login.html") return write_login_page(handler, connection);
  if (starts_with(path, "/domain")) return serve_domain_pages(handler, connection, path, request);
  if (path == "/emoticons.html") return write_emoticon_picker(connection);
  if (path == "/tavrin3.css") return send_resource(connection, style_sheet_resource);
  if (equal_folded(path, "/icon3d.jpg")) return send_resource(connection, site_icon_resource);
  if (starts_with(path, "/img/")) return serve_picture_path(handler, connection, path);
  if (path == "/favicon.ico") return serve_emoticon_icon(connection, 0);
  // 8 is the length of "/tavrin/"; the stored page is looked up by what follows it.
  if (starts_with(path, "/tavrin/")) return serve_stored_web_page(connection, path.substr(8));
  if (path == "/statistics.html") return write_statistics_page(handler, connection);
  uint64_t cell = 0;
  if (is_icon_path(path, cell)) {
    // A well-formed number above UINT32_MAX gets an empty body, while a malformed one such as
    // "/iconx.gif" falls through to the redirect.
    if (cell <= UINT32_MAX) serve_emoticon_icon(connection, uint32_t(cell));
    return;
  }
  redirect_home(handler, connection);
}

}  // namespace tavrin
