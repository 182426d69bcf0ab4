// The database storage layer (blocks, cache, journal, commit) beside SQLite.
// Same names in one run, then the time per transaction and ours/reference.
//   commit_64: one transaction rewrites 64 random blocks of a 4096-block file
//     and commits durably (fdatasync); SQLite updates 64 random rows of
//     400-byte blobs (page size 512, rollback journal, synchronous FULL).
//   read_1000: one transaction reads 1000 random blocks that it finds outside
//     its cache (ours empties its cache at every transaction start; SQLite
//     keeps 10 pages); both read through the system's file cache.
// Ours runs with the page cipher installed, as the program does; the read
// is also shown without it (most of a cold read is the cipher's 32 AES key
// expansions per block).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_cache.h"
#include "database/database_file.h"
#include "database/page_cipher.h"
#include "database/transaction.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

// Also the upper end of the random choice: 1 + random() % blocks gives 1 to 4096, for block
// numbers and SQLite row ids alike.
constexpr int blocks = 4096;
constexpr size_t blob_size = 400;

std::string bench_path(const char* name) {
  return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name;
}

void fill(uint8_t* data, size_t size, uint64_t seed) {
  // Seed 2 at position 3 gives (262 + 21) >> 3 = 35. The shift drops the low three bits, so
  // neighbouring bytes are often equal.
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t((seed * 131 + i * 7) >> 3);
}

// Creates a file and fills all 4,096 blocks in one transaction before any timing. The cipher
// setting belongs to the process, not the file, so the constructor sets it either way.
struct our_database {
  std::string path = bench_path("ours.db");
  open_database db;
  explicit our_database(bool with_cipher = true) {
    if (with_cipher) {
      install_default_db_page_cipher();
    } else {
      remove_db_page_cipher();
    }
    create_db_file(path);
    open_db_file(db, path, false, true);
    begin_explicit_transaction(db);
    for (int i = 0; i < blocks; ++i) {
      int64_t n = allocate_db_block(db, 0, 1);
      block_buffer* buffer;
      cache_get_block(db, n, true, &buffer);
      // The same 508 bytes that commit_64_ours rewrites later.
      fill(buffer->data, 508, uint64_t(n));
      // Each block taken from the cache is given back once its bytes have been used; the buffer
      // pointer is not touched after that.
      cache_release_block(db, buffer);
    }
    end_explicit_transaction(db);
  }
  ~our_database() {
    close_db_file(db);
    file_delete(path);
  }
};

// Counterpart with the same number of rows as ours has blocks. The update and select statements
// are prepared once and live as long as the connection, so the timed loops do no SQL parsing.
struct sqlite_database {
  std::string path = bench_path("sqlite.db");
  sqlite3* db = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite_database() {
    file_delete(path);
    sqlite3_open(path.c_str(), &db);
    // The page size has to be set while the database is still empty, before CREATE TABLE writes
    // the first page. A positive cache_size counts pages, so 10 pages of 512 bytes hold 5,120
    // bytes.
    sqlite3_exec(db,
                 "PRAGMA page_size=512; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                 "PRAGMA cache_size=10; CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    std::vector<uint8_t> blob(blob_size);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 1; i <= blocks; ++i) {
      fill(blob.data(), blob.size(), uint64_t(i));
      sqlite3_bind_int(insert, 1, i);
      // SQLite copies the blob here, as the vector is filled again for the next row.
      sqlite3_bind_blob(insert, 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "UPDATE t SET b = ? WHERE id = ?", -1, &update, nullptr);
    sqlite3_prepare_v2(db, "SELECT b FROM t WHERE id = ?", -1, &select, nullptr);
  }
  ~sqlite_database() {
    // Both statements have to be finalized before sqlite3_close, which refuses while any remain.
    sqlite3_finalize(update);
    sqlite3_finalize(select);
    sqlite3_close(db);
    file_delete(path);
  }
};

void commit_64_ours(benchmark::State& state) {
  our_database ours;
  // A fixed seed repeats the same choices in every run. The same block can be drawn twice in a
  // transaction, so fewer than 64 distinct blocks may be written.
  std::mt19937_64 random(1);
  for (auto _ : state) {
    begin_explicit_transaction(ours.db);
    for (int i = 0; i < 64; ++i) {
      block_buffer* buffer;
      if (cache_get_block(ours.db, int64_t(1 + random() % blocks), false, &buffer) != 0) {
        state.SkipWithError("read failed");
        break;
      }
      // The order is get, mark dirty, change, release: the block is marked while it is held and
      // before its bytes change.
      cache_mark_dirty(ours.db, buffer);
      fill(buffer->data, 508, random());
      cache_release_block(ours.db, buffer);
    }
    // Inside the timed loop on purpose, as the durable commit is what this benchmark is about.
    if (end_explicit_transaction(ours.db) != 0) state.SkipWithError("commit failed");
  }
}

void commit_64_sqlite(benchmark::State& state) {
  sqlite_database reference;
  std::mt19937_64 random(1);
  std::vector<uint8_t> blob(blob_size);
  for (auto _ : state) {
    // Joins the 64 updates into one commit; without it each would be a durable transaction of its
    // own.
    sqlite3_exec(reference.db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 64; ++i) {
      fill(blob.data(), blob.size(), random());
      // Parameter 1 is the blob and 2 the id, following the order of the question marks in the
      // UPDATE text.
      sqlite3_bind_blob(reference.update, 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(reference.update, 2, int(1 + random() % blocks));
      sqlite3_step(reference.update);
      sqlite3_reset(reference.update);
    }
    if (sqlite3_exec(reference.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("commit failed");
    }
  }
}

void read_1000_ours(benchmark::State& state, bool with_cipher) {
  our_database ours(with_cipher);
  std::mt19937_64 random(2);
  uint64_t sum = 0;
  for (auto _ : state) {
    begin_explicit_transaction(ours.db);
    // Each transaction goes on with the random sequence where the last one stopped, so successive
    // iterations read different blocks.
    for (int i = 0; i < 1000; ++i) {
      block_buffer* buffer;
      if (cache_get_block(ours.db, int64_t(1 + random() % blocks), false, &buffer) != 0) {
        state.SkipWithError("read failed");
        break;
      }
      sum += buffer->data[17];
      cache_release_block(ours.db, buffer);
    }
    end_explicit_transaction(ours.db);
  }
  benchmark::DoNotOptimize(sum);
  // The plain variant took the cipher out for the whole process; this leaves it installed after
  // either variant.
  install_default_db_page_cipher();
}

void read_1000_sqlite(benchmark::State& state) {
  sqlite_database reference;
  std::mt19937_64 random(2);
  uint64_t sum = 0;
  for (auto _ : state) {
    sqlite3_exec(reference.db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 1000; ++i) {
      sqlite3_bind_int(reference.select, 1, int(1 + random() % blocks));
      if (sqlite3_step(reference.select) == SQLITE_ROW) {
        // Reads one byte at offset 17, as the version for our storage does, and before the reset
        // that ends the blob pointer's life.
        sum += static_cast<const uint8_t*>(sqlite3_column_blob(reference.select, 0))[17];
      }
      sqlite3_reset(reference.select);
    }
    sqlite3_exec(reference.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  benchmark::DoNotOptimize(sum);
}

// Collects the time per transaction by name for the ratio table.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Per iteration, and one iteration is one transaction. The value is in microseconds because
    // every registration below sets that unit.
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void print_ratios() const {
    std::printf("\nOne run, microseconds per transaction; reference: SQLite %s\n", sqlite3_libversion());
    std::printf("%-26s %12s %12s %14s\n", "", "ours", "sqlite", "ours/sqlite");
    for (const auto& [name, time] : times_) {
      auto slash = name.find("/ours");
      if (slash == std::string::npos) continue;
      std::string what = name.substr(0, slash);
      // "read_1000_without_cipher" is cut at "_without" and becomes "read_1000/sqlite". With no
      // such suffix, find returns npos and the name stays whole. The lookup expects nothing after
      // "/sqlite", so a fixed iteration count, which extends reported names, would break the
      // pairing.
      auto r = times_.find(what.substr(0, what.find("_without")) + "/sqlite");
      if (r == times_.end()) continue;
      std::printf("%-26s %12.1f %12.1f %14.2f\n", what.c_str(), time, r->second,
                  time / r->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(commit_64_ours)->Name("commit_64/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(commit_64_sqlite)->Name("commit_64/sqlite")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read_1000_ours, cipher, true)->Name("read_1000/ours")->Unit(benchmark::kMicrosecond);
// Shares the SQLite partner of read_1000, so the two ratios together show what the cipher costs.
BENCHMARK_CAPTURE(read_1000_ours, plain, false)
    ->Name("read_1000_without_cipher/ours")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(read_1000_sqlite)->Name("read_1000/sqlite")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The times are collected during the run, so the table has to come after it.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
