// One frame's lights: 5,000 part lights, in drawing (random) order, inserted
// into the lights in view with the maximum at 128, beside std::partial_sort
// of the same 5,000 distances keeping the nearest 128; then ours/reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "scene/view/light_table.h"

namespace {

constexpr int light_count = 5000;
constexpr uint32_t maximum = 128;

// Built on the first call and kept until the process ends. The fixed seed and the single shared
// list give both benchmarks the same distances in the same order.
const std::vector<tavrin::light_record>& lights() {
  static const std::vector<tavrin::light_record>* made = [] {
    auto* v = new std::vector<tavrin::light_record>;
    std::mt19937 rng(162);
    std::uniform_real_distribution<float> distance(100.0f, 300000.0f);
    for (int i = 0; i < light_count; ++i) {
      tavrin::light_record r;
      r.owner = i;
      r.distance = distance(rng);
      // The range is the same for all, so the records differ only in owner and distance.
      r.range = 5000;
      v->push_back(r);
    }
    return v;
  }();
  return *made;
}

void ours_light_table(benchmark::State& state) {
  tavrin::light_pose_sources sources;
  // The table gets its limit through this hook, so it keeps to the same 128 as the reference.
  sources.maximum_lights = [] { return maximum; };
  tavrin::set_light_pose_sources(sources);
  const uint8_t cell[2] = {0, 0};
  for (auto _ : state) {
    // Each iteration stands for one frame and starts with a reset, before any light is added.
    tavrin::reset_lights(cell, 0);
    for (const tavrin::light_record& r : lights()) tavrin::add_part_light(r);
    benchmark::DoNotOptimize(tavrin::lights_in_view().count);
  }
}

void reference_partial_sort(benchmark::State& state) {
  std::vector<float> distances;
  for (const tavrin::light_record& r : lights()) distances.push_back(r.distance);
  std::vector<float> work;
  for (auto _ : state) {
    // partial_sort reorders its input, so each iteration needs the unsorted distances again. The
    // copy is part of the reference time; after the first iteration it reuses the memory of work.
    work = distances;
    // Leaves the 128 smallest distances in ascending order at the front; the order of the rest is
    // unspecified.
    std::partial_sort(work.begin(), work.begin() + maximum, work.end());
    benchmark::DoNotOptimize(work.data());
  }
}

BENCHMARK(ours_light_table);
BENCHMARK(reference_partial_sort);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("ours_light_table") * 1e6, reference = reporter.seconds("reference_partial_sort") * 1e6;
  // Printed only when both times are above zero, which also rules out dividing by zero.
  if (ours > 0 && reference > 0)
    std::printf("light_table  ours %8.1f us   partial_sort %8.1f us   ours/partial_sort %.2f\n", ours, reference,
                ours / reference);
  benchmark::Shutdown();
  return 0;
}
