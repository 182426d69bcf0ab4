// The inventory's content containers beside SQLite, same names in one run,
// then the time per run, ours/SQLite, and the files' sizes.
//   store: 2,000 containers of 1 KiB to 1 MiB (sizes spread evenly on a
//     logarithmic scale, the same for both), one transaction each.
//   read: each container read whole, one transaction each.
//   release: each container's last reference dropped, one transaction each.
// Ours: INVENTORY.DB with the page cipher, as the client runs it. SQLite:
// one table (typ, sign, reference count, content) keyed by (typ, sign), with
// journal_mode=DELETE and synchronous=FULL. The read and release runs start
// from the file the store run left.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

constexpr int container_count = 2000;
constexpr uint8_t bench_typ = 5;

struct blob {
  std::array<uint8_t, 16> sign{};
  std::vector<uint8_t> content;
};

// Builds the test data at the first call and returns the same vector afterwards, so both stores
// get identical bytes. The fixed seed repeats the data from run to run. The vector lives to the
// end of the program, which the SQLITE_STATIC bindings below rely on.
const std::vector<blob>& blobs() {
  static std::vector<blob> all = [] {
    std::vector<blob> out(container_count);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> exponent(10.0, 20.0);
    for (int i = 0; i < container_count; ++i) {
      // The index goes into the sign, so no two blobs share a key and no store meets a sign that
      // is already there.
      put_u32le(out[i].sign.data(), uint32_t(i));
      out[i].sign[8] = 0x5A;
      // An even spread of the exponent gives as many blobs between 1 and 2 KiB as between 512 KiB
      // and 1 MiB. An exponent of 15.0 gives 32,768 bytes. The mean is about 151,000 bytes, so the
      // 2,000 blobs take roughly 300 MB of memory.
      out[i].content.resize(size_t(std::pow(2.0, exponent(random))));
      for (size_t j = 0; j < out[i].content.size(); ++j) out[i].content[j] = uint8_t(random());
    }
    return out;
  }();
  return all;
}

// The process id keeps two benchmark processes apart, and stays the same within one, so the read
// and release runs find the file that the store run wrote.
std::string bench_path(const char* name) {
  return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name;
}
const std::string ours_path = bench_path("INVENTORY.DB");
const std::string sqlite_path = bench_path("containers.sqlite");

// Bytes of the finished files under "ours" and "sqlite", filled by the store runs and printed by
// print_ratios.
std::map<std::string, int64_t> file_sizes;

// Only the transactions are timed: the setup, the close and the size query run with the timer
// paused. The file stays on disk for read_ours and release_ours, which do not install the page
// cipher again.
void store_ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    install_default_db_page_cipher();
    std::filesystem::remove(ours_path);
    open_inventory_database(ours_path);
    const std::vector<blob>& all = blobs();
    state.ResumeTiming();
    for (const blob& b : all) {
      inventory_transaction t;
      store_inventory_container(bench_typ, b.sign.data(), b.content.data(),
                                uint32_t(b.content.size()));
      if (t.commit() != 0) state.SkipWithError("commit failed");
    }
    state.PauseTiming();
    close_inventory_database();
    file_sizes["ours"] = int64_t(std::filesystem::file_size(ours_path));
    // The library stops the timer itself when the loop ends, so it must be running again by then.
    state.ResumeTiming();
  }
}

// Opening and closing the database count in the time, as they do in read_sqlite. A read passes
// when the container is found and its length matches; the bytes are not compared.
void read_ours(benchmark::State& state) {
  for (auto _ : state) {
    open_inventory_database(ours_path);
    std::vector<uint8_t> content;
    for (const blob& b : blobs()) {
      inventory_transaction t;
      if (!read_inventory_container(bench_typ, b.sign.data(), content) ||
          content.size() != b.content.size())
        state.SkipWithError("read failed");
      t.commit();
    }
    close_inventory_database();
  }
}

// The store run gave each container one reference, so a single release drops the last one. The run
// uses up its data and then deletes the file, so it has to come after read_ours.
void release_ours(benchmark::State& state) {
  for (auto _ : state) {
    open_inventory_database(ours_path);
    for (const blob& b : blobs()) {
      inventory_transaction t;
      release_inventory_container(bench_typ, b.sign.data());
      if (t.commit() != 0) state.SkipWithError("commit failed");
    }
    close_inventory_database();
    std::filesystem::remove(ours_path);
  }
}

// One SQLite connection with its table ready. With fresh set, it starts from an empty file;
// otherwise it opens what the store run left, and IF NOT EXISTS leaves that table alone.
struct sqlite_file {
  sqlite3* db = nullptr;
  explicit sqlite_file(bool fresh) {
    if (fresh) std::filesystem::remove(sqlite_path);
    sqlite3_open(sqlite_path.c_str(), &db);
    // The synchronous setting belongs to the connection and is not kept in the file, so it is set
    // at every open.
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS c(typ INTEGER, sign BLOB, refs INTEGER, content BLOB,"
                 " PRIMARY KEY(typ, sign))",
                 nullptr, nullptr, nullptr);
  }
  // sqlite3_close refuses to close while prepared statements remain, so the callers finalize
  // theirs before the object goes out of scope.
  ~sqlite_file() { sqlite3_close(db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return statement;
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// The reference count of (typ, sign), 0 when not stored.
int64_t sqlite_refs(sqlite3_stmt* select, const blob& b) {
  sqlite3_bind_int(select, 1, bench_typ);
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the sign must outlive its use
  // by the statement.
  sqlite3_bind_blob(select, 2, b.sign.data(), 16, SQLITE_STATIC);
  int64_t refs = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int64(select, 0) : 0;
  // A stepped statement must be reset before it can be bound again, and an unreset SELECT would
  // keep its read open.
  sqlite3_reset(select);
  return refs;
}

// Runs a statement whose first two parameters are typ and sign, in that order, and that returns no
// rows: the UPDATE and DELETE statements here.
void run_keyed(sqlite3_stmt* statement, const blob& b) {
  sqlite3_bind_int(statement, 1, bench_typ);
  sqlite3_bind_blob(statement, 2, b.sign.data(), 16, SQLITE_STATIC);
  sqlite3_step(statement);
  sqlite3_reset(statement);
}

void store_sqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    sqlite_file file(true);
    const std::vector<blob>& all = blobs();
    state.ResumeTiming();
    sqlite3_stmt* select = file.prepare("SELECT refs FROM c WHERE typ=? AND sign=?");
    sqlite3_stmt* add = file.prepare("UPDATE c SET refs=refs+1 WHERE typ=? AND sign=?");
    sqlite3_stmt* insert = file.prepare("INSERT INTO c VALUES(?, ?, 1, ?)");
    for (const blob& b : all) {
      file.exec("BEGIN");
      // A stored sign gains a reference, a new one is inserted with a count of 1. The file is
      // fresh and the signs all differ, so this data takes the insert.
      if (sqlite_refs(select, b) > 0) {
        run_keyed(add, b);
      } else {
        sqlite3_bind_int(insert, 1, bench_typ);
        sqlite3_bind_blob(insert, 2, b.sign.data(), 16, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, b.content.data(), int(b.content.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(insert);
      }
      file.exec("COMMIT");
    }
    sqlite3_finalize(select);
    sqlite3_finalize(add);
    sqlite3_finalize(insert);
    state.PauseTiming();
    file_sizes["sqlite"] = int64_t(std::filesystem::file_size(sqlite_path));
    state.ResumeTiming();
  }
}

void read_sqlite(benchmark::State& state) {
  for (auto _ : state) {
    sqlite_file file(false);
    sqlite3_stmt* select = file.prepare("SELECT content FROM c WHERE typ=? AND sign=?");
    std::vector<uint8_t> content;
    for (const blob& b : blobs()) {
      file.exec("BEGIN");
      sqlite3_bind_int(select, 1, bench_typ);
      sqlite3_bind_blob(select, 2, b.sign.data(), 16, SQLITE_STATIC);
      if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("read failed");
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
      // The blob's pointer is valid only until the statement is reset, so the content is copied
      // out first. The vector keeps its capacity between blobs.
      content.assign(bytes, bytes + sqlite3_column_bytes(select, 0));
      sqlite3_reset(select);
      file.exec("COMMIT");
    }
    sqlite3_finalize(select);
  }
}

void release_sqlite(benchmark::State& state) {
  for (auto _ : state) {
    sqlite_file file(false);
    sqlite3_stmt* select = file.prepare("SELECT refs FROM c WHERE typ=? AND sign=?");
    sqlite3_stmt* drop = file.prepare("UPDATE c SET refs=refs-1 WHERE typ=? AND sign=?");
    sqlite3_stmt* erase = file.prepare("DELETE FROM c WHERE typ=? AND sign=?");
    for (const blob& b : blobs()) {
      file.exec("BEGIN");
      // With a count of 2 the row would stay with 1; with the count of 1 that the store run left,
      // it is deleted.
      run_keyed(sqlite_refs(select, b) > 1 ? drop : erase, b);
      file.exec("COMMIT");
    }
    sqlite3_finalize(select);
    sqlite3_finalize(drop);
    sqlite3_finalize(erase);
  }
  // The connection was closed at the end of the loop body, so the file is no longer open here.
  std::filesystem::remove(sqlite_path);
}

// Prints the usual console lines and also keeps each run's time by name, so that print_ratios can
// pair ours with SQLite once all runs are over.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The time is in the run's own unit, milliseconds for the benchmarks registered here. A name
    // reported twice keeps the later time.
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void print_ratios() const {
    std::printf("\nOne run, milliseconds; reference: SQLite %s (target: ours/sqlite <= 1.5)\n",
                sqlite3_libversion());
    std::printf("%-10s %12s %12s %14s\n", "", "ours", "sqlite", "ours/sqlite");
    for (const char* what : {"store", "read", "release"}) {
      // The library appends "/iterations:1" to the name because of Iterations(1). If that setting
      // changes, these keys must change too, or the rows drop out of the table without a message.
      auto ours = times_.find(std::string(what) + "/ours/iterations:1");
      auto sqlite = times_.find(std::string(what) + "/sqlite/iterations:1");
      // A pair with a missing half, for example through a benchmark filter, gets no row.
      if (ours == times_.end() || sqlite == times_.end()) continue;
      std::printf("%-10s %12.1f %12.1f %14.2f\n", what, ours->second, sqlite->second,
                  ours->second / sqlite->second);
    }
    auto ours = file_sizes.find("ours"), sqlite = file_sizes.find("sqlite");
    if (ours != file_sizes.end() && sqlite != file_sizes.end())
      std::printf("file bytes %12lld %12lld %14.2f (target <= 1.2)\n", (long long)ours->second,
                  (long long)sqlite->second, double(ours->second) / double(sqlite->second));
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Benchmarks run in the order of registration, and this order matters: store creates the files,
// read needs them, and release empties and removes them. One iteration each, since a second
// release would find nothing left to drop.
BENCHMARK(store_ours)->Name("store/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(store_sqlite)->Name("store/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(read_ours)->Name("read/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(read_sqlite)->Name("read/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(release_ours)->Name("release/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(release_sqlite)->Name("release/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the data before any timer starts; otherwise the first run that calls blobs() while
  // timed would pay for generating it.
  blobs();
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
