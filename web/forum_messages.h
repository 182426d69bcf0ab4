// web/forum_messages.h: posting a message ("newmessage.html"): a new
// discussion or a reply in a panel the web user may read and write, its
// text filtered (pictures taken over as links of the message), stored and
// journalled, its background (a colour or a usable picture), the panel's
// count and date, and the redirect page to the discussion's last hundred
// messages. Newcomers (fewer than ten activity periods; every guest) reply
// only to the panel's latest discussion or their own, and start at most
// one discussion a day per domain.
//
// Inside the dispatch's transaction; connection threads.
#pragma once
#include <cstdint>
#include <string>

#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr size_t posted_text_limit = 10485760;
constexpr uint32_t newcomer_periods = 10;
constexpr uint32_t discussion_page_messages = 100;

void post_message(uint32_t handler, tcp_handler& connection, uint32_t domain_id, uint32_t panel,
                  uint32_t discussion, const http_request& request);

bool has_started_discussion_today(uint32_t domain_id, int64_t user);
bool is_latest_discussion_of_panel(uint32_t domain_id, uint32_t discussion);
// Days from the stamp's date to today's UTC date.
int32_t message_age_in_days(str_desc stamp);

// "<!DOCTYPE html><html><head><script>location.replace('<url>');</script>
// </head>" and the page footer.
void write_redirect_page(uint32_t handler, tcp_handler& connection, str_desc url);

}  // namespace tavrin
