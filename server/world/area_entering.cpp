/*
 * Serves clients that enter areas and clients that ask for an area's changed attribute blocks. A
 * request only appends entries to the session's pending list and asks for output room;
 * reply_enter_multiple_areas later takes entries from the front, sends each area's events and
 * records the session as a listener. Both sides share the pending list and list_open, which are
 * released together and are used without a lock, on one thread. The object walks rest on
 * for_each_object_row, which delivers rows in number and page order; the run building and the page
 * handling depend on that order.
 */
#include "server/world/area_entering.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_areas.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/listeners.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_listeners.h"
#include "server/world/area_notification.h"
#include "server/world/area_quotas.h"
#include "server/world/object_bursts.h"
#include "server/world/object_errors.h"
#include "server/world/object_ids.h"
#include "server/world/object_records.h"
#include "transport/channel_table.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// An entry is the 2-byte number followed by the attribute block. send_changed_attributes writes
// just these two parts, so with any other size some bytes of an entry would be left unset.
static_assert(object_attributes_entry::size == 2 + object_attribute_block_size);

// Whether the session has a pending list. An empty list counts until a turn
// releases it (a request of no entries still ends in the trace line).
bool list_open[session_count];

table_handle objects() { return server_tables[table_object4]; }

void put_job_to(uint8_t channel, uint32_t session, const std::vector<uint8_t>& job) {
  server_io().put_job(channel_number{channel}, connection_number{session}, job.data(),
                      uint32_t(job.size()));
}

bool in_area(const uint8_t row[object_row_size], uint16_t area, uint8_t exists) {
  // The searches run on past the area into whatever row comes next in the index; this test is what
  // ends them.
  return row_in_area(row, area) && row[object_exists] == exists;
}

// Calls visit with every row of the area whose exists byte is `exists`, in
// key order (number, then page).
template <typename Visit>
void for_each_object_row(uint16_t area, uint8_t exists, Visit visit) {
  uint8_t row[object_row_size];
  // The key starts at number 0, page 0, and the first search includes equality so that this very
  // row is found. Later searches are strictly greater and use the row just found as their key, so
  // visit must leave the row as it is.
  object_nr_key(row, area, exists, 0, 0);
  uint16_t mode = search_greater_or_equal;
  while (find_row(objects(), row, sizeof row, mode, "nr") && in_area(row, area, exists)) {
    visit(row);
    mode = search_greater;
  }
}

// 1 + the highest number of a live object of the area; 0 without one.
uint16_t area_object_count(uint16_t area) {
  uint8_t row[object_row_size];
  // The highest possible number and page make the search land on the area's last live row, on
  // whichever page that is. With live objects 0 and 5 the result is 6: gaps are counted too.
  object_nr_key(row, area, 1, 0xFFFF, 0xFF);
  if (!find_row(objects(), row, sizeof row, search_less_or_equal, "nr") || !in_area(row, area, 1))
    return 0;
  return uint16_t(get_u16le(row + object_nr) + 1);
}

void send_area_open(uint8_t channel, uint32_t session, uint16_t area) {
  uint8_t event[event_area_open::size];
  put_u32le(event, EVENT_TYPE_AREA_OPEN);
  put_u16le(event + event_area_open::area, area);
  get_area_notification_info(session, area, event + event_area_open::short_info);
  put_u16le(event + event_area_open::object_count, area_object_count(area));
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

// DELETE_OBJECTS jobs being filled with runs {first, count}.
class deleted_runs {
 public:
  deleted_runs(uint8_t channel, uint32_t session, uint16_t area)
      : channel_(channel), session_(session), area_(area) {}
  // Extends the last run when nr directly follows the previous number, otherwise opens a new one.
  // The numbers 4, 5, 6, 9 give the runs {4, 3} and {9, 1}. Ascending input gives the fewest runs.
  void add(uint16_t nr) {
    // The test of runs_ matters for the first number: last_ starts at 0, so a first number of 1
    // would otherwise count as the continuation of a run that is not there.
    if (runs_ != 0 && nr == last_ + 1 && count_ < 0xFFFF) {
      // The last run always ends the job, so its count is rewritten in place.
      put_u16le(job_.data() + job_.size() - deleted_run::size + deleted_run::count, ++count_);
    } else {
      // A full job is sent only when another run is needed; until then its last run can still
      // grow.
      if (runs_ == delete_runs_per_event) flush();
      if (runs_ == 0) start();
      job_.resize(job_.size() + deleted_run::size);
      uint8_t* run = job_.data() + job_.size() - deleted_run::size;
      put_u16le(run + deleted_run::first, nr);
      put_u16le(run + deleted_run::count, count_ = 1);
      ++runs_;
    }
    last_ = nr;
  }
  // Sends what is left; the bytes of every job sent.
  uint32_t finish() {
    // The destructor sends nothing, so without this call the last runs would be lost.
    flush();
    return sent_;
  }

 private:
  void start() {
    job_.assign(event_delete_objects::head_size, 0);
    put_u32le(job_.data(), EVENT_TYPE_DELETE_OBJECTS);
    put_u16le(job_.data() + event_delete_objects::area, area_);
  }
  void flush() {
    if (runs_ == 0) return;
    put_job_to(channel_, session_, job_);
    sent_ += uint32_t(job_.size());
    // Zero runs marks the job as sent; its old bytes stay until start() replaces them.
    runs_ = 0;
  }

  uint8_t channel_;
  uint32_t session_;
  uint16_t area_;
  std::vector<uint8_t> job_;
  uint32_t runs_ = 0, sent_ = 0;
  uint16_t last_ = 0, count_ = 0;
};

// The runs of the area's objects deleted after `since`: bytes sent.
uint32_t send_deleted_objects(uint8_t channel, uint32_t session, uint16_t area,
                              time_stamp since) {
  deleted_runs runs(channel, session, area);
  for_each_object_row(area, 0, [&](const uint8_t* row) {
    // Only page 0 is looked at, so an object with several pages is added once.
    if (row[object_page_number] == 0 && get_i64le(row + object_fixed_stamp) > since)
      runs.add(get_u16le(row + object_nr));
  });
  return runs.finish();
}

// The burst of every live object of the area, read in one pass over its
// pages: bytes sent.
uint32_t send_area_content(uint8_t channel, uint32_t session, uint16_t area, time_stamp since) {
  area_burst burst(area);
  uint8_t record[object_row_size] = {};
  bool have_record = false;
  for_each_object_row(area, 1, [&](const uint8_t* row) {
    // Page 0 comes before the object's other pages and is kept, because the parts on those pages
    // are added together with it.
    if (row[object_page_number] == 0) {
      std::memcpy(record, row, object_row_size);
      have_record = true;
      burst.add_object(record, since);
      return;
    }
    // A page whose number differs from the record kept has no page 0 of its own in this walk and
    // is passed over.
    if (!have_record || std::memcmp(row + object_nr, record + object_nr, 2) != 0) return;
    uint32_t count = record[object_mesh_part_count];
    if (count > object_part_limit) count = object_part_limit;
    // Page 1 begins with part 1. With three parts to a page, page 2 holds parts 4, 5 and 6; if the
    // object has 6 parts, numbered from 0, only 4 and 5 are added.
    const uint32_t first = 1 + (row[object_page_number] - 1) * object_parts_per_page;
    const uint32_t offsets[object_parts_per_page] = {object_page_part_1, object_page_part_2,
                                                     object_page_part_3};
    for (uint32_t slot = 0; slot < object_parts_per_page && first + slot < count; ++slot)
      burst.add_part(record, uint8_t(first + slot), row + offsets[slot], since);
  });
  uint32_t sent = 0;
  burst.take_events([&](const std::vector<uint8_t>& event) {
    put_job_to(channel, session, event);
    sent += uint32_t(event.size());
  });
  return sent;
}

// A listener row that exists already stays as it is (looked up first, so
// that re-entering an area writes nothing).
void add_area_listener(uint32_t session, uint16_t area) {
  if (find_area_listener(session, area)) return;
  uint8_t row[area_notif_record_size] = {};
  row[area_notif_x] = area_x(area);
  row[area_notif_y] = area_y(area);
  put_i32le(row + area_notif_session, int32_t(session));
  insert_row_unless_present(server_tables[table_area_notif], row, sizeof row);
}

// One area of a turn: object event bytes sent.
uint32_t enter_area(uint8_t channel, uint32_t session, const pending_area_entry& entry) {
  const uint16_t area = get_u16le(entry.data() + area_enter_entry::area);
  const time_stamp since = get_i64le(entry.data() + area_enter_entry::since);
  send_area_open(channel, session, area);
  uint32_t sent = 0;
  // With stamp 0 the client holds no copy, so there is nothing it would have to delete.
  if (since != 0) sent += send_deleted_objects(channel, session, area, since);
  sent += send_area_content(channel, session, area, since);
  // Comes after the content but in the same transaction of the turn, so the reading of the objects
  // and the new listener row belong together.
  add_area_listener(session, area);
  return sent;
}

bool has_room(uint8_t channel, uint32_t session) {
  // Asked before an area, not before each job: once begun, an area is sent to its end.
  return server_io().get_output_space(channel_number{channel}, connection_number{session}) >=
         channel_table[channel].max_job_size;
}

void send_areas_entered(uint8_t channel, uint32_t session, time_stamp now,
                        const std::vector<uint16_t>& areas) {
  using layout = event_areas_entered;
  std::vector<uint8_t> event(layout::head_size + 2 * areas.size());
  put_u32le(event.data(), EVENT_TYPE_AREAS_ENTERED);
  put_i64le(event.data() + layout::stamp, now);
  put_u32le(event.data() + layout::count, uint32_t(areas.size()));
  for (size_t i = 0; i < areas.size(); ++i)
    put_u16le(event.data() + layout::head_size + 2 * i, areas[i]);
  put_job_to(channel, session, event);
}

// EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES of the live objects of the area whose
// attributes changed after `since`, 9000 entries at most per event.
void send_changed_attributes(uint8_t channel, uint32_t session, uint16_t area,
                             time_stamp since) {
  std::vector<uint8_t> event;
  uint32_t entries = 0;
  auto flush = [&] {
    if (entries != 0) put_job_to(channel, session, event);
    entries = 0;
  };
  for_each_object_row(area, 1, [&](const uint8_t* row) {
    // The block and its stamp are read from page 0, so the other pages are skipped. A stamp equal
    // to since counts as already known.
    if (row[object_page_number] != 0 || get_i64le(row + object_attributes_stamp) <= since) return;
    if (entries == burst_event_entry_limit) flush();
    if (entries == 0) {
      event.assign(event_update_object_attributes::head_size, 0);
      put_u32le(event.data(), EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES);
      put_u16le(event.data() + event_update_object_attributes::area, area);
    }
    size_t at = event.size();
    event.resize(at + object_attributes_entry::size);
    // Taken after the resize, which may move the event's bytes.
    uint8_t* entry = event.data() + at;
    std::memcpy(entry + object_attributes_entry::nr, row + object_nr, 2);
    std::memcpy(entry + object_attributes_entry::attributes, row + object_attribute_block,
                object_attribute_block_size);
    ++entries;
  });
  flush();
}

// The most weight the area's objects may carry: its effective limit plus
// the tolerance.
uint32_t weight_ceiling(uint16_t area) {
  uint8_t row[area_quota_size];
  read_area_row(area, row);
  // An area of kind 0 has the fixed sea limit; the limit in its row is not used.
  uint32_t limit = row[area_quota_kind] == 0 ? sea_weight_limit
                                             : get_u32le(row + area_quota_weight_limit);
  return limit + weight_tolerance;
}

}  // namespace

int32_t treat_request_enter_area(uint8_t, uint32_t, const uint8_t*) { return -1; }

int32_t treat_request_enter_multiple_areas(uint8_t channel, uint32_t session, uint32_t size,
                                           const uint8_t* job) {
  using layout = request_enter_multiple_areas;
  // Must come first: the count read next lies within the head.
  if (size < layout::head_size) return -1;
  const uint32_t count = get_u32le(job + layout::count);
  // Computed in 64 bits so that the product cannot wrap. A count of 429496730 needs 4294967300
  // bytes of entries, which in 32 bits would be 4 and would match a job of 12 bytes.
  if (uint64_t(size) != layout::head_size + uint64_t(area_entry_size) * count) return -1;
  if (count > enter_request_entry_limit) return -1;
  std::vector<pending_area_entry>& list = pending_area_list(session);
  list_open[session] = true;
  list.reserve(list.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    pending_area_entry entry;
    std::memcpy(entry.data(), job + layout::head_size + i * area_entry_size, area_entry_size);
    // Entries go behind those still waiting from earlier requests. An area named twice stays twice
    // and is served twice.
    list.push_back(entry);
  }
  server_io().request_output_room(channel_number{channel}, connection_number{session});
  return 0;
}

int32_t reply_enter_multiple_areas(uint8_t channel, uint32_t session, bool& more) {
  more = false;
  if (session >= session_count || !list_open[session]) return 0;
  std::vector<pending_area_entry>& list = pending_area_list(session);
  std::vector<uint16_t> entered;
  time_stamp now;
  {
    server_transaction transaction;
    uint32_t sent = 0;
    // entered.size() is also the index of the next entry. The byte limit is tested between areas,
    // so the last one may go past it: at 262144 bytes another area is begun, at 262145 none is.
    while (entered.size() < list.size() && entered.size() < areas_entered_limit &&
           sent <= turn_event_bytes && has_room(channel, session)) {
      sent += enter_area(channel, session, list[entered.size()]);
      // The index is evaluated before the vector grows, so this is still the area just entered.
      entered.push_back(get_u16le(list[entered.size()].data() + area_enter_entry::area));
    }
    // Taken after the last area was read and before the transaction ends.
    now = new_time_stamp();
  }
  // Without output room a turn may enter no area; then nothing is sent and the list waits for the
  // next turn.
  if (!entered.empty()) send_areas_entered(channel, session, now, entered);
  if (entered.size() == list.size()) {
    release_pending_areas(session);
    write_trace("info: channel 6 : all areas sent for session %d\n", int32_t(session));
    return 0;
  }
  // Only the entries served are dropped; the rest keep their order.
  list.erase(list.begin(), list.begin() + ptrdiff_t(entered.size()));
  more = true;
  return 0;
}

int32_t treat_request_get_area_all_object_attributes(uint8_t channel, uint32_t session,
                                                     const uint8_t* job) {
  const uint16_t area = get_u16le(job + request_get_area_all_object_attributes::area);
  const time_stamp since = get_i64le(job + request_get_area_all_object_attributes::since);
  server_transaction transaction;
  if (!find_area_listener(session, area) || is_area_domain_blocked(area)) {
    // Nothing was written, so the transaction is cancelled instead of committed.
    transaction.cancel_at_exit();
    send_object_error(channel, session, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES,
                      object_error_not_listening);
    return 0;
  }
  send_changed_attributes(channel, session, area, since);
  using loaded = event_all_object_attributes_loaded;
  uint8_t event[loaded::size];
  put_u32le(event, EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED);
  put_u16le(event + loaded::area, area);
  put_u32le(event + loaded::weight_ceiling, weight_ceiling(area));
  // The stamp is made after the blocks were read, within the same transaction.
  put_i64le(event + loaded::stamp, new_time_stamp());
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
  return 0;
}

void release_pending_areas(uint32_t session) {
  if (session >= session_count) return;
  // Swapping with an empty vector gives the memory back, which clear() would not do. With
  // list_open false as well, a later turn for the session returns at once.
  std::vector<pending_area_entry>().swap(pending_area_list(session));
  list_open[session] = false;
}

}  // namespace tavrin
