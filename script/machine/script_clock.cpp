/*
 * Keeps a persistent count of 100 ns units, built from a base value plus the running time elapsed
 * since that base was taken. init_script_clock has to run before the first reading, because it
 * creates the row and sets the bases that get_script_clock works from. A reading returns the sum,
 * stores it as well once enough time has passed, or falls back to the stored row after a long
 * silence.
 */
#include "script/machine/script_clock.h"

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "platform/clock.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_parameter.h"

namespace tavrin {
namespace {

constexpr uint32_t clock_kind = 1;
constexpr uint32_t clock_value_offset = 12;  // i64 in the row

script_clock_source clock_source = nullptr;

int64_t clock_base = 0;    // the clock value last loaded or stored
int64_t real_base = 0;     // the running time that corresponds to clock_base
int64_t clock_stored = 0;  // the value last stored

// The running time in 100 ns units.
int64_t running_time() {
  const uint64_t ms = clock_source ? clock_source() : monotonic_ms();
  return int64_t(ms) * 10000;
}

void clock_row_key(uint8_t row[parameter_record_size]) {
  for (uint32_t i = 0; i < parameter_record_size; ++i) row[i] = 0;
  put_u32le(row + parameter_kind, clock_kind);
}

}  // namespace

void set_script_clock_source(script_clock_source source) { clock_source = source; }

int64_t load_script_clock() {
  uint8_t row[parameter_record_size];
  clock_row_key(row);
  if (!find_row(server_tables[table_parameter], row, sizeof row, search_equal, "PRIMARY"))
    program_error("load_script_clock: the clock row is missing");
  return get_i64le(row + clock_value_offset);
}

void save_script_clock(int64_t value) {
  uint8_t row[parameter_record_size];
  clock_row_key(row);
  put_i64le(row + clock_value_offset, value);
  update_row(server_tables[table_parameter], row, sizeof row, "PRIMARY");
}

void init_script_clock() {
  uint8_t row[parameter_record_size];
  clock_row_key(row);
  insert_row_unless_present(server_tables[table_parameter], row, sizeof row);
  clock_base = load_script_clock();
  real_base = running_time();
  clock_stored = clock_base;
}

int64_t get_script_clock() {
  const int64_t now = clock_base + (running_time() - real_base);
  const int64_t delta = now - clock_stored;
  // Regular readings store at 60 s, so delta passes 120 s only when nobody read the clock for a
  // while; that time is dropped and counting resumes from the row.
  if (delta > script_clock_restart_gap) {
    clock_base = load_script_clock();
    real_base = running_time();
    clock_stored = clock_base;
    return clock_base;
  }
  if (delta >= script_clock_store_period) {
    // After 61 s both bases move by 610000000, so their difference from the running time, and with
    // it the next reading, does not jump.
    clock_base += delta;
    real_base += delta;
    save_script_clock(clock_base);
    clock_stored = now;
    return now;
  }
  return now;
}

}  // namespace tavrin
