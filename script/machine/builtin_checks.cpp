/*
 * Checks that built-in bodies run before their work, on the event, the object's state, and the
 * items and numbers passed. Those returning int32_t give 0 when the call may go on, and callers
 * test for a result below zero.
 */
#include "script/machine/builtin_checks.h"

#include <cmath>

#include "foundation/bytes.h"

namespace tavrin::script {

int32_t require_event(builtin_call& call, std::initializer_list<uint32_t> events, const char* line) {
  // One match is enough; an empty list accepts no event.
  for (uint32_t e : events)
    if (call.event().event_number == e) return 0;
  return report_failure(call, line);
}

int32_t require_worn_object(builtin_call& call) {
  return call.worn() ? 0 : report_failure(call, "only allowed for worn object");
}

int32_t refuse_worn_object(builtin_call& call) {
  return call.worn() ? report_failure(call, "not allowed for worn object") : 0;
}

int32_t refuse_clone_or_worn_object(builtin_call& call) {
  // A worn object and one with a parent are refused without a line; only a failed read of the
  // script's object is reported.
  if (call.worn()) return -1;
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_script_object(call, record, parts) < 0) return -1;
  return get_u32le(record + object_parent_id) != 0 ? -1 : 0;
}

int32_t find_object(builtin_call& call, uint32_t id, uint8_t record[object_row_size], uint8_t parts[object_parts_size]) {
  if (read_object_by_id(parts, record, id) == 0) return 0;
  return report_failure(call, "object id %d was not found", static_cast<int32_t>(id));
}

int32_t read_script_object(builtin_call& call, uint8_t record[object_row_size], uint8_t parts[object_parts_size]) {
  if (read_object_by_id(parts, record, call.object_id()) == 0) return 0;
  return report_script_object_gone(call);
}

int32_t check_mesh_number(builtin_call& call, int32_t mesh_nr, uint32_t mesh_count) {
  // Mesh numbers start at 1, so a mesh_count of 0 refuses every number.
  const uint32_t limit = mesh_count < script_mesh_limit ? mesh_count : script_mesh_limit;
  if (mesh_nr < 1 || static_cast<uint32_t>(mesh_nr) > limit) return report_failure(call, "bad mesh nr");
  return 0;
}

int32_t find_named_item(builtin_call& call, int argument, uint8_t row[item_row_size], const char* invalid_line,
                        const char* not_found_line) {
  const string_in_place text = call.string_at(argument);
  uint8_t name[script_name_size];
  if (text.length == 0 || make_item_name(name, {text.units, text.length}) < 0) return report_failure(call, invalid_line);
  if (find_object_item(call.event(), name, row) < 0) return report_failure(call, not_found_line);
  // The cost is charged only for an item that was found.
  charge_slice(call, slice_cost_per_row);
  return 0;
}

bool float_to_int_within(float value, int32_t low, int32_t high, int32_t& out) {
  out = 0;
  const double v = double(value);
  // A double holds every int32_t exactly, while a float would round 2147483647 up and let
  // 2147483648 reach the cast. The negated form refuses a NaN. Fractions are cut after the test:
  // within 0..5, 2.9 gives 2 but 5.2 is refused.
  if (!(v >= double(low) && v <= double(high))) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace tavrin::script
