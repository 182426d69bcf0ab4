// The default body parts, same names in one run, then the ratios.
//   first_start: a new INVENTORY.DB (page cipher as the client runs it) and
//     create_default_tree for a female profile: the folders and the thirteen
//     body parts built from the program's resources. Target: 0.5 s.
//   weld/ours: weld_body_points on a body of 48,000 points (24,000
//     positions, each twice, in a shuffled order) and 120,000 corners.
//   weld/sort: the reference: std::sort of the same (y, x, z, index) keys,
//     then one linear pass that keeps the first of equal positions and
//     remaps the corners. Target: ours at most 2x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/body_arrays.h"
#include "inventory/client_seam.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"

namespace {

using namespace tavrin;

// Times two separate things: filling a new inventory database with its default contents, and
// merging body points that share a position. Both weld benchmarks start every iteration from a
// fresh copy of one generated body, because welding changes the arrays in place. The reference
// does the same job with a plain sort, so its time gives a scale for ours. The names given at
// registration are the keys by which main asks the reporter for its times, so the two must stay
// the same.
constexpr uint32_t weld_points = 48000;
constexpr uint32_t weld_corners = 120000;

// Built once from a fixed seed. The shuffled order scatters the two copies of a position: position
// i goes to the slots order[2i] and order[2i + 1], so position 3 fills whatever slots stand at
// order[6] and order[7].
const body_arrays& weld_input() {
  static body_arrays arrays = [] {
    body_arrays a;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::vector<uint32_t> order(weld_points);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), random);
    for (uint32_t i = 0; i < weld_points / 2; ++i) {
      const float x = coordinate(random), y = coordinate(random), z = coordinate(random);
      for (uint32_t copy = 0; copy < 2; ++copy) {
        uint8_t* p = a.point(order[2 * i + copy]);
        put_f32le(p + body_point::x, x);
        put_f32le(p + body_point::y, y);
        put_f32le(p + body_point::z, z);
        // Both copies get the same bone and weight, so the twins do not differ in these fields
        // either.
        p[body_point::bones] = uint8_t(i % 159);
        put_f32le(p + body_point::weights, 1.0f);
      }
    }
    a.point_count = weld_points;
    for (uint32_t c = 0; c < weld_corners; ++c) put_u32le(a.corner(c) + body_corner::point, uint32_t(random() % weld_points));
    a.corner_count = weld_corners;
    return a;
  }();
  return arrays;
}

void weld_ours(benchmark::State& state) {
  body_arrays work;
  for (auto _ : state) {
    state.PauseTiming();
    // A body that is already welded would have no duplicates left, so the copy is renewed each
    // time, off the clock.
    work = weld_input();
    state.ResumeTiming();
    weld_body_points(work);
    benchmark::DoNotOptimize(work.point_count);
  }
}

void weld_sort(benchmark::State& state) {
  body_arrays work;
  for (auto _ : state) {
    state.PauseTiming();
    work = weld_input();
    state.ResumeTiming();
    using key = std::tuple<float, float, float, uint32_t>;
    // The index comes last in the key, so among equal positions the lowest one sorts first and is
    // the one kept: of twins 7 and 12, point 7 stays.
    std::vector<key> keys(work.point_count);
    for (uint32_t i = 0; i < work.point_count; ++i) {
      const uint8_t* p = work.point(i);
      keys[i] = {get_f32le(p + body_point::y), get_f32le(p + body_point::x), get_f32le(p + body_point::z), i};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<uint32_t> new_index(work.point_count);
    // Points are gathered in a separate buffer because the sorted order reads them from all over
    // the original array, which must stay intact until the pass is over.
    std::vector<uint8_t> kept;
    kept.reserve(size_t(work.point_count) * body_point::size);
    uint32_t count = 0;
    for (const key& k : keys) {
      const uint8_t* p = work.point(std::get<3>(k));
      // Sorting puts equal positions next to each other, so comparing with the last kept point is
      // enough. The twelve bytes are the three coordinates. If a point is kept in slot 5, count
      // becomes 6, and its twin then maps to count - 1, again 5.
      if (count > 0 && std::memcmp(p, kept.data() + size_t(body_point::size) * (count - 1), 12) == 0) {
        new_index[std::get<3>(k)] = count - 1;
        continue;
      }
      kept.insert(kept.end(), p, p + body_point::size);
      new_index[std::get<3>(k)] = count++;
    }
    // This fits because no more points are kept than there were before.
    std::memcpy(work.points.data(), kept.data(), kept.size());
    for (uint32_t c = 0; c < work.corner_count; ++c) {
      uint8_t* corner = work.corner(c);
      // Corners still hold the old point numbers, and new_index gives each its place in the
      // shortened array.
      put_u32le(corner, new_index[get_u32le(corner)]);
    }
    work.point_count = count;
    benchmark::DoNotOptimize(work.point_count);
  }
}

void first_start(benchmark::State& state) {
  install_default_db_page_cipher();
  // Stands in for the client: the keys are present, the avatar name is valid and the gender is the
  // value for a female profile.
  inventory_client_calls calls;
  calls.has_installation_keys = [] { return true; };
  calls.has_valid_avatar_name = [] { return true; };
  calls.profile_gender = [] { return uint8_t(1); };
  set_inventory_client_calls(calls);
  const std::string folder = "/tmp/tavrin_bench_body_parts_" + std::to_string(process_id());
  for (auto _ : state) {
    state.PauseTiming();
    // Removing the folder makes every iteration start without a database.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    state.ResumeTiming();
    if (open_inventory_database(folder + "/INVENTORY.DB") != 0) {
      state.SkipWithError("INVENTORY.DB could not be made");
      // Leaves the loop, so the tree is not built without an open database.
      break;
    }
    create_default_tree();
    close_inventory_database();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(first_start)->Name("first_start/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(weld_ours)->Name("weld/ours")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(weld_sort)->Name("weld/sort")->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double start = reporter.seconds("first_start/ours");
  const double ours = reporter.seconds("weld/ours"), sort = reporter.seconds("weld/sort");
  if (start > 0) std::printf("first start: %.3f s (target at most 0.5 s)\n", start);
  // Printed only if both times are positive, which also keeps the divisor from being zero.
  if (ours > 0 && sort > 0) std::printf("weld: ours/sort = %.2f (target at most 2)\n", ours / sort);
  benchmark::Shutdown();
  return 0;
}
