/*
 * Finds the script items an event is meant for and queues it on those that are running and handle
 * it. Both lookups first check the rank of the causing signature, then pass item rows to
 * queue_for_item, which queues the event and writes the row back. The check, lookup and updates
 * share one transaction when the event asks for its own.
 */
#include "server/core/object_events.h"

#include <cstring>
#include <optional>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/tables/layout_object_item2.h"

namespace tavrin {

namespace {


bool is_zero16(const uint8_t* p) {
  static const uint8_t zero[16] = {};
  return std::memcmp(p, zero, 16) == 0;
}

// The area of the object (x low byte, y high byte), or false when it is gone.
bool area_of_object(uint32_t object_id, uint16_t& area) {
  // An attached object takes its area from its session's position, without reading the object
  // table.
  if (object_id & attachment_id_bit) {
    uint8_t place[16];
    get_session_position(attachment_session_of_id(object_id), place);
    area = area_of_place(place);
    return true;
  }
  uint8_t row[object_row_size];
  if (!find_object_row(object_id, row)) return false;
  // Bytes 0x34 at object_x and 0x12 at object_y give area 0x1234.
  area = uint16_t(row[object_x] | (uint16_t(row[object_y]) << 8));
  return true;
}

// A zero signature passes without a lookup, even if the object is gone; any other signature is
// then refused.
bool allowed(const uint8_t signature[16], uint32_t object_id, int8_t minimum_rank) {
  if (is_zero16(signature)) return true;
  uint16_t area = 0;
  if (!area_of_object(object_id, area)) return false;
  return core_hooks().find_domain_of_area(signature, area) >= minimum_rank;
}

// The optional outlives the body, so an early return inside the body still ends the transaction
// here, after the work.
template <class Body>
void in_transaction(bool own, Body body) {
  std::optional<server_transaction> transaction;
  if (own) transaction.emplace();
  body();
}

}  // namespace

void queue_for_item(uint8_t* row, const script_event& e) {
  if (row[item_type] != item_type_script || row[item_state] != item_state_running) return;
  if (!core_hooks().queue_event_for_item(e.event, row)) return;
  if (e.once && core_hooks().count_queued_script_events(row) == e.event) return;
  core_hooks().count_script_event(row);
  core_hooks().queue_script_event(row, e.event, e.length, e.data, true, false);
  // Written last, so that changes the hooks above make to the row are stored with it.
  update_row(server_tables[table_object_item2], row, item_row_size, "key1");
}

bool find_object_row(uint32_t object_id, uint8_t row[object_row_size]) {
  std::memset(row, 0, object_row_size);
  put_u32le(row + object_row_id, object_id);
  return find_row(server_tables[table_object4], row, object_row_size, search_equal, "id");
}

void queue_object_event(const uint8_t signature[16], uint32_t object_id, const script_event& e) {
  in_transaction(e.own_transaction, [&] {
    if (!allowed(signature, object_id, e.minimum_rank)) return;
    table_handle items = server_tables[table_object_item2];
    uint8_t row[item_row_size] = {};
    row[item_type] = item_type_script;
    put_u32le(row + item_object_id, object_id);
    uint16_t mode = search_greater_or_equal;
    // The first search may land on the starting key itself; later ones must be strictly greater,
    // or the same row would be found again. The walk ends at the first row of another type or
    // object.
    while (find_row(items, row, sizeof row, mode, "key3")) {
      if (row[item_type] != item_type_script || get_u32le(row + item_object_id) != object_id) break;
      queue_for_item(row, e);
      mode = search_greater;
    }
  });
}

void queue_object_event_in_area(const uint8_t signature[16], uint32_t object_id, uint32_t item,
                                const script_event& e) {
  in_transaction(e.own_transaction, [&] {
    if (!allowed(signature, object_id, e.minimum_rank)) return;
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, item);
    // An item of another type can match here; queue_for_item turns away rows that are not running
    // scripts.
    if (find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1"))
      queue_for_item(row, e);
  });
}

void queue_avatar_event(const uint8_t signature[16], uint32_t object_id, uint32_t value) {
  script_event e;
  e.event = script_event_avatar_left_seat;
  e.length = 16;
  e.data = signature;
  e.own_transaction = value != 0;
  e.minimum_rank = -1;
  queue_object_event(signature, object_id, e);
}

}  // namespace tavrin
