// The object loader beside SQLite, same names in one run, then ours /
// reference (target: at most 1.5).
//   area: 2,000 cached objects of one area, each with 4 mesh parts (page 0
//     with three parts, page 1 with the fourth), between two other areas of
//     500 objects each. Ours: load_area_objects_from_cache puts one domain
//     record (page 0 and the 32 parts) and one object record (with the OASh
//     image) per object, then the queues are taken. The reference reads the
//     same rows from an SQLite table keyed the same way by key range and
//     builds the same two records per object.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "client/core/cache_database.h"
#include "client/core/cached_object_rows.h"
#include "client/core/client_login.h"
#include "client/core/object_loader.h"
#include "client/core/object_loader_queues.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

constexpr uint32_t object_count = 2000;
// Areas (4,5) and (6,5) hold these, so the rows wanted for (5,5) have foreign rows on both sides
// and a range that runs too far shows up in the count checks.
constexpr uint32_t neighbour_count = 500;
constexpr uint32_t server_id = 1;
constexpr cache_area area{5, 5};
constexpr uint32_t parts_per_object = 4;

// The process id keeps two runs at the same time from sharing, and deleting, each other's files.
std::string bench_path(const char* name) { return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name; }

// The rows of one object: page 0 and page 1.
std::vector<object_row> object_rows(cache_area a, uint16_t nr) {
  object_row page0{}, page1{};
  fill_object_key(page0.data(), a, nr, 0);
  put_u32le(page0.data() + cached_object_id, 10000u + nr);
  // The filler differs by offset and by object and wraps at 256: byte 13 of object 2 is 13 * 7 + 2
  // = 93. The flag and part count are set after it, so it cannot overwrite them.
  for (uint32_t i = 13; i < 200; ++i) page0[i] = uint8_t(i * 7 + nr);
  page0[cached_object_has_oash] = 0;
  page0[cached_object_part_count] = parts_per_object;
  for (uint32_t i = cached_object_first_part; i < cached_object_row_size; ++i) page0[i] = uint8_t(i + nr);
  fill_object_key(page1.data(), a, nr, 1);
  put_u32le(page1.data() + cached_object_id, 10000u + nr);
  for (uint32_t i = 16; i < 16 + 96; ++i) page1[i] = uint8_t(i * 3 + nr);
  return {page0, page1};
}

// Rows come out area by area, then by nr, page 0 before page 1: (500 + 2000 + 500) * 2 = 6000
// rows. Both benchmarks fill their tables from this list, so they read equal data.
std::vector<object_row> all_rows() {
  std::vector<object_row> rows;
  auto add = [&rows](cache_area a, uint32_t n) {
    for (uint32_t nr = 0; nr < n; ++nr)
      for (const object_row& r : object_rows(a, uint16_t(nr))) rows.push_back(r);
  };
  add(cache_area{4, 5}, neighbour_count);
  add(area, object_count);
  add(cache_area{6, 5}, neighbour_count);
  return rows;
}

// Owns the open cache database and its file for one benchmark. It works through the global
// cache_tables, so only one may exist at a time.
struct filled_cache {
  std::string path = bench_path("client-cache.db");
  filled_cache() {
    install_default_db_page_cipher();
    // The cipher is installed before the database is opened, and an old file is deleted first so
    // that the inserts start without its rows.
    file_delete(path);
    if (open_cache_database(path) != 0) std::abort();
    db_begin_transaction(cache_tables.database);
    for (const object_row& r : all_rows())
      if (db_insert(cache_tables[cache_cached_object4], r.data(), r.size()) != 0) std::abort();
    db_end_transaction(cache_tables.database);
  }
  ~filled_cache() {
    close_cache_database();
    file_delete(path);
  }
};

void area_ours(benchmark::State& state) {
  // Set before the cache is filled and the loader runs, so that both work under the same server
  // id.
  login_state().local_server_id = server_id;
  filled_cache cache;
  for (auto _ : state) {
    load_area_objects_from_cache(area.x, area.y, loader_to_domain_queue | loader_to_object_queue, false);
    // Taking both queues is part of the timed work. It also has to happen in every pass, since
    // records left behind would break the next pass's counts.
    std::vector<loader_record> domain = take_domain_queue(), objects = take_object_queue();
    if (domain.size() != object_count + 1 || objects.size() != object_count) std::abort();
    benchmark::DoNotOptimize(domain.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * object_count);
}

// Accepts the row and done codes as well as OK, because sqlite3_step reports success with those.
void check(int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) std::abort();
}

// A zeroed record with its kind in the first four bytes; size must be at least 4.
loader_record record_of(uint32_t kind, size_t size) {
  loader_record r(size, 0);
  put_u32le(r.data(), kind);
  return r;
}

void area_sqlite(benchmark::State& state) {
  const std::string path = bench_path("cached_objects.sqlite");
  // The empty suffix is the database itself; the other two are the files SQLite keeps beside it in
  // WAL mode.
  for (const char* suffix : {"", "-wal", "-shm"}) file_delete(path + suffix);
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db));
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
  // The key's column order matches the later query: three equal columns, then nr and page, so the
  // rows can be read from one key range already sorted.
  check(sqlite3_exec(db,
                     "CREATE TABLE cached_object(server_id INTEGER, x INTEGER, y INTEGER, nr INTEGER, page INTEGER,"
                     " data BLOB, PRIMARY KEY(server_id, x, y, nr, page))",
                     nullptr, nullptr, nullptr));
  {
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    check(sqlite3_prepare_v2(db, "INSERT INTO cached_object VALUES(?, ?, ?, ?, ?, ?)", -1, &insert, nullptr));
    for (const object_row& r : all_rows()) {
      sqlite3_bind_int(insert, 1, int(server_id));
      sqlite3_bind_int(insert, 2, r[cached_object_x]);
      sqlite3_bind_int(insert, 3, r[cached_object_y]);
      sqlite3_bind_int(insert, 4, get_u16le(r.data() + cached_object_nr));
      sqlite3_bind_int(insert, 5, r[cached_object_page]);
      // The key bytes are left out because the columns hold them, so later offsets into the blob
      // are reduced by the key size. SQLITE_STATIC means SQLite does not copy the bytes; r
      // outlives the step that reads them.
      sqlite3_bind_blob(insert, 6, r.data() + cached_object_key_size, int(r.size() - cached_object_key_size),
                        SQLITE_STATIC);
      check(sqlite3_step(insert));
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  }
  sqlite3_stmt* select = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT nr, page, data FROM cached_object WHERE server_id = ? AND x = ? AND y = ?"
                           " ORDER BY nr, page",
                           -1, &select, nullptr));
  const size_t domain_size = 4 + loader_page0_size + loader_parts_size;
  // The extra bytes for the OASh image stay zero, as record_of leaves them; the rows have their
  // OASh flag at 0.
  const size_t object_size = domain_size + loader_oash_size;
  for (auto _ : state) {
    std::vector<loader_record> domain, objects;
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_bind_int(select, 1, int(server_id));
    sqlite3_bind_int(select, 2, area.x);
    sqlite3_bind_int(select, 3, area.y);
    // Empty until the first page 0 arrives, which is how the loop knows that no object is pending.
    loader_record page0;
    uint8_t parts[loader_parts_size];
    // Emits the object gathered so far as both records; the object record takes its payload from
    // the finished domain record.
    auto put = [&] {
      loader_record d = record_of(domain_one_object, domain_size);
      std::memcpy(d.data() + 4, page0.data(), loader_page0_size);
      std::memcpy(d.data() + 4 + loader_page0_size, parts, loader_parts_size);
      loader_record o = record_of(object_one_object, object_size);
      std::memcpy(o.data() + 4, d.data() + 4, loader_page0_size + loader_parts_size);
      domain.push_back(std::move(d));
      objects.push_back(std::move(o));
    };
    while (sqlite3_step(select) == SQLITE_ROW) {
      const int page = sqlite3_column_int(select, 1);
      const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(select, 2));
      if (page == 0) {
        // A new page 0 closes the previous object: nr 1's page 0 emits nr 0. The last object, nr
        // 1999, has no successor and is emitted after the loop.
        if (!page0.empty()) put();
        page0.assign(loader_page0_size, 0);
        std::memcpy(page0.data() + cached_object_key_size, data, loader_page0_size - cached_object_key_size);
        // Clears the previous object's parts, so slots this object does not fill stay zero.
        std::memset(parts, 0, sizeof parts);
        std::memcpy(parts, page0.data() + cached_object_first_part, 3 * cached_part_size);
      } else {
        // The fourth part goes into slot 3, behind the three from page 0. This relies on ORDER BY
        // delivering page 0 first, since page 0 clears the slots.
        std::memcpy(parts + 3 * cached_part_size, data + cached_object_later_first_part - cached_object_key_size,
                    cached_part_size);
      }
    }
    if (!page0.empty()) put();
    // Without the reset, the binds of the next pass would be refused.
    sqlite3_reset(select);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    // One closing record for the whole area, hence 2001 domain records against 2000 object
    // records.
    domain.push_back(record_of(domain_area_objects_put, 6));
    if (domain.size() != object_count + 1 || objects.size() != object_count) std::abort();
    benchmark::DoNotOptimize(domain.data());
  }
  // The statement goes before the connection, which sqlite3_close would otherwise refuse to close,
  // and the files are deleted last.
  sqlite3_finalize(select);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) file_delete(path + suffix);
  state.SetItemsProcessed(int64_t(state.iterations()) * object_count);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("area/2000x4/ours", area_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("area/2000x4/sqlite_wal", area_sqlite)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time ours / reference; target at most 1.5):\n");
  // These names must equal the registered ones. Below 1 ours is faster: 3 ms against 2 ms prints
  // 1.50, and a reference time of 0 prints no ratio.
  double ours = reporter.seconds("area/2000x4/ours"), sqlite = reporter.seconds("area/2000x4/sqlite_wal");
  if (sqlite > 0)
    std::printf("an area of 2,000 objects of 4 parts: %.2f (SQLite %s, WAL)\n", ours / sqlite, sqlite3_libversion());
  benchmark::Shutdown();
  return 0;
}
