/*
 * Holds jobs in a fixed array and later replays them in arrival order through run_cnet6_job,
 * inside one database transaction. hold_event appends, and execute_event_cache runs the jobs and
 * then empties the array. Transaction calls go through replaceable hooks. cnet6_give_time_slice
 * uses the same hooks to commit and reopen midway, so it may be called only while a transaction is
 * open.
 */
#include "client/core/event_cache.h"

#include <array>
#include <thread>

#include "client/core/cache_database.h"
#include "client/core/cnet6_job_table.h"
#include "client/core/container_download_queue.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "transport/job_trace.h"

namespace tavrin {

namespace {

struct event_cache {
  uint32_t count = 0;
  std::array<std::vector<uint8_t>, event_cache_slots> slots;
  uint32_t session = 0;
};
event_cache cache;

void check_transaction(int32_t rc, const char* what) {
  if (rc == 0) return;
  check_cache_db_result(rc);
  write_trace("error: %s : database result %d\n", what, rc);
  program_error(what);
}

// Built on the first call, so the defaults exist whatever the order of static initialisation.
event_cache_hooks& hooks() {
  static event_cache_hooks installed = default_event_cache_hooks();
  return installed;
}

}  // namespace

event_cache_hooks default_event_cache_hooks() {
  event_cache_hooks h;
  h.begin_transaction = [] { check_transaction(db_begin_transaction(cache_tables.database), "event cache : begin"); };
  h.end_transaction = [] { check_transaction(db_end_transaction(cache_tables.database), "event cache : end"); };
  h.lock_waiters = [] { return db_lock_waiters(); };
  h.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return h;
}

void set_event_cache_hooks(event_cache_hooks replacement) {
  // begin_transaction alone decides. A replacement that sets it must fill the other three as well,
  // since calling an empty std::function throws.
  hooks() = replacement.begin_transaction ? std::move(replacement) : default_event_cache_hooks();
}

const event_cache_hooks& event_cache_transactions() { return hooks(); }

bool hold_event(uint32_t session, std::vector<uint8_t> job) {
  if (cache.count >= event_cache_slots) return false;
  write_trace("channel=%u  session=%d : store event %u in event_cache\n", 6u, int32_t(session),
              get_u32le(job.data()));
  cache.slots[cache.count++] = std::move(job);
  // One session number serves the whole batch: the latest hold overwrites it.
  cache.session = session;
  return true;
}

uint32_t held_event_count() { return cache.count; }

void execute_event_cache() {
  if (cache.count == 0) return;
  transport_io& io = client_io();
  write_trace("begin executing event cache ...\n");
  uint32_t t0 = io.tick_count();
  hooks().begin_transaction();
  int32_t session = int32_t(cache.session);
  for (uint32_t i = 0; i < cache.count; ++i) {
    const std::vector<uint8_t>& job = cache.slots[i];
    trace_job(true, false, session, 6, job.data(), job.size(), 0);
    uint32_t start = io.tick_count();
    if (run_cnet6_job(cache.session, job.data(), uint32_t(job.size()), true) < 0)
      io.disconnect_session(connection_number{cache.session}, false);
    trace_job(false, false, session, 6, job.data(), job.size(), io.tick_count() - start);
  }
  hooks().end_transaction();
  write_trace("end executing event cache (%u msec) ...\n", io.tick_count() - t0);
  clear_event_cache();
}

void clear_event_cache() {
  // Swapping with an empty vector releases the memory, which clear() would keep.
  for (uint32_t i = 0; i < cache.count; ++i) std::vector<uint8_t>().swap(cache.slots[i]);
  cache.count = 0;
}

void cnet6_give_time_slice() {
  int32_t waiting = hooks().lock_waiters();
  if (channel7_waiting_for_cache.load()) --waiting;
  // With 3 waiters and channel 7 among them, 2 remain and the thread yields; with 2, only 1
  // remains and it goes on.
  if (waiting <= 1) return;
  write_trace("info: cnet6 : give time slice to other thread\n");
  hooks().end_transaction();
  // The sleep lies between commit and begin; without it this thread could take the database again
  // before a waiter wakes.
  hooks().sleep_ms(10);
  hooks().begin_transaction();
  write_trace("info: cnet6 : continue with this thread\n");
}

}  // namespace tavrin
