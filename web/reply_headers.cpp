/*
 * Builds the cookie and caching lines of a reply and, for html and jpg paths, first fills the
 * handler state with who is asking. add_reply_headers picks the branch by path; page_headers then
 * works in a fixed order. The peer address comes first because both login proofs depend on it, the
 * cookie is parsed before load_web_user runs, and the time zone goes to the row found by that
 * cookie. The two proofs share one failure count per address, and either can set session_linked
 * and the signature.
 */
#include "web/reply_headers.h"

#include <cstring>

#include "foundation/hex_text.h"
#include "foundation/trace.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_transaction.h"
#include "server/core/sessions.h"
#include "web/handler_state.h"
#include "web/login_codes.h"
#include "web/proof_limiter.h"
#include "web/request_parameters.h"
#include "web/web_clock.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

// 32000000 seconds are about 370 days.
constexpr char long_cache[] = "Cache-Control: max-age=32000000\r\n";
constexpr char day_cache[] = "Cache-Control: max-age=86400\r\n";
constexpr char no_cache[] = "Cache-Control: no-cache, no-store\r\n";
constexpr int32_t tz_minutes_limit = 720;

bool starts_with(str_desc text, str_desc head) { return text.substr(0, head.size()) == head; }

str_desc trimmed(str_desc text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void set_extension(http_handler_state& state, str_desc path) {
  // Zeroed first, so a shorter extension leaves nothing of the previous one behind. At most eight
  // characters after the last dot are kept; a path without a dot leaves the extension empty.
  std::memset(state.extension, 0, sizeof state.extension);
  size_t dot = path.rfind('.');
  if (dot == str_desc::npos) return;
  str_desc extension = path.substr(dot + 1, 8);
  std::memcpy(state.extension, extension.data(), extension.size());
}

// "/icon<digits>.gif".
bool is_icon_path(str_desc path) {
  // The fixed parts take 5 and 4 characters, so more than 9 means at least one digit:
  // "/icon12.gif" has 11 and leaves "12".
  if (!starts_with(path, "/icon") || path.size() <= 9) return false;
  str_desc digits = path.substr(5, path.size() - 9);
  if (path.substr(path.size() - 4) != ".gif") return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only, as "%u" reads them after blanks; false for anything else.
bool read_session_number(str_desc text, uint32_t& number) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // Ten characters hold the largest 32-bit number and keep value far from the 64-bit limit.
  // 4294967296 passes here and is refused by the range test below.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  if (i == 0 || value > 0xFFFFFFFFu) return false;
  number = uint32_t(value);
  return true;
}

bool proves_session(uint32_t number, const net_address& address, http_handler_state& state) {
  // Several ids share a slot: 904 and 5000 both lead to slot 904, so the id stored there must
  // match as well.
  uint32_t slot = number % 1024;
  if (number > 0xFFFF || session_id(slot) != number || !is_session_valid(int32_t(slot)))
    return false;
  const session_state& session = session_of(slot);
  // The peer must have the address recorded in the session. The state is written only after this
  // last test, so a refused number changes nothing in it.
  if (std::memcmp(session.at(session_client_address), address.bytes, 16) != 0) return false;
  std::memcpy(state.signature.data(), session.at(session_signature), 16);
  state.restricted = session.admin_flag(admin_flag_hidden) ? 1 : 0;
  return true;
}

void prove_game_session(http_handler_state& state, http_request& request) {
  // Starts from an unproved visitor, so a proof from an earlier request on this handler does not
  // carry over.
  state.session_linked = 0;
  state.signature.fill(0);
  std::string login;
  // The cut is at 12, not 10, so an overlong number without leading blanks is still refused as too
  // long instead of being shortened to a valid one.
  get_query_parameter(request, "login", login, 12, "");
  // A request without "login" is no attempt and adds no failure.
  if (login.empty() || !proofs_allowed(state.remote_address)) return;
  uint32_t number = 0;
  if (read_session_number(login, number) && proves_session(number, state.remote_address, state)) {
    state.session_linked = 1;
    return;
  }
  count_proof_failure(state.remote_address);
}

// A refused code leaves the result of prove_game_session as it was; an accepted one replaces the
// signature.
void redeem_posted_code(http_handler_state& state, http_request& request) {
  if (!proofs_allowed(state.remote_address)) return;
  std::string code;
  get_post_parameter(request, "code", code, login_code_length, "");
  uint8_t signature[16];
  if (!redeem_login_code(code, signature)) {
    count_proof_failure(state.remote_address);
    return;
  }
  state.session_linked = 1;
  std::memcpy(state.signature.data(), signature, 16);
}

// "/tz/<m>.html" with -720 <= m <= 720.
bool read_time_zone_path(str_desc path, int32_t& minutes) {
  if (!starts_with(path, "/tz/") || path.size() < 10 || path.substr(path.size() - 5) != ".html")
    return false;
  // "/tz/" and ".html" take nine characters: "/tz/-90.html" has 12 and leaves "-90".
  str_desc number = path.substr(4, path.size() - 9);
  bool negative = !number.empty() && number[0] == '-';
  if (negative) number.remove_prefix(1);
  // Four digits at most keep value below 10000, so it cannot overflow before the range test.
  if (number.empty() || number.size() > 4) return false;
  int32_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  minutes = negative ? -value : value;
  return minutes >= -tz_minutes_limit && minutes <= tz_minutes_limit;
}

void store_time_zone(const http_handler_state& state, int32_t minutes) {
  web_transaction transaction;
  // The row starts with just the cookie, the search key. When no row matches it, nothing is
  // stored.
  uint8_t row[web_user_row_size] = {};
  std::memcpy(row + web_user_cookie, state.cookie.data(), 16);
  if (!find_row(server_tables[table_groupuser2], row, sizeof row, search_equal, "cookie")) return;
  std::string today = web_date_text(0);
  std::memcpy(row + web_user_tz_date, today.data(), 8);
  // The sign is reversed and the minutes are cut to whole hours toward zero: -90 gives 1, 330
  // gives -5.
  put_i32le(row + web_user_tz_hours, -(minutes / 60));
  update_row(server_tables[table_groupuser2], row, sizeof row, "cookie");
}

std::string page_headers(uint32_t index, tcp_handler& handler, str_desc path,
                         http_request& request) {
  http_handler_state& state = handler_state(index);
  uint16_t port = 0;
  if (TCP_query_remote_address(handler, state.remote_address, port) != 0) {
    write_trace("error: TCP_query_remote_address() failed\n");
    return std::string();
  }
  state.remote_port = port;
  prove_game_session(state, request);
  // Must follow prove_game_session, which clears session_linked and the signature and would undo
  // an accepted code.
  if (path == "/login2.html") redeem_posted_code(state, request);
  std::string accept;
  get_header_value(request, "Accept-Language", accept, 2, "");
  state.language = language_of_accept(accept);
  std::string cookie_text;
  get_header_value(request, "Cookie", cookie_text, 4096, "");
  parse_tavrin_cookie(cookie_text, state.cookie.data());
  load_web_user(index);
  int32_t minutes = 0;
  if (read_time_zone_path(path, minutes)) store_time_zone(state, minutes);
  std::string lines = cookie_line(state.cookie.data());
  if (starts_with(path, "/img/"))
    lines += long_cache;
  else if (path == "/emoticons.html")
    lines += day_cache;
  else
    lines += no_cache;
  return lines;
}

}  // namespace

// Each turn cuts one pair off the list. A "tavrin" pair with an unreadable value does not end the
// search, so a later good one still counts. One pair of double quotes around the value is dropped
// before its digits are read.
bool parse_tavrin_cookie(str_desc header_value, uint8_t cookie[16]) {
  while (!header_value.empty()) {
    size_t end = header_value.find(';');
    str_desc pair = trimmed(header_value.substr(0, end));
    header_value = end == str_desc::npos ? str_desc() : header_value.substr(end + 1);
    size_t eq = pair.find('=');
    if (eq == str_desc::npos || trimmed(pair.substr(0, eq)) != "tavrin") continue;
    str_desc value = trimmed(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (parse_hex_bytes(value, cookie, 16)) return true;
  }
  return false;
}

// "fr-CA" gives 0, while "FR" and an empty text give 1.
uint32_t language_of_accept(str_desc accept_language) {
  str_desc first = accept_language.substr(0, 2);
  if (first == "fr") return 0;
  if (first == "de") return 2;
  return 1;
}

std::string cookie_line(const uint8_t cookie[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    hex += digits[cookie[i] >> 4];
    hex += digits[cookie[i] & 15];
  }
  // The age repeats web_cookie_max_age as text, so a new age has to be set in both places.
  return "Set-Cookie: tavrin=" + hex + "; path=/; SameSite=Strict; Max-Age=2592000; HttpOnly\r\n";
}

std::string add_reply_headers(uint32_t index, tcp_handler& handler, http_path path,
                              http_request& request) {
  str_desc p(path);
  // Answered before the handler state is touched, so these paths neither identify a visitor nor
  // set a cookie.
  if (starts_with(p, "/tavrin/")) return day_cache;
  http_handler_state& state = handler_state(index);
  set_extension(state, p);
  str_desc extension(state.extension);
  if (extension == "html" || extension == "jpg") return page_headers(index, handler, p, request);
  if (p == "/favicon.ico" || is_icon_path(p) || p == "/tavrin3.css") return long_cache;
  return std::string();
}

}  // namespace tavrin
