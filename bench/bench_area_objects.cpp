// The drawing of the objects in view. The translucent sort: 2,000 records of
// translucent parts, references sorted back to front by the translucent
// pass's sort, beside std::sort of the same references by farthest
// distance; then ours/reference, for two scenes:
//   grid:      parts of 0.5 to 5 m on a 45 x 45 grid of 8 m around the camera
//              (their boxes apart on every axis but within a row or column);
//   scattered: the same parts at random within 200 m, heights -3 to 20 m, so
//              dense that every box, distance and yaw interval chains into
//              one run and the yaw selection takes them all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "graphics/passes/translucent_parts.h"
#include "graphics/passes/translucent_sort.h"

namespace {

constexpr int record_count = 2000;

using records = std::vector<tavrin::translucent_draw_record>;

void place_part(tavrin::translucent_draw_record& r, float x, float y, float z, float half) {
  tavrin::mat3 yaw;
  yaw.m[0] = yaw.m[4] = yaw.m[8] = 1;
  tavrin::mat4_identity(r.placement);
  r.placement.m[12] = x;
  r.placement.m[13] = y;
  r.placement.m[14] = z;
  tavrin::translucent_part_bounds({-half, -half, -half}, {half, half, half}, r.placement, {0, 0, 0}, yaw, r);
}

const records& grid_parts() {
  static const records* made = [] {
    auto* v = new records(record_count);
    std::mt19937 rng(7162);
    std::uniform_real_distribution<float> size(250.0f, 2500.0f);
    for (int i = 0; i < record_count; ++i)
      place_part((*v)[size_t(i)], float(i % 45 - 22) * 8000.0f + 4000.0f, 1500.0f, float(i / 45 - 22) * 8000.0f + 4000.0f,
                 size(rng));
    std::shuffle(v->begin(), v->end(), rng);
    return v;
  }();
  return *made;
}

const records& scattered_parts() {
  static const records* made = [] {
    auto* v = new records(record_count);
    std::mt19937 rng(7162);
    std::uniform_real_distribution<float> place(-200000.0f, 200000.0f), height(-3000.0f, 20000.0f),
        size(250.0f, 2500.0f);
    for (auto& r : *v) {
      const float x = place(rng), y = height(rng), z = place(rng);
      place_part(r, x, y, z, size(rng));
    }
    return v;
  }();
  return *made;
}

void fill(const records& parts, std::vector<const tavrin::translucent_draw_record*>& refs) {
  refs.clear();
  for (const auto& r : parts) refs.push_back(&r);
}

void ours(benchmark::State& state, const records& parts) {
  std::vector<const tavrin::translucent_draw_record*> refs;
  for (auto _ : state) {
    fill(parts, refs);
    // The sort moves references only; it never writes a record.
    tavrin::sort_translucent(int32_t(refs.size()), const_cast<tavrin::translucent_draw_record**>(refs.data()), 0);
    benchmark::DoNotOptimize(refs.data());
  }
}

void reference(benchmark::State& state, const records& parts) {
  std::vector<const tavrin::translucent_draw_record*> refs;
  for (auto _ : state) {
    fill(parts, refs);
    std::sort(refs.begin(), refs.end(), [](auto* a, auto* b) { return a->farthest > b->farthest; });
    benchmark::DoNotOptimize(refs.data());
  }
}

void ours_grid(benchmark::State& state) { ours(state, grid_parts()); }
void reference_grid(benchmark::State& state) { reference(state, grid_parts()); }
void ours_scattered(benchmark::State& state) { ours(state, scattered_parts()); }
void reference_scattered(benchmark::State& state) { reference(state, scattered_parts()); }

BENCHMARK(ours_grid);
BENCHMARK(reference_grid);
BENCHMARK(ours_scattered);
BENCHMARK(reference_scattered);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* scene : {"grid", "scattered"}) {
    const double o = reporter.seconds(std::string("ours_") + scene) * 1e6,
                 r = reporter.seconds(std::string("reference_") + scene) * 1e6;
    if (o > 0 && r > 0)
      std::printf("translucent_sort %-9s  ours %9.1f us   std::sort %7.1f us   ours/std::sort %.2f\n", scene, o, r,
                  o / r);
  }
  benchmark::Shutdown();
  return 0;
}
