// web/forum_pages.h: the forum pages of a domain, served under
// "/domain<id>/": the group view, the panel list and panel page, the
// discussion page, the message editor, the signaled messages, the panel
// management pages and the search page.
//
// Each runs inside the dispatch's transaction (the search page manages its
// own). Connection threads.
#pragma once
#include <cstdint>

#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

void write_group_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id);
// One readable panel opens its page; otherwise the panel list.
void write_panels_entry(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                        bool group_layout);
void write_panel_list(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      bool group_layout);
// Panel 0 lists the discussions of every readable panel. `direction` -1
// reads towards older discussions from `start`, 1 towards newer ones.
void write_panel_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      uint32_t panel, uint32_t start, int32_t direction, bool group_layout);
// The message editor: a new discussion (discussion 0) or a reply.
void write_message_editor(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                          uint32_t panel, uint32_t discussion);
void show_new_discussion_editor(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                                uint32_t panel);
void write_discussion_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                           uint32_t panel, uint32_t discussion, int32_t first, int32_t last);
void show_reply_editor(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                       uint32_t panel, uint32_t discussion);
void write_signaled_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id);
void write_panel_management(uint32_t handler, tcp_handler& connection, uint32_t domain_id);
void write_new_panel_form(uint32_t handler, tcp_handler& connection, uint32_t domain_id);
void write_panel_form(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      uint32_t panel);
// Runs its own transactions (web/forum_search.h).
void serve_search_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                       http_request& request);

}  // namespace tavrin
