/*
 * Runs the receiving side of channel 6 as an endless loop that fetches one job at a time, then
 * holds it in the event cache or runs it. Held events are executed before any job that runs
 * directly, before uploads and when the channel falls idle, so they take effect ahead of what came
 * later. Idle passes also drive the activity report and the server visit count, which keep their
 * own timers at file level.
 */
#include "client/core/cnet6_thread.h"

#include <cstring>

#include "client/core/area_loading.h"
#include "client/core/channel6_steps.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/cnet6_job_table.h"
#include "client/core/container_uploads.h"
#include "client/core/event_cache.h"
#include "client/core/known_servers.h"
#include "client/core/layout_known_servers.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "platform/clock.h"
#include "platform/fault_signals.h"
#include "protocol/jobs_profiles.h"
#include "transport/job_trace.h"

namespace tavrin {

std::atomic<uint32_t> client_activity_mask{0};
std::atomic<bool> control_keys_enabled{false};
std::atomic<bool> camera_focus_check{false};

namespace {

// 256 bytes of host name, padded with zeros, then the 2-byte port.
constexpr uint32_t server_address_record_size = 258;

// Separate flags tell whether the times below are set, since 0 is a valid clock value.
bool activity_started = false, visit_started = false;
uint32_t last_activity = 0, last_visit = 0;

bool reports_allowed() {
  return client_state.load() == WORLD_RUNNING && !session_is_passive();
}

// The work has no way to report failure: the transaction is ended whatever it did, and an early
// return inside it only skips its own remaining steps.
void in_inventory_transaction(const std::function<void()>& work) {
  if (db_begin_transaction(inventory_tables.database) != 0) program_error("cnet6 : INVENTORY.DB transaction");
  work();
  if (db_end_transaction(inventory_tables.database) != 0) program_error("cnet6 : INVENTORY.DB transaction");
}

}  // namespace

cnet6_hooks default_cnet6_hooks() {
  cnet6_hooks hooks;
  hooks.periodic_steps = run_channel6_steps;
  hooks.upload_steps = [] {
    in_inventory_transaction(drive_rezz_uploads);
    in_inventory_transaction(drive_item_uploads);
    in_inventory_transaction(drive_attach_uploads);
  };
  hooks.frame_clock = [] { return client_io().tick_count(); };
  return hooks;
}

cnet6_loop::cnet6_loop(cnet6_hooks hooks) : hooks_(std::move(hooks)) {
  // Set one period back so that the first pass runs the periodic steps at once. The unsigned
  // arithmetic also holds near zero: at tick 5 the stored value wraps to 4294967285, and 5 minus
  // that is 16 again.
  last_steps_ = client_io().tick_count() - cnet6_period;
}

void cnet6_loop::take_job(uint32_t session) {
  // When the slots are full, even a holdable job takes the path below and runs directly, after the
  // held ones.
  if (is_holdable_job(job_.data(), uint32_t(job_.size())) && held_event_count() < event_cache_slots) {
    hold_event(session, std::move(job_));
    // A moved-from vector has unspecified content, so it is cleared to hand the next get_job a
    // known empty buffer.
    job_.clear();
    return;
  }
  // The held events arrived before this job and must take effect first.
  execute_event_cache();
  transport_io& io = client_io();
  trace_job(true, false, int32_t(session), 6, job_.data(), job_.size(), 0);
  uint32_t start = io.tick_count();
  if (run_cnet6_job(session, job_.data(), uint32_t(job_.size()), false) < 0)
    io.disconnect_session(connection_number{session}, false);
  else
    io.mark_connection_established(connection_number{session});
  trace_job(false, false, int32_t(session), 6, job_.data(), job_.size(), io.tick_count() - start);
}

void cnet6_loop::ready_to_send(uint32_t session) {
  execute_event_cache();
  write_trace("channel=%u  session=%d : begin READY_TO_SEND\n", 6u, int32_t(session));
  if (is_server_session(session)) hooks_.upload_steps();
  write_trace("channel=%u  session=%d : end READY_TO_SEND\n", 6u, int32_t(session));
}

void cnet6_loop::connection_lost(uint32_t session) {
  // Comes before the session test, so the loss of any connection on this channel discards the held
  // events.
  clear_event_cache();
  write_trace("channel=%u  session=%d : disconnected\n", 6u, int32_t(session));
  if (!is_server_session(session)) return;
  stop_area_loading();
  control_keys_enabled = false;
  camera_focus_check = false;
  client_io().disconnect_session(connection_number{session}, true);
}

// Reached only when get_job times out. While jobs keep coming the two timers are not looked at, so
// their periods are minimum intervals.
void cnet6_loop::idle() {
  execute_event_cache();
  uint32_t clock = hooks_.frame_clock();
  send_client_activity(clock);
  count_server_visit_time(clock);
}

void cnet6_loop::pass() {
  transport_io& io = client_io();
  uint32_t now = io.tick_count();
  // Missed periods are not made up: after a handler that took 100 ms the steps run once, not six
  // times.
  if (now - last_steps_ >= cnet6_period) {
    hooks_.periodic_steps();
    last_steps_ = now;
  }
  connection_number connection{};
  get_job_result result = io.get_job(channel_number{6}, connection, job_, cnet6_period);
  uint32_t session = to_index(connection);
  switch (result) {
    case job_received: take_job(session); break;
    case job_room_to_send: ready_to_send(session); break;
    case job_connection_lost: connection_lost(session); break;
    case job_connection_finished:
      write_trace("channel=%u  session=%d : connection closed\n", 6u, int32_t(session));
      break;
    case job_time_out: idle(); break;
  }
}

void send_client_activity(uint32_t frame_clock) {
  if (!activity_started) {
    activity_started = true;
    last_activity = frame_clock;
    return;
  }
  if (frame_clock - last_activity < activity_period_ms) return;
  last_activity = frame_clock;
  // Taking and clearing the mask is one atomic step, so a bit set meanwhile lands in this report
  // or the next. It comes before the permission test, so activity gathered while reports are not
  // allowed is discarded.
  uint32_t mask = client_activity_mask.exchange(0);
  if (mask == 0 || !reports_allowed()) return;
  uint8_t job[request_client_activity::size];
  put_u32le(job, REQUEST_TYPE_CLIENT_ACTIVITY);
  put_u32le(job + request_client_activity::bits, mask);
  put_server_job(4, job, sizeof job);
}

void count_server_visit_time(uint32_t frame_clock) {
  // Tested before the timer, which therefore stays untouched while reports are not allowed; the
  // clock itself runs on.
  if (!reports_allowed()) return;
  if (!visit_started) {
    visit_started = true;
    last_visit = frame_clock;
    return;
  }
  if (frame_clock - last_visit < server_visit_period_ms) return;
  last_visit = frame_clock;
  const login_record& login = login_state();
  // The checksum covers all 258 bytes, so the unused part of the host must be zero for the same
  // address to give the same key each time.
  uint8_t address[server_address_record_size] = {};
  std::memcpy(address, login.host.data(), std::min<size_t>(login.host.size(), 256));
  put_u16le(address + 256, login.port);
  uint8_t row[known_server_row_size] = {};
  md5(address, sizeof address, row + known_server_checksum);
  in_inventory_transaction([&] {
    table_handle table = inventory_tables.tables[inventory_server_urls];
    // A server without a row is left alone; none is created here.
    if (db_retrieve(table, row, sizeof row, search_equal, "PRIMARY") != 0) return;
    // The same address can belong to a server with another identity, whose scores must not rise.
    if (get_u64le(row + known_server_id) != login.server_identity) return;
    // The old scores are decayed to the present first, so the added 1 counts in full.
    decay_server_scores(row, uint32_t(system_filetime() / score_period_ticks));
    put_f32le(row + known_server_score0, get_f32le(row + known_server_score0) + 1.0f);
    put_f32le(row + known_server_score1, get_f32le(row + known_server_score1) + 1.0f);
    if (db_update(table, row, sizeof row, "PRIMARY") != 0) program_error("count_server_visit_time() : update");
  });
}

// Clearing the flags is enough: the next call of each step sets its time anew.
void reset_cnet6_steps() { activity_started = visit_started = false; }

void cnet6_thread() {
  prepare_thread_fault_stack();
  cnet6_loop loop(default_cnet6_hooks());
  for (;;) loop.pass();
}

}  // namespace tavrin
