// Backing up a database of about 100 MB, three ways in one run:
//   backup/ours: db_backup_database of our database (page cipher installed,
//     as the program runs), every block read, checked and written again;
//   backup/sqlite: sqlite3_backup_* of an SQLite database with the same rows
//     into a new file (synchronous=FULL, as SQLite defaults);
//   backup/copy: a plain copy of our database file in 1 MiB pieces.
// Each ends with its output flushed to disk; the sources stay in the page
// cache. Then the time per backup and ours against the other two.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/backup.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

// Builds two databases holding the same rows, one of ours and one of SQLite's, and times backing
// them up to other files. A single shared instance of the sources, made on first use and kept
// until the process exits, feeds all three benchmarks. Each benchmark writes a target of its own,
// measures it for the throughput figure and then deletes it. The reporter notes the times as the
// runs are printed, and main turns them into ratios once everything has run.
constexpr uint32_t row_count = 50000;
// Must match the columns declared in build_ours: 4 bytes of id plus 1996 of data. With 50,000 rows
// that gives 100 MB of row data.
constexpr size_t row_size = 2000;
// row_count has to be a multiple of this, or the last transaction in build_ours would be begun and
// never ended.
constexpr uint32_t rows_per_transaction = 5000;

std::string bench_path(const char* name) {
  return "/tmp/tavrin_bench_backup_" + std::to_string(process_id()) + "_" + name;
}

// Seeding the generator with the id makes each row repeatable, so both databases get the same
// bytes without the rows being kept in memory. The id then replaces the first four bytes: row 258
// starts with 02 01 00 00.
std::vector<uint8_t> row(uint32_t id) {
  std::vector<uint8_t> record(row_size);
  std::mt19937 random(id);
  for (auto& byte : record) byte = uint8_t(random());
  put_u32le(record.data(), id);
  return record;
}

struct sources {
  std::string ours = bench_path("source.db");
  std::string theirs = bench_path("source.sqlite");
  db_handle db = -1;
  sqlite3* sqlite = nullptr;

  sources() {
    // Comes before build_ours, so that creating, filling and backing up our database all run with
    // the cipher installed.
    install_default_db_page_cipher();
    build_ours();
    build_sqlite();
  }
  ~sources() {
    db_close_database(db);
    sqlite3_close(sqlite);
    file_delete(ours);
    file_delete(theirs);
  }

  void build_ours() {
    if (db_create_database(ours) != 0) std::abort();
    db = db_open_database(ours);
    table_definition definition;
    index_definition index;
    if (db < 0 || db_construct_table_definition(definition, "uint4 id byte1996 data") != 0 ||
        db_create_table(db, "rows", definition) != 0 ||
        db_construct_index_definition(index, "id") != 0 ||
        db_create_index(db, "rows", "by_id", index) != 0)
      std::abort();
    table_handle table = db_open_table(db, "rows", nullptr);
    for (uint32_t id = 0; id < row_count; ++id) {
      // Transactions begin at ids 0, 5000, 10000 and so on, and end after 4999, 9999 and finally
      // 49999, ten in all.
      if (id % rows_per_transaction == 0 && db_begin_transaction(db) != 0) std::abort();
      auto record = row(id);
      if (db_insert(table, record.data(), record.size()) != 0) std::abort();
      if ((id + 1) % rows_per_transaction == 0 && db_end_transaction(db) != 0) std::abort();
    }
    db_close_table(table);
  }

  void build_sqlite() {
    // sqlite3_open would reuse a file left at this path, and CREATE TABLE would then fail on the
    // existing table.
    file_delete(theirs);
    if (sqlite3_open(theirs.c_str(), &sqlite) != SQLITE_OK) std::abort();
    sqlite3_exec(sqlite, "CREATE TABLE rows(id INTEGER PRIMARY KEY, data BLOB)", nullptr, nullptr,
                 nullptr);
    // One transaction spans all the inserts; without it SQLite would commit after every row.
    sqlite3_exec(sqlite, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sqlite, "INSERT INTO rows VALUES(?, ?)", -1, &insert, nullptr);
    for (uint32_t id = 0; id < row_count; ++id) {
      auto record = row(id);
      sqlite3_bind_int(insert, 1, int(id));
      // The id has its own column, so the blob starts after it. SQLITE_STATIC makes SQLite use the
      // buffer in place, so record has to stay alive until the step below is done.
      sqlite3_bind_blob(insert, 2, record.data() + 4, int(record.size() - 4), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(sqlite, "COMMIT", nullptr, nullptr, nullptr);
  }
};

sources& source() {
  static sources instance;
  return instance;
}

int64_t size_of(const std::string& path) {
  int file = file_open(path, file_access::read, file_disposition::open_existing);
  int64_t size = file < 0 ? -1 : file_size(file);
  if (file >= 0) file_close(file);
  return size;
}

void backup_ours(benchmark::State& state) {
  sources& s = source();
  const std::string target = bench_path("backup.db");
  for (auto _ : state) {
    if (db_backup_database(s.db, target, nullptr) != 0) state.SkipWithError("backup failed");
  }
  state.counters["source_MB"] = double(size_of(s.ours)) / 1e6;
  // The size is taken from the last target written, so the file may be deleted only after this.
  state.SetBytesProcessed(int64_t(state.iterations()) * size_of(target));
  file_delete(target);
}

void backup_sqlite(benchmark::State& state) {
  sources& s = source();
  const std::string target = bench_path("backup.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    // SQLite gets a new file in every iteration, and the deletion stays off the clock.
    file_delete(target);
    state.ResumeTiming();
    sqlite3* destination = nullptr;
    sqlite3_open(target.c_str(), &destination);
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", s.sqlite, "main");
    // A count of -1 copies all remaining pages in one call, which returns SQLITE_DONE on success.
    // A null backup means that init failed, and it becomes an error code for the check below.
    int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    // The backup has to be finished before its destination connection is closed.
    if (backup) sqlite3_backup_finish(backup);
    sqlite3_close(destination);
    if (rc != SQLITE_DONE) state.SkipWithError("sqlite backup failed");
  }
  state.counters["source_MB"] = double(size_of(s.theirs)) / 1e6;
  state.SetBytesProcessed(int64_t(state.iterations()) * size_of(target));
  file_delete(target);
}

void backup_copy(benchmark::State& state) {
  sources& s = source();
  const std::string target = bench_path("copy.db");
  std::vector<uint8_t> piece(1 << 20);
  for (auto _ : state) {
    int from = file_open(s.ours, file_access::read, file_disposition::open_existing);
    int to = file_open(target, file_access::read_write, file_disposition::create_always);
    int64_t offset = 0;
    for (;;) {
      int64_t got = file_read_at(from, piece.data(), piece.size(), offset);
      // Ends the loop at the end of the file and also on a failed read. A source of 2.5 MiB would
      // go over in pieces of 1, 1 and 0.5 MiB.
      if (got <= 0) break;
      file_write_at(to, piece.data(), size_t(got), offset);
      offset += got;
    }
    file_sync(to);
    file_close(to);
    file_close(from);
  }
  state.counters["source_MB"] = double(size_of(s.ours)) / 1e6;
  state.SetBytesProcessed(int64_t(state.iterations()) * size_of(target));
  file_delete(target);
}

// Collects the time per backup by name for the ratio lines.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // function_name is the bare name passed to Name(), without suffixes such as iterations:3, so
    // the lookups in print_ratios match. A later run of the same name replaces the earlier time.
    for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void print_ratios() const {
    auto ours = times_.find("backup/ours");
    if (ours == times_.end()) return;
    std::printf("\nOne run, milliseconds per backup; reference: SQLite %s\n", sqlite3_libversion());
    for (const char* other : {"backup/sqlite", "backup/copy"}) {
      auto it = times_.find(other);
      // A benchmark filtered out on the command line has no time, so its line is left out.
      if (it == times_.end()) continue;
      std::printf("%-14s %10.1f   %-14s %10.1f   ours/other %6.2f\n", "backup/ours", ours->second,
                  other, it->second, ours->second / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Real time is used because waiting for the disk does not count as CPU time.
BENCHMARK(backup_ours)->Name("backup/ours")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(backup_sqlite)->Name("backup/sqlite")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(backup_copy)->Name("backup/copy")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the sources up front, but only once the arguments have been accepted.
  source();
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
