// web/minichat_post.h: the web mini-chat of a domain, "/jchat.html" (the
// page's poll and post, reached through the POST action hook with the web
// user's display name), the HTML lines queued for the page's callers, and
// the caller table's bounds.
//
// A caller is one page (visitor address, session number, domain) in the
// participant table of server/services/cabins.h; its reserved number is
// the sequence number of its first pending line. A poll answers
// "%010u" + that line until the page acknowledges it with lastrcv equal
// to its number. Lines to the cabin stay plain text; lines for browsers
// are HTML with every name and text escaped.
//
// The cabin lock is taken before the database's lock. Connection threads.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/services/cabins.h"
#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr uint32_t minichat_html_items = 50;
constexpr uint32_t minichat_encoded_units = 1040;
constexpr uint32_t minichat_line_bytes = 400;
constexpr uint32_t minichat_callers_per_address = 16;
constexpr uint32_t minichat_callers_limit = 1024;
constexpr uint32_t minichat_reply_seconds = 3;

void serve_minichat_post(uint32_t handler, tcp_handler& connection, http_path path,
                         http_request& request, std::u16string_view display_name);

// The chat-line encoding of a text (emoticon codes as marker 0 + cell, no
// links), at most `capacity` units, ending on a whole marker.
std::u16string encode_emoticons(std::u16string_view text, size_t capacity = minichat_encoded_units);

// The HTML lines of a chat text (at most 50 emoticons or characters each,
// broken before the last blank when there is one).
std::vector<std::u16string> minichat_html_lines(std::u16string_view text);

// Queues the HTML lines of the text for every caller of the domain. The
// caller holds the cabin lock.
void post_minichat_line(uint32_t domain_id, std::u16string_view text);

// Adds a caller unless its address already has 16 or the table 1024:
// false then. The caller holds the cabin lock.
bool append_minichat_caller(participant_record record);

}  // namespace tavrin
