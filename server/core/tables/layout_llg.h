// server/core/tables/layout_llg.h: the LLG row (500 bytes): one piece, at most 240
// UTF-16 units, of a server journal line, keyed by (day, seq).
//
// Bytes not named here are zero.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_LLG_FIELDS(FIELD)                             \
  FIELD(llg_day, 0, 4, "dy") /* i32, local calendar day */   \
  FIELD(llg_seq, 4, 4, "seq") /* u32 */                      \
  FIELD(llg_continued, 8, 1, "continued")                    \
  FIELD(llg_more, 9, 1, "more")                              \
  FIELD(llg_length, 16, 4, "length") /* u32, units */        \
  FIELD(llg_text, 20, 480, "text") /* 240 UTF-16 units */
TAVRIN_ROW_LAYOUT(llg, table_llg, llg_row_size, 500, TAVRIN_LLG_FIELDS)

constexpr uint32_t llg_units_per_row = 240;

}  // namespace tavrin
