// The item built-ins: the lines of text items, item types, walking the
// item names of the script's object, and giving an item to the avatar of
// the event.
#include <cstring>
#include <string_view>

#include "foundation/bytes.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/item_services.h"
#include "script/machine/object_item_sender.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "script/machine/text_lines.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t item_type_units = 3;
// Three letters per item type, from type 0.
constexpr std::string_view item_type_codes = "MSHTEXOBJFOLSCRBINDTABVHMOVSHPPARPHOWAV";
constexpr uint8_t item_type_script = 4;

constexpr uint32_t event_touch = 2;
constexpr uint32_t event_collision = 6;
constexpr uint32_t event_menu_selected = 8;
constexpr uint32_t event_money_received = 13;

bool is_empty_content(const uint8_t row[item_row_size]) {
  for (uint32_t i = 0; i < 16; i++)
    if (row[item_content + i]) return false;
  return true;
}

// The text item named by argument 0: 0, or -1 after its line.
int32_t find_text_item(builtin_call& call, uint8_t row[item_row_size]) {
  if (find_named_item(call, 0, row, "item name invalid", "item not found") < 0) return -1;
  if (row[item_type] != item_type_script) return report_failure(call, "item has bad type");
  return 0;
}

int32_t count_lines(builtin_call& call) {
  uint8_t row[item_row_size];
  if (find_text_item(call, row) < 0) return -1;
  call.value = is_empty_content(row) ? 0 : count_text_lines(row + item_content);
  return 0;
}

// The characters of the line: the machine sets the result's length.
int32_t read_line(builtin_call& call) {
  uint8_t row[item_row_size];
  if (find_text_item(call, row) < 0) return -1;
  if (is_empty_content(row)) return 0;
  uint32_t room = 0;
  uint8_t* units = call.result_units(room);
  if (!units) return -1;
  std::vector<char16_t> line(room);
  uint32_t count = 0;
  read_text_line(row + item_content, call.int_at(0), room, line.data(), count);
  for (uint32_t i = 0; i < count; i++) put_u16le(units + 2 * i, line[i]);
  return static_cast<int32_t>(count);
}

void item_type_code(builtin_call& call, std::span<char16_t> buffer) {
  const string_in_place text = call.string_at(0);
  uint8_t name[script_name_size];
  if (text.length == 0 || make_item_name(name, {text.units, text.length}) < 0) return;
  uint8_t row[item_row_size];
  if (find_object_item(call.event(), name, row) < 0) return;
  charge_slice(call, slice_cost_per_row);
  const uint32_t first = 3u * row[item_type];
  if (first + item_type_units > item_type_codes.size()) return;
  for (uint32_t i = 0; i < item_type_units; i++) buffer[i] = static_cast<char16_t>(item_type_codes[first + i]);
}

// The name of the script object's item next to `name` in name order
// (step +1 after it, -1 before it; an empty name starts from the end
// the step leaves): empty when there is none.
std::u16string next_item_name(builtin_call& call, const uint8_t name[script_name_size], int32_t step) {
  uint8_t row[item_row_size] = {};
  const bool from_last = step < 0 && name[0] == 0;
  put_u32le(row + item_object_id, call.object_id() + (from_last ? 1u : 0u));
  if (!from_last) std::memcpy(row + item_name, name, script_name_size);
  charge_slice(call, slice_cost_per_row);
  if (!find_row(server_tables[table_object_item2], row, item_row_size, step < 0 ? search_less : search_greater, "key2"))
    return {};
  if (get_u32le(row + item_object_id) != call.object_id()) return {};
  std::u16string out;
  for (uint32_t i = 0; i < script_name_size && row[item_name + i]; i++) out.push_back(row[item_name + i]);
  return out;
}

// item_name(previous_name, step) and $item_name(previous_name): the result
// is written here, so that a bad step or name ends the run.
runtime_error_code item_name_body(machine& m, const builtin_args& args) {
  builtin_call call{m, args};
  const int32_t step = args.slot == slot_of_opcode(OBSOLETE_P_ITEM_NAME) ? 1 : call.int_at(0);
  if (step != 1 && step != -1) {
    report_failure(call, "step must be -1 or +1");
    return E_BAD_ARGUMENT;
  }
  const string_in_place text = call.string_at(0);
  uint8_t name[script_name_size];
  if (make_item_name(name, {text.units, text.length}) < 0) {
    report_failure(call, "item_name invalid");
    return E_BAD_ARGUMENT;
  }
  return store_string(m, args.destination, args.destination_size, next_item_name(call, name, step));
}

// The 80-byte simple item of a row that is no object.
void give_simple_item(builtin_call& call, uint32_t session, const uint8_t avatar[16], const uint8_t row[item_row_size]) {
  uint8_t event[give_simple_item_event_size] = {};
  put_u32le(event, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  event[4] = row[item_type];
  std::memcpy(event + 5, row + item_content, 16);
  std::memcpy(event + 21, row + item_name, script_name_size);
  std::memcpy(event + 53, row + item_settings, 20);
  event[73] = item_copy_flag(call, avatar);
  server_io().put_job(channel_number{6}, connection_number{session}, event, sizeof event);
}

// give_inventory(item_name): the machine charges the slice for the item
// given.
int32_t give_inventory(builtin_call& call) {
  if (require_event(call, {event_touch, event_menu_selected, event_collision, event_money_received},
                    "only allowed in events touch/menu_selected/collision/money_received") < 0)
    return -1;
  uint8_t row[item_row_size];
  if (find_named_item(call, 0, row, "item_name invalid", "item_name not found") < 0) return -1;
  const uint8_t* avatar = call.event().parameters;
  const int32_t session = find_session_of_avatar(avatar);
  if (session < 0) return 0;
  if (row[item_type] == item_type_object)
    return send_object_item(static_cast<uint32_t>(session), row, object_item_give_mode, false, 0);
  give_simple_item(call, static_cast<uint32_t>(session), avatar, row);
  return 0;
}

}  // namespace

void add_item_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_COUNT_LINES), status_builtin<count_lines>);
  set(slot_of_opcode(P_READ_LINES), status_builtin<read_line>);
  set(slot_of_opcode(P_ITEM_TYPE), text_builtin<item_type_units, item_type_code>);
  set(slot_of_opcode(OBSOLETE_P_ITEM_NAME), item_name_body);
  set(slot_of_extended(P_ITEM_NAME), item_name_body);
  set(slot_of_opcode(P_GIVE_INVENTORY), status_builtin<give_inventory>);
}

}  // namespace tavrin::script
