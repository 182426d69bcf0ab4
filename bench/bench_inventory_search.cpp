// The inventory window's search over 100,000 items in 1,000 folders (ten
// folders of a hundred under each of Objects, Sounds, Textures ... spread
// evenly), about one name in fifty containing "sky" in some case:
//
//   search/ours:   list_search_matches for "*sky*" inside one transaction
//                  of INVENTORY.DB (page cipher installed, as the client
//                  runs it): the tree walked from the root, each matching
//                  row listed with its ancestors
//   search/sqlite: SELECT key FROM lines WHERE line GLOB '*sky*' over one
//                  table holding every row's folded line text, each row
//                  stepped through
//
// Both must find the same matching rows. Printed after the runs: the wall
// and processor times per search and ours / SQLite for each (target at
// most 2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/page_cipher.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_lines.h"
#include "inventory/item_search.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

// Item i goes to folder i % folder_count, so 100,000 items over 1,000 folders give each folder
// exactly 100.
constexpr int folder_count = 1000;
constexpr int item_count = 100000;
const std::string typed = "sky";

// The process id in the name keeps two runs at the same time out of each other's files.
const std::string folder = "/tmp/tavrin_bench_search_" + std::to_string(process_id());

struct fixture {
  sqlite3* sqlite = nullptr;
  // Counted once by make_fixture; both searches are checked against it. Ancestors listed only for
  // their place in the tree are not in it.
  size_t matching_rows = 0;  // rows whose own line matches
};
fixture shared;

// Two words and a number, such as "red Skye 417". None of the sixteen plain words contains "sky",
// so a match can only come from the second word, drawn from sky_words about once in fifty. The
// caller's fixed seed gives the same names on every run.
std::string item_name(std::mt19937& random) {
  static const char* const words[] = {"stone", "wood", "cloud", "red", "blue", "dome", "wall", "tree",
                                      "floor", "water", "grass", "metal", "glass", "roof", "door", "lamp"};
  static const char* const sky_words[] = {"sky", "Sky", "SKY", "skyline", "deep sky", "Skye"};
  std::string name = words[random() % 16];
  name += ' ';
  if (random() % 50 == 0)
    name += sky_words[random() % 6];
  else
    name += words[random() % 16];
  name += ' ' + std::to_string(random() % 1000);
  return name;
}

void add_row_line(sqlite3_stmt* insert, const item_row& row) {
  std::string line = format_item_line(row);
  // GLOB compares case-sensitively, so the stored text has to be folded beforehand for "*sky*" to
  // find "SKY" or "Skye".
  normalize_search_text(line);
  sqlite3_bind_int64(insert, 1, item_key(row));
  sqlite3_bind_int64(insert, 2, item_link(row, item_field::parent));
  // SQLITE_TRANSIENT makes SQLite copy the text: the binding outlasts this call, while line does
  // not.
  sqlite3_bind_text(insert, 3, line.data(), int(line.size()), SQLITE_TRANSIENT);
  sqlite3_step(insert);
  sqlite3_reset(insert);
}

// The same rows in both stores; the SQLite table gets every row of ours.
void make_fixture() {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Installed before the database is opened, so that the file is built and read through the cipher
  // from its first page.
  install_default_db_page_cipher();
  if (open_inventory_database(folder + "/INVENTORY.DB") != 0) std::abort();
  create_default_tree();
  // Parallel to types: one index picks both the top folder and the type of the items below it.
  const int64_t tops[] = {objects_folder, bvh_folder, shapes_folder, sounds_folder, textures_folder};
  const uint8_t types[] = {item_object, item_animation, item_shape, item_sound, item_texture};
  std::mt19937 random(17);
  std::vector<int64_t> folders;
  std::vector<uint8_t> folder_types;
  {
    inventory_transaction transaction;
    for (int f = 0; f < folder_count; ++f) {
      const int top = f % 5;
      // The first ten folders hang under the five tops, two each; the other 990 go under those
      // ten, 99 each. Folder 237 has top 2 and parent folders[7], whose own top is 7 % 5 = 2. The
      // two agree because 10 is a multiple of 5, so a branch holds items of one type.
      const int64_t parent = f < 10 ? tops[top] : folders[size_t(f % 10)];
      folders.push_back(add_inventory_item(item_folder, nullptr, "folder " + std::to_string(f), 0, parent, nullptr,
                                           1, no_item, 0));
      folder_types.push_back(types[top]);
    }
    commit_or_fail(transaction, "bench");
  }
  // One transaction per 1,000 items. As i runs through 1,000 successive numbers, each batch adds
  // one item to every folder. The step equals folder_count and divides item_count evenly; keep
  // both true when changing the sizes.
  for (int first = 0; first < item_count; first += 1000) {
    inventory_transaction transaction;
    for (int i = first; i < first + 1000; ++i) {
      const size_t f = size_t(i % folder_count);
      // The type and then the item number, low byte first, make each sign distinct: i = 70000
      // (0x11170) gives 0x70, 0x11, 0x01. Three bytes are enough for numbers below 2^24.
      uint8_t sign[16] = {folder_types[f], uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
      add_inventory_item(folder_types[f], sign, item_name(random), 0, folders[f], nullptr, 1, no_item, 0);
    }
    commit_or_fail(transaction, "bench");
  }

  sqlite3_open((folder + "/lines.sqlite").c_str(), &shared.sqlite);
  sqlite3_exec(shared.sqlite, "CREATE TABLE lines(key INTEGER PRIMARY KEY, parent INTEGER, line TEXT)", nullptr,
               nullptr, nullptr);
  // One transaction around all the inserts; otherwise each row would be committed to disk on its
  // own.
  sqlite3_exec(shared.sqlite, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(shared.sqlite, "INSERT INTO lines VALUES(?, ?, ?)", -1, &insert, nullptr);
  const std::string pattern = search_pattern_of(typed);
  inventory_transaction transaction;
  // A stack of sibling chains still to be walked, each given by its first row. The inner loop
  // follows a chain to its end and pushes the first child of each folder that has one, so the walk
  // needs no recursion.
  std::vector<int64_t> chain{root_folder};
  while (!chain.empty()) {
    const int64_t key = chain.back();
    chain.pop_back();
    for (int64_t k = key; k != no_item;) {
      const item_row row = require_item(k, "bench");
      add_row_line(insert, row);
      // Counted with the program's own line_matches, so the SQLite run also checks that GLOB on
      // the folded text agrees with it.
      shared.matching_rows += line_matches(row, pattern) ? 1 : 0;
      if (is_folder(row) && item_link(row, item_field::first_child) != no_item)
        chain.push_back(item_link(row, item_field::first_child));
      k = item_link(row, item_field::next);
    }
  }
  commit_or_fail(transaction, "bench");
  sqlite3_finalize(insert);
  sqlite3_exec(shared.sqlite, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_search_ours(benchmark::State& state) {
  const std::string pattern = search_pattern_of(typed);
  for (auto _ : state) {
    // Opening and committing the transaction are inside the timed loop, so their cost is part of
    // the time per search.
    inventory_transaction transaction;
    const std::vector<search_line> lines = list_search_matches(pattern, false);
    commit_or_fail(transaction, "bench");
    size_t matching = 0;
    // The list also holds ancestors, so only rows whose own line matches are counted. This recount
    // is timed together with the search.
    for (const search_line& line : lines) matching += line_matches(line.row, pattern) ? 1 : 0;
    if (matching != shared.matching_rows) state.SkipWithError("ours found other rows");
    state.counters["lines"] = double(lines.size());
  }
}

void BM_search_sqlite(benchmark::State& state) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(shared.sqlite, "SELECT key FROM lines WHERE line GLOB ?", -1, &select, nullptr);
  const std::string pattern = search_pattern_of(typed);
  for (auto _ : state) {
    // SQLITE_STATIC makes no copy, which is enough here because pattern outlives the statement.
    sqlite3_bind_text(select, 1, pattern.data(), int(pattern.size()), SQLITE_STATIC);
    size_t found = 0;
    while (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int64(select, 0) > 0 ? 1 : 0;
    // The statement has to be reset before the next iteration can bind to it again.
    sqlite3_reset(select);
    if (found != shared.matching_rows) state.SkipWithError("SQLite found other rows");
    state.counters["rows"] = double(found);
  }
  // sqlite3_close in main refuses to close a connection that still has unfinalized statements.
  sqlite3_finalize(select);
}

// MinTime adds "/min_time:2.000" to the reported name, and main looks the results up under that
// full name. Change the two together.
BENCHMARK(BM_search_ours)->Name("search/ours")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_search_sqlite)->Name("search/sqlite")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Wall and processor seconds per iteration of each run by name.
class time_reporter : public benchmark::ConsoleReporter {
 public:
  // Keeps plain iteration runs only, without failed runs or aggregates such as means. The
  // accumulated times are in seconds over all iterations, so dividing gives seconds per search
  // whatever unit is displayed.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0)
        times[run.benchmark_name()] = {run.real_accumulated_time / double(run.iterations),
                                       run.cpu_accumulated_time / double(run.iterations)};
  }
  // Wall time first, processor time second.
  std::map<std::string, std::pair<double, double>> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Built before the runs, so that neither search is charged for filling the stores.
  make_fixture();
  time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // operator[] yields zeros for a run that was filtered out or failed; the ratios below then print
  // 0.00 instead of dividing by zero.
  const auto ours = reporter.times["search/ours/min_time:2.000"];
  const auto theirs = reporter.times["search/sqlite/min_time:2.000"];
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("\n%zu matching rows; milliseconds per search, wall: ours %.2f, SQLite %s %.2f, ratio %.2f; "
              "processor: ours %.2f, SQLite %.2f, ratio %.2f (target <= 2); load average %.2f\n",
              shared.matching_rows, ours.first * 1e3, sqlite3_libversion(), theirs.first * 1e3,
              theirs.first > 0 ? ours.first / theirs.first : 0.0, ours.second * 1e3, theirs.second * 1e3,
              theirs.second > 0 ? ours.second / theirs.second : 0.0, load[0]);
  // Both databases are closed before their folder is deleted.
  sqlite3_close(shared.sqlite);
  close_inventory_database();
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
