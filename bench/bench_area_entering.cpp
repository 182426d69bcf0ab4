// A client entering 50 areas of 500 objects each (since 0, one mesh part
// per object), ours beside SQLite in one run, then areas per second each
// way and ours/SQLite.
//   ours: one ENTER_MULTIPLE_AREAS request of the 50 areas and every turn
//     until the list is done (area information, object counts, the bursts
//     built and put to a transport that only counts bytes, the listener
//     rows, one transaction per turn), twice: first_entry (the listener
//     rows are written, so every turn commits them to disk; they are
//     removed between iterations outside the timing) and listening (the
//     session re-enters areas it listens to: the same reads, no write).
//   SQLite: the same range scans of an equal table (500-byte rows keyed by
//     (x, y, exists, nr, page)), every row's bytes read, in one read
//     transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/listeners.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_entering.h"
#include "transport/job_types.h"

namespace {

using namespace tavrin;

constexpr uint32_t area_count = 50;
constexpr uint32_t objects_per_area = 500;
constexpr uint32_t bench_session = 7;
constexpr int64_t object_stamp = 130000000000000000;

// A transport that only counts what is put to it.
class counting_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&,
                         uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number, connection_number, const uint8_t*, uint32_t size) override {
    bytes += size;
    ++jobs;
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return session_count; }
  uint32_t tick_count() override { return 0; }

  uint64_t bytes = 0, jobs = 0;
};

uint16_t area_of(uint32_t i) { return uint16_t((10 + i % 10) | ((10 + i / 10) << 8)); }

// Page 0 of object `nr` with every stamp of it and of its one mesh part set.
std::vector<uint8_t> object_row(uint16_t area, uint16_t nr, uint32_t id) {
  std::vector<uint8_t> row(object_row_size);
  for (uint32_t i = 0; i < row.size(); ++i) row[i] = uint8_t(id * 7 + i);
  row[object_x] = uint8_t(area);
  row[object_y] = uint8_t(area >> 8);
  row[object_exists] = 1;
  put_u16le(row.data() + object_nr, nr);
  row[object_page_number] = 0;
  put_u32le(row.data() + object_row_id, id);
  for (uint32_t at : {object_fixed_stamp, object_position_stamp, object_mesh_parts_stamp})
    put_i64le(row.data() + at, object_stamp);
  for (uint32_t at : {object_move_stamp, object_sound_stamp, object_animations_stamp,
                      object_vehicle_stamp, object_attributes_stamp})
    put_i64le(row.data() + at, 0);
  row[object_has_animations] = 0;
  row[object_mesh_part_count] = 1;
  uint8_t* part = row.data() + object_first_mesh_part;
  for (uint32_t at : {part_position_stamp, part_particle_stamp, part_options_stamp,
                      part_mesh_stamp, part_texture_stamp})
    put_i64le(part + at, object_stamp);
  return row;
}

struct bench_world {
  std::string folder;
  sqlite3* lite = nullptr;
  bool ready = false;
};

bench_world world;

bool prepare_world() {
  if (world.ready) return true;
  install_default_db_page_cipher();
  world.folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_entering";
  std::filesystem::remove_all(world.folder);
  std::filesystem::create_directories(world.folder);
  if (open_server_database(world.folder + "/" + server_database_file) != 0) return false;
  if (sqlite3_open((world.folder + "/reference.sqlite").c_str(), &world.lite) != SQLITE_OK)
    return false;
  sqlite3_exec(world.lite,
               "CREATE TABLE object4(x INTEGER, y INTEGER, exists_ INTEGER, nr INTEGER, "
               "page INTEGER, id INTEGER, data BLOB, PRIMARY KEY(x, y, exists_, nr, page)) "
               "WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(world.lite, "INSERT INTO object4 VALUES(?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                     nullptr);
  sqlite3_exec(world.lite, "BEGIN", nullptr, nullptr, nullptr);
  {
    server_transaction transaction;
    uint32_t id = 1;
    for (uint32_t a = 0; a < area_count; ++a) {
      for (uint32_t nr = 0; nr < objects_per_area; ++nr, ++id) {
        std::vector<uint8_t> row = object_row(area_of(a), uint16_t(nr), id);
        insert_row(server_tables[table_object4], row.data(), row.size());
        sqlite3_bind_int(insert, 1, row[object_x]);
        sqlite3_bind_int(insert, 2, row[object_y]);
        sqlite3_bind_int(insert, 3, 1);
        sqlite3_bind_int(insert, 4, int(nr));
        sqlite3_bind_int(insert, 5, 0);
        sqlite3_bind_int64(insert, 6, id);
        sqlite3_bind_blob(insert, 7, row.data() + object_row_id + 4,
                          int(object_row_size - object_row_id - 4), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) return false;
        sqlite3_reset(insert);
      }
    }
  }
  sqlite3_exec(world.lite, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  session_of(bench_session).set_login_state(login_done);
  world.ready = true;
  return true;
}

std::vector<uint8_t> enter_request() {
  std::vector<uint8_t> job(8 + area_entry_size * area_count, 0);
  put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  put_u32le(job.data() + 4, area_count);
  for (uint32_t a = 0; a < area_count; ++a) put_u16le(job.data() + 8 + 10 * a, area_of(a));
  return job;
}

// first: the session listens to none of the areas yet (its listener rows
// are removed between iterations, outside the timing); otherwise it
// re-enters areas it listens to already, so no row is written.
void enter_ours(benchmark::State& state, bool first) {
  if (!prepare_world()) return state.SkipWithError("prepare failed");
  counting_io io;
  set_server_io(&io);
  const std::vector<uint8_t> job = enter_request();
  uint64_t turns = 0;
  for (auto _ : state) {
    if (treat_request_enter_multiple_areas(6, bench_session, uint32_t(job.size()), job.data()) != 0)
      state.SkipWithError("request refused");
    bool more = true;
    while (more) {
      reply_enter_multiple_areas(6, bench_session, more);
      ++turns;
    }
    if (!first) continue;
    state.PauseTiming();
    forget_session_area_listeners(bench_session);
    state.ResumeTiming();
  }
  state.counters["bytes/iteration"] = double(io.bytes) / double(state.iterations());
  state.counters["turns/iteration"] = double(turns) / double(state.iterations());
  set_server_io(nullptr);
}

void enter_sqlite(benchmark::State& state) {
  if (!prepare_world()) return state.SkipWithError("prepare failed");
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(world.lite,
                     "SELECT nr, page, id, data FROM object4 WHERE x = ? AND y = ? AND "
                     "exists_ = 1 ORDER BY nr, page",
                     -1, &scan, nullptr);
  uint64_t rows = 0, sum = 0;
  for (auto _ : state) {
    sqlite3_exec(world.lite, "BEGIN", nullptr, nullptr, nullptr);
    for (uint32_t a = 0; a < area_count; ++a) {
      sqlite3_bind_int(scan, 1, area_of(a) & 0xFF);
      sqlite3_bind_int(scan, 2, area_of(a) >> 8);
      while (sqlite3_step(scan) == SQLITE_ROW) {
        const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(scan, 3));
        sum += uint64_t(sqlite3_column_int(scan, 0)) + data[0] +
               data[sqlite3_column_bytes(scan, 3) - 1];
        ++rows;
      }
      sqlite3_reset(scan);
    }
    sqlite3_exec(world.lite, "COMMIT", nullptr, nullptr, nullptr);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(scan);
  if (rows != uint64_t(area_count) * objects_per_area * state.iterations())
    state.SkipWithError("wrong row count");
}

void print_ratio(const run_time_reporter& reporter) {
  double lite = reporter.seconds("enter_50_areas/sqlite");
  if (lite == 0) return;
  std::printf("\n50 areas of 500 objects, since 0: areas per second\n");
  std::printf("%-24s %12s %12s %12s\n", "", "ours", "sqlite", "ours/sqlite");
  for (const char* run : {"first_entry", "listening"}) {
    double ours = reporter.seconds(std::string("enter_50_areas/ours_") + run);
    if (ours == 0) continue;
    std::printf("%-24s %12.0f %12.0f %12.2f\n", run, area_count / ours, area_count / lite,
                lite / ours);
  }
}

}  // namespace

BENCHMARK_CAPTURE(enter_ours, first, true)
    ->Name("enter_50_areas/ours_first_entry")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(enter_ours, listening, false)
    ->Name("enter_50_areas/ours_listening")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(enter_sqlite)->Name("enter_50_areas/sqlite")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter);
  benchmark::Shutdown();
  if (world.lite) sqlite3_close(world.lite);
  close_server_database();
  std::filesystem::remove_all(world.folder);
  return 0;
}
