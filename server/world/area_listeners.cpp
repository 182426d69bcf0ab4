/*
 * Finds the sessions that listen to an area and sends them object events. A listener is a row of
 * area x, area y and session; make_listener_row builds it as a search key for both lookups. The
 * events start with the same place fields, written by put_object_place from an object's record. No
 * function here opens a transaction.
 */
#include "server/world/area_listeners.h"

#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_areas.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/world/area_quotas.h"
#include "server/world/object_records.h"
#include "transport/job_types.h"

namespace tavrin {

static void make_listener_row(uint8_t row[area_notif_record_size], uint16_t area,
                              uint32_t session) {
  // Clears the whole row first, so that bytes outside the three fields are not left unset in the
  // key.
  std::memset(row, 0, area_notif_record_size);
  row[area_notif_x] = area_x(area);
  row[area_notif_y] = area_y(area);
  put_i32le(row + area_notif_session, int32_t(session));
}

bool find_area_listener(uint32_t session, uint16_t area) {
  uint8_t row[area_notif_record_size];
  make_listener_row(row, area, session);
  return find_row(server_tables[table_area_notif], row, sizeof row, search_equal, "area");
}

std::vector<uint32_t> area_listener_sessions(uint16_t area) {
  std::vector<uint32_t> sessions;
  uint8_t row[area_notif_record_size];
  // Session 0 makes the key the lowest of the area, so the walk starts at its first listener.
  make_listener_row(row, area, 0);
  // Kept apart because each search overwrites row, and the loop must compare with the area asked
  // for.
  const uint8_t x = row[area_notif_x], y = row[area_notif_y];
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_area_notif], row, sizeof row, mode, "area") &&
         row[area_notif_x] == x && row[area_notif_y] == y) {
    sessions.push_back(uint32_t(get_i32le(row + area_notif_session)));
    mode = search_greater;
  }
  return sessions;
}

void send_to_area_listeners(uint8_t channel, uint16_t area, uint32_t size, const uint8_t* job) {
  // The list is complete before the first job is put, so no search is under way while sending.
  for (uint32_t session : area_listener_sessions(area))
    server_io().put_job(channel_number{channel}, connection_number{session}, job, size);
}

// {type, x, y, nr} at the head of the object events: the edit event's
// fields, the attributes event's head and first entry's number, the delete
// event's head and first run's first number.
static_assert(event_edit_object::nr == event_update_object_attributes::head_size +
                                           object_attributes_entry::nr);
static_assert(event_edit_object::nr == event_delete_objects::head_size + deleted_run::first);
// One function serves three event types because their number field lies at the same offset; if a
// layout moves it, the asserts above stop the build. The area is copied as two bytes, x then y.
static void put_object_place(uint8_t* event, uint32_t type, const uint8_t* record) {
  put_u32le(event, type);
  event[event_edit_object::area] = record[object_x];
  event[event_edit_object::area + 1] = record[object_y];
  std::memcpy(event + event_edit_object::nr, record + object_nr, 2);
}

static void make_attributes_event(uint8_t event[object_attributes_event_size],
                                  const uint8_t* record) {
  put_object_place(event, EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, record);
  std::memcpy(event + event_update_object_attributes::head_size + object_attributes_entry::attributes,
              record + object_attribute_block, object_attribute_block_size);
}

void send_update_object_attributes(const uint8_t record[object_row_size], uint8_t channel) {
  uint8_t event[object_attributes_event_size];
  make_attributes_event(event, record);
  // The event is built once and the same bytes go to each listener.
  send_to_area_listeners(channel, object_area(record), sizeof event, event);
}

void send_object_attributes_to_session(const uint8_t record[object_row_size], uint32_t session,
                                       uint8_t channel) {
  uint8_t event[object_attributes_event_size];
  make_attributes_event(event, record);
  // Goes to the named session whether or not it has a listener row.
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

void send_edit_object(const uint8_t record[object_row_size], uint32_t session, uint8_t channel) {
  uint8_t event[edit_object_event_size];
  put_object_place(event, EVENT_TYPE_EDIT_OBJECT, record);
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

void build_delete_one_object(uint8_t event[delete_one_object_event_size],
                             const uint8_t record[object_row_size]) {
  put_object_place(event, EVENT_TYPE_DELETE_OBJECTS, record);
  // A single object is a run of length 1: object 12 becomes {12, 1}. The event is only built here;
  // sending it is left to the caller.
  put_u16le(event + event_delete_objects::head_size + deleted_run::count, 1);
}

}  // namespace tavrin
