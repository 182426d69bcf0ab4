/*
 * Turns what happens to a user into events for a script item. Inventory data sent by a client is
 * repacked from the job into the event's layout and queued for the item that asked, with the
 * user's signature as sender. An owner's login or leave instead looks the item up, and only a
 * running script gets the event.
 */
#include "server/world/script_events.h"

#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_scripts.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object_item2.h"

namespace tavrin {

namespace {

using inventory_request = request_data_from_inventory;
constexpr uint32_t inventory_data_size = 2048;
// The data must be the last field of the job and exactly 2048 bytes, or the fixed-size copy below
// would run past it.
static_assert(inventory_request::size == inventory_request::data + inventory_data_size);
static_assert(inventory_request::value - inventory_request::name >= 2 * inventory_index_name_units);

uint16_t name_length(const uint8_t* name) {
  // A name that fills all 50 units has no closing zero and counts as 50.
  uint16_t n = 0;
  while (n < inventory_index_name_units && get_u16le(name + 2 * n) != 0) ++n;
  return n;
}

void build_inventory_event(const uint8_t user[16], const uint8_t* job,
                           uint8_t data[inventory_data_event_size]) {
  std::memcpy(data, user, 16);
  put_u16le(data + 16, name_length(job + inventory_request::name));
  // All 100 name bytes are copied whatever the length, which keeps the later fields at fixed
  // places: 18 + 100 = 118, 118 + 2 = 120, 120 + 2048 = 2168.
  std::memcpy(data + 18, job + inventory_request::name, 2 * inventory_index_name_units);
  std::memcpy(data + 118, job + inventory_request::value, 2);
  std::memcpy(data + 120, job + inventory_request::data, inventory_data_size);
}

}  // namespace

int32_t treat_request_data_from_inventory(uint8_t, uint32_t session, const uint8_t* job) {
  const uint8_t* user = session_of(session).at(session_signature);
  uint8_t data[inventory_data_event_size];
  build_inventory_event(user, job, data);
  script_event e;
  e.event = script_event_inventory_data_arrived;
  e.length = inventory_data_event_size;
  e.data = data;
  e.own_transaction = true;
  queue_object_event_in_area(user, get_u32le(job + inventory_request::object),
                             get_u32le(job + inventory_request::item), e);
  return 0;
}

void queue_owner_login_event(const uint8_t owner[16], uint32_t object_id, uint32_t item,
                             uint32_t state) {
  table_handle items = server_tables[table_object_item2];
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  put_u32le(row + item_object_id, object_id);
  put_u32le(row + item_number, item);
  // The row goes in with only the type and the two ids set and comes back as the stored one, which
  // the state test below reads.
  if (!find_row(items, row, sizeof row, search_equal, "key3")) return;
  if (row[item_state] != item_state_running) return;
  uint8_t data[owner_login_event_size];
  std::memcpy(data, owner, 16);
  data[16] = uint8_t(state);
  // Counting works on this copy of the row, so the update at the end is what stores it.
  core_hooks().count_script_event(row);
  core_hooks().queue_script_event(row, script_event_owner_login, sizeof data, data, true, false);
  update_row(items, row, sizeof row, "key1");
}

}  // namespace tavrin
