// The database's public interface beside SQLite, same names in one run,
// then the time per iteration, ours/SQLite in wall and in processor time,
// and the load average.
//   insert_100k: one transaction inserts 100,000 records of 100 bytes in
//     random key order into a table with two indexes (ours: the id index
//     and a second key index; SQLite: an INTEGER PRIMARY KEY table with one
//     more index).
//   lookup_100k: 100,000 point lookups by id in random order, one transaction.
//   scan_100k: every record in the order of the second index.
//   commit_1000: 1,000 single-record inserts, each its own durable commit.
//   lookup_one_call_10k: after a warm scan, 10,000 point lookups by id, each
//     its own one-call transaction (SQLite: autocommit), the server's usual
//     pattern.
// The lookups and the scan are timed after one untimed pass that warms the
// caches. They also run with the largest cache (_cache512: 512
// chunks for ours, 512 MiB of page cache for SQLite).
// SQLite runs with journal_mode=DELETE and synchronous=FULL; ours with the
// page cipher installed, as the program does, and for the reads also
// without it (a block read from the file costs 32 AES key expansions, and
// every transaction starts with an empty cache).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

// Sets the size of every permutation in workload. commit_count and one_call_lookups index into
// those arrays and must not be larger than this.
constexpr int record_count = 100000;
constexpr int commit_count = 1000;
// 4 bytes of id, 4 of k and 92 of payload, matching the table definition in our_database.
constexpr size_t record_size = 100;

// The process id keeps runs started side by side apart. Within one process both engines use the
// same names, so each database object deletes its file before the next one is made.
std::string bench_path(const char* name) {
  return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name;
}

// Ids and second keys in random order, the same for both engines.
struct workload {
  // Three permutations of 0 to 99,999. No id or key occurs twice, as the unique index needs, and
  // each lookup has a record to find.
  std::vector<uint32_t> ids, keys, lookups;
  workload() {
    ids.resize(record_count);
    std::iota(ids.begin(), ids.end(), 0u);
    keys = ids;
    lookups = ids;
    // One generator with a fixed seed drives all three shuffles in turn. The orders differ from
    // each other but repeat from run to run; swapping the shuffles would change the data.
    std::mt19937 random(7);
    std::shuffle(ids.begin(), ids.end(), random);
    std::shuffle(keys.begin(), keys.end(), random);
    std::shuffle(lookups.begin(), lookups.end(), random);
  }
};
const workload& work() {
  static workload instance;
  return instance;
}

void fill_payload(uint8_t* payload, size_t size, uint32_t seed) {
  // Only the low 8 bits are kept: seed 10 at position 3 gives 10 * 31 + 3 = 313, stored as 57.
  for (size_t i = 0; i < size; ++i) payload[i] = uint8_t(seed * 31 + i);
}

// Builds a new file with one table and two indexes, and holds the database and table open until it
// is destroyed. Both indexes exist before the first record, so each insert has to maintain both.
struct our_database {
  std::string path;
  db_handle db = -1;
  table_handle table = -1;
  // The cipher functions take no database, so the setting is shared by the process. It is
  // therefore set or removed on every construction and not inherited from the benchmark before.
  // TAVRIN_BENCH_NO_CIPHER in the environment overrides with_cipher, and cache_chunks of 0 leaves
  // the cache size alone.
  explicit our_database(const char* name, bool with_cipher = true, int32_t cache_chunks = 0)
      : path(bench_path(name)) {
    if (with_cipher && !std::getenv("TAVRIN_BENCH_NO_CIPHER"))
      install_default_db_page_cipher();
    else
      remove_db_page_cipher();
    file_delete(path);
    db_create_database(path);
    db = db_open_database(path);
    if (cache_chunks > 0) db_set_cache_size(db, cache_chunks);
    table_definition definition;
    // Fixes the layout the benchmarks rely on: id at offset 0, k at 4, payload at 8.
    db_construct_table_definition(definition, "uint4 id uint4 k byte92 payload");
    db_create_table(db, "t", definition);
    index_definition index;
    // The index names matter later: lookups pass "PRIMARY" to search by id, and the scan passes
    // "by_k".
    db_construct_index_definition(index, "id");
    db_create_index(db, "t", "PRIMARY", index);
    db_construct_index_definition(index, "k");
    db_create_index(db, "t", "by_k", index);
    table = db_open_table(db, "t", nullptr);
  }
  ~our_database() {
    db_close_database(db);
    file_delete(path);
  }
  // Writes the fields at the offsets of the table definition, numbers in little-endian order. The
  // payload depends on the id alone, so both engines store the same bytes for a record.
  int insert(uint32_t id, uint32_t key) {
    uint8_t record[record_size];
    put_u32le(record, id);
    put_u32le(record + 4, key);
    fill_payload(record + 8, record_size - 8, id);
    return db_insert(table, record, record_size);
  }
  // Loads all records in one transaction. A failed begin or insert gives -1; otherwise the result
  // is that of the commit, and callers take 0 as success.
  int fill() {
    if (db_begin_transaction(db) < 0) return -1;
    for (int i = 0; i < record_count; ++i)
      if (insert(work().ids[i], work().keys[i]) < 0) return -1;
    return db_end_transaction(db);
  }
};

struct sqlite_database {
  std::string path;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert_statement = nullptr;
  explicit sqlite_database(const char* name, int32_t cache_chunks = 0) : path(bench_path(name)) {
    file_delete(path);
    sqlite3_open(path.c_str(), &db);
    if (cache_chunks > 0) {
      // A negative cache_size is a size in KiB, not a number of pages: 512 becomes -524288, which
      // is 512 MiB.
      const std::string pragma = "PRAGMA cache_size=-" + std::to_string(cache_chunks * 1024) + ";";
      sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, payload BLOB);"
                 "CREATE UNIQUE INDEX by_k ON t(k);",
                 nullptr, nullptr, nullptr);
    // Prepared after the table exists, since preparing checks the SQL against the schema. All
    // inserts reuse the statement, so the SQL is parsed once.
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert_statement, nullptr);
  }
  ~sqlite_database() {
    // The statement has to go first, because sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(insert_statement);
    sqlite3_close(db);
    file_delete(path);
    file_delete(path + "-journal");
  }
  int insert(uint32_t id, uint32_t key) {
    uint8_t payload[record_size - 8];
    fill_payload(payload, sizeof payload, id);
    sqlite3_bind_int64(insert_statement, 1, id);
    sqlite3_bind_int64(insert_statement, 2, key);
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because payload lives on this
    // function's stack while the binding outlasts the call.
    sqlite3_bind_blob(insert_statement, 3, payload, int(sizeof payload), SQLITE_TRANSIENT);
    int rc = sqlite3_step(insert_statement);
    // The statement has to be reset before new values can be bound. The step's result is already
    // saved in rc.
    sqlite3_reset(insert_statement);
    return rc == SQLITE_DONE ? 0 : -1;
  }
  int fill() {
    // Without an open transaction every insert would commit on its own, which is what commit_1000
    // measures.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < record_count; ++i)
      if (insert(work().ids[i], work().keys[i]) < 0) return -1;
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : -1;
  }
};

// Works for both engines because each can be constructed from a file name and has a fill() that
// returns 0 on success. The commit is part of fill(), so it is timed along with the inserts.
template <typename database>
void insert_100k(benchmark::State& state) {
  // Builds the shared permutations ahead of the loop, so the first iteration is not charged for
  // them.
  work();
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<database>("insert.db");
    state.ResumeTiming();
    if (fresh->fill() != 0) state.SkipWithError("insert failed");
    state.PauseTiming();
    // Destroyed by hand while the clock is stopped; left to the end of the scope, closing and
    // deleting the file would be timed.
    fresh.reset();
    state.ResumeTiming();
  }
}

void lookup_100k_ours(benchmark::State& state, bool with_cipher, int32_t cache_chunks) {
  our_database ours("lookup.db", with_cipher, cache_chunks);
  if (ours.fill() != 0) state.SkipWithError("fill failed");
  uint64_t sum = 0;
  // One transaction holding all 100,000 lookups; the same code serves the warming pass and the
  // timed ones.
  auto pass = [&]() {
    db_begin_transaction(ours.db);
    uint8_t record[record_size];
    for (uint32_t id : work().lookups) {
      // The buffer carries the key in and the record out: only the id field is set before the
      // call, and the found record then fills the buffer.
      put_u32le(record, id);
      if (db_retrieve(ours.table, record, record_size, search_equal, "PRIMARY") != 0) {
        state.SkipWithError("lookup failed");
        // Leaves only the lookup loop, so the transaction is still ended below.
        break;
      }
      // Offset 50 of the record is byte 42 of the payload, the same byte the SQLite version adds
      // up.
      sum += record[50];
    }
    db_end_transaction(ours.db);
  };
  pass();  // warms the caches, untimed
  for (auto _ : state) pass();
  // Makes the sum count as used, so the compiler cannot drop the reads that feed it.
  benchmark::DoNotOptimize(sum);
}

void lookup_100k_sqlite(benchmark::State& state, int32_t cache_chunks) {
  sqlite_database reference("lookup.db", cache_chunks);
  if (reference.fill() != 0) state.SkipWithError("fill failed");
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(reference.db, "SELECT id, k, payload FROM t WHERE id = ?", -1, &select,
                     nullptr);
  uint64_t sum = 0;
  auto pass = [&]() {
    sqlite3_exec(reference.db, "BEGIN", nullptr, nullptr, nullptr);
    for (uint32_t id : work().lookups) {
      sqlite3_bind_int64(select, 1, id);
      if (sqlite3_step(select) != SQLITE_ROW) {
        state.SkipWithError("lookup failed");
        break;
      }
      // The blob pointer is valid only until the statement is stepped or reset, so the byte is
      // taken first.
      sum += static_cast<const uint8_t*>(sqlite3_column_blob(select, 2))[42];
      sqlite3_reset(select);
    }
    sqlite3_exec(reference.db, "COMMIT", nullptr, nullptr, nullptr);
  };
  pass();  // warms the caches, untimed
  for (auto _ : state) pass();
  // Has to happen before reference is destroyed, as its destructor closes the connection.
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
}

void scan_100k_ours(benchmark::State& state, bool with_cipher, int32_t cache_chunks) {
  our_database ours("scan.db", with_cipher, cache_chunks);
  if (ours.fill() != 0) state.SkipWithError("fill failed");
  uint64_t sum = 0;
  auto pass = [&]() {
    db_begin_transaction(ours.db);
    uint8_t record[record_size];
    int rows = 0;
    int rc = db_retrieve(ours.table, record, record_size, search_first, "by_k");
    while (rc == 0) {
      sum += record[50];
      ++rows;
      // The buffer still holds the last record, and its k is the starting point for the next
      // greater one. Changing k inside the loop would make the scan skip or repeat records.
      rc = db_retrieve(ours.table, record, record_size, search_greater, "by_k");
    }
    db_end_transaction(ours.db);
    // The loop ends on any nonzero result, be it the end of the index or an error; the row count
    // tells the two apart.
    if (rows != record_count) state.SkipWithError("scan incomplete");
  };
  pass();  // warms the caches, untimed
  for (auto _ : state) pass();
  benchmark::DoNotOptimize(sum);
}

void scan_100k_sqlite(benchmark::State& state, int32_t cache_chunks) {
  sqlite_database reference("scan.db", cache_chunks);
  if (reference.fill() != 0) state.SkipWithError("fill failed");
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(reference.db, "SELECT id, k, payload FROM t ORDER BY k", -1, &select, nullptr);
  uint64_t sum = 0;
  auto pass = [&]() {
    sqlite3_exec(reference.db, "BEGIN", nullptr, nullptr, nullptr);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += static_cast<const uint8_t*>(sqlite3_column_blob(select, 2))[42];
      ++rows;
    }
    // Lets the next pass run the query from its first row again.
    sqlite3_reset(select);
    sqlite3_exec(reference.db, "COMMIT", nullptr, nullptr, nullptr);
    if (rows != record_count) state.SkipWithError("scan incomplete");
  };
  pass();  // warms the caches, untimed
  for (auto _ : state) pass();
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
}

// Takes the first 10,000 entries of the shuffled lookups.
constexpr int one_call_lookups = 10000;

void lookup_one_call_ours(benchmark::State& state) {
  our_database ours("one_call.db");
  if (ours.fill() != 0) state.SkipWithError("fill failed");
  uint8_t record[record_size];
  // Starts the warm scan, which walks all records by id before the timing begins. The record it
  // leaves in the buffer does not matter, since each lookup writes its own id there.
  int rc = db_retrieve(ours.table, record, record_size, search_first, "PRIMARY");
  while (rc == 0) rc = db_retrieve(ours.table, record, record_size, search_greater, "PRIMARY");
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < one_call_lookups; ++i) {
      put_u32le(record, work().lookups[size_t(i)]);
      if (db_retrieve(ours.table, record, record_size, search_equal, "PRIMARY") != 0) {
        state.SkipWithError("lookup failed");
        break;
      }
      sum += record[50];
    }
  }
  benchmark::DoNotOptimize(sum);
}

void lookup_one_call_sqlite(benchmark::State& state) {
  sqlite_database reference("one_call.db");
  if (reference.fill() != 0) state.SkipWithError("fill failed");
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(reference.db, "SELECT id, k, payload FROM t WHERE id = ?", -1, &select,
                     nullptr);
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(reference.db, "SELECT id, k, payload FROM t ORDER BY id", -1, &scan, nullptr);
  // Stepping alone moves through the rows; no column is read.
  while (sqlite3_step(scan) == SQLITE_ROW) {
  }
  sqlite3_finalize(scan);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < one_call_lookups; ++i) {
      sqlite3_bind_int64(select, 1, work().lookups[size_t(i)]);
      if (sqlite3_step(select) != SQLITE_ROW) {
        state.SkipWithError("lookup failed");
        break;
      }
      sum += static_cast<const uint8_t*>(sqlite3_column_blob(select, 2))[42];
      sqlite3_reset(select);
    }
  }
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
}

// Only the insert calls are timed. No transaction is opened around them, so each of the 1,000
// inserts is committed separately.
template <typename database>
void commit_1000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<database>("commit.db");
    state.ResumeTiming();
    for (int i = 0; i < commit_count; ++i)
      if (fresh->insert(work().ids[i], work().keys[i]) != 0) {
        state.SkipWithError("insert failed");
        break;
      }
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
}

// Collects the time per iteration by name for the ratio table.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Time per iteration in the unit set at registration, milliseconds throughout this file. A
      // repeated name overwrites its earlier value.
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      cpu_times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }
  void print_ratios() const {
    double load[3] = {};
    // On failure the load is printed as -1.00 and the table still follows. load[0] is the average
    // over the last minute.
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("\nOne run, milliseconds per iteration; reference: SQLite %s; load average %.2f\n",
                sqlite3_libversion(), load[0]);
    std::printf("%-30s %12s %12s %14s %12s\n", "", "ours", "sqlite", "ours/sqlite", "processor");
    for (const auto& [name, time] : times_) {
      auto slash = name.find("/ours");
      if (slash == std::string::npos) continue;
      std::string what = name.substr(0, slash);
      // "lookup_100k_without_cipher" is cut to "lookup_100k", so the plain variant is compared
      // with the ordinary SQLite run. If the suffix is absent, find returns npos and substr keeps
      // the whole name.
      std::string reference = what.substr(0, what.find("_without_cipher"));
      // A fixed iteration count adds a suffix to the reported name.
      // "insert_100k/ours/iterations:3" therefore needs "insert_100k/sqlite/iterations:3"; slash +
      // 5 skips "/ours" and keeps the rest.
      const std::string reference_name = reference + "/sqlite" + name.substr(slash + 5);
      auto r = times_.find(reference_name);
      if (r == times_.end()) continue;
      const double cpu_ratio = cpu_times_.at(name) / cpu_times_.at(reference_name);
      // Ratios are ours divided by SQLite, so below 1 means ours is faster: 120 ms against 80 ms
      // gives 1.50.
      std::printf("%-30s %12.2f %12.2f %14.2f %12.2f\n", what.c_str(), time, r->second,
                  time / r->second, cpu_ratio);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_times_;
};

}  // namespace

// Iterations(3) replaces the library's own choice of count. The count becomes part of the name, so
// the SQLite partner must use the same one or the pair drops out of the table.
BENCHMARK(insert_100k<our_database>)
    ->Name("insert_100k/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(insert_100k<sqlite_database>)
    ->Name("insert_100k/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(lookup_100k_ours, cipher, true, 0)
    ->Name("lookup_100k/ours")
    ->Unit(benchmark::kMillisecond);
// print_ratios looks for exactly this "_without_cipher" suffix to find the SQLite partner.
BENCHMARK_CAPTURE(lookup_100k_ours, plain, false, 0)
    ->Name("lookup_100k_without_cipher/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lookup_100k_sqlite, default_cache, 0)
    ->Name("lookup_100k/sqlite")
    ->Unit(benchmark::kMillisecond);
// Unlike the cipher suffix, "_cache512" is not cut off, so this variant needs a SQLite benchmark
// of the same name.
BENCHMARK_CAPTURE(lookup_100k_ours, cache512, true, 512)
    ->Name("lookup_100k_cache512/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lookup_100k_sqlite, cache512, 512)
    ->Name("lookup_100k_cache512/sqlite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan_100k_ours, cipher, true, 0)
    ->Name("scan_100k/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan_100k_ours, plain, false, 0)
    ->Name("scan_100k_without_cipher/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan_100k_sqlite, default_cache, 0)
    ->Name("scan_100k/sqlite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan_100k_ours, cache512, true, 512)
    ->Name("scan_100k_cache512/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan_100k_sqlite, cache512, 512)
    ->Name("scan_100k_cache512/sqlite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(lookup_one_call_ours)->Name("lookup_one_call_10k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(lookup_one_call_sqlite)
    ->Name("lookup_one_call_10k/sqlite")
    ->Unit(benchmark::kMillisecond);
// One iteration already holds 1,000 commits, so the reported time is for all of them together.
BENCHMARK(commit_1000<our_database>)
    ->Name("commit_1000/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(commit_1000<sqlite_database>)
    ->Name("commit_1000/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs after the benchmarks, since both time maps are filled while they report.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
