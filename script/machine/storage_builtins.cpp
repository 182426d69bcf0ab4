// The storage built-ins: the key-value store of the script's object
// (STORE_FETCH rows: data rows under their index, and one counter row
// under the empty index that counts them), and the data a worn object
// keeps in its wearer's client inventory.
//
// STORE_FETCH bytes past the index: i32 at 104, the value's length (the
// number of data rows in the counter row); 1024 UTF-16 units at 108, the
// value.
#include <cstring>

#include "foundation/bytes.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "server/core/attachment_ids.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_store_fetch.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t store_fetch_length = 104;  // i32
constexpr uint32_t store_fetch_value = 108;   // UTF-16
constexpr uint32_t store_value_limit = 1024;
constexpr uint32_t store_index_limit = 50;
// More new strings are refused once an object stores more than this many.
constexpr int32_t stored_string_limit = 100000;

constexpr uint32_t save_data_job_size = 2160;
constexpr uint32_t save_data_index = 8;
constexpr uint32_t save_data_length = 108;
constexpr uint32_t save_data_value = 112;
constexpr uint32_t load_data_job_size = 120;
constexpr uint32_t load_data_script = 8;
constexpr uint32_t load_data_direction = 16;
constexpr uint32_t load_data_index = 20;

// The characters of a text before its first zero, at most `limit` of them
// counted (one more tells that it is longer).
uint32_t index_length(string_in_place text, uint32_t limit) {
  uint32_t n = 0;
  while (n < text.length && n <= limit && get_u16le(text.units + 2 * n) != 0) n++;
  return n;
}

// Checks the index argument (1..50 characters; empty allowed for
// navigate): its length, or -1 after its line.
int32_t check_index(builtin_call& call, bool empty_allowed) {
  const uint32_t length = index_length(call.string_at(0), store_index_limit);
  if (length == 0 && !empty_allowed) return report_failure(call, "index is empty");
  if (length > store_index_limit) return report_failure(call, "index is too long");
  return static_cast<int32_t>(length);
}

// A STORE_FETCH key of the object and index (units of the index argument).
void store_key(uint8_t row[store_fetch_row_size], uint32_t object_id, const uint8_t* units, uint32_t length) {
  std::memset(row, 0, store_fetch_row_size);
  put_u32le(row + store_fetch_object, object_id);
  if (length) std::memcpy(row + store_fetch_key, units, 2 * length);
}

bool is_counter_row(const uint8_t row[store_fetch_row_size]) { return get_u16le(row + store_fetch_key) == 0; }

int32_t store(builtin_call& call) {
  const int32_t length = check_index(call, false);
  if (length < 0) return -1;
  const string_in_place value = call.string_at(1);
  if (value.length > store_value_limit) return report_failure(call, "value is too long");
  const uint32_t id = call.object_id();
  const table_handle rows = server_tables[table_store_fetch];
  uint8_t counter[store_fetch_row_size];
  store_key(counter, id, nullptr, 0);
  const bool counted = find_row(rows, counter, sizeof counter, search_equal, "PRIMARY");
  if (!counted) store_key(counter, id, nullptr, 0);
  int32_t count = counted ? get_i32le(counter + store_fetch_length) : 0;
  const int32_t before = count;
  std::vector<uint8_t> row(store_fetch_row_size);
  store_key(row.data(), id, call.string_at(0).units, static_cast<uint32_t>(length));
  const bool stored = find_row(rows, row.data(), row.size(), search_equal, "PRIMARY");
  if (!stored) store_key(row.data(), id, call.string_at(0).units, static_cast<uint32_t>(length));
  charge_slice(call, slice_cost_per_row);
  if (value.length > 0) {
    put_i32le(row.data() + store_fetch_length, static_cast<int32_t>(value.length));
    std::memset(row.data() + store_fetch_value, 0, 2 * store_value_limit);
    std::memcpy(row.data() + store_fetch_value, value.units, 2 * value.length);
    if (stored) {
      update_row(rows, row.data(), row.size(), "PRIMARY");
    } else {
      if (count > stored_string_limit) return report_failure(call, "too many strings in storage");
      insert_row(rows, row.data(), row.size());
      count++;
    }
  } else if (stored) {
    delete_row(rows, row.data(), row.size(), "PRIMARY");
    count--;
  }
  if (count != before) {
    put_i32le(counter + store_fetch_length, count);
    if (counted) update_row(rows, counter, sizeof counter, "PRIMARY");
    else insert_row(rows, counter, sizeof counter);
  }
  return 0;
}

// Copies the units of a value into the result: its length, or -1 with
// `line` when it does not fit.
int32_t give_units(builtin_call& call, const uint8_t* units, uint32_t length, const char* line) {
  uint32_t room = 0;
  uint8_t* out = call.result_units(room);
  if (!out) return -1;
  if (length > room) return report_failure(call, line);
  std::memcpy(out, units, 2 * length);
  return static_cast<int32_t>(length);
}

int32_t fetch(builtin_call& call) {
  const int32_t length = check_index(call, false);
  if (length < 0) return -1;
  std::vector<uint8_t> row(store_fetch_row_size);
  store_key(row.data(), call.object_id(), call.string_at(0).units, static_cast<uint32_t>(length));
  charge_slice(call, slice_cost_per_row);
  if (!find_row(server_tables[table_store_fetch], row.data(), row.size(), search_equal, "PRIMARY") ||
      get_u32le(row.data() + store_fetch_object) != call.object_id())
    return 0;
  const int32_t stored = get_i32le(row.data() + store_fetch_length);
  const uint32_t value_length =
      stored < 0 ? 0 : std::min(static_cast<uint32_t>(stored), store_value_limit);
  return give_units(call, row.data() + store_fetch_value, value_length, "value is too long");
}

int32_t navigate(builtin_call& call) {
  const int32_t direction = call.int_at(0);
  if (direction != 1 && direction != -1) return report_failure(call, "bad direction");
  const int32_t length = check_index(call, true);
  if (length < 0) return -1;
  std::vector<uint8_t> row(store_fetch_row_size);
  store_key(row.data(), call.object_id(), call.string_at(0).units, static_cast<uint32_t>(length));
  charge_slice(call, slice_cost_per_row);
  if (!find_row(server_tables[table_store_fetch], row.data(), row.size(), direction > 0 ? search_greater : search_less,
                "PRIMARY") ||
      get_u32le(row.data() + store_fetch_object) != call.object_id() || is_counter_row(row.data()))
    return 0;
  uint32_t found = 0;
  while (found < store_index_limit && get_u16le(row.data() + store_fetch_key + 2 * found) != 0) found++;
  return give_units(call, row.data() + store_fetch_key, found, "navigate() result too long");
}

// --- data in the wearer's inventory -----------------------------------------------

// For a worn script object and a good index: 0 with the index's length and
// the wearer's session; else -1 after a line.
int32_t check_inventory_data(builtin_call& call, int32_t& length, uint32_t& session) {
  if (require_worn_object(call) < 0) return -1;
  length = check_index(call, false);
  if (length < 0) return -1;
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return report_script_object_gone(call);
  session = static_cast<uint32_t>(wearer);
  return 0;
}

int32_t save_data_to_inventory(builtin_call& call) {
  int32_t length = 0;
  uint32_t session = 0;
  if (check_inventory_data(call, length, session) < 0) return -1;
  const string_in_place value = call.string_at(1);
  if (value.length > store_value_limit) return report_failure(call, "value is too long");
  std::vector<uint8_t> job(save_data_job_size, 0);
  put_u32le(job.data(), EVENT_TYPE_SAVE_DATA_IN_INVENTORY);
  put_u32le(job.data() + 4, attachment_slot_of_id(call.object_id()));
  std::memcpy(job.data() + save_data_index, call.string_at(0).units, 2 * static_cast<uint32_t>(length));
  put_i32le(job.data() + save_data_length, static_cast<int32_t>(value.length));
  if (value.length) std::memcpy(job.data() + save_data_value, value.units, 2 * value.length);
  server_io().put_job(channel_number{6}, connection_number{session}, job.data(),
                      save_data_job_size);
  return 0;
}

int32_t load_data_from_inventory(builtin_call& call) {
  int32_t length = 0;
  uint32_t session = 0;
  if (check_inventory_data(call, length, session) < 0) return -1;
  uint8_t job[load_data_job_size] = {};
  put_u32le(job, EVENT_TYPE_LOAD_DATA_FROM_INVENTORY);
  put_u32le(job + 4, attachment_slot_of_id(call.object_id()));
  put_u64le(job + load_data_script, uint64_t{call.object_id()} | uint64_t{call.event().item_number} << 32);
  put_i32le(job + load_data_direction, call.int_at(0));
  std::memcpy(job + load_data_index, call.string_at(0).units, 2 * static_cast<uint32_t>(length));
  server_io().put_job(channel_number{6}, connection_number{session}, job, sizeof job);
  return 0;
}

}  // namespace

void add_storage_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_STORE), status_builtin<store>);
  set(slot_of_opcode(P_FETCH), status_builtin<fetch>);
  set(slot_of_extended(P_NAVIGATE), status_builtin<navigate>);
  set(slot_of_opcode(P_SAVE_DATA_IN_INVENTORY), status_builtin<save_data_to_inventory>);
  set(slot_of_opcode(P_LOAD_DATA_FROM_INVENTORY_obsolete), status_builtin<load_data_from_inventory>);
  set(slot_of_extended(P_LOAD_DATA_FROM_INVENTORY), status_builtin<load_data_from_inventory>);
}

}  // namespace tavrin::script
