// server/core/tables/layout_scheduler_queue.h: the SCHEDULER_QUEUE row (12 bytes): a
// script with waiting events and its scheduling priority.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

// The priority is a non-negative f32 kept in an int4 column: its bits
// order as a signed integer the way the values do.
#define TAVRIN_SCHEDULER_QUEUE_FIELDS(FIELD)             \
  FIELD(scheduled_priority, 0, 4, "priority") /* f32 */  \
  FIELD(scheduled_script, 4, 8, "id") /* u64 */
TAVRIN_ROW_LAYOUT(scheduler_queue, table_scheduler_queue, scheduler_row_size, 12,
                  TAVRIN_SCHEDULER_QUEUE_FIELDS)

}  // namespace tavrin
