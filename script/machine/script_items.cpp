#include "script/machine/script_items.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/tables/layout_object_item2.h"
#include "server/world/container_references.h"

namespace tavrin {
namespace {

// A script item with a source text: the only kind that holds more than
// its content reference.
bool is_script_with_source(const uint8_t* row) {
  return row[item_type] == item_type_script && !is_null_signature(row + item_content);
}

}  // namespace

void script_data_signature(uint8_t out[16], uint32_t object_id, uint32_t item_number,
                           uint32_t part) {
  put_u32le(out, object_id);
  put_u32le(out + 4, item_number);
  put_u32le(out + 8, part);
  put_u32le(out + 12, 0);
}

void start_script_item(uint8_t* row, uint8_t error_line[script_error_line_size],
                       bool start_suppressed) {
  (void)start_suppressed;  // nothing is started either way yet
  std::memset(error_line, 0, script_error_line_size);
  update_server_container_references(row[item_type], row + item_content, true);
  if (!is_script_with_source(row)) return;
  row[item_state] = item_state_not_running;
  put_u16le(row + item_cost, 1);
}

void stop_and_deallocate_object_item(const uint8_t* row) {
  update_server_container_references(row[item_type], row + item_content, false);
  if (!is_script_with_source(row)) return;
  update_server_container_references(script_code_kind, row + item_code, false);
  update_server_container_references(script_data_kind, row + item_global_memory, false);
  update_server_container_references(script_data_kind, row + item_suspended_state, false);
  update_server_container_references(script_data_kind, row + item_suspended_parameters, false);
  update_server_container_references(script_source_kind, row + item_report, false);
  if (row[item_move_saved]) {
    uint8_t move_job[16];
    script_data_signature(move_job, get_u32le(row + item_object_id), get_u32le(row + item_number),
                          4);
    update_server_container_references(script_data_kind, move_job, false);
  }
}

}  // namespace tavrin
