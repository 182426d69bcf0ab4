// script/machine/script_items.h: starting and stopping the items of an
// object (OBJECT_ITEM2 rows, server/tables/layout_object_item2.h).
//
// Every item holds one reference to its content container (kind = the
// item's type). A script item (type 4) with content also holds references
// to its stored code image and data; this machine does not run scripts
// yet, so a started script is left not running (state 1, cost 1) with an
// empty error line.
//
// Both calls run on the channel-6 thread inside the caller's transaction;
// the caller writes the row back or deletes it.
#pragma once
#include <cstdint>

namespace tavrin {

// Length of the compile error line handed back by start_script_item.
constexpr uint32_t script_error_line_size = 120;

// Container kinds of a script: the source text (and run-time error
// report), the code image, the script's data.
constexpr uint8_t script_source_kind = 4;
constexpr uint8_t script_code_kind = 5;
constexpr uint8_t script_data_kind = 6;

// The signature of one part (1 global memory, 2 suspended state,
// 3 suspended parameters, 4 open move job) of a script's data.
void script_data_signature(uint8_t out[16], uint32_t object_id, uint32_t item_number,
                           uint32_t part);

// Adds the item's content reference; for a script with content, sets the
// row's state and cost. The error line is cleared. With start_suppressed
// the script is not started in any case.
void start_script_item(uint8_t* item_row, uint8_t error_line[script_error_line_size],
                       bool start_suppressed);

// Drops the item's content reference and, for a script with content, the
// references of its code image, data and report.
void stop_and_deallocate_object_item(const uint8_t* item_row);

}  // namespace tavrin
