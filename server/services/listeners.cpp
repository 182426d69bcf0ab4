/*
 * Maintains the tables that record which session listens to which area or domain, through enter
 * and leave requests, per-session removal and complete clearing. Deletions build a row holding
 * just the key columns and delete through an index. A row that is not there counts as success, so
 * leaving twice does no harm; other database failures go to program_error. Each session also has
 * an in-memory list of pending areas, which a leave request trims along with the table.
 */
#include "server/services/listeners.h"

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "protocol/jobs_areas.h"
#include "protocol/jobs_domain_owners.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_locked_meshes.h"
#include "transport/job_types.h"

namespace tavrin {

// Not-found always passes; a duplicate key passes only where the caller allows it, as entering a
// domain does.
static void check_db(int32_t rc, bool duplicate_ok, const char* what) {
  if (rc == 0 || rc == db_error_not_found || (duplicate_ok && rc == db_error_duplicate_key))
    return;
  program_error(what);
}

// Deletes every row of a table, first row by first row.
static void delete_all_rows(server_table_slot slot, uint32_t size, str_desc index) {
  table_handle table = server_tables[slot];
  std::vector<uint8_t> row(size);
  server_transaction transaction;
  for (;;) {
    std::fill(row.begin(), row.end(), 0);
    int32_t rc = db_retrieve(table, row.data(), size, search_first, index);
    // This test must come before check_db, which lets not-found pass: the loop would otherwise go
    // on to delete a zeroed row and never end.
    if (rc == db_error_not_found) break;
    check_db(rc, false, "listeners: reading the first row failed");
    check_db(db_delete(table, row.data(), size, index), false, "listeners: delete failed");
  }
}

void clear_area_listeners() { delete_all_rows(table_area_notif, area_notif_record_size, "area"); }

void clear_domain_listeners() {
  delete_all_rows(table_domain_notif, domain_notif_record_size, "domain");
}

void clear_locked_meshes() { delete_all_rows(table_locked_meshes, locked_mesh_size, "id"); }

// Deletes the rows of one session through the "session" index, whose first
// column (an i32 at `session_offset`) is the session.
static void forget_session_rows(server_table_slot slot, uint32_t size, uint32_t session_offset,
                                uint32_t session) {
  table_handle table = server_tables[slot];
  std::vector<uint8_t> row(size, 0);
  // The other columns stay zero, so the search lands on the session's first row in the index.
  put_i32le(row.data() + session_offset, int32_t(session));
  server_transaction transaction;
  int32_t rc = db_retrieve(table, row.data(), size, search_greater_or_equal, "session");
  while (rc == 0 && get_i32le(row.data() + session_offset) == int32_t(session)) {
    check_db(db_delete(table, row.data(), size, "session"), false, "listeners: delete failed");
    // The deleted row is still in the buffer and serves as the key from which the next one is
    // found.
    rc = db_retrieve(table, row.data(), size, search_greater, "session");
  }
  // The loop also ends on an error. Not-found is the normal end of the table; any other code is
  // reported here.
  check_db(rc, false, "listeners: reading a session's rows failed");
}

void forget_session_area_listeners(uint32_t session) {
  forget_session_rows(table_area_notif, area_notif_record_size, area_notif_session, session);
}

void forget_session_domain_listeners(uint32_t session) {
  forget_session_rows(table_domain_notif, domain_notif_record_size, domain_notif_session,
                      session);
}

// Indexed directly by session number, which must be below session_count; the index is not checked.
static std::vector<pending_area_entry> pending_areas[session_count];

std::vector<pending_area_entry>& pending_area_list(uint32_t session) {
  return pending_areas[session];
}

// Removes one match at most: an area listed twice must be left twice to disappear.
static void remove_first_pending(std::vector<pending_area_entry>& list, uint8_t x, uint8_t y) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)[0] == x && (*it)[1] == y) {
      list.erase(it);
      return;
    }
  }
}

int32_t treat_request_leave_areas(uint8_t, uint32_t session, uint32_t size, const uint8_t* job) {
  // The job's size determines the count: 7 bytes after the head make 3 areas and the odd byte is
  // ignored. Too many areas reject the whole job before any row or list entry is touched.
  uint32_t count = (size - request_leave_areas::head_size) / 2;
  if (count > leave_areas_max) return -1;
  const uint8_t* areas = job + request_leave_areas::head_size;
  table_handle table = server_tables[table_area_notif];
  uint8_t row[area_notif_record_size];
  {
    server_transaction transaction;
    for (uint32_t i = 0; i < count; ++i) {
      std::memset(row, 0, sizeof row);
      row[area_notif_x] = areas[2 * i];
      row[area_notif_y] = areas[2 * i + 1];
      put_i32le(row + area_notif_session, int32_t(session));
      check_db(db_delete(table, row, sizeof row, "area"), false, "leave areas: delete failed");
    }
  }
  std::vector<pending_area_entry>& list = pending_areas[session];
  if (!list.empty()) {
    for (uint32_t i = 0; i < count; ++i) remove_first_pending(list, areas[2 * i], areas[2 * i + 1]);
    list.shrink_to_fit();
  }
  return 0;
}

static void make_domain_row(uint8_t row[domain_notif_record_size], uint32_t domain,
                            uint32_t session) {
  std::memset(row, 0, domain_notif_record_size);
  put_u32le(row + domain_notif_domain_id, domain);
  put_i32le(row + domain_notif_session, int32_t(session));
}

int32_t treat_request_enter_domain(uint8_t channel, uint32_t session, const uint8_t* job) {
  uint32_t domain = get_u32le(job + request_enter_domain::domain_id);
  uint8_t row[domain_notif_record_size];
  make_domain_row(row, domain, session);
  server_transaction transaction;
  // Entering a domain again hits the duplicate key, keeps the existing row and still sends the
  // event below.
  check_db(db_insert(server_tables[table_domain_notif], row, sizeof row), true,
           "enter domain: insert failed");
  uint8_t event[event_domain_enter_info_changed::size];
  put_u32le(event, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  uint8_t* info = event + event_domain_enter_info_changed::enter_info;
  core_hooks().domain_enter_info(info, domain, session);
  char16_t name[32];
  size_t length = 0;
  // A name that fills all 32 units has no terminator, so the length is counted with a bound and
  // passed on to the trace.
  while (length < 32 &&
         (name[length] = char16_t(get_u16le(info + domain_enter_info::name + 2 * length))) != 0)
    ++length;
  // The rank byte is signed: 0xFF is traced as -1.
  write_trace("info: enter domain id=%u rank=%d name=%S\n", get_u32le(info + domain_enter_info::domain_id),
              int32_t(int8_t(info[domain_enter_info::rank])), str16_desc(name, length));
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
  return 0;
}

int32_t treat_request_leave_domain(uint8_t, uint32_t session, const uint8_t* job) {
  uint8_t row[domain_notif_record_size];
  make_domain_row(row, get_u32le(job + request_leave_domain::domain_id), session);
  check_db(db_delete(server_tables[table_domain_notif], row, sizeof row, "domain"), false,
           "leave domain: delete failed");
  return 0;
}

}  // namespace tavrin
