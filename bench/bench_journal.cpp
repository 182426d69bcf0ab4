// The server journal's flush beside SQLite, same names in one run, then the
// time per iteration, ours/SQLite in wall and in processor time, and the
// load average.
//   flush_10000: 10,000 journal lines of 232 units (with their 8-unit time
//     stamp, one full 500-byte LLG row each) written by one flush inside
//     one transaction, as the channel-6 tick does (ours: the server
//     database with its page cipher; SQLite: a (dy, seq) keyed table with
//     a 492-byte blob, journal_mode=DELETE, synchronous=FULL).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/page_cipher.h"
#include "platform/system_info.h"
#include "server/core/server_database.h"
#include "server/core/server_journal.h"
#include "server/core/server_transaction.h"

namespace {

using namespace tavrin;

constexpr int line_count = 10000;
constexpr size_t line_units = 232;

// The process id keeps the files of simultaneous runs apart.
std::string bench_path(const char* name) {
  return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name;
}

void flush_10000_ours(benchmark::State& state) {
  install_default_db_page_cipher();
  std::string folder = bench_path("journal");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Without a database the run is marked as skipped and returns before its timed loop.
  if (open_server_database(folder + "/" + server_database_file) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::u16string line(line_units, u'j');
  for (auto _ : state) {
    // Queueing the 10,000 lines is kept off the clock, so only the flush and its transaction are
    // measured.
    state.PauseTiming();
    for (int i = 0; i < line_count; ++i) append_journal(line);
    state.ResumeTiming();
    // Declared before the flush so that the rows are written inside it. It ends with the loop
    // body, while the clock is still running, so the work done at its end is timed too.
    server_transaction transaction;
    flush_journal();
  }
  close_server_database();
  std::filesystem::remove_all(folder);
}

void flush_10000_sqlite(benchmark::State& state) {
  std::string path = bench_path("journal.sqlite");
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Set before the first BEGIN, since SQLite does not change the synchronous level inside a
  // transaction. FULL makes each commit wait for the disk.
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "CREATE TABLE llg(dy INTEGER, seq INTEGER, data BLOB, PRIMARY KEY(dy, seq))",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO llg VALUES(?, ?, ?)", -1, &insert, nullptr);
  std::vector<unsigned char> data(492, 'j');
  // Runs on across iterations: the second starts at 10,000. As dy is the same for every row,
  // starting again at 0 would break the primary key and the inserts would fail.
  int64_t seq = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < line_count; ++i) {
      sqlite3_bind_int(insert, 1, 45000);
      sqlite3_bind_int64(insert, 2, seq++);
      // No copy is made; data stays alive and unchanged until the statement is finalized.
      sqlite3_bind_blob(insert, 3, data.data(), int(data.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      // A stepped statement must be reset before new values can be bound.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Finalized first, because sqlite3_close fails while a statement is still open.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::remove(path.c_str());
}

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      std::string name = run.benchmark_name();
      // Iterations(5) makes the reported name "flush_10000/ours/iterations:5"; the cut leaves
      // "flush_10000/ours", the key print_ratio uses. A name without that suffix is kept whole,
      // since substr then receives npos. The adjusted times are per iteration in the benchmark's
      // own unit, here milliseconds.
      times_[name.substr(0, name.find("/iterations"))] = run.GetAdjustedRealTime();
      cpu_times_[name.substr(0, name.find("/iterations"))] = run.GetAdjustedCPUTime();
    }
  }
  void print_ratio() const {
    auto ours = times_.find("flush_10000/ours"), sqlite = times_.find("flush_10000/sqlite");
    // Prints nothing unless both runs were reported, for instance when a filter selected only one.
    // Both maps are filled under the same keys, so the at() calls below find their entries.
    if (ours == times_.end() || sqlite == times_.end()) return;
    double load[3] = {};
    // A load average of -1 means that the system gave none.
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("\nmilliseconds per iteration; reference: SQLite %s; load average %.2f\n",
                sqlite3_libversion(), load[0]);
    std::printf("%-16s %12s %12s %14s %12s\n", "", "ours", "sqlite", "ours/sqlite", "processor");
    std::printf("%-16s %12.2f %12.2f %14.2f %12.2f\n", "flush_10000", ours->second, sqlite->second,
                ours->second / sqlite->second,
                cpu_times_.at("flush_10000/ours") / cpu_times_.at("flush_10000/sqlite"));
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_times_;
};

}  // namespace

// The fixed count makes both sides write the same 50,000 lines in all, and the file sizes stay
// comparable.
BENCHMARK(flush_10000_ours)->Name("flush_10000/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(flush_10000_sqlite)
    ->Name("flush_10000/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
