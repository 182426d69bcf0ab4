// The drawing of the objects in view. The translucent sort: 2,000 records of
// translucent parts scattered around the camera (boxes of 0.5 to 5 m within
// 200 m, some overlapping), references sorted back to front by the
// translucent pass's sort, beside std::sort of the same references by
// farthest distance; then ours/reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/run_time_reporter.h"
#include "graphics/passes/translucent_parts.h"
#include "graphics/passes/translucent_sort.h"

namespace {

constexpr int record_count = 2000;

std::vector<tavrin::translucent_draw_record>& records() {
  static std::vector<tavrin::translucent_draw_record>* made = [] {
    auto* v = new std::vector<tavrin::translucent_draw_record>(record_count);
    std::mt19937 rng(7162);
    std::uniform_real_distribution<float> place(-200000.0f, 200000.0f), height(-3000.0f, 20000.0f),
        size(250.0f, 2500.0f);
    tavrin::mat3 yaw;
    yaw.m[0] = yaw.m[4] = yaw.m[8] = 1;
    for (auto& r : *v) {
      tavrin::mat4_identity(r.placement);
      r.placement.m[12] = place(rng);
      r.placement.m[13] = height(rng);
      r.placement.m[14] = place(rng);
      const float h = size(rng);
      tavrin::translucent_part_bounds({-h, -h, -h}, {h, h, h}, r.placement, {0, 0, 0}, yaw, r);
    }
    return v;
  }();
  return *made;
}

void fill(std::vector<tavrin::translucent_draw_record*>& refs) {
  refs.clear();
  for (auto& r : records()) refs.push_back(&r);
}

void ours_translucent_sort(benchmark::State& state) {
  std::vector<tavrin::translucent_draw_record*> refs;
  for (auto _ : state) {
    fill(refs);
    tavrin::sort_translucent(int32_t(refs.size()), refs.data(), 0);
    benchmark::DoNotOptimize(refs.data());
  }
}

void reference_sort_by_farthest(benchmark::State& state) {
  std::vector<tavrin::translucent_draw_record*> refs;
  for (auto _ : state) {
    fill(refs);
    std::sort(refs.begin(), refs.end(), [](auto* a, auto* b) { return a->farthest > b->farthest; });
    benchmark::DoNotOptimize(refs.data());
  }
}

BENCHMARK(ours_translucent_sort);
BENCHMARK(reference_sort_by_farthest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("ours_translucent_sort") * 1e6,
               reference = reporter.seconds("reference_sort_by_farthest") * 1e6;
  if (ours > 0 && reference > 0)
    std::printf("translucent_sort  ours %8.1f us   std::sort %8.1f us   ours/std::sort %.2f\n", ours, reference,
                ours / reference);
  benchmark::Shutdown();
  return 0;
}
