/*
 * Applies the server's area and domain events to the client's tables, its cache database and the
 * scene. An area entry collects flags as it goes: opened once its short information is known, data
 * and objects loaded once each part was handed to the scene, entered once it was counted. Later
 * changes are passed on only to the parts whose flag is set. The chat edition has no use for the
 * area table in short-info changes and follows one current domain instead.
 */
#include "client/core/area_events.h"
#include "client/core/lookup_lock.h"

#include <cstring>
#include <mutex>

#include "client/core/area_info_table.h"
#include "client/core/area_loading.h"
#include "client/core/area_table.h"
#include "client/core/cache_database.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/domain_table.h"
#include "client/core/event_cache.h"
#include "client/core/layout_area_changes.h"
#include "client/core/object_loader.h"
#include "client/core/object_loader_queues.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/role.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_areas.h"
#include "protocol/jobs_domain_owners.h"

namespace tavrin {

namespace {

constexpr int32_t people_window = 5;

// The chat edition's domain of its current area.
uint32_t chat_current_domain = 0;

// Success and "not found" both return, so a caller that looks up a row must still test the result
// to choose between update and insert.
void check_db(int32_t rc, const char* what) {
  if (rc == 0 || rc == db_error_not_found) return;
  check_cache_db_result(rc);
  write_trace("error: %s : database result %d\n", what, rc);
  program_error(what);
}

// Stamps the area's AREA_CHANGES row with the server's stamp and our time.
void stamp_area_row(cache_area area, time_stamp now, int64_t server_stamp) {
  // One buffer serves as search key and as row: server, x and y are set before the lookup, and
  // after a hit only the two stamps are changed, so the other columns keep their stored values.
  uint8_t row[area_changes_row_size] = {};
  put_u32le(row + area_changes_server_id, login_state().local_server_id);
  row[area_changes_x] = area.x;
  row[area_changes_y] = area.y;
  int32_t rc = db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_equal, "PRIMARY");
  check_db(rc, "treat_event_areas_entered() : AREA_CHANGES");
  put_i64le(row + area_changes_dts_read, now);
  put_i64le(row + area_changes_change_stamp, server_stamp);
  if (rc == 0) {
    check_db(db_update(cache_tables[cache_area_changes], row, sizeof row, "PRIMARY"), "treat_event_areas_entered() : update");
    return;
  }
  // Only a new row raises the count; an update leaves it alone.
  add_cached_area_count(1);
  check_db(db_insert(cache_tables[cache_area_changes], row, sizeof row), "treat_event_areas_entered() : insert");
}

// The area is entered: hand it to the scene as far as it is within reach.
void area_entered(cache_area area) {
  int32_t index = find_area_entry(area);
  // An area outside the table has had its row stamped already and needs nothing more.
  if (index < 0) return;
  area_loading_state& s = area_loading();
  area_entry& e = area_entry_at(index);
  uint8_t which = 0;
  // A negative range is raised to 0 before the cast. Unsigned, -1 would be 4294967295 and put
  // every area within reach; as 0 it leaves just the avatar's own area.
  if (area_distance(area, s.last_avatar_area) <= uint32_t(std::max(0, s.minimum_target)) &&
      !(e.loaded & area_data_loaded)) {
    put_domain_area_enters(loader_area{area.x, area.y}, e.next_nr, e.short_info);
    which |= area_data_loaded;
  }
  // Objects are measured from the camera's area and data from the avatar's, so an area can get one
  // part without the other.
  if (area_distance(area, s.last_camera_area) <= uint32_t(std::max(0, s.last_view_range)) &&
      !(e.loaded & area_objects_loaded)) {
    put_object_area_enters(loader_area{area.x, area.y}, e.next_nr, e.short_info);
    which |= area_objects_loaded;
  }
  e.loaded |= which;
  // `which` holds only the parts handed over in this call, so a repeated event does not load them
  // from the cache again.
  if (which) load_area_objects_from_cache(area.x, area.y, which, true);
  // Counts the area once, however often it is reported. The one that brings `busy` to 0 records
  // the current frame as the last change.
  if (!e.entered) {
    e.entered = 1;
    if (s.busy > 0 && --s.busy == 0) s.last_change = world_frame.load();
  }
}

void follow_chat_area(const uint8_t* short_info) {
  set_current_domain(short_info);
  set_current_area_domain(short_info);
  uint32_t domain_id = get_u32le(short_info);
  // The current domain's information is refreshed above in either case; closing and opening happen
  // only when the id in the first four bytes differs.
  if (domain_id == chat_current_domain) return;
  close_domain(chat_current_domain);
  chat_current_domain = domain_id;
  open_domain(domain_id);
}

}  // namespace

int32_t treat_event_area_open(uint32_t, const uint8_t* job, uint32_t, bool) {
  cache_area area = area_of_key(get_u16le(job + event_area_open::area));
  int32_t index = find_area_entry(area);
  if (index < 0) return 0;
  area_entry& e = area_entry_at(index);
  std::memcpy(e.short_info, job + event_area_open::short_info, area_short_info_size);
  e.next_nr = get_u16le(job + event_area_open::object_count);
  // A repeated event refreshes the entry's information and object count but does not add to the
  // short-info table again.
  if (!(e.loaded & area_opened)) {
    e.loaded |= area_opened;
    add_area_short_info(area_key(area), e.short_info);
  }
  return 0;
}

int32_t treat_event_areas_entered(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction) {
  // The head must be complete before the count can be read from it.
  if (size < event_areas_entered::head_size) return -1;
  uint32_t count = get_u32le(job + event_areas_entered::count);
  // The limit is tested first, which keeps the doubling in range: 2147483648 areas would wrap to 0
  // bytes in 32 bits. Three areas need the head plus 6 bytes.
  if (count > entered_areas_limit || size != event_areas_entered::head_size + 2 * count) {
    write_trace("channel=6  session=%d : AREAS_ENTERED of %u bytes for %u areas - disconnect\n", int32_t(session),
                size, count);
    return -1;
  }
  if (count == 0) return 0;
  time_stamp now = new_time_stamp();
  int64_t server_stamp = get_i64le(job + event_areas_entered::stamp);
  // When the caller already holds a transaction, it is neither begun nor ended here.
  if (!in_transaction) event_cache_transactions().begin_transaction();
  for (uint32_t i = 0; i < count; ++i) {
    cache_area area = area_of_key(get_u16le(job + event_areas_entered::head_size + 2 * i));
    stamp_area_row(area, now, server_stamp);
    area_entered(area);
    // Gives way after each area, as one job may carry up to 1300 of them.
    cnet6_give_time_slice();
  }
  if (!in_transaction) event_cache_transactions().end_transaction();
  return 0;
}

int32_t treat_event_area_short_info_changed(uint32_t, const uint8_t* job, uint32_t, bool) {
  cache_area area = area_of_key(get_u16le(job + event_area_short_info_changed::area));
  const uint8_t* info = job + event_area_short_info_changed::short_info;
  if (process_role == role_chat) {
    own_position_record own = own_avatar_position_record();
    if (area == cache_area{own.area_x, own.area_z}) follow_chat_area(info);
    return 0;
  }
  int32_t index = find_area_entry(area);
  if (index < 0 || !area_entry_at(index).entered) return 0;
  area_entry& e = area_entry_at(index);
  std::memcpy(e.short_info, info, area_short_info_size);
  set_area_short_info(area_key(area), info);
  // Each part of the scene hears of the change only if it was given the area before.
  if (e.loaded & area_data_loaded) put_domain_area_info_changed(loader_area{area.x, area.y}, info);
  if (e.loaded & area_objects_loaded) put_object_area_info_changed(loader_area{area.x, area.y}, info);
  return 0;
}

int32_t treat_event_domain_enter_info_changed(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint8_t* info = job + event_domain_enter_info_changed::enter_info;
  uint32_t domain_id = get_u32le(info);
  bool refresh_information = false, refresh_purchase = false;
  {
    lookup_lock_guard hold(domain_lock());
    int32_t index = find_domain_index(domain_id);
    if (index < 0) return 0;
    domain_entry& e = domain_at(index);
    // Only a change of sign counts: byte 4 going from 3 to 5 notes nothing, from 3 to -1 it does.
    // These comparisons must come before the copy below, which overwrites the old values.
    if ((int8_t(e.info[4]) < 0) != (int8_t(info[4]) < 0)) note_dialog(people_window, 400);
    if (e.info[14] != info[14]) put_object_domain_byte_changed(object_domain_byte14_changed, domain_id, info[14]);
    if (e.info[15] != info[15]) put_object_domain_byte_changed(object_domain_byte15_changed, domain_id, info[15]);
    std::memcpy(e.info.data(), info, domain_enter_info_size);
    e.has_info = 1;
  }
  land_window_hooks& windows = land_windows();
  // The windows are asked and refreshed after the domain lock is released, so their code does not
  // run under it.
  refresh_information = windows.land_information_domain() == domain_id;
  std::array<uint32_t, 2> purchase = windows.land_purchase_domains();
  refresh_purchase = purchase[0] == domain_id || purchase[1] == domain_id;
  if (refresh_information) windows.refresh_land_information();
  if (refresh_purchase) windows.refresh_land_purchase();
  return 0;
}

// With 0 as the current domain, the next change in the chat edition's area opens its domain again,
// even if it is the same one as before.
void reset_chat_area_domain() { chat_current_domain = 0; }

}  // namespace tavrin
