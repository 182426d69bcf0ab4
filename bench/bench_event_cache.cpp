// The channel-6 event cache beside SQLite, same names in one run, then ours /
// reference (target: at most 1.5).
//   events: 100,000 held AREAS_ENTERED events of one area each go through
//     the event cache (held, then executed 64 to one client-cache
//     transaction), each updating the area's AREA_CHANGES row (its use time
//     and the server's stamp); the 65,536 rows exist beforehand. The
//     reference applies the same 100,000 row updates to an SQLite table of
//     the same rows in WAL mode, 64 updates to a transaction.
//   Both sides keep the same indexes (the key, and the use time first for
//   the cleanup, which every update moves) and the same durability: our
//   commit is on disk when it returns, and so is SQLite's in WAL mode with
//   synchronous=FULL (the WAL is synced at each commit), set here rather
//   than left to the library's build default.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "client/core/cache_database.h"
#include "client/core/client_login.h"
#include "client/core/event_cache.h"
#include "client/core/layout_area_changes.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "transport/job_types.h"

namespace {

using namespace tavrin;

constexpr uint32_t event_count = 100000;
constexpr uint32_t area_count = 65536;
constexpr uint32_t server_id = 1;
constexpr uint32_t session = 3;

std::string bench_path(const char* name) { return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name; }

// The transport face the event cache reads its clock from; nothing is sent.
class quiet_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&, uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number, connection_number, const uint8_t*, uint32_t) override {}
  void disconnect_session(connection_number, bool) override { std::abort(); }
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
};

uint16_t area_of_event(uint32_t i) { return uint16_t(i * 40503u); }

std::vector<uint8_t> areas_entered(uint32_t i) {
  std::vector<uint8_t> job(18, 0);
  put_u32le(job.data(), EVENT_TYPE_AREAS_ENTERED);
  put_i64le(job.data() + 4, int64_t(1000 + i));
  put_u32le(job.data() + 12, 1);
  put_u16le(job.data() + 16, area_of_event(i));
  return job;
}

struct filled_cache {
  std::string path = bench_path("client-cache.db");
  filled_cache() {
    install_default_db_page_cipher();
    file_delete(path);
    if (open_cache_database(path) != 0) std::abort();
    db_begin_transaction(cache_tables.database);
    for (uint32_t a = 0; a < area_count; ++a) {
      uint8_t row[area_changes_row_size] = {};
      put_u32le(row + area_changes_server_id, server_id);
      row[area_changes_x] = uint8_t(a);
      row[area_changes_y] = uint8_t(a >> 8);
      if (db_insert(cache_tables[cache_area_changes], row, sizeof row) != 0) std::abort();
    }
    db_end_transaction(cache_tables.database);
  }
  ~filled_cache() {
    close_cache_database();
    file_delete(path);
  }
};

void events_ours(benchmark::State& state) {
  quiet_io io;
  set_client_io(&io);
  set_server_connection(int32_t(session), {});
  login_state().local_server_id = server_id;
  std::vector<std::vector<uint8_t>> jobs;
  for (uint32_t i = 0; i < event_count; ++i) jobs.push_back(areas_entered(i));
  filled_cache cache;
  for (auto _ : state) {
    for (uint32_t i = 0; i < event_count; ++i) {
      if (held_event_count() == event_cache_slots) execute_event_cache();
      hold_event(session, jobs[i]);
    }
    execute_event_cache();
  }
  set_server_connection(-1, {});
  set_client_io(nullptr);
  state.SetItemsProcessed(int64_t(state.iterations()) * event_count);
}

void check(int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) std::abort();
}

void events_sqlite(benchmark::State& state) {
  const std::string path = bench_path("area_changes.sqlite");
  for (const char* suffix : {"", "-wal", "-shm"}) file_delete(path + suffix);
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db));
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
  check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr));
  check(sqlite3_exec(db,
                     "CREATE TABLE area_changes(server_id INTEGER, x INTEGER, y INTEGER, dts_read INTEGER,"
                     " filler BLOB, PRIMARY KEY(server_id, x, y))",
                     nullptr, nullptr, nullptr));
  check(sqlite3_exec(db, "CREATE INDEX area_changes_cleanup ON area_changes(dts_read, server_id, x, y)", nullptr,
                     nullptr, nullptr));
  {
    std::vector<uint8_t> filler(116, 0);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    check(sqlite3_prepare_v2(db, "INSERT INTO area_changes VALUES(?, ?, ?, 0, ?)", -1, &insert, nullptr));
    for (uint32_t a = 0; a < area_count; ++a) {
      sqlite3_bind_int(insert, 1, int(server_id));
      sqlite3_bind_int(insert, 2, int(a & 255));
      sqlite3_bind_int(insert, 3, int(a >> 8));
      sqlite3_bind_blob(insert, 4, filler.data(), int(filler.size()), SQLITE_STATIC);
      check(sqlite3_step(insert));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* update = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT dts_read, filler FROM area_changes WHERE server_id = ? AND x = ? AND y = ?",
                           -1, &select, nullptr));
  check(sqlite3_prepare_v2(db, "UPDATE area_changes SET dts_read = ?, filler = ? WHERE server_id = ? AND x = ? AND y = ?",
                           -1, &update, nullptr));
  for (auto _ : state) {
    for (uint32_t i = 0; i < event_count; ++i) {
      if (i % 64 == 0) check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
      uint16_t area = area_of_event(i);
      // The row is read, its stamp changed and written back, as the event does.
      sqlite3_bind_int(select, 1, int(server_id));
      sqlite3_bind_int(select, 2, area & 255);
      sqlite3_bind_int(select, 3, area >> 8);
      check(sqlite3_step(select));
      uint8_t filler[116] = {};
      std::memcpy(filler, sqlite3_column_blob(select, 1), sizeof filler);
      sqlite3_reset(select);
      put_i64le(filler, int64_t(1000 + i));
      sqlite3_bind_int64(update, 1, new_time_stamp());
      sqlite3_bind_blob(update, 2, filler, sizeof filler, SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 3, int(server_id));
      sqlite3_bind_int(update, 4, area & 255);
      sqlite3_bind_int(update, 5, area >> 8);
      check(sqlite3_step(update));
      sqlite3_reset(update);
      if (i % 64 == 63 || i + 1 == event_count) check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    }
  }
  sqlite3_finalize(select);
  sqlite3_finalize(update);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) file_delete(path + suffix);
  state.SetItemsProcessed(int64_t(state.iterations()) * event_count);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("events/100000x64/ours", events_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("events/100000x64/sqlite_wal", events_sqlite)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time ours / reference; target at most 1.5):\n");
  double ours = reporter.seconds("events/100000x64/ours"), sqlite = reporter.seconds("events/100000x64/sqlite_wal");
  double ours_cpu = reporter.cpu_seconds("events/100000x64/ours");
  double sqlite_cpu = reporter.cpu_seconds("events/100000x64/sqlite_wal");
  // Most of each side's wall time waits for its syncs, so the processor
  // ratio and the load beside it tell how far a busy machine moved it.
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  if (sqlite > 0 && sqlite_cpu > 0)
    std::printf("100,000 events, 64 a transaction: %.2f (SQLite %s, WAL, synchronous=FULL); processor: %.2f;"
                " load average %.2f\n",
                ours / sqlite, sqlite3_libversion(), ours_cpu / sqlite_cpu, load[0]);
  benchmark::Shutdown();
  return 0;
}
