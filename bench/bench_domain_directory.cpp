// The domain directory beside a plain reference, same names in one run, then
// the operations per second and ours/reference.
//   build:      the directory of 5,000 own and 5,000 imported domains read
//               from the server database in one transaction (reference: the
//               same rows and word lists into a std::vector of entries, each
//               with its own words, then one std::stable_sort).
//   reposition: an own domain's traffic changes (reference: find it, set the
//               traffic, std::stable_sort the whole list).
//   reinsert:   an imported domain is removed and inserted again with new
//               traffic and words (reference: find and erase it, append it,
//               std::stable_sort).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "server/core/row_access.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/domain_directory.h"
#include "server/services/domain_words.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"

namespace {

using namespace tavrin;

// Runs each operation on the server's directory and on a plain sorted vector fed from the same
// rows. prepare_world fills a temporary database once and keeps a copy of every row in world; each
// benchmark then builds its own starting list from the database, and the change benchmarks edit
// the kept copies to get their new values. All benchmarks share world and its random sequence, so
// they cannot run side by side. main prints the ratios from the recorded times and removes the
// database if it was made.
constexpr uint32_t own_count = 5000;
constexpr uint32_t imported_count = 5000;
constexpr uint32_t peer_count = 10;

// The fixed seed gives the same rows on every run. The row vectors are not resized after
// prepare_world, so pointers into them stay good throughout the benchmarks.
struct bench_world {
  std::string folder;
  std::vector<std::vector<uint8_t>> own_rows;
  std::vector<std::vector<uint8_t>> imported_rows;
  std::mt19937 random{4242};
  bool ready = false;
};

bench_world world;

// Writes 2 * units bytes and no terminator. One unit in six is a space on average, so the text
// falls into words of about five letters for the word extraction to work on.
void put_random_text(uint8_t* at, size_t units, std::mt19937& random) {
  for (size_t i = 0; i < units; ++i)
    put_u16le(at + 2 * i, uint16_t(random() % 6 == 0 ? u' ' : u'a' + random() % 26));
}

// Gives values from 0 to about 14285.57 (99999 / 7).
float random_traffic(std::mt19937& random) { return float(random() % 100000) / 7.0f; }

// A fresh database of the rows the benchmarks use, opened, with the
// directory built once.
bool prepare_world() {
  // The benchmark library may call a benchmark function several times while it settles the
  // iteration count, so all calls after the first successful one return here.
  if (world.ready) return true;
  install_default_db_page_cipher();
  // The process id keeps two runs at the same time apart, and the removal below clears what an
  // earlier process with the same id may have left.
  world.folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_directory";
  std::filesystem::remove_all(world.folder);
  std::filesystem::create_directories(world.folder);
  if (open_server_database(world.folder + "/" + server_database_file) != 0) return false;
  load_server_id();
  server_settings settings;
  settings.port = 13500;
  set_running_server(settings, false);
  uint32_t now = get_server_time(288);
  // One transaction covers all 10,000 inserts and lasts until the function returns, before any
  // benchmark reads the rows.
  server_transaction transaction;
  for (uint32_t id = 1; id <= own_count; ++id) {
    std::vector<uint8_t> row(domain_row_size, 0);
    put_u32le(row.data() + domain_row_id, id);
    put_random_text(row.data() + domain_name, 24, world.random);
    put_random_text(row.data() + domain_description, 96, world.random);
    // The build benchmarks count on every own row getting into the directory. build_reference
    // skips a row that is_domain_exported refuses, and a single skipped row ends in "wrong size".
    row[domain_listed] = 1;
    row[domain_arrival_flag] = 1;
    put_f32le(row.data() + domain_traffic, random_traffic(world.random));
    // Stamps lie 0 to 999 units back. Against a reference time of now + 288 the ages therefore run
    // from 288 to 1287, so that decay has different work from row to row.
    put_u32le(row.data() + domain_traffic_stamp, now - world.random() % 1000);
    insert_row(server_tables[table_domain5], row.data(), row.size());
    world.own_rows.push_back(row);
  }
  for (uint32_t i = 0; i < imported_count; ++i) {
    std::vector<uint8_t> row(ext2_dom_row_size, 0);
    // Server and domain id together stay unique: i = 0 gives server 1, domain 1; i = 9 gives
    // server 10, domain 1; i = 10 gives server 1, domain 2; and i = 4999 gives server 10, domain
    // 500. The server number is held in one byte, so peer_count must not pass 255.
    row[ext2_dom_server_id] = uint8_t(1 + i % peer_count);
    put_u32le(row.data() + ext2_dom_domain_id, 1 + i / peer_count);
    put_random_text(row.data() + ext2_dom_name, 24, world.random);
    put_random_text(row.data() + ext2_dom_description, 96, world.random);
    put_f32le(row.data() + ext2_dom_traffic, random_traffic(world.random));
    insert_row(server_tables[table_ext2_dom], row.data(), row.size());
    world.imported_rows.push_back(row);
  }
  // Set last, so after a failed open the next call starts again from an empty folder.
  world.ready = true;
  return true;
}

// The reference: entries that own their words, re-sorted after each change.
struct reference_entry {
  directory_entry entry;
  std::vector<uint16_t> words;
};

struct reference_directory {
  uint32_t reference_time = 0;
  std::vector<reference_entry> entries;

  // Highest traffic first; entries with equal traffic keep the order they had.
  void sort() {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const reference_entry& a, const reference_entry& b) {
                       return a.entry.traffic > b.entry.traffic;
                     });
  }
  // Appends without placing the entry, so the list is out of order until the caller sorts. This
  // lets build_reference add everything and sort once.
  void add(const uint8_t* server, uint32_t domain_id, float traffic, uint8_t flag,
           const uint8_t* name, const uint8_t* description) {
    reference_entry e{};
    std::memcpy(e.entry.server_id, server, 8);
    e.entry.domain_id = domain_id;
    e.entry.traffic = traffic;
    e.entry.flag = flag;
    uint16_t words[domain_word_capacity];
    uint32_t count = 0;
    // Fills the local buffer up to its capacity and sets count; only that many words are then
    // copied into the entry.
    extract_domain_words(name, description, domain_word_capacity, words, count);
    e.entry.word_count = count;
    e.words.assign(words, words + count);
    entries.push_back(std::move(e));
  }
  // A linear search on domain id and the 8 bytes of server id. The pointer goes into the vector,
  // so it must not be used after an add, an erase or a sort.
  reference_entry* find(const uint8_t* server, uint32_t domain_id) {
    for (reference_entry& e : entries)
      if (e.entry.domain_id == domain_id && std::memcmp(e.entry.server_id, server, 8) == 0)
        return &e;
    return nullptr;
  }
};

reference_directory build_reference() {
  server_transaction transaction;
  reference_directory d;
  uint32_t now = get_server_time(288);
  d.reference_time = now + 288;
  uint8_t own[domain_row_size] = {};
  uint16_t mode = search_first;
  // The row buffer is also the search key: the first call takes the first row, and each later one
  // looks for the row after the one in the buffer. Changing the buffer inside the loop would upset
  // the walk.
  while (find_row(server_tables[table_domain5], own, sizeof own, mode, "primary")) {
    // Set before the skip below; otherwise a refused first row would be found again without end.
    mode = search_greater;
    if (!is_domain_exported(own)) continue;
    d.add(server_id.data(), get_u32le(own + domain_row_id),
          decay_traffic(get_f32le(own + domain_traffic), get_u32le(own + domain_traffic_stamp),
                        d.reference_time),
          own[domain_card_byte], own + domain_name, own + domain_description);
  }
  uint8_t imported[ext2_dom_row_size] = {};
  mode = search_first;
  while (find_row(server_tables[table_ext2_dom], imported, sizeof imported, mode, "PRIMARY")) {
    mode = search_greater;
    // Imported rows are stamped with now, so each is decayed over the same 288 units, unlike own
    // rows, which carry their own stamps.
    d.add(imported + ext2_dom_server_id, get_u32le(imported + ext2_dom_domain_id),
          decay_traffic(get_f32le(imported + ext2_dom_traffic), now, d.reference_time),
          imported[ext2_dom_flag_c], imported + ext2_dom_name, imported + ext2_dom_description);
  }
  d.sort();
  return d;
}

void build_ours(benchmark::State& state) {
  if (!prepare_world()) return state.SkipWithError("open failed");
  for (auto _ : state) build_domain_directory();
  // Also shows that a rebuild replaces the earlier contents: if it added to them, the size would
  // pass 10,000 from the second iteration on.
  if (directory_entries().size() != own_count + imported_count) state.SkipWithError("wrong size");
}

void build_reference_list(benchmark::State& state) {
  if (!prepare_world()) return state.SkipWithError("open failed");
  size_t size = 0;
  // The list is a temporary, so the time includes freeing it and its word vectors.
  for (auto _ : state) size = build_reference().entries.size();
  if (size != own_count + imported_count) state.SkipWithError("wrong size");
}

// The own row with a new traffic stamped a day before the reference time.
uint8_t* changed_own_row(uint32_t reference_time) {
  std::vector<uint8_t>& row = world.own_rows[world.random() % own_count];
  put_f32le(row.data() + domain_traffic, random_traffic(world.random));
  put_u32le(row.data() + domain_traffic_stamp, reference_time - 288);
  return row.data();
}

void reposition_ours(benchmark::State& state) {
  if (!prepare_world()) return state.SkipWithError("open failed");
  // Built outside the timing, and needed first, since the loop asks for the reference time of the
  // directory.
  build_domain_directory();
  for (auto _ : state) reposition_own_domain(changed_own_row(directory_reference_time()));
}

void reposition_reference(benchmark::State& state) {
  if (!prepare_world()) return state.SkipWithError("open failed");
  reference_directory d = build_reference();
  for (auto _ : state) {
    const uint8_t* row = changed_own_row(d.reference_time);
    // The row is one of those loaded from the database and its id is never changed, so find has a
    // match and the result is used without a null check.
    reference_entry* e = d.find(server_id.data(), get_u32le(row + domain_row_id));
    e->entry.traffic = decay_traffic(get_f32le(row + domain_traffic),
                                     get_u32le(row + domain_traffic_stamp), d.reference_time);
    // Sorts all 10,000 entries although just one may be out of place; this is the cost the
    // reference stands for.
    d.sort();
  }
}

// The new name changes the words taken from the row, while the description and both ids stay, so
// the old entry can still be found by its key.
uint8_t* changed_imported_row() {
  std::vector<uint8_t>& row = world.imported_rows[world.random() % imported_count];
  put_f32le(row.data() + ext2_dom_traffic, random_traffic(world.random));
  put_random_text(row.data() + ext2_dom_name, 24, world.random);
  return row.data();
}

void reinsert_ours(benchmark::State& state) {
  if (!prepare_world()) return state.SkipWithError("open failed");
  build_domain_directory();
  for (auto _ : state) {
    const uint8_t* row = changed_imported_row();
    // The old entry goes first, so that the domain is not in the directory when it is indexed
    // again.
    forget_imported_domain(row, get_u32le(row + ext2_dom_domain_id));
    index_imported_domain(row);
  }
}

void reinsert_reference(benchmark::State& state) {
  if (!prepare_world()) return state.SkipWithError("open failed");
  reference_directory d = build_reference();
  for (auto _ : state) {
    const uint8_t* row = changed_imported_row();
    reference_entry* e = d.find(row + ext2_dom_server_id, get_u32le(row + ext2_dom_domain_id));
    // Subtracting the start of the storage turns the pointer into an index for erase. The later
    // entries move down and keep their order, and e must not be used after this.
    d.entries.erase(d.entries.begin() + (e - d.entries.data()));
    // The clock is read anew while the reference time stays that of the build, so the age falls
    // below 288 if the clock moves on during the run.
    uint32_t now = get_server_time(288);
    d.add(row + ext2_dom_server_id, get_u32le(row + ext2_dom_domain_id),
          decay_traffic(get_f32le(row + ext2_dom_traffic), now, d.reference_time),
          row[ext2_dom_flag_c], row + ext2_dom_name, row + ext2_dom_description);
    d.sort();
  }
}

// Operations per second, ours beside the re-sorted reference.
void print_ratios(const run_time_reporter& reporter) {
  std::printf(
      "\noperations per second on 10,000 domains; reference: std::vector + std::stable_sort\n");
  std::printf("%-12s %14s %14s %16s\n", "", "ours", "reference", "ours/reference");
  for (const char* op : {"build", "reposition", "reinsert"}) {
    double ours = reporter.seconds(std::string(op) + "/ours");
    double reference = reporter.seconds(std::string(op) + "/reference");
    // A zero means that side has no time, as when a filter left it out; skipping the line also
    // avoids dividing by zero.
    if (ours == 0 || reference == 0) continue;
    // Rates are inverse times, so the ratio of rates is reference over ours. With 0.001 s for ours
    // and 0.004 s for the reference the line shows 1000, 250 and 4.00.
    std::printf("%-12s %14.0f %14.0f %16.2f\n", op, 1.0 / ours, 1.0 / reference,
                reference / ours);
  }
}

}  // namespace

// print_ratios puts these names together from the operation and "/ours" or "/reference", so a
// renamed benchmark would drop out of the table.
BENCHMARK(build_ours)->Name("build/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(build_reference_list)->Name("build/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(reposition_ours)->Name("reposition/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(reposition_reference)->Name("reposition/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(reinsert_ours)->Name("reinsert/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(reinsert_reference)->Name("reinsert/reference")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Returns before any benchmark has run, so there is no database or folder to clear away yet.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  // Not ready means that no benchmark prepared the database, so there is none to close. When there
  // is one, it is closed before its folder is deleted.
  if (world.ready) {
    close_server_database();
    std::filesystem::remove_all(world.folder);
  }
  benchmark::Shutdown();
  return 0;
}
