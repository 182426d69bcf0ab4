/*
 * Decides whether a visitor may use a picture link and makes a further link to the same stored
 * picture. Reading a link row is separate from judging it, and message pictures are judged by the
 * panel they were posted in.
 */
#include "web/picture_links.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_forum.h"
#include "web/forum_model.h"
#include "web/handler_state.h"
#include "web/portal_pages.h"
#include "web/web_ranks.h"

namespace tavrin {

bool may_view_link_panel(uint32_t handler, uint32_t domain_id, uint32_t topic) {
  if (!is_domain_group_visible(handler, domain_id)) return false;
  uint8_t row[topic_row_size] = {};
  put_u32le(row + topic_domain, domain_id);
  put_u32le(row + topic_id, topic);
  if (!find_row(server_tables[table_topic], row, sizeof row, search_equal, "topic")) return false;
  uint8_t level = row[topic_view_level];
  return level < 7 && may_web_user_see(handler, domain_id, level);
}

bool read_forum_link_row(uint64_t seq, uint8_t* row) {
  std::memset(row, 0, forum_link_row_size);
  put_u64le(row + forum_link_seq, seq);
  return find_row(server_tables[table_forum_link], row, forum_link_row_size, search_equal, "seq");
}

// When the answer is false because of missing rights, the row has still been filled, so callers
// must go by the result. For a message picture the link field holds the domain number.
bool read_usable_forum_link(uint32_t handler, uint64_t seq, uint8_t* row) {
  if (!read_forum_link_row(seq, row)) return false;
  if (row[forum_link_typ] == forum_link_upload)
    return get_i64le(row + forum_link_user) == handler_state(handler).user_number;
  if (row[forum_link_typ] == forum_link_message)
    return may_view_link_panel(handler, get_u32le(row + forum_link_link),
                               get_u32le(row + forum_link_topic));
  return false;
}

// The caller's template is changed in place, so repeated calls number the pictures in sequence:
// from 0, the first gets 1 and the second 2. Only the signature is copied, not the picture.
uint64_t take_over_forum_picture(uint8_t* link_template, const uint8_t* usable_link) {
  put_u32le(link_template + forum_link_nr, get_u32le(link_template + forum_link_nr) + 1);
  signature sig;
  std::memcpy(sig.bytes, usable_link + forum_link_sig, 16);
  add_forum_image_reference(sig);
  std::memcpy(link_template + forum_link_sig, sig.bytes, 16);
  return insert_forum_link(link_template);
}

}  // namespace tavrin
