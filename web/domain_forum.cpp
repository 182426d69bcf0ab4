/*
 * Empties a domain's forum by seeking the first row whose key begins with the domain id, deleting
 * it and seeking again until none is left. Topics go first, then discussions, then messages, each
 * through its own index.
 */
#include "web/domain_forum.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_forum.h"
#include "web/forum_model.h"

namespace tavrin {

namespace {

// The first row of the domain at or after (domain, 0, ...) in the index,
// whose first column is the domain.
bool first_of_domain(server_table_slot slot, uint8_t* row, size_t size, str_desc index,
                     uint32_t domain_id) {
  std::memset(row, 0, size);
  put_u32le(row, domain_id);
  // The seek can land on a row of the next domain when this one has none left, so the id is
  // compared again; without that test the loops below would go on into another domain.
  return find_row(server_tables[slot], row, size, search_greater_or_equal, index) &&
         get_u32le(row) == domain_id;
}

}  // namespace

void delete_domain_forum(uint32_t domain_id) {
  uint8_t topic[topic_row_size];
  while (first_of_domain(table_topic, topic, sizeof topic, "topic", domain_id))
    delete_row(server_tables[table_topic], topic, sizeof topic, "topic");
  uint8_t discussion[discussion_row_size];
  while (first_of_domain(table_discussion, discussion, sizeof discussion, "discussion",
                         domain_id)) {
    // The author is read from the row while it still exists; this gives back the reference that
    // post_message took when it inserted the discussion.
    change_web_user_references(-1, get_i64le(discussion + discussion_author));
    delete_row(server_tables[table_discussion], discussion, sizeof discussion, "discussion");
  }
  uint8_t message[message_row_size];
  while (first_of_domain(table_message, message, sizeof message, "msg", domain_id))
    delete_message(domain_id, get_u32le(message + message_discussion),
                   get_u32le(message + message_nr));
}

}  // namespace tavrin
