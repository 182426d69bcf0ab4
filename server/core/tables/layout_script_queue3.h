// server/core/tables/layout_script_queue3.h: the SCRIPT_QUEUE3 row (2524 bytes): one
// event waiting for a script, ordered per script by its sequence number.
//
// Bytes not named here are zero.
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_SCRIPT_QUEUE3_FIELDS(FIELD)                                     \
  FIELD(queued_script, 0, 8, "id") /* u64: object id, then item number */      \
  FIELD(queued_sequence, 8, 8, "seq_nr") /* u64, smaller runs first */         \
  FIELD(queued_event, 16, 4, "event") /* i32, 0..29 */                         \
  FIELD(queued_resume, 20, 1, "resume") /* 1: a suspended run goes on */       \
  FIELD(queued_parameter_length, 56, 4, "param_length") /* i32 */             \
  FIELD(queued_parameters, 60, 2464, "params")
TAVRIN_ROW_LAYOUT(script_queue3, table_script_queue3, script_event_row_size, 2524,
                  TAVRIN_SCRIPT_QUEUE3_FIELDS)

constexpr uint32_t script_event_parameters_max = 2464;

}  // namespace tavrin
