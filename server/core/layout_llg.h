// server/core/layout_llg.h: the LLG row (500 bytes): one piece of a server
// journal line, keyed by its day and its sequence number within the day.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

#define TAVRIN_LLG_FIELDS(FIELD)                                             \
  FIELD(llg_day, 0, 4, "dy") /* i32, days since 1 January 1901 */           \
  FIELD(llg_seq, 4, 4, "seq") /* u32 */                                     \
  FIELD(llg_continuation, 8, 1, "continuation") /* 1 after a line's first */ \
  FIELD(llg_more, 9, 1, "more") /* 1 when the line goes on */               \
  FIELD(llg_length, 16, 4, "length") /* u32, units in this row */           \
  FIELD(llg_text, 20, 480, "text") /* 240 UTF-16 units */
TAVRIN_ROW_LAYOUT(llg, table_llg, llg_row_size, 500, TAVRIN_LLG_FIELDS)

}  // namespace tavrin
