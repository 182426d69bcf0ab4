/*
 * Passes connection input from the slot threads to the script event queue and keeps the map from
 * script to slot. Slot threads append entries; the tick step takes one, builds its parameter block
 * and queues an event if the script is running and handles it. Closing a script's slot removes the
 * map entry, tells the slot table and purges the waiting inputs under one hold of the lock, so the
 * three stay in step.
 */
#include "script/machine/tcp_events.h"

#include <cstring>
#include <deque>
#include <unordered_map>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "script/machine/event_queues.h"
#include "script/machine/script_items.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_scheduler_queue.h"

namespace tavrin {
namespace {

critical_section lock;
std::unordered_map<script_key, int32_t> slot_map;  // guarded by tcp_lock
std::deque<tcp_input_entry> inputs;                // guarded by tcp_lock
tcp_slot_closer slot_closer = nullptr;

constexpr uint32_t tcp_received_length = 2066;

bool is_tcp_event(int32_t event) {
  return event == script_event_tcp_received || event == script_event_tcp_disconnected;
}

// Whether the script has an event left; deletes its scheduler row if not.
void drop_schedule_when_empty(script_key key) {
  // A negative number means the queue holds no event for this script; otherwise the scheduler row
  // is still needed.
  if (last_queued_event_number(key) >= 0) return;
  uint8_t row[scheduler_row_size] = {};
  put_u64le(row + scheduled_script, key);
  delete_row(server_tables[table_scheduler_queue], row, sizeof row, "key2");
}

}  // namespace

critical_section& tcp_lock() { return lock; }

void set_tcp_slot_closer(tcp_slot_closer closer) { slot_closer = closer; }

void init_tcp_slot_map() {
  section_guard guard(lock);
  slot_map.clear();
}

void assign_tcp_slot(script_key key, int32_t slot) {
  section_guard guard(lock);
  slot_map[key] = slot;
}

int32_t find_tcp_slot(script_key key) {
  section_guard guard(lock);
  auto found = slot_map.find(key);
  return found == slot_map.end() ? -1 : found->second;
}

void forget_tcp_slot(script_key key, int32_t slot) {
  section_guard guard(lock);
  auto found = slot_map.find(key);
  // A slot's thread may end after its script has opened another connection. Comparing the number
  // keeps that late end from erasing the newer slot's entry.
  if (found != slot_map.end() && found->second == slot) slot_map.erase(found);
}

void append_tcp_input(tcp_input_entry entry) {
  section_guard guard(lock);
  inputs.push_back(std::move(entry));
}

bool take_tcp_input(tcp_input_entry& out) {
  section_guard guard(lock);
  if (inputs.empty()) return false;
  out = std::move(inputs.front());
  inputs.pop_front();
  return true;
}

void clear_tcp_input() {
  section_guard guard(lock);
  inputs.clear();
}

size_t pending_tcp_inputs() {
  section_guard guard(lock);
  return inputs.size();
}

size_t pending_tcp_inputs_of(script_key key) {
  section_guard guard(lock);
  size_t count = 0;
  for (const tcp_input_entry& entry : inputs) count += entry.key == key ? 1 : 0;
  return count;
}

void release_tcp_slot(const uint8_t* item_row) { close_script_tcp_slot(script_key_of_row(item_row)); }

void close_script_tcp_slot(script_key key) {
  section_guard guard(lock);
  auto found = slot_map.find(key);
  if (found != slot_map.end()) {
    const int32_t slot = found->second;
    slot_map.erase(found);
    if (slot_closer) slot_closer(slot);
  }
  // Walking from the back means an erase shifts only entries that were already looked at.
  for (size_t i = inputs.size(); i-- > 0;)
    if (inputs[i].key == key) inputs.erase(inputs.begin() + std::ptrdiff_t(i));
}

void create_tcp_event(script_key key, int32_t event, uint32_t length, const uint8_t* parameters) {
  const table_handle items = server_tables[table_object_item2];
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  // The 64-bit key holds the object id in its low half and the item number in its high half, so
  // this one write fills both neighbouring row fields for the search.
  put_u64le(row + item_object_id, key);
  const int32_t rc = db_retrieve(items, row, sizeof row, search_equal, "key3");
  if (rc != 0) {
    if (rc != db_error_not_found)
      write_trace("error: create_tcp_event() : db_retrieve() returned %d\n", rc);
    return;
  }
  if (row[item_type] != item_type_script || script_key_of_row(row) != key) return;
  if (row[item_state] != item_state_running || !script_handles_event(uint32_t(event), row)) return;
  count_script_event(row);
  queue_script_event_for_row(row, uint32_t(event), length, parameters, true, false);
  // The row is written back after counting and queueing, so changes those calls make to it in
  // memory are stored together.
  const int32_t updated = db_update(items, row, sizeof row, "key1");
  if (updated != 0) write_trace("error: create_tcp_event() : db_update() returned %d\n", updated);
}

void treat_tcp_input() {
  tcp_input_entry entry;
  // The entry leaves the list before it is handled, so one whose script is gone or not running is
  // dropped, not tried again.
  if (!take_tcp_input(entry)) return;
  if (entry.closed) {
    const uint8_t none[16] = {};
    create_tcp_event(entry.key, script_event_tcp_disconnected, sizeof none, none);
    return;
  }
  // The parameter block has room for 1024 units; this test keeps the copy below inside it.
  if (entry.data.size() > tcp_input_max_units) {
    write_trace("error: treat_tcp_input() : %u units of input dropped\n",
                uint32_t(entry.data.size()));
    return;
  }
  // The 2066 bytes are 16 zero bytes, a 2-byte unit count and 1024 units of 2 bytes. Three
  // received units put 3 at offset 16 and the text at 18 to 23; the rest stays zero, and the full
  // length is passed whatever the text size.
  uint8_t parameters[tcp_received_length] = {};
  put_u16le(parameters + 16, uint16_t(entry.data.size()));
  for (size_t i = 0; i < entry.data.size(); ++i) put_u16le(parameters + 18 + 2 * i, entry.data[i]);
  create_tcp_event(entry.key, script_event_tcp_received, sizeof parameters, parameters);
}

void drop_tcp_events() {
  const table_handle events = server_tables[table_script_queue3];
  uint8_t row[script_event_row_size] = {};
  // The zeroed row starts the search at the lowest key, and the row last found serves as the
  // starting point for the next search.
  while (find_row(events, row, sizeof row, search_greater, "key1")) {
    if (!is_tcp_event(get_i32le(row + queued_event))) continue;
    delete_row(events, row, sizeof row, "key1");
    drop_schedule_when_empty(get_u64le(row + queued_script));
  }
}

}  // namespace tavrin
