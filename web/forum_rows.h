// web/forum_rows.h: reading one panel, discussion or message row by its
// key, for the forum actions. Inside the caller's server transaction.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_forum.h"

namespace tavrin {

bool read_topic_row(uint32_t domain_id, uint32_t topic, uint8_t row[topic_row_size]);
bool read_discussion_row(uint32_t domain_id, uint32_t discussion,
                         uint8_t row[discussion_row_size]);
bool read_message_row(uint32_t domain_id, uint32_t discussion, uint32_t number,
                      uint8_t row[message_row_size]);

}  // namespace tavrin
