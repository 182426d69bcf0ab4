// web/minichat_post.h: the mini-chat poll and post of the web pages
// ("/jchat.html"), reached through the POST action hook with the web
// user's display name. Until the mini-chat answers here it gives an empty
// body (web/minichat_post_not_served.cpp).
//
// Connection threads.
#pragma once
#include <cstdint>
#include <string_view>

#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

void serve_minichat_post(uint32_t handler, tcp_handler& connection, http_path path,
                         http_request& request, std::u16string_view display_name);

}  // namespace tavrin
