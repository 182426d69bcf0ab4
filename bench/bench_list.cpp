// bench_list: filling a listbox with 100,000 items and sorting them with
// sort_items, beside copying the same keys into a vector and std::sort.
// The listbox lives in a dialog record of its own without a window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "gui/dialogs.h"
#include "gui/list_control.h"

namespace tavrin {
namespace {

constexpr int32_t item_count = 100000;

// Made once from a fixed seed and shared by all runs. Each key has 6 to 25 letters from a to z:
// rng() % 20 gives 0 to 19, added to 6.
const std::vector<std::u16string>& keys() {
  static const std::vector<std::u16string> made = [] {
    std::mt19937 rng(7);
    std::vector<std::u16string> k;
    k.reserve(item_count);
    for (int32_t i = 0; i < item_count; ++i) {
      std::u16string key;
      const int32_t length = 6 + int32_t(rng() % 20);
      for (int32_t j = 0; j < length; ++j) key.push_back(char16_t(u'a' + rng() % 26));
      k.push_back(std::move(key));
    }
    return k;
  }();
  return made;
}

// Compares UTF-16 units by value, as operator< does for std::u16string, so both sides sort into
// the same order.
int32_t by_text(const sort_item_view& a, const sort_item_view& b, void*) {
  const int c = a.text.compare(b.text);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// With sort false only the filling is timed; the difference between the two runs shows what
// sort_items costs.
void ours(benchmark::State& state, bool sort) {
  for (auto _ : state) {
    dialog_record dialog;
    set_dialog_record_defaults(dialog, 1, nullptr);
    dialog.rect = {0, 0, 400, 300};
    // The list calls below name no dialog, so this one must be made current before the listbox is
    // created.
    set_current_dialog(&dialog);
    create_listbox(10, 10, 200, 200, 14, 10, 64, 1);
    for (const std::u16string& key : keys()) insert_item_w(0, key, 1, {});
    if (sort) sort_items(1, by_text);
    benchmark::DoNotOptimize(get_item_count(1));
    // dialog is local to the iteration, so the current dialog is cleared before the record goes
    // away. Otherwise the pointer would outlive it.
    set_current_dialog(nullptr);
    release_controls(dialog.controls);
  }
}

void reference(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh copy each time, because std::sort would otherwise get keys that are already in
    // order. The copy is timed, as the counterpart of filling the listbox.
    std::vector<std::u16string> sorted(keys().begin(), keys().end());
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  // The last argument is passed on as sort. main looks up the results by these exact names.
  benchmark::RegisterBenchmark("insert_and_sort_100000/ours", tavrin::ours, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("insert_100000/ours", tavrin::ours, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("insert_and_sort_100000/reference", tavrin::reference)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double o = reporter.seconds("insert_and_sort_100000/ours") * 1e3;
  const double r = reporter.seconds("insert_and_sort_100000/reference") * 1e3;
  // Compares filling plus sorting on both sides; the run that only inserts is left out of the
  // ratio. A reference time of zero prints 0.000.
  std::printf("\nmilliseconds per iteration   ours %.3f   std::sort %.3f   ours/reference %.3f (target 3)\n", o, r,
              r > 0 ? o / r : 0.0);
}
