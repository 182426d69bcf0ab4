// Whole containers stored and read back, ours beside SQLite in one run,
// then MB/s each way and ours/SQLite.
//   store: every container written in a transaction of its own, as an
//     upload does (ours: store_container into the server database with its
//     page cipher; SQLite: the same 8000-byte rows, keyed by (typ, sign,
//     lod, page), journal_mode=DELETE, synchronous=FULL).
//   read: every container read back whole, one transaction each (ours:
//     retrieve_container; SQLite: one keyed SELECT per page).
// The containers are of mixed sizes, 1 KiB to 4 MiB (log-uniform, fixed
// seed), 64 MiB in all by default; TAVRIN_BENCH_CONTAINER_MIB sets the
// total (512 for the full run).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "platform/system_info.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/world/containers.h"

namespace {

using namespace tavrin;

// Measures how fast a fixed set of containers is stored and read back through the server database
// and through an SQLite table with equivalent rows. Both sides draw on the same lengths, bytes and
// signatures. Each store run opens its database and leaves it open in a global object; the
// matching read run uses that data and then closes and deletes it. The runs therefore depend on
// their registration order, and a read cannot work without its store before it. The final table
// turns the reported times into rates.
constexpr uint8_t bench_kind = 12;

struct container_set {
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> bytes;  // the largest content; each container uses its prefix
  uint64_t total = 0;
};

// Built on the first call and then shared, so both sides handle identical containers in the same
// order.
const container_set& containers() {
  static const container_set set = [] {
    container_set s;
    uint64_t mib = 64;
    // Text that does not start with a number parses as 0, which leaves the set empty.
    if (const char* v = std::getenv("TAVRIN_BENCH_CONTAINER_MIB")) mib = std::strtoull(v, nullptr, 10);
    std::mt19937 random(20261212);
    // A uniform exponent spreads sizes evenly over the powers of two: 10 gives 1024 bytes, 16
    // gives 65,536, so about half the containers are below 64 KiB.
    std::uniform_real_distribution<double> exponent(10.0, 22.0);
    // The last container is not trimmed, so the total can exceed the requested size by part of one
    // container.
    while (s.total < mib << 20) {
      uint32_t length = uint32_t(std::pow(2.0, exponent(random)));
      s.lengths.push_back(length);
      s.total += length;
    }
    // Must be at least as long as the largest length, because each container is read from the
    // start of this buffer.
    s.bytes.resize(4u << 20);
    for (size_t i = 0; i < s.bytes.size(); ++i) s.bytes[i] = uint8_t(random());
    return s;
  }();
  return set;
}

// Puts the index in the first four bytes, so each container has a distinct key that the read runs
// can recompute without storing it.
void signature_of(uint32_t n, uint8_t out[16]) {
  std::memset(out, 0x5A, 16);
  std::memcpy(out, &n, 4);
}

std::string bench_path(const char* name) {
  return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name;
}

// Our database, open from the store to the read.
struct our_side {
  std::string folder = bench_path("containers");
  // Installs the cipher before the database is opened, and clears the folder so that no earlier
  // data is reused. Returns true when the open reports 0.
  bool open() {
    install_default_db_page_cipher();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return open_server_database(folder + "/" + server_database_file) == 0;
  }
  void close() {
    close_server_database();
    std::filesystem::remove_all(folder);
  }
};
our_side ours;

void store_ours(benchmark::State& state) {
  const container_set& set = containers();
  if (!ours.open()) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    for (uint32_t i = 0; i < set.lengths.size(); ++i) {
      uint8_t sig[16];
      signature_of(i, sig);
      // Lives until the end of this loop pass, so each container gets its own transaction.
      server_transaction transaction;
      store_container(bench_kind, sig, 0, set.lengths[i], set.bytes.data());
    }
  }
  state.SetBytesProcessed(int64_t(set.total) * state.iterations());
}

void read_ours(benchmark::State& state) {
  const container_set& set = containers();
  uint64_t checked = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < set.lengths.size(); ++i) {
      uint8_t sig[16];
      signature_of(i, sig);
      server_transaction transaction;
      std::vector<uint8_t> content = retrieve_container(bench_kind, sig, 0);
      checked += content.size();
      benchmark::DoNotOptimize(content.data());
    }
  }
  // Compares only the summed lengths, not the content.
  if (checked != set.total * state.iterations()) state.SkipWithError("lengths differ");
  state.SetBytesProcessed(int64_t(set.total) * state.iterations());
  ours.close();
}

// SQLite with the same rows.
struct sqlite_side {
  std::string path = bench_path("containers.sqlite");
  sqlite3* db = nullptr;
  void open() {
    std::remove(path.c_str());
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE container2(typ INTEGER, sign BLOB, lod INTEGER, page INTEGER, "
                 "data BLOB, PRIMARY KEY(typ, sign, lod, page))",
                 nullptr, nullptr, nullptr);
  }
  void close() {
    sqlite3_close(db);
    std::remove(path.c_str());
  }
  // Fills parameters 1 to 4, which stand in the same order in the insert and the select. SQLite
  // does not copy the signature, so it must stay alive while the statement is stepped.
  void bind_key(sqlite3_stmt* s, const uint8_t sig[16], int page) {
    sqlite3_bind_int(s, 1, bench_kind);
    sqlite3_bind_blob(s, 2, sig, 16, SQLITE_STATIC);
    sqlite3_bind_int(s, 3, 0);
    sqlite3_bind_int(s, 4, page);
  }
};
sqlite_side lite;

// The 7980 data bytes of a page as the server lays them out.
void page_data(uint32_t length, const uint8_t* content, uint32_t page, uint8_t out[7980]) {
  // The buffer is reused between pages, so clearing it keeps old bytes out of the tail of a short
  // last page.
  std::memset(out, 0, 7980);
  if (page == 0) {
    std::memcpy(out + 12, &length, 4);
    std::memcpy(out + 16, content, std::min<uint32_t>(length, 7964));
    return;
  }
  // Page 0 gives 16 bytes to its head, so page 1 starts at content byte 7964 and page 2 at 15,944.
  // The page must be below page_count(length), or length - from would wrap around.
  uint32_t from = 7964 + (page - 1) * 7980;
  std::memcpy(out, content + from, std::min<uint32_t>(length - from, 7980));
}

uint32_t page_count(uint32_t length) {
  // Rounds up: 7964 bytes need 1 page, 7965 need 2, 15,944 still 2 and 15,945 need 3. An empty
  // container still takes one page, which holds its length.
  return length <= 7964 ? 1 : 1 + (length - 7964 + 7979) / 7980;
}

void store_sqlite(benchmark::State& state) {
  const container_set& set = containers();
  lite.open();
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(lite.db, "INSERT INTO container2 VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
  std::vector<uint8_t> data(7980);
  for (auto _ : state) {
    for (uint32_t i = 0; i < set.lengths.size(); ++i) {
      uint8_t sig[16];
      signature_of(i, sig);
      sqlite3_exec(lite.db, "BEGIN", nullptr, nullptr, nullptr);
      for (uint32_t page = 0, pages = page_count(set.lengths[i]); page < pages; ++page) {
        page_data(set.lengths[i], set.bytes.data(), page, data.data());
        lite.bind_key(insert, sig, int(page));
        sqlite3_bind_blob(insert, 5, data.data(), int(data.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
        // A stepped statement must be reset before new values can be bound for the next page.
        sqlite3_reset(insert);
      }
      sqlite3_exec(lite.db, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(insert);
  state.SetBytesProcessed(int64_t(set.total) * state.iterations());
}

void read_sqlite(benchmark::State& state) {
  const container_set& set = containers();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(lite.db,
                     "SELECT data FROM container2 WHERE typ = ? AND sign = ? AND lod = ? AND "
                     "page = ?",
                     -1, &select, nullptr);
  uint64_t checked = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < set.lengths.size(); ++i) {
      uint8_t sig[16];
      signature_of(i, sig);
      sqlite3_exec(lite.db, "BEGIN", nullptr, nullptr, nullptr);
      std::vector<uint8_t> content;
      uint32_t length = 0;
      // The number of pages is unknown until page 0 has supplied the length, so the loop tests for
      // its end only after a page is copied.
      for (uint32_t page = 0;; ++page) {
        lite.bind_key(select, sig, int(page));
        if (sqlite3_step(select) != SQLITE_ROW) {
          state.SkipWithError("page missing");
          break;
        }
        // This pointer is valid only until the statement is reset or stepped again, so the bytes
        // are copied out first.
        const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
        if (page == 0) {
          std::memcpy(&length, data + 12, 4);
          content.resize(length);
          std::memcpy(content.data(), data + 16, std::min<uint32_t>(length, 7964));
        } else {
          uint32_t from = 7964 + (page - 1) * 7980;
          std::memcpy(content.data() + from, data, std::min<uint32_t>(length - from, 7980));
        }
        sqlite3_reset(select);
        if (page + 1 >= page_count(length)) break;
      }
      sqlite3_exec(lite.db, "COMMIT", nullptr, nullptr, nullptr);
      checked += content.size();
      benchmark::DoNotOptimize(content.data());
    }
  }
  sqlite3_finalize(select);
  if (checked != set.total * state.iterations()) state.SkipWithError("lengths differ");
  state.SetBytesProcessed(int64_t(set.total) * state.iterations());
  // Comes after the statement is finalized, since sqlite3_close refuses to close a connection with
  // open statements.
  lite.close();
}

// Ours beside SQLite in MB/s, each way.
void print_ratio(const run_time_reporter& reporter) {
  const container_set& set = containers();
  // Decimal megabytes: 64 MiB counts as about 67.1 MB.
  double mb = double(set.total) / 1e6;
  double load[3] = {};
  // Where the load average is unavailable, the heading shows -1.00.
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("\n%zu containers, %.1f MB; MB/s; reference: SQLite %s; load average %.2f\n",
              set.lengths.size(), mb, sqlite3_libversion(), load[0]);
  std::printf("%-8s %12s %12s %14s\n", "", "ours", "sqlite", "ours/sqlite");
  for (const char* way : {"store", "read"}) {
    double ours = reporter.seconds(std::string(way) + "/ours");
    double sqlite = reporter.seconds(std::string(way) + "/sqlite");
    // Leaves out the row when either side has no time, which also avoids dividing by zero.
    if (ours == 0 || sqlite == 0) continue;
    double ours_rate = mb / ours, sqlite_rate = mb / sqlite;
    std::printf("%-8s %12.1f %12.1f %14.2f\n", way, ours_rate, sqlite_rate, ours_rate / sqlite_rate);
  }
}

}  // namespace

// One fixed iteration keeps the library from calling a function again to settle on a count. A
// repeated store pass would insert keys that the SQLite table already holds, and a repeated read
// call would find its database closed.
BENCHMARK(store_ours)->Name("store/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(read_ours)->Name("read/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(store_sqlite)->Name("store/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(read_sqlite)->Name("read/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter);
  benchmark::Shutdown();
  return 0;
}
