// web/get_page_dispatch.h: the GET page hook: every GET path gets a body,
// an empty body or the redirect page, never an HTTP error. Paths, tested in
// order: "/tz/..." (empty), "/default.html" (portal, or the mini-chat of
// the domain "id"), "/login.html", "/domain<id>/...", "/emoticons.html",
// "/tavrin3.css", "/icon3d.jpg" (any case), "/img/...", "/favicon.ico",
// "/tavrin/<stored page>", "/statistics.html", "/icon<n>.gif"; anything
// else is redirected to the portal.
//
// Pages that read tables run inside one transaction each and are sent
// when it ends (the loop gathers the writes); pictures and stored pages are
// read in a transaction and sent after it. Connection threads.
#pragma once
#include <cstdint>

#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

// The site's own files embedded in the program.
constexpr int32_t style_sheet_resource = 7000;
constexpr int32_t site_icon_resource = 7100;
// The old number of domain 4's mini-chat that links still carry.
constexpr uint32_t legacy_mini_chat_id = 15105;
constexpr uint32_t legacy_mini_chat_domain = 4;

// The 98-byte page whose script sends the browser to "/".
void redirect_home(uint32_t handler, tcp_handler& connection);

void serve_get_page(uint32_t handler, tcp_handler& connection, http_path path,
                    http_request& request);

}  // namespace tavrin
