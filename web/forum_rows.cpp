/*
 * Each reader zeroes the caller's buffer, writes the key fields and lets an exact index search
 * replace it with the stored row, so one buffer is both key and result and its content counts only
 * when the answer is true.
 */
#include "web/forum_rows.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"

namespace tavrin {

bool read_topic_row(uint32_t domain_id, uint32_t topic, uint8_t row[topic_row_size]) {
  std::memset(row, 0, topic_row_size);
  put_u32le(row + topic_domain, domain_id);
  put_u32le(row + topic_id, topic);
  return find_row(server_tables[table_topic], row, topic_row_size, search_equal, "topic");
}

bool read_discussion_row(uint32_t domain_id, uint32_t discussion,
                         uint8_t row[discussion_row_size]) {
  std::memset(row, 0, discussion_row_size);
  put_u32le(row + discussion_domain, domain_id);
  put_u32le(row + discussion_id, discussion);
  return find_row(server_tables[table_discussion], row, discussion_row_size, search_equal,
                  "discussion");
}

bool read_message_row(uint32_t domain_id, uint32_t discussion, uint32_t number,
                      uint8_t row[message_row_size]) {
  // Zeroing first means callers may pass an uninitialised buffer, and no stale bytes get into the
  // search.
  std::memset(row, 0, message_row_size);
  put_u32le(row + message_domain, domain_id);
  put_u32le(row + message_discussion, discussion);
  put_u32le(row + message_nr, number);
  return find_row(server_tables[table_message], row, message_row_size, search_equal, "msg");
}

}  // namespace tavrin
