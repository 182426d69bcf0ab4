// The forum pages that are not built yet: each answers an empty body.
#include "web/forum_pages.h"

namespace tavrin {

void write_group_view(uint32_t, tcp_handler&, uint32_t) {}
void write_panels_entry(uint32_t, tcp_handler&, uint32_t) {}
void write_panel_page(uint32_t, tcp_handler&, uint32_t, uint32_t, uint32_t, int32_t) {}
void write_new_discussion_editor(uint32_t, tcp_handler&, uint32_t, uint32_t) {}
void write_discussion_page(uint32_t, tcp_handler&, uint32_t, uint32_t, uint32_t, int32_t,
                           int32_t) {}
void write_reply_editor(uint32_t, tcp_handler&, uint32_t, uint32_t, uint32_t) {}
void write_signaled_messages(uint32_t, tcp_handler&, uint32_t) {}
void write_panel_management(uint32_t, tcp_handler&, uint32_t) {}
void write_new_panel_form(uint32_t, tcp_handler&, uint32_t) {}
void write_panel_settings_form(uint32_t, tcp_handler&, uint32_t, uint32_t) {}
void write_search_page(uint32_t, tcp_handler&, uint32_t, http_request&) {}

}  // namespace tavrin
