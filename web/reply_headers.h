// web/reply_headers.h: the reply-header hook of the server's web
// configuration. For each page ("html") or picture ("jpg") request it
// learns who the visitor is (peer address, a game session proved by the
// query parameter "login", a login code posted to "/login2.html", the
// language of Accept-Language, the "tavrin" cookie), loads or creates the
// web user (web/web_users.h), stores a time-zone report "/tz/<minutes>.html",
// and returns the cookie and caching lines; other requests get caching
// lines only.
//
// Runs on the connection's thread before the page or action hook; the
// result is left in the handler's state (web/handler_state.h).
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr uint32_t web_cookie_max_age = 2592000;  // 30 days

// The header lines, each ending in CR LF.
std::string add_reply_headers(uint32_t index, tcp_handler& handler, http_path path,
                              http_request& request);

// The cookie of a Cookie header value: the first "tavrin" pair of the list
// whose value is 32 hexadecimal digits. False (cookie untouched) otherwise.
bool parse_tavrin_cookie(str_desc header_value, uint8_t cookie[16]);

// 0 French for "fr", 2 German for "de", else 1 English (first two
// characters, case kept).
uint32_t language_of_accept(str_desc accept_language);

// The "Set-Cookie: ..." line of a cookie value.
std::string cookie_line(const uint8_t cookie[16]);

}  // namespace tavrin
