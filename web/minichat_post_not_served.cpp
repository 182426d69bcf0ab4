// The mini-chat POST that does not answer yet: an empty body.
#include "web/minichat_post.h"

namespace tavrin {

void serve_minichat_post(uint32_t, tcp_handler&, http_path, http_request&, std::u16string_view) {}

}  // namespace tavrin
