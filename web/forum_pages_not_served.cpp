// The forum pages that are not built yet: each answers an empty body.
#include "web/forum_pages.h"

namespace tavrin {

void write_new_discussion_editor(uint32_t, tcp_handler&, uint32_t, uint32_t) {}
void write_reply_editor(uint32_t, tcp_handler&, uint32_t, uint32_t, uint32_t) {}
void write_search_page(uint32_t, tcp_handler&, uint32_t, http_request&) {}

}  // namespace tavrin
