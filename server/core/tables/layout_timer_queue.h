// server/core/tables/layout_timer_queue.h: the TIMER_QUEUE row (20 bytes): one armed
// timer of a script, due at a value of the script clock.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_TIMER_QUEUE_FIELDS(FIELD)                          \
  FIELD(timer_timeout, 0, 8, "timeout") /* u64, script clock */   \
  FIELD(timer_script, 8, 8, "id") /* u64 */                       \
  FIELD(timer_number, 16, 4, "user_nr") /* u32 */
TAVRIN_ROW_LAYOUT(timer_queue, table_timer_queue, timer_row_size, 20, TAVRIN_TIMER_QUEUE_FIELDS)

}  // namespace tavrin
