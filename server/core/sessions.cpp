/*
 * Holds the table of session slots, winds a session up when its connection drops, and credits
 * activity one window of slots at a time. The login state decides whether a slot is handled at
 * all: both leaving and crediting test it before they use the other fields. Each of them opens one
 * server transaction, and the static helpers for leaving depend on it being open already.
 */
#include "server/core/sessions.h"

#include "database/database.h"
#include "foundation/assert.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "server/core/activity_credit.h"
#include "server/core/object_events.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/session_rows.h"

namespace tavrin {

avatar_full_name session_state::full_name() const {
  return {avatar_name_record::read(at(session_current_name)),
          avatar_name_record::read(at(session_previous_name))};
}

void session_state::clear() {
  bytes_.fill(0);
  set_login_state(0);
}

static session_state sessions[session_count];
static std::atomic<uint16_t> generations[session_count];
static critical_section the_session_lock;

session_state& session_of(uint32_t slot) { return sessions[slot]; }
std::atomic<uint16_t>& session_generation(uint32_t slot) { return generations[slot]; }
critical_section& session_lock() { return the_session_lock; }

bool is_session_valid(int32_t session) {
  // The range test comes first because the value is then used as an unsigned connection number and
  // as an array index.
  if (session < 0 || session >= int32_t(session_count)) return false;
  if (!server_io().is_connection_active(connection_number{uint32_t(session)})) return false;
  return sessions[session].login_state() >= login_done;
}

void reset_session_state(uint32_t session) { sessions[session].clear(); }

void copy_avatar_name_record(uint8_t* destination, const uint8_t* source) {
  // Units after the terminator stay zero, so leftovers in the source are not carried over. Source
  // and destination must be different records, since this clears the destination before anything
  // is read.
  std::memset(destination, 0, avatar_name_record_size);
  for (size_t i = 0; i < avatar_name_units; ++i) {
    uint16_t unit = get_u16le(source + 2 * i);
    if (unit == 0) break;
    put_u16le(destination + 2 * i, unit);
  }
  std::memcpy(destination + 48, source + 48, 4);
}

static void save_session_place(const session_state& s, uint32_t session) {
  table_handle table = server_tables[table_signature2];
  account_record account{};
  std::memcpy(account.data(), s.at(session_signature), 16);
  // The whole row is read first so that the update changes only the saved place and writes the
  // other fields back as they were.
  if (db_retrieve(table, account.data(), account.size(), search_equal, "signature") != 0)
    program_error("session_leave: the account of a logged-in session is missing");
  // This takes the session lock while the transaction is open. Beginning a transaction with the
  // session lock held would reverse that order and could deadlock.
  get_session_position(session, account.data() + account_saved_place);
  if (db_update(table, account.data(), account.size(), "signature") != 0)
    program_error("session_leave: the account could not be updated");
}

static void journal_leave(const session_state& s) {
  avatar_full_name_text name;
  format_avatar_full_name(s.full_name(), name);
  std::u16string line(text_of(name));
  line += s.u8(session_left_on_request) ? u" LEAVES" : u" LEAVES (DISCONNECTED)";
  core_hooks().append_journal_and_flush(line);
}

static void announce_departure(session_state& s) {
  set_avatar_presence_for_scripts(s.at(session_signature), 0);
  if (s.u8(session_app_registered))
    core_hooks().announce_app_departure(s.at(session_signature), s.u8(session_leave_reason));
  // Remembers the announcement so that session_leave does not repeat it.
  s.set_u8(session_departure_announced, 1);
}

void session_leave(uint32_t session) {
  session_state& s = sessions[session];
  // A login that was not completed has no place to save and no departure to announce, so only its
  // state goes back.
  if (s.login_state() < login_done) {
    s.set_login_state(login_new);
    return;
  }
  {
    // The inner block ends the transaction before the state changes below, so the slot reads as
    // new only after its rows are settled.
    server_transaction transaction;
    save_session_place(s, session);
    release_session_mesh_locks(session);
    // A hidden administrator leaves no journal line or trace, but the place is still saved and the
    // mesh locks are still released.
    if (!s.admin_flag(admin_flag_hidden)) {
      journal_leave(s);
      write_trace("           session=%d : close connection\n", int32_t(session));
    }
    if (!s.u8(session_departure_announced)) announce_departure(s);
    if (s.u8(session_sitting))
      queue_avatar_event(s.at(session_signature), s.u32(session_seat_object), 0);
  }
  TAVRIN_ASSERT(s.login_state() >= login_done);
  s.set_login_state(login_new);
}

constexpr uint32_t activity_budget_step = 16;
constexpr uint32_t activity_budget_cost = 300;
constexpr uint32_t activity_window = 64;

void run_activity_pass(activity_pass_state& state) {
  state.budget += activity_budget_step;
  if (state.budget < activity_budget_cost) return;
  // Keeps the remainder, so the average stays at 18.75 calls per window: the 19th call reaches 304
  // and leaves 4. All 16 windows take 300 calls.
  state.budget -= activity_budget_cost;
  uint32_t start = state.cursor;
  state.cursor = (state.cursor + activity_window) % session_count;
  uint32_t used = server_io().used_connection_count();
  // With 100 used connections, window 64..127 is walked and window 128..191 returns before a
  // transaction begins. The cursor has already moved on, so the next pass takes the next window.
  if (start >= used && state.cursor >= used) return;
  uint32_t day = get_server_time(1);
  uint32_t period = get_server_time(288);
  server_transaction transaction;
  // The test is != because the last window, 960..1023, ends with the cursor wrapped to 0.
  for (uint32_t slot = start; slot != state.cursor; slot = (slot + 1) % session_count) {
    session_state& s = sessions[slot];
    uint32_t mask = s.u32(session_activity_mask);
    if (s.login_state() != login_done || s.admin_flag(admin_flag_hidden) || mask == 0) continue;
    credit_session_activity(slot, day, mask);
    send_add_experience(slot);
    recheck_session_ban(slot);
    uint8_t place[16];
    get_session_position(slot, place);
    core_hooks().count_area_traffic(period, area_of_place(place));
    // Clears what was just credited, so that the next round counts only new activity.
    s.set_u32(session_activity_mask, 0);
  }
}

static activity_pass_state channel2_activity;

void run_activity_pass() { run_activity_pass(channel2_activity); }

}  // namespace tavrin
