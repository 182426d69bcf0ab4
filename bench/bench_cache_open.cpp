// Opening the client's cache at start beside SQLite, same names in one run,
// then the time per iteration and ours/SQLite (target: at most 1.5).
//   cache_open: a cache of 100,000 CACHED_OBJECT4 rows and 20,000 one-page
//     CACHED_CONTAINER2 containers is opened with its ten tables, the three
//     start-up conversions run (each an empty transaction) and it is closed.
//     SQLite opens a file with the same rows in ten tables, makes sure of
//     every table in one transaction, reads its schema and closes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "client/core/cache_conversions.h"
#include "client/core/cache_database.h"
#include "client/core/layout_cached_container.h"
#include "client/core/layout_cached_object.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

// Times how long a filled cache takes to open, be brought up to date and close, for the client's
// database and for SQLite. our_cache and sqlite_cache each write a file with matching keys and
// close it again; the timed loops then only open and close that file, and the destructors remove
// it. ratio_reporter notes the time of each run under its name, and main prints the ratio from
// those notes once all runs are over.
constexpr uint32_t object_rows = 100000;
constexpr uint32_t container_rows = 20000;

std::string bench_path(const char* name) {
  return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name;
}

// Leaves a closed, filled file behind for the timed loop. It is built again each time the library
// calls the benchmark function, which may be several times while it looks for an iteration count.
struct our_cache {
  std::string path = bench_path("client-cache.db");
  our_cache() {
    install_default_db_page_cipher();
    file_delete(path);
    if (open_cache_database(path) != 0) return;
    db_begin_transaction(cache_tables.database);
    // One zeroed row serves all inserts; only the key fields change, so the rest of each object
    // stays zero.
    std::vector<uint8_t> row(cached_object_row_size, 0);
    for (uint32_t i = 0; i < object_rows; ++i) {
      // Spreads i over the key: the low byte is x, the next y and the rest nr. Row 70000 gets
      // server 2, x 112, y 17 and nr 1. As x, y and nr together give back i, no two rows share a
      // key.
      put_u32le(&row[cached_object_server_id], 1 + i % 3);
      row[cached_object_x] = uint8_t(i);
      row[cached_object_y] = uint8_t(i >> 8);
      put_u16le(&row[cached_object_nr], uint16_t(i >> 16));
      put_u32le(&row[cached_object_id], i);
      db_insert(cache_tables[cache_cached_object4], row.data(), row.size());
    }
    std::vector<uint8_t> page(cached_container2_row_size, 0);
    for (uint32_t i = 0; i < container_rows; ++i) {
      // The wrapped product scatters the signatures, and i in the next four bytes keeps them
      // unique.
      put_u32le(&page[cached_container_sign], i * 2654435761u);
      put_u32le(&page[cached_container_sign + 4], i);
      put_u32le(&page[cached_container_content_length], 4000);
      db_insert(cache_tables[cache_cached_container2], page.data(), page.size());
    }
    // Everything is committed and closed here, so the timed opens find a finished file.
    db_end_transaction(cache_tables.database);
    close_cache_database();
  }
  ~our_cache() { file_delete(path); }
};

// IF NOT EXISTS lets one list serve both uses: it creates the tables while the file is built and
// merely checks them in the timed open. cache_open_sqlite expects exactly ten tables, so a table
// added here changes that number too.
constexpr const char* sqlite_tables[] = {
    "CREATE TABLE IF NOT EXISTS server(server_id INTEGER, token BLOB)",
    "CREATE TABLE IF NOT EXISTS area_changes(server_id, x, y, dts_read, filler, PRIMARY KEY(server_id, x, y))",
    "CREATE TABLE IF NOT EXISTS cached_object(server_id, x, y, nr, page, data, PRIMARY KEY(server_id, x, y, nr, page))",
    "CREATE TABLE IF NOT EXISTS cached_container(typ, sign, lod, page, data, PRIMARY KEY(typ, sign, lod, page))",
    "CREATE TABLE IF NOT EXISTS cached_container2(typ, sign, lod, page, data, PRIMARY KEY(typ, sign, lod, page))",
    "CREATE TABLE IF NOT EXISTS async_delete(typ, sign, dts, PRIMARY KEY(typ, sign))",
    "CREATE TABLE IF NOT EXISTS parameter(kind INTEGER PRIMARY KEY, data)",
    "CREATE TABLE IF NOT EXISTS cached_object2(server_id, x, y, nr, page, data, PRIMARY KEY(server_id, x, y, nr, page))",
    "CREATE TABLE IF NOT EXISTS cached_object4(server_id, x, y, nr, page, data, PRIMARY KEY(server_id, x, y, nr, page))",
    "CREATE TABLE IF NOT EXISTS oash(server_id, x, y, nr, data, PRIMARY KEY(server_id, x, y, nr))",
};

// Stops with false at the first statement that fails. On a file that already has the tables the
// transaction changes nothing.
bool ensure_sqlite_tables(sqlite3* db) {
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  for (const char* statement : sqlite_tables)
    if (sqlite3_exec(db, statement, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct sqlite_cache {
  std::string path = bench_path("client-cache.sqlite");
  sqlite_cache() {
    file_delete(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    ensure_sqlite_tables(db);
    // A single transaction for all 120,000 rows avoids a commit for each insert.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* object = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cached_object4 VALUES(?, ?, ?, ?, 0, ?)", -1, &object, nullptr);
    std::vector<uint8_t> data(491, 0);
    for (uint32_t i = 0; i < object_rows; ++i) {
      // The same split of i as in our_cache, so both files hold the same object keys.
      sqlite3_bind_int(object, 1, int(1 + i % 3));
      sqlite3_bind_int(object, 2, int(i & 0xFF));
      sqlite3_bind_int(object, 3, int((i >> 8) & 0xFF));
      sqlite3_bind_int(object, 4, int(i >> 16));
      // The buffer lives until after the statement is finalized, so SQLite can use it without a
      // copy.
      sqlite3_bind_blob(object, 5, data.data(), int(data.size()), SQLITE_STATIC);
      sqlite3_step(object);
      sqlite3_reset(object);
    }
    sqlite3_finalize(object);
    sqlite3_stmt* container = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cached_container2 VALUES(0, ?, 0, 0, ?)", -1, &container, nullptr);
    std::vector<uint8_t> content(7980, 0);
    for (uint32_t i = 0; i < container_rows; ++i) {
      uint8_t sign[16] = {};
      put_u32le(sign, i * 2654435761u);
      put_u32le(sign + 4, i);
      // The signature is local to this pass of the loop, so SQLite is told to copy it.
      sqlite3_bind_blob(container, 1, sign, 16, SQLITE_TRANSIENT);
      sqlite3_bind_blob(container, 2, content.data(), int(content.size()), SQLITE_STATIC);
      sqlite3_step(container);
      sqlite3_reset(container);
    }
    sqlite3_finalize(container);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~sqlite_cache() { file_delete(path); }
};

void cache_open_ours(benchmark::State& state) {
  // Built before the loop, so filling the cache is not part of the measured time.
  our_cache cache;
  for (auto _ : state) {
    // The conversions run only if the open succeeded, since the second call is skipped when the
    // first reports an error.
    if (open_cache_database(cache.path) != 0 || convert_cache_layouts() != 0) {
      state.SkipWithError("open failed");
      break;
    }
    // Closing is timed as well, and it lets the next iteration open the file anew.
    close_cache_database();
  }
}

// Called by sqlite3_exec once per result row. It must return 0, as any other value would abort the
// query.
int count_row(void* count, int, char**, char**) {
  ++*static_cast<int*>(count);
  return 0;
}

void cache_open_sqlite(benchmark::State& state) {
  sqlite_cache cache;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Starts at 0 in each iteration because count_row only adds to it.
    int tables = 0;
    // The query reads the schema and proves that the right file was opened. The indexes SQLite
    // makes for the primary keys are not counted, as their type is not 'table'.
    if (sqlite3_open(cache.path.c_str(), &db) != SQLITE_OK || !ensure_sqlite_tables(db) ||
        sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type = 'table'", count_row, &tables,
                     nullptr) != SQLITE_OK ||
        tables != 10) {
      state.SkipWithError("open failed");
    }
    // Runs after a failed open too, since SQLite normally hands out a handle even then and it has
    // to be released.
    sqlite3_close(db);
  }
}

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // Prints as usual, then keeps the time per iteration in the unit of the run. Both runs are
  // registered in microseconds, which the column heads rely on. A later run of the same name
  // replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void print_ratios() const {
    auto ours = times_.find("cache_open/ours");
    auto reference = times_.find("cache_open/sqlite");
    // Without both times, as when a filter on the command line left one out, nothing is printed.
    if (ours == times_.end() || reference == times_.end()) return;
    std::printf("\nreference: SQLite %s\n%-14s %12s %12s %14s\n", sqlite3_libversion(), "",
                "ours (us)", "sqlite (us)", "ours/sqlite");
    std::printf("%-14s %12.1f %12.1f %14.2f\n", "cache_open", ours->second, reference->second,
                ours->second / reference->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// The names given here and on the next line are the keys that print_ratios looks up.
BENCHMARK(cache_open_ours)->Name("cache_open/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(cache_open_sqlite)->Name("cache_open/sqlite")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
