/*
 * Handles the messages by which servers register a user's apps, tell followers whether that user
 * is visible, and find where an app is registered. Incoming messages enter at treat_app_message,
 * which picks a handler by kind; requests leave through register_app_at_home_servers and
 * query_app_at_home_servers. Registrations and followers live in two tables, while open queries,
 * recent visibility reports and departures share the wait slots in memory. expire_app_wait_slots
 * has to run regularly, since it ends queries that got too few answers and carries out departures
 * without a return.
 */
#include "server/services/app_service.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/home_servers.h"
#include "server/services/intertavrin_messages.h"
#include "server/core/tables/layout_appfo.h"
#include "server/core/tables/layout_appif.h"

namespace tavrin {

namespace {

// The values are the message kinds the slots belong to: a query goes out as kind 3, a visibility
// report arrives as 6, a departure as 8.
enum : uint32_t { slot_query = 3, slot_watch = 6, slot_departed = 8 };

struct app_wait_slot {
  int64_t time = 0;  // 0: free
  uint32_t state = 0;
  uint32_t attachment = 0;
  uint8_t user[16]{};
  uint8_t par[16]{};
  uint8_t visible = 0;
  uint8_t app[32]{};
  uint32_t query = 0;
  uint32_t expected = 0;
  int64_t best_stamp = 0;
  uint8_t best_server[8]{};
  uint32_t best_attachment = 0;
};

// The wait table (channel-6 thread).
std::array<app_wait_slot, app_wait_slot_count> slots;
// Equals the number of slots whose time is not 0. take_slot and release_slot keep it so, and
// expire_app_wait_slots does nothing while it is 0.
uint32_t slots_in_use = 0;
uint32_t query_counter = 0;

// The text length (UTF-16 units) of each kind 1..10.
constexpr uint16_t kind_lengths[11] = {0, 0, 164, 2, 12, 16, 16, 8, 1, 0, 0};

const uint8_t no_app[32] = {};

table_handle info_table() { return server_tables[table_appif]; }
table_handle follower_table() { return server_tables[table_appfo]; }

bool same(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }
bool is_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

void send_kind(const uint8_t target[8], uint32_t kind, const uint8_t user[16],
               const uint8_t app[32], uint16_t length, const uint8_t* text) {
  send_intertavrin_message(user, 0, target, kind, app, length, text);
}

void send_to_home_servers(const uint8_t of_user[16], uint32_t kind, const uint8_t app[32],
                          uint16_t length, const uint8_t* text,
                          const uint8_t* fallback = nullptr) {
  for (const server_id_bytes& home : home_servers_of(of_user, fallback))
    send_kind(home.data(), kind, of_user, app, length, text);
}

// The APPIF row (user, app) into row; zeros beyond the key when none.
bool read_registration(const uint8_t user[16], const uint8_t app[32], uint8_t* row) {
  std::memset(row, 0, app_info_row_size);
  std::memcpy(row + app_info_user, user, 16);
  std::memcpy(row + app_info_app, app, 32);
  if (find_row(info_table(), row, app_info_row_size, search_equal, "user")) return true;
  // Set again so that the result does not depend on what the failed search left in the buffer.
  // Callers rely on the zeros: status 0 is visible to nobody, and attachment 0 means nothing was
  // found.
  std::memset(row, 0, app_info_row_size);
  std::memcpy(row + app_info_user, user, 16);
  std::memcpy(row + app_info_app, app, 32);
  return false;
}

bool read_follower(const uint8_t user[16], const uint8_t par[16], const uint8_t app[32],
                   uint8_t* row) {
  std::memset(row, 0, app_follower_row_size);
  std::memcpy(row + app_follower_user, user, 16);
  std::memcpy(row + app_follower_par, par, 16);
  std::memcpy(row + app_follower_app, app, 32);
  return find_row(follower_table(), row, app_follower_row_size, search_equal, "user");
}

// Calls step(row) for each row whose first 16 bytes (its user) are the
// user, in the order of index "user"; the step may update or delete it.
template <class Step>
void for_each_row_of_user(table_handle table, size_t size, const uint8_t user[16], Step step) {
  // Zeros after the user form the lowest key, so the first search finds his first row. Later
  // searches go on from the key left in the buffer, which works after a delete too, but step must
  // leave the key columns unchanged.
  std::vector<uint8_t> row(size, 0);
  std::memcpy(row.data(), user, 16);
  uint16_t mode = search_greater_or_equal;
  while (find_row(table, row.data(), size, mode, "user") && same(row.data(), user, 16)) {
    mode = search_greater;
    step(row.data());
  }
}

void delete_rows_of_user(table_handle table, size_t size, const uint8_t user[16]) {
  for_each_row_of_user(table, size, user, [&](uint8_t* row) { delete_row(table, row, size, "user"); });
}

// Deletes the rows whose stamp (at stamp_at) is at most limit, oldest first.
void purge_rows(table_handle table, size_t size, uint32_t stamp_at, int64_t limit) {
  std::vector<uint8_t> row(size, 0);
  // Each pass deletes the row it found, so search_first moves on to the next oldest, and the loop
  // ends at the first row stamped after limit.
  while (find_row(table, row.data(), size, search_first, "dtf") &&
         get_i64le(row.data() + stamp_at) <= limit)
    delete_row(table, row.data(), size, "user");
}

// Status 1 shows the user to everyone, 2 only to the users on his list, any other value to nobody.
bool visible_to(uint32_t status, const uint8_t list[320], const uint8_t par[16]) {
  return status == 1 || (status == 2 && list_contains_user(list, par));
}

app_wait_slot* free_slot() {
  for (app_wait_slot& s : slots)
    if (s.time == 0) return &s;
  return nullptr;
}

// The slot must be free and now must not be 0, or slots_in_use no longer matches the table.
app_wait_slot& take_slot(app_wait_slot& s, uint32_t state, int64_t now) {
  s = app_wait_slot{};
  s.time = now;
  s.state = state;
  ++slots_in_use;
  return s;
}

void release_slot(app_wait_slot& s) {
  s = app_wait_slot{};
  --slots_in_use;
}

// A query's end: its best answer (zeros when none) to the asking scripts.
void answer_query(app_wait_slot& s) {
  // Releasing clears the slot, so what the message needs is copied first. The slot is already free
  // while the message is delivered.
  uint32_t attachment = s.attachment;
  uint8_t user[16], app[32], server[8];
  std::memcpy(user, s.user, 16);
  std::memcpy(app, s.app, 32);
  std::memcpy(server, s.best_server, 8);
  uint32_t best = s.best_attachment;
  release_slot(s);
  deliver_message_to_object_item(attachment, app, user, server, best);
}

void forget_user(const uint8_t user[16]) {
  delete_rows_of_user(info_table(), app_info_row_size, user);
  delete_rows_of_user(follower_table(), app_follower_row_size, user);
}

void store_registration(const uint8_t from[8], const uint8_t user[16], const uint8_t app[32],
                        const uint8_t* text) {
  uint32_t status = get_u32le(text + 4);
  // Status 0 is not stored; a withdrawal arrives as kind 10.
  if (status == 0) return;
  uint8_t old[app_info_row_size];
  // Read before the row is replaced, since the old list and place decide who is told below. A
  // first registration gives zeros, so each listed user counts as new.
  bool existed = read_registration(user, app, old);
  int64_t now = new_time_stamp();
  uint8_t row[app_info_row_size] = {};
  std::memcpy(row + app_info_user, user, 16);
  std::memcpy(row + app_info_app, app, 32);
  put_i64le(row + app_info_time, now);
  std::memcpy(row + app_info_server, from, 8);
  std::memcpy(row + app_info_attachment, text, 4);
  put_u32le(row + app_info_status, status);
  std::memcpy(row + app_info_list, text + 8, 320);
  if (existed)
    update_row(info_table(), row, sizeof row, "user");
  else
    insert_row(info_table(), row, sizeof row);

  uint32_t attachment = get_u32le(text);
  const uint8_t* old_list = old + app_info_list;
  const uint8_t* new_list = row + app_info_list;
  // Follower rows hold the server and attachment, so a change of either means telling the listed
  // users again. With old list A, B and new list B, C, A is sent 0 and C is sent 1; B is sent 1
  // only if the place changed.
  bool same_place = same(old + app_info_server, from, 8) &&
                    get_u32le(old + app_info_attachment) == attachment;
  for (uint32_t i = 0; i < app_list_entries; ++i) {
    const uint8_t* was = old_list + 16 * i;
    if (!is_zero(was, 16) && !list_contains_user(new_list, was))
      send_follower_change(app, was, user, 0, from, attachment);
    const uint8_t* is = new_list + 16 * i;
    if (!is_zero(is, 16) && !(same_place && list_contains_user(old_list, is)))
      send_follower_change(app, is, user, 1, from, attachment);
  }
  // The other direction: this user's follower rows name those who are told about him. Only a
  // visibility that differs from the stored one is saved and sent.
  for_each_row_of_user(follower_table(), app_follower_row_size, user, [&](uint8_t* f) {
    if (!same(f + app_follower_app, app, 32)) return;
    uint32_t visible = visible_to(status, new_list, f + app_follower_par) ? 1 : 0;
    if (visible == get_u32le(f + app_follower_visible)) return;
    put_u32le(f + app_follower_visible, visible);
    update_row(follower_table(), f, app_follower_row_size, "user");
    send_visibility_change(f);
  });
  // Purging sends no messages. A registration keeps its row by being stored again within
  // app_row_lifetime, which renews the stamp.
  purge_rows(info_table(), app_info_row_size, app_info_time, now - app_row_lifetime);
  purge_rows(follower_table(), app_follower_row_size, app_follower_time, now - app_row_lifetime);
}

void answer_query_request(const uint8_t from[8], const uint8_t user[16], const uint8_t app[32],
                          const uint8_t* text) {
  uint8_t row[app_info_row_size];
  // Without a registration the answer still goes out, with zeros for server, attachment and stamp,
  // because the asker counts answers.
  read_registration(user, app, row);
  uint8_t answer[24];
  std::memcpy(answer, text, 4);
  std::memcpy(answer + 4, row + app_info_server, 8);
  std::memcpy(answer + 12, row + app_info_attachment, 4);
  std::memcpy(answer + 16, row + app_info_time, 8);
  send_kind(from, 4, user, app, kind_lengths[4], answer);
}

void collect_answer(const uint8_t* text) {
  uint32_t query = get_u32le(text);
  for (app_wait_slot& s : slots) {
    // An answer to a query that has already ended matches no slot and is dropped.
    if (s.time == 0 || s.state != slot_query || s.query != query) continue;
    uint32_t attachment = get_u32le(text + 12);
    int64_t stamp = get_i64le(text + 16);
    // The newest registration wins: stamps 50, 0 and 80 leave the one stamped 80, in whatever
    // order they arrive. An answer with attachment 0 only lowers expected.
    if (attachment != 0 && stamp > s.best_stamp) {
      s.best_stamp = stamp;
      std::memcpy(s.best_server, text + 4, 8);
      s.best_attachment = attachment;
    }
    if (s.expected > 0) --s.expected;
    if (s.expected == 0) answer_query(s);
    return;
  }
}

// The row (user, par, app) says that par is told when the user's visibility in app changes. The
// text holds par, attachment, add flag and par's server at 0, 16, 20 and 24.
void change_follower(const uint8_t user[16], const uint8_t app[32], const uint8_t* text) {
  const uint8_t* par = text;
  uint8_t row[app_follower_row_size];
  bool existed = read_follower(user, par, app, row);
  if (get_u32le(text + 20) == 0) {
    if (!existed) return;
    // The row stays, but with stamp 0 it becomes one of the oldest, so the next purge in
    // store_registration deletes it.
    std::memset(row + app_follower_time, 0, uint32_t(app_follower_row_size) - app_follower_time);
    update_row(follower_table(), row, sizeof row, "user");
    return;
  }
  uint8_t registration[app_info_row_size];
  read_registration(user, app, registration);
  uint32_t status = get_u32le(registration + app_info_status);
  // A new row counts as not visible before, so a follower who may not see the user gets no
  // message.
  uint32_t was = existed ? get_u32le(row + app_follower_visible) : 0;
  uint32_t visible = visible_to(status, registration + app_info_list, par) ? 1 : 0;
  put_i64le(row + app_follower_time, new_time_stamp());
  std::memcpy(row + app_follower_server, text + 24, 8);
  std::memcpy(row + app_follower_attachment, text + 16, 4);
  put_u32le(row + app_follower_visible, visible);
  if (existed)
    update_row(follower_table(), row, sizeof row, "user");
  else
    insert_row(follower_table(), row, sizeof row);
  if (visible != was) send_visibility_change(row);
}

void watch_visibility(const uint8_t user[16], const uint8_t app[32], const uint8_t* text) {
  const uint8_t* par = text;
  uint32_t attachment = get_u32le(text + 24);
  uint8_t visible = get_u32le(text + 28) ? 1 : 0;
  int64_t now = new_time_stamp();
  // Several home servers may report the same change. The first report takes a slot and queues the
  // event; a repeat with the same value stops here until expiry frees the slot, while the other
  // value queues a new event.
  for (app_wait_slot& s : slots) {
    if (s.time == 0 || s.state != slot_watch || !same(s.user, user, 16) ||
        !same(s.app, app, 32) || !same(s.par, par, 16) || s.attachment != attachment)
      continue;
    if (s.visible == visible) return;
    s.visible = visible;
    s.time = now;
    queue_app_friend_event(attachment, user, app, visible);
    return;
  }
  app_wait_slot* s = free_slot();
  if (!s) return;
  take_slot(*s, slot_watch, now);
  std::memcpy(s->user, user, 16);
  std::memcpy(s->app, app, 32);
  std::memcpy(s->par, par, 16);
  s->attachment = attachment;
  s->visible = visible;
  queue_app_friend_event(attachment, user, app, visible);
}

// The app is not compared, so the pair's rows go for all apps.
void forget_followers_of(const uint8_t user[16], const uint8_t par[16]) {
  for_each_row_of_user(follower_table(), app_follower_row_size, user, [&](uint8_t* row) {
    if (same(row + app_follower_par, par, 16))
      delete_row(follower_table(), row, app_follower_row_size, "user");
  });
}

void note_departure(const uint8_t user[16], uint16_t reason) {
  // Reason 0 unregisters at once. Any other reason holds a slot, so that a user whose return (kind
  // 9) comes before app_departure_wait runs out keeps his registrations.
  if (reason == 0) {
    unregister_apps_at_home_servers(user);
    return;
  }
  app_wait_slot* s = free_slot();
  if (!s) return;
  take_slot(*s, slot_departed, new_time_stamp());
  std::memcpy(s->user, user, 16);
}

void note_return(const uint8_t user[16]) {
  for (app_wait_slot& s : slots) {
    if (s.time != 0 && s.state == slot_departed && same(s.user, user, 16)) {
      release_slot(s);
      return;
    }
  }
}

void unregister_from(const uint8_t from[8], const uint8_t user[16]) {
  for_each_row_of_user(info_table(), app_info_row_size, user, [&](uint8_t* row) {
    // Registrations made from another server stay, so a user who has already registered elsewhere
    // does not lose the new one to a late message.
    if (!same(row + app_info_server, from, 8)) return;
    for (uint32_t i = 0; i < app_list_entries; ++i) {
      const uint8_t* listed = row + app_info_list + 16 * i;
      if (!is_zero(listed, 16)) send_forget_follower(user, listed);
    }
    uint8_t app[32];
    std::memcpy(app, row + app_info_app, 32);
    delete_row(info_table(), row, app_info_row_size, "user");
    // This walk uses the other table and its own buffer, so the outer walk keeps its place.
    for_each_row_of_user(follower_table(), app_follower_row_size, user, [&](uint8_t* f) {
      if (!same(f + app_follower_app, app, 32) || get_u32le(f + app_follower_visible) == 0) return;
      put_u32le(f + app_follower_visible, 0);
      update_row(follower_table(), f, app_follower_row_size, "user");
      send_visibility_change(f);
    });
  });
}

}  // namespace

void treat_app_message(const uint8_t from[8], uint32_t kind, const uint8_t user[16],
                       const uint8_t app[32], uint16_t length, const uint8_t* text) {
  // The handlers read at fixed offsets without a check of their own, so the length must match
  // exactly. It counts UTF-16 units: kind 2 needs 164, the 328 bytes of attachment, status and
  // list.
  if (kind < 1 || kind > 10 || length != kind_lengths[kind]) return;
  switch (kind) {
    case 1: forget_user(user); break;
    case 2: store_registration(from, user, app, text); break;
    case 3: answer_query_request(from, user, app, text); break;
    case 4: collect_answer(text); break;
    case 5: change_follower(user, app, text); break;
    case 6: watch_visibility(user, app, text); break;
    case 7: forget_followers_of(user, text); break;
    case 8: note_departure(user, get_u16le(text)); break;
    case 9: note_return(user); break;
    case 10: unregister_from(from, user); break;
  }
}

// An all-zero user matches an empty entry, so store_registration skips empty entries before it
// asks.
bool list_contains_user(const uint8_t list[320], const uint8_t user[16]) {
  for (uint32_t i = 0; i < app_list_entries; ++i)
    if (same(list + 16 * i, user, 16)) return true;
  return false;
}

// Goes to the home servers of the listed user, where change_follower reads this text; par is the
// registering user, who is to be told about the listed one.
void send_follower_change(const uint8_t app[32], const uint8_t listed[16], const uint8_t par[16],
                          uint32_t add, const uint8_t server[8], uint32_t attachment) {
  uint8_t text[32];
  std::memcpy(text, par, 16);
  put_u32le(text + 16, attachment);
  put_u32le(text + 20, add);
  std::memcpy(text + 24, server, 8);
  send_to_home_servers(listed, 5, app, kind_lengths[5], text, server);
}

// Goes straight to the server named in the row, not to home servers. The text is copied from the
// row, so the new visibility must be set there first.
void send_visibility_change(const uint8_t* row) {
  uint8_t text[32];
  std::memcpy(text, row + app_follower_par, 16);
  std::memcpy(text + 16, row + app_follower_time, 8);
  std::memcpy(text + 24, row + app_follower_attachment, 4);
  std::memcpy(text + 28, row + app_follower_visible, 4);
  send_kind(row + app_follower_server, 6, row + app_follower_user, row + app_follower_app,
            kind_lengths[6], text);
}

void send_forget_follower(const uint8_t user[16], const uint8_t par[16]) {
  // The listed user's home servers drop the rows telling him about `user`.
  send_to_home_servers(par, 7, no_app, kind_lengths[7], user);
}

void queue_app_friend_event(uint32_t attachment, const uint8_t user[16], const uint8_t app[32],
                            uint8_t visible) {
  uint8_t block[app_friend_event_size];
  std::memcpy(block, user, 16);
  std::memcpy(block + 16, app, 32);
  block[48] = visible;
  script_event e;
  e.event = script_event_app_friend;
  e.length = sizeof block;
  e.data = block;
  static const uint8_t nobody[16] = {};
  queue_object_event(nobody, attachment, e);
}

void register_app_at_home_servers(const uint8_t app[32], uint32_t status,
                                  const uint8_t list[320], const uint8_t user[16],
                                  uint32_t attachment) {
  // Kind 10 names no app: it withdraws all apps the user registered from the sending server.
  if (status == 0) {
    send_to_home_servers(user, 10, no_app, 0, nullptr);
    return;
  }
  uint8_t text[328];
  put_u32le(text, attachment);
  put_u32le(text + 4, status);
  std::memcpy(text + 8, list, 320);
  send_to_home_servers(user, 2, app, kind_lengths[2], text);
}

void query_app_at_home_servers(const uint8_t app[32], const uint8_t user[16],
                               uint32_t attachment) {
  app_wait_slot* s = free_slot();
  // A full table answers at once with zeros, so the asking scripts still get a reply.
  if (!s) {
    static const uint8_t nowhere[8] = {};
    deliver_message_to_object_item(attachment, app, user, nowhere, 0);
    return;
  }
  std::vector<server_id_bytes> homes = home_servers_of(user);
  take_slot(*s, slot_query, new_time_stamp());
  s->attachment = attachment;
  std::memcpy(s->user, user, 16);
  std::memcpy(s->app, app, 32);
  s->query = ++query_counter;
  // Set before the first send, so that answers count against the full number. With no home servers
  // nothing is sent, and expiry delivers the empty answer.
  s->expected = uint32_t(homes.size());
  uint8_t text[4];
  put_u32le(text, s->query);
  for (const server_id_bytes& home : homes)
    send_kind(home.data(), 3, user, app, kind_lengths[3], text);
}

void expire_app_wait_slots() {
  if (slots_in_use == 0) return;
  int64_t now = new_time_stamp();
  for (app_wait_slot& s : slots) {
    if (s.time == 0) continue;
    int64_t age = now - s.time;
    // A query that runs out of time delivers the best answer so far, and answer_query frees the
    // slot itself. A watch slot ends without a message.
    if (s.state == slot_query && age > app_query_wait) {
      answer_query(s);
    } else if (s.state == slot_watch && age > app_watch_wait) {
      release_slot(s);
    } else if (s.state == slot_departed && age > app_departure_wait) {
      uint8_t user[16];
      std::memcpy(user, s.user, 16);
      release_slot(s);
      unregister_apps_at_home_servers(user);
    }
  }
}

uint32_t app_wait_slots_in_use() { return slots_in_use; }

// Open queries are dropped without an answer and held departures without unregistering.
void reset_app_wait_slots() {
  slots.fill(app_wait_slot{});
  slots_in_use = 0;
  query_counter = 0;
}

}  // namespace tavrin
