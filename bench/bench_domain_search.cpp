// The domain search beside a plain reference, same names in one run, then
// the searches per second and ours/reference.
//   ours:      search_directory over the directory's packed word array (one
//              run of u16 units in traffic order).
//   reference: every domain's words as std::u16string in a std::vector,
//              each search word compared with std::u16string::starts_with.
// Both search 10,000 domains of random five-line texts for one and for two
// word starts and must find the same keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "server/services/domain_directory.h"
#include "server/services/domain_words.h"
#include "server/world/domain_search.h"

namespace {

using namespace tavrin;

constexpr uint32_t domain_count = 10000;

// prepare() sets a word_count for each entry but no offset, so an entry's words begin where the
// counts of the entries before it add up to. Both vectors must therefore grow in the same order.
struct packed_directory {
  std::vector<directory_entry> entries;
  std::vector<uint16_t> words;
};

struct reference_domain {
  directory_entry entry;
  std::vector<std::u16string> words;
};

struct bench_data {
  packed_directory packed;
  std::vector<reference_domain> reference;
  bool ready = false;
};

bench_data data;

// Draws letters from a to l and a space about once in six units, so word lengths vary and the
// letters of both search texts occur. `at` must have room for 2 * units bytes.
void put_random_text(uint8_t* at, size_t units, std::mt19937& random) {
  for (size_t i = 0; i < units; ++i)
    put_u16le(at + 2 * i, uint16_t(random() % 6 == 0 ? u' ' : u'a' + random() % 12));
}

// The fixed seed gives the same directory in each process. `ready` lets both benchmarks call this
// ahead of their timed loops while the data is built once.
void prepare() {
  if (data.ready) return;
  std::mt19937 random(777);
  for (uint32_t id = 1; id <= domain_count; ++id) {
    // 24 units fill 48 of the 64 bytes and 96 units fill 192 of the 256, so zero units follow each
    // text.
    uint8_t name[64] = {}, description[256] = {};
    put_random_text(name, 24, random);
    put_random_text(description, 96, random);
    uint16_t words[domain_word_capacity];
    uint32_t count = 0;
    extract_domain_words(name, description, domain_word_capacity, words, count);
    directory_entry e{};
    e.domain_id = id;
    e.word_count = count;
    // reference_search passes over flagged domains, so of the 10,000 at most 9,000 can be found.
    e.flag = uint8_t(id % 10 == 0);
    data.packed.entries.push_back(e);
    data.packed.words.insert(data.packed.words.end(), words, words + count);
    reference_domain r{e, {}};
    // `at` stands on a length unit with that many letters behind it. For 3 A B C 2 F E the walk
    // takes units 1 to 3, steps by 1 + 3 to unit 4, takes units 5 and 6 and ends at 7.
    for (uint32_t at = 0; at < count; at += 1 + words[at])
      r.words.emplace_back(words + at + 1, words + at + 1 + words[at]);
    data.reference.push_back(std::move(r));
  }
  data.ready = true;
}

std::vector<uint16_t> search_words(const std::u16string& text) {
  std::vector<uint8_t> bytes(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) put_u16le(bytes.data() + 2 * i, text[i]);
  uint16_t words[search_word_capacity];
  uint32_t count = 0;
  add_text_words(count, words, search_word_capacity, bytes.data(), uint32_t(text.size()));
  return std::vector<uint16_t>(words, words + count);
}

// A domain is found when each wanted word begins at least one of its words; one word may serve two
// wanted ones, and an empty list finds every unflagged domain. Keys come out in directory order.
std::vector<uint8_t> reference_search(const std::vector<std::u16string>& wanted) {
  std::vector<uint8_t> keys;
  for (const reference_domain& d : data.reference) {
    if (d.entry.flag) continue;
    bool all = true;
    for (const std::u16string& w : wanted) {
      bool any = false;
      for (const std::u16string& word : d.words)
        if (word.starts_with(w)) {
          any = true;
          break;
        }
      if (!any) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    // The id follows the eight server bytes in little-endian order: id 258 ends the key with 2 1 0
    // 0.
    uint8_t key[12] = {};
    std::memcpy(key, d.entry.server_id, 8);
    put_u32le(key + 8, d.entry.domain_id);
    keys.insert(keys.end(), key, key + 12);
  }
  return keys;
}

// The search texts and their upper-cased word starts.
const std::u16string texts[] = {u"abc", u"ab fed"};
// Paired with `texts` by index. The comparison is exact, so these must equal what search_words
// makes of the same text.
const std::vector<std::u16string> reference_words[] = {{u"ABC"}, {u"AB", u"FED"}};

void search_ours(benchmark::State& state) {
  prepare();
  std::vector<uint16_t> words = search_words(texts[state.range(0)]);
  directory_search search;
  search.words = words;
  std::vector<uint8_t> keys;
  for (auto _ : state) {
    keys = search_directory(data.packed.entries, data.packed.words, search);
    benchmark::DoNotOptimize(keys.data());
  }
  // Checked after the timed loop. The bytes are compared as a whole, so the order of the keys must
  // agree too.
  if (keys != reference_search(reference_words[state.range(0)]))
    state.SkipWithError("ours and the reference differ");
  state.counters["found"] = double(keys.size() / 12);
}

void search_reference(benchmark::State& state) {
  prepare();
  std::vector<uint8_t> keys;
  for (auto _ : state) {
    keys = reference_search(reference_words[state.range(0)]);
    benchmark::DoNotOptimize(keys.data());
  }
}

void print_ratios(const run_time_reporter& reporter) {
  std::printf("\nsearches per second on 10,000 domains; reference: words as std::u16string\n");
  std::printf("%-14s %14s %14s %16s\n", "", "ours", "reference", "ours/reference");
  for (const char* arg : {"0", "1"}) {
    // The library appends the argument to the registered name, so these strings must follow the
    // Name() calls below.
    double ours = reporter.seconds(std::string("search/ours/") + arg);
    double reference = reporter.seconds(std::string("search/reference/") + arg);
    if (ours == 0 || reference == 0) continue;
    std::string label = std::string(arg) == "0" ? "one word" : "two words";
    // The ratio of the speeds is the inverse ratio of the times: 50 us against 400 us gives 20,000
    // and 2,500 searches per second and 8.00, so above 1 ours is faster.
    std::printf("%-14s %14.0f %14.0f %16.2f\n", label.c_str(), 1.0 / ours, 1.0 / reference,
                reference / ours);
  }
}

}  // namespace

BENCHMARK(search_ours)->Name("search/ours")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(search_reference)->Name("search/reference")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
