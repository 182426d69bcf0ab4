// avatar_key's search: find_avatar_key over 100,000 generated accounts,
// for names of 3, 20 and 68 units and for one exact match, beside the
// plain scan that computes both edit distances of every account with the
// full matrix. Target: at most 10 ms a call. The one-call walk misses it,
// so the built-in spreads the walk over runs of avatar_key_rows_per_run
// accounts: the spread walk is timed whole, with its longest part (one
// run's call) as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "script/machine/avatar_lookup.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_signature2.h"

namespace {

using namespace tavrin;
using namespace tavrin::script;

constexpr uint32_t account_count = 100000;
constexpr uint32_t exact_account = 77777;

std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_avatar_key";

struct searched_name {
  const char* label;
  std::u16string text;
};
std::vector<searched_name> names;
// Of the spread walk, by name: its parts and its longest part's seconds.
std::vector<uint32_t> spread_parts(4);
std::vector<double> spread_longest(4);

std::u16string generated_name(std::mt19937& random, uint32_t length) {
  static const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyz\u00e9\u00e8";
  std::uniform_int_distribution<size_t> pick(0, 27);
  std::u16string out;
  for (uint32_t i = 0; i < length; i++) out.push_back(letters[pick(random)]);
  out[0] = char16_t(out[0] >= u'a' && out[0] <= u'z' ? out[0] - 32 : out[0]);
  return out;
}

void plant_accounts() {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) std::exit(1);
  std::mt19937 random(68);
  std::uniform_int_distribution<uint32_t> length(3, 20), day(1, 5000);
  std::u16string exact;
  server_transaction transaction;
  for (uint32_t n = 0; n < account_count; n++) {
    std::vector<uint8_t> row(account_record_size, 0);
    put_u32le(row.data() + account_signature, n + 1);
    row[account_signature + 15] = 0x5A;
    avatar_name_record name;
    const std::u16string text = generated_name(random, length(random));
    std::copy(text.begin(), text.end(), name.name.begin());
    name.write(row.data() + account_current_name);
    put_u32le(row.data() + account_server_day_last_login, day(random));
    insert_row(server_tables[table_signature2], row.data(), row.size());
    if (n == exact_account) exact = text;
  }
  names = {{"3_units", generated_name(random, 3)},
           {"20_units", generated_name(random, 20)},
           {"68_units", generated_name(random, 68)},
           {"exact", exact}};
}

// The full matrix of unit costs, every cell computed.
uint32_t full_matrix_distance(const char16_t* a, uint32_t n, const char16_t* b, uint32_t m) {
  std::vector<uint32_t> previous(m + 1), current(m + 1);
  for (uint32_t j = 0; j <= m; j++) previous[j] = j;
  for (uint32_t i = 1; i <= n; i++) {
    current[0] = i;
    for (uint32_t j = 1; j <= m; j++)
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
    std::swap(previous, current);
  }
  return previous[m];
}

uint32_t text_length(const char16_t* text, uint32_t room) {
  uint32_t n = 0;
  while (n < room && text[n] != 0) n++;
  return n;
}

// The same walk and scores as find_avatar_key, without any early stop.
void plain_scan(const std::u16string& name, uint8_t out[16]) {
  std::memset(out, 0, 16);
  const uint32_t length = uint32_t(name.size());
  std::u16string folded = name;
  fold_name(folded.data(), length);
  uint32_t best = length;
  std::vector<uint8_t> row(account_record_size, 0);
  put_u32le(row.data() + account_server_day_last_login, UINT32_MAX);
  std::memset(row.data() + account_signature, 0xFF, 16);
  while (find_row(server_tables[table_signature2], row.data(), row.size(), search_less, "day_number_last_login")) {
    avatar_name_text shown;
    format_avatar_name(avatar_name_record::read(row.data() + account_current_name), shown);
    const uint32_t shown_length = text_length(shown.data(), avatar_name_text_units);
    const uint32_t plain = full_matrix_distance(name.data(), length, shown.data(), shown_length);
    fold_name(shown.data(), avatar_name_text_units);
    const uint32_t score = plain + full_matrix_distance(folded.data(), length, shown.data(), shown_length);
    if (score > best) continue;
    std::memcpy(out, row.data() + account_signature, 16);
    best = score;
    if (score == 0) return;
  }
}

void ours(benchmark::State& state) {
  const searched_name& n = names[size_t(state.range(0))];
  state.SetLabel(n.label);
  uint8_t key[16];
  uint32_t visited = 0;
  for (auto _ : state) {
    find_avatar_key(n.text.data(), uint32_t(n.text.size()), key, visited);
    benchmark::DoNotOptimize(key);
  }
}

// Every part of one spread walk; the longest part's seconds.
double spread_walk(const std::u16string& name, uint8_t key[16], uint32_t& parts) {
  uint8_t scan[avatar_key_scan_size] = {};
  uint32_t visited = 0;
  double longest = 0;
  parts = 0;
  for (bool ended = false; !ended;) {
    const auto start = std::chrono::steady_clock::now();
    ended = find_avatar_key_part(name.data(), uint32_t(name.size()), scan, avatar_key_rows_per_run, key, visited);
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    parts++;
  }
  return longest;
}

void spread(benchmark::State& state) {
  const searched_name& n = names[size_t(state.range(0))];
  state.SetLabel(n.label);
  uint8_t key[16];
  double longest = 0;
  uint32_t parts = 0;
  for (auto _ : state) {
    longest = std::max(longest, spread_walk(n.text, key, parts));
    benchmark::DoNotOptimize(key);
  }
  state.counters["parts"] = parts;
  state.counters["longest_part_ms"] = longest * 1e3;
  spread_parts[size_t(state.range(0))] = parts;
  spread_longest[size_t(state.range(0))] = longest;
}

void plain(benchmark::State& state) {
  const searched_name& n = names[size_t(state.range(0))];
  state.SetLabel(n.label);
  uint8_t key[16];
  for (auto _ : state) {
    plain_scan(n.text, key);
    benchmark::DoNotOptimize(key);
  }
}

// Both scans must name the same account.
bool same_answers() {
  for (const searched_name& n : names) {
    uint8_t a[16], b[16];
    uint32_t visited = 0;
    find_avatar_key(n.text.data(), uint32_t(n.text.size()), a, visited);
    plain_scan(n.text, b);
    uint8_t c[16];
    uint32_t parts = 0;
    spread_walk(n.text, c, parts);
    if (std::memcmp(a, b, 16) != 0 || std::memcmp(a, c, 16) != 0) {
      std::printf("the scans differ for %s\n", n.label);
      return false;
    }
  }
  return true;
}

void print_ratios(const run_time_reporter& reporter) {
  std::printf("\n");
  for (size_t i = 0; i < names.size(); i++) {
    const std::string suffix = "/" + std::to_string(i);
    const double o = reporter.seconds("avatar_key/ours" + suffix), p = reporter.seconds("avatar_key/plain" + suffix);
    if (o > 0 && p > 0)
      std::printf("avatar_key %-8s: ours %.2f ms, plain %.2f ms, ours/plain %.3f (target 10 ms a call)\n",
                  names[i].label, o * 1e3, p * 1e3, o / p);
    const double w = reporter.seconds("avatar_key/spread" + suffix);
    if (w > 0)
      std::printf("avatar_key %-8s: spread over %u runs of %u accounts, %.2f ms in all, longest run %.2f ms "
                  "(target 10 ms a call)\n",
                  names[i].label, spread_parts[i], avatar_key_rows_per_run, w * 1e3, spread_longest[i] * 1e3);
  }
}

}  // namespace

BENCHMARK(ours)->Name("avatar_key/ours")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(spread)->Name("avatar_key/spread")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(plain)->Name("avatar_key/plain")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  plant_accounts();
  run_time_reporter reporter;
  int status = 0;
  {
    server_transaction transaction;
    if (!same_answers()) status = 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  print_ratios(reporter);
  benchmark::Shutdown();
  close_server_database();
  std::filesystem::remove_all(folder);
  return status;
}
