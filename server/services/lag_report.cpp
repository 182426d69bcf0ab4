/*
 * Answers a lag request by walking script items in key order and appending an entry for each to a
 * preallocated reply, where running scripts of one object are folded together. The handler picks
 * one source of world objects (whole world, a domain's areas or one area), then adds worn
 * attachments. The walks keep no cursor: the row last read is the next search key, which lets
 * yield_database_lock close and reopen the transaction between steps. lag_reply carries the
 * entries, their count and the one time used for every activity.
 */
#include "server/services/lag_report.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "database/global_lock.h"
#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "protocol/jobs_operations.h"
#include "server/core/avatar_name.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_signature2.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t script_item_type = 4;
constexpr uint8_t script_running = 2;
constexpr uint8_t script_stopped = 3;

// The buffer is sized for lag_entries_max entries before the first append and does not grow, so
// entry pointers stay valid. append does not check the limit; callers must test full() first.
struct lag_reply {
  std::vector<uint8_t> bytes;
  uint32_t n = 0;
  uint32_t now = 0;

  uint8_t* entry(uint32_t i) {
    return bytes.data() + event_get_lag_info::head_size + size_t(i) * lag_entry_size;
  }
  bool full() const { return n >= lag_entries_max; }
  uint8_t* append() {
    uint8_t* e = entry(n++);
    std::memset(e, 0, lag_entry_size);
    return e;
  }
  // Adds the newest entry to the one before it when both are running
  // scripts of one object.
  void merge_last() {
    // Called after each append. Running items of 2.0 and 3.0 of one object become one entry of
    // 5.0. The -1.0 of a stopped item is a mark, not an amount, so that item keeps its own entry
    // and also separates the running items before and after it.
    if (n < 2) return;
    uint8_t* last = entry(n - 1);
    uint8_t* before = entry(n - 2);
    float a = get_f32le(before + lag_entry::activity), b = get_f32le(last + lag_entry::activity);
    if (get_u32le(last + lag_entry::object_id) != get_u32le(before + lag_entry::object_id) ||
        a == -1.0f || b == -1.0f)
      return;
    put_f32le(before + lag_entry::activity, a + b);
    --n;
  }
};

// The stored counter halves for every 24 time units since it was written: 8.0 written 48 units ago
// gives 8.0 x 0.25 = 2.0. The signed 64-bit difference keeps a stored time later than now from
// wrapping to a huge age.
float item_activity(const uint8_t* item, uint32_t now) {
  if (item[item_state] == script_stopped) return -1.0f;
  float counter = get_f32le(item + item_event_counter);
  double hours = double(int64_t(now) - int64_t(get_u32le(item + item_event_counter_time)));
  return float(counter * std::pow(0.5, hours / 24.0));
}

bool is_script_item(const uint8_t* item) {
  return item[item_state] == script_running || item[item_state] == script_stopped;
}

// The first 16 units of the full name, as 32 bytes.
void put_owner_name(uint8_t* out, const avatar_full_name& name) {
  avatar_full_name_text text{};
  format_avatar_full_name(name, text);
  for (size_t i = 0; i < 16; ++i) put_u16le(out + 2 * i, uint16_t(text[i]));
}

avatar_full_name account_full_name(const uint8_t* account) {
  return {avatar_name_record::read(account + account_current_name),
          avatar_name_record::read(account + account_previous_name)};
}

void fill_lag_entry(const uint8_t* object, const uint8_t* item, const uint8_t* owner,
                    uint32_t now, uint8_t* entry) {
  std::memset(entry, 0, lag_entry_size);
  std::memcpy(entry + lag_entry::object_id, object + object_row_id, 4);
  std::memcpy(entry + lag_entry::name, object + object_name, 32);
  entry[lag_entry::area] = object[object_x];
  entry[lag_entry::area + 1] = object[object_y];
  put_owner_name(entry + lag_entry::owner_name, account_full_name(owner));
  put_f32le(entry + lag_entry::activity, item_activity(item, now));
}

// The object's first row (page 0 or the lowest page); false when missing.
bool read_object(uint32_t id, uint8_t* object) {
  // Zeros behind the id make the search begin at the object's lowest page. The hit may belong to a
  // later object, hence the comparison of ids.
  std::memset(object, 0, object_row_size);
  put_u32le(object + object_row_id, id);
  return find_row(server_tables[table_object4], object, object_row_size, search_greater_or_equal,
                  "id") &&
         get_u32le(object + object_row_id) == id;
}

// The owner's account row; zeros (an empty name) when it is missing.
void read_owner(const uint8_t* object, uint8_t* account) {
  std::memset(account, 0, account_record_size);
  std::memcpy(account + account_signature, object + object_owner, 16);
  if (!find_row(server_tables[table_signature2], account, account_record_size, search_equal,
                "signature"))
    std::memset(account, 0, account_record_size);
}

// Walks the script items of OBJECT_ITEM2 "key3" from (type 4, first_object);
// `take` returns false to stop.
template <typename Take>
void walk_script_items(uint32_t first_object, Take take) {
  // The buffer is both search key and result, so each search goes on from the last row by key
  // alone, and the walk survives a `take` that ends the transaction and begins another.
  std::vector<uint8_t> item(item_row_size, 0);
  item[item_type] = script_item_type;
  put_u32le(item.data() + item_object_id, first_object);
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_object_item2], item.data(), item.size(), mode, "key3") &&
         item[item_type] == script_item_type) {
    mode = search_greater;
    if (!take(item.data())) return;
  }
}

void add_object_item(lag_reply& reply, const uint8_t* item, const uint8_t* object) {
  std::vector<uint8_t> owner(account_record_size);
  read_owner(object, owner.data());
  fill_lag_entry(object, item, owner.data(), reply.now, reply.append());
  reply.merge_last();
}

void add_area_scripts_to_lag_info(lag_reply& reply, uint8_t x, uint8_t y) {
  std::vector<uint8_t> object(object_row_size, 0);
  object[object_x] = x;
  object[object_y] = y;
  object[object_exists] = 1;
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_object4], object.data(), object.size(), mode, "nr") &&
         object[object_x] == x && object[object_y] == y && object[object_exists] == 1) {
    mode = search_greater;
    // An object can have several page rows; taking page 0 alone counts its scripts once.
    if (object[object_page_number] != 0) continue;
    uint32_t id = get_u32le(object.data() + object_row_id);
    walk_script_items(id, [&](const uint8_t* item) {
      // The walk starts at this id but would run on into later objects, so the first other id ends
      // it.
      if (get_u32le(item + item_object_id) != id) return false;
      if (is_script_item(item)) {
        if (reply.full()) return false;
        add_object_item(reply, item, object.data());
      }
      return true;
    });
  }
}

// Of the entries from `first` on, keeps those whose activity is -1.0 (a
// stopped script) or at least 1.0.
void drop_quiet_entries(lag_reply& reply, uint32_t first) {
  // Compacts in place. With first = 10 and activities 0.4, -1.0 and 2.5 in entries 10 to 12, the
  // last two move to 10 and 11 and n becomes 12.
  uint32_t kept = first;
  for (uint32_t i = first; i < reply.n; ++i) {
    float a = get_f32le(reply.entry(i) + lag_entry::activity);
    if (a != -1.0f && a < 1.0f) continue;
    if (kept != i) std::memcpy(reply.entry(kept), reply.entry(i), lag_entry_size);
    ++kept;
  }
  reply.n = kept;
}

// Every world object's entries, each object's entries filtered once all its
// items have been summed.
void add_world_objects(lag_reply& reply) {
  std::vector<uint8_t> object(object_row_size);
  uint32_t current = 0, object_start = 0;
  walk_script_items(0, [&](const uint8_t* item) {
    uint32_t id = get_u32le(item + item_object_id);
    // Ids from attachment_id_bit up are worn attachments, which add_attachments lists.
    if (id >= attachment_id_bit) return false;
    if (!is_script_item(item)) return true;
    if (id != current) {
      // A new id means the previous object's sums are final. Filtering any earlier would lose
      // scripts of 0.6 and 0.7, which together make 1.3 and stay.
      drop_quiet_entries(reply, object_start);
      current = id;
      object_start = reply.n;
    }
    if (reply.full()) return false;
    if (read_object(id, object.data())) add_object_item(reply, item, object.data());
    yield_database_lock();
    return true;
  });
  // No later id follows the last object, so its entries are filtered here.
  drop_quiet_entries(reply, object_start);
}

// The domain of a rented area; false when the area is not in AREA_QUOTAS.
bool area_domain(uint8_t x, uint8_t y, uint32_t& domain) {
  // `domain` is written only on success, so callers preset it to 0, which then stands for an area
  // that is not rented.
  uint8_t row[area_quota_size] = {};
  row[area_quota_x] = x;
  row[area_quota_y] = y;
  if (!find_row(server_tables[table_area_quotas], row, sizeof row, search_equal, "area")) return false;
  domain = get_u32le(row + area_quota_domain_id);
  return true;
}

void add_domain_objects(lag_reply& reply, uint32_t domain) {
  // With zero coordinates the first search finds the start of the domain's areas; afterwards the
  // found row is the key for the next one.
  uint8_t row[area_quota_size] = {};
  put_u32le(row + area_quota_domain_id, domain);
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_area_quotas], row, sizeof row, mode, "list") &&
         get_u32le(row + area_quota_domain_id) == domain) {
    mode = search_greater;
    add_area_scripts_to_lag_info(reply, row[area_quota_x], row[area_quota_y]);
    yield_database_lock();
  }
}

void add_attachments(lag_reply& reply, bool all, uint8_t x, uint8_t y, uint32_t domain) {
  walk_script_items(attachment_id_bit, [&](const uint8_t* item) {
    if (!is_script_item(item)) return true;
    uint32_t id = get_u32le(item + item_object_id);
    uint32_t wearer = attachment_session_of_id(id);
    const session_state& s = session_of(wearer);
    if (s.admin_flag(admin_flag_hidden)) return true;
    uint8_t place[place_size];
    get_session_position(wearer, place);
    uint16_t area = area_of_place(place);
    // The area number holds x in its low byte and y in its high byte: 0x0305 is x 5, y 3.
    uint8_t ax = uint8_t(area), ay = uint8_t(area >> 8);
    uint32_t worn_domain = 0;
    if (!area_domain(ax, ay, worn_domain)) return true;
    bool here = (domain != 0 && worn_domain == domain) || (ax == x && ay == y);
    if (!all && !here) return true;
    if (reply.full()) return false;
    uint8_t* e = reply.append();
    put_u32le(e + lag_entry::object_id, id);
    find_attachment_record(id, e + lag_entry::name);
    e[lag_entry::area] = ax;
    e[lag_entry::area + 1] = ay;
    put_owner_name(e + lag_entry::owner_name, s.full_name());
    put_f32le(e + lag_entry::activity, item_activity(item, reply.now));
    reply.merge_last();
    yield_database_lock();
    return true;
  });
}

}  // namespace

void find_attachment_record(uint32_t attachment_id, uint8_t out[32]) {
  core_hooks().find_attachment_record(attachment_id, out);
}

// Between database calls the running transaction holds the global lock
// without being counted, so any count means another thread is waiting.
void yield_database_lock() {
  if (db_lock_waiters() < 1) return;
  write_trace("info: slag.c : give time slice to other thread\n");
  // The transaction must end before the sleep, because its lock is what the other threads wait
  // for. Rows may change meanwhile, so callers must not rely on earlier reads still being current.
  end_server_transaction();
  sleep_ms(10);
  begin_server_transaction();
  write_trace("info: slag.c : continue with this thread\n");
}

int32_t treat_request_get_lag_info(uint8_t channel, uint32_t session, const uint8_t* job) {
  lag_reply reply;
  // Read once, so that all activities are decayed to the same moment however often the report
  // pauses.
  reply.now = get_server_time(24);
  using request = request_get_lag_info;
  uint8_t x = job[request::area], y = job[request::area + 1];
  bool all = job[request::all] != 0;
  reply.bytes.assign(event_get_lag_info::head_size + size_t(lag_entries_max) * lag_entry_size, 0);
  begin_server_transaction();
  uint32_t domain = 0;
  area_domain(x, y, domain);
  if (all)
    add_world_objects(reply);
  else if (domain != 0)
    add_domain_objects(reply, domain);
  else
    add_area_scripts_to_lag_info(reply, x, y);
  // Must come after the world objects: add_world_objects filters from entry 0 at first and would
  // drop quiet attachments already in the list. Added here, a worn script with activity 0.2 stays.
  add_attachments(reply, all, x, y, domain);
  end_server_transaction();
  put_u32le(reply.bytes.data(), EVENT_TYPE_GET_LAG_INFO);
  put_u32le(reply.bytes.data() + event_get_lag_info::count, reply.n);
  server_io().put_job(channel_number{channel}, connection_number{session}, reply.bytes.data(),
                      event_get_lag_info::head_size + reply.n * lag_entry_size);
  return 0;
}

}  // namespace tavrin
