/*
 * Turns the UTC clock into a server time counted in n units per day, and loads the server's
 * identity. get_server_time reads the clock, then under the database's global lock loads the
 * stored day state if needed, advances and saves it when the day changed, and works out the units
 * after releasing the lock. load_server_id reads the identity from the same parameter table, or
 * stores a random one when there is none.
 */
#include "server/core/server_clock.h"

#include <atomic>
#include <cstring>

#include "database/database.h"
#include "database/global_lock.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "foundation/crypto/random.h"
#include "foundation/program_error.h"
#include "platform/clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {

std::array<uint8_t, server_id_size> server_id{};

namespace {

constexpr uint32_t seconds_per_day = 86400;

std::atomic<utc_filetime_source> clock_source{nullptr};
server_day_state day_state;  // guarded by the database's global lock

class database_lock_guard {
 public:
  database_lock_guard() { enter_db_call(); }
  ~database_lock_guard() { leave_db_call(); }
  database_lock_guard(const database_lock_guard&) = delete;
  database_lock_guard& operator=(const database_lock_guard&) = delete;
};

void load_day_state() {
  uint8_t record[parameter_record_size] = {};
  put_u32le(record, parameter_kind_server_time);
  int32_t rc = db_retrieve(server_tables[table_parameter], record, sizeof record, search_equal,
                           "PRIMARY");
  if (rc == db_error_not_found) {
    day_state = server_day_state{};
  } else if (rc < 0) {
    program_error("get_server_time: reading the server time failed");
  } else {
    day_state.last_day = get_u32le(record + server_time_last_day_offset);
    day_state.counter = get_u32le(record + server_time_counter_offset);
  }
  // Set on the not-found path too, so a missing record is not looked up again on each call.
  day_state.loaded = true;
}

void store_day_state() {
  uint8_t record[parameter_record_size] = {};
  put_u32le(record, parameter_kind_server_time);
  put_u32le(record + server_time_last_day_offset, day_state.last_day);
  put_u32le(record + server_time_counter_offset, day_state.counter);
  table_handle table = server_tables[table_parameter];
  int32_t rc = db_update(table, record, sizeof record, "PRIMARY");
  // The first save finds no record to update and inserts it.
  if (rc == db_error_not_found) rc = db_insert(table, record, sizeof record);
  if (rc < 0) program_error("get_server_time: writing the server time failed");
}

}  // namespace

uint64_t current_utc_filetime() {
  utc_filetime_source source = clock_source.load(std::memory_order_acquire);
  return source ? source() : system_filetime();
}

// With counter 5, n 24 and 7200 seconds into the day this gives 5 * 24 + 7200 / 3600 = 122. An n
// of 0 or above 86400 would lead to a division by zero, so get_server_time rejects it first.
uint32_t server_time_units(uint32_t counter, uint32_t seconds_of_day, uint32_t n) {
  return counter * n + seconds_of_day / (seconds_per_day / n);
}

// A change of day adds exactly 1: going from day 100 to 103, or back to 99, moves the counter one
// step, so it counts day changes seen, not days passed.
bool advance_server_day(server_day_state& state, uint32_t today) {
  if (today == state.last_day) return false;
  state.last_day = today;
  state.counter += 1;
  return true;
}

uint32_t get_server_time(uint32_t n) {
  if (n == 0 || n > seconds_per_day) program_error("get_server_time: unit out of range");
  calendar_time now = filetime_to_calendar(current_utc_filetime());
  uint32_t today = calendar_day_number(now.year, now.month, now.day);
  uint32_t seconds = uint32_t(now.hour) * 3600 + uint32_t(now.minute) * 60 + now.second;
  uint32_t counter;
  {
    // Held from load to store, so two threads crossing midnight together count the new day once.
    database_lock_guard guard;
    if (!day_state.loaded) load_day_state();
    if (advance_server_day(day_state, today)) store_day_state();
    counter = day_state.counter;
  }
  return server_time_units(counter, seconds, n);
}

void load_server_id() {
  server_transaction transaction;
  uint8_t record[parameter_record_size] = {};
  put_u32le(record, parameter_kind_server_id);
  table_handle table = server_tables[table_parameter];
  int32_t rc = db_retrieve(table, record, sizeof record, search_equal, "PRIMARY");
  if (rc == db_error_not_found) {
    std::memset(record, 0, sizeof record);
    put_u32le(record, parameter_kind_server_id);
    gen_random(server_id_size, record + server_id_offset);
    rc = db_insert(table, record, sizeof record);
  }
  // Covers both the read and the insert, so server_id is filled only from a record that was found
  // or stored.
  if (rc < 0) program_error("load_server_id: database failure");
  std::memcpy(server_id.data(), record + server_id_offset, server_id_size);
}

void set_server_clock_source(utc_filetime_source source) {
  // Takes the lock because get_server_time may be using the cached day state that is dropped here.
  database_lock_guard guard;
  clock_source.store(source, std::memory_order_release);
  day_state = server_day_state{};
}

}  // namespace tavrin
