// Indexing one mesh of 320,000 triangles (a 400 x 400 grid of quads over a
// rolling surface): the triangles read and cut from the container, then the
// ray geometry built. Ours presorts each axis's box bounds once and splits
// the sorted lists down the tree; the reference builds the same tree the
// plain way, heap-sorting the bounds of every node anew. Target: ours under
// 100 ms for the whole indexing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/run_time_reporter.h"
#include "geometry/ray_geometry.h"
#include "mesh/mesh_triangles.h"
#include "server/world/mesh_geometry_cache.h"
#include "tests/geometry/reference_collision_tree.h"
#include "tests/support/mesh_blob_fixture.h"

namespace {

using namespace tavrin;

constexpr uint32_t grid = 400;  // quads per side: 2 x 400 x 400 = 320,000 triangles

const std::vector<uint8_t>& grid_mesh() {
  static const std::vector<uint8_t> blob = [] {
    mesh_blob_fixture f;
    f.points = (grid + 1) * (grid + 1);
    for (uint32_t j = 0; j <= grid; ++j)
      for (uint32_t i = 0; i <= grid; ++i) {
        const int32_t height = int32_t(20000 * std::sin(i * 0.05) * std::cos(j * 0.07));
        f.coordinates.push_back({int32_t(i) * 1000 - 200000, height, int32_t(j) * 1000 - 200000});
      }
    fixture_group g;
    for (uint32_t j = 0; j < grid; ++j)
      for (uint32_t i = 0; i < grid; ++i) {
        const uint32_t a = j * (grid + 1) + i;
        g.polygons.push_back(fixture_polygon{{{a, a + grid + 1, a + grid + 2, a + 1}}});
      }
    f.groups = {g};
    return f.build();
  }();
  return blob;
}

std::vector<working_triangle> grid_triangles() {
  const std::vector<uint8_t>& blob = grid_mesh();
  return mesh_blob_triangles(blob.data(), uint32_t(blob.size()), triangle_use::ray_index).triangles;
}

void index_mesh_ours(benchmark::State& state) {
  size_t nodes = 0;
  for (auto _ : state) {
    ray_geometry g = build_ray_geometry(grid_triangles());
    nodes = g.nodes.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["nodes"] = double(nodes);
}

void index_mesh_reference(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<working_triangle> triangles = grid_triangles();
    built_collision_mesh g;
    reference::build_collision_tree(triangles, g);
    benchmark::DoNotOptimize(g);
  }
}

void triangles_only(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<working_triangle> t = grid_triangles();
    benchmark::DoNotOptimize(t);
  }
  state.counters["triangles"] = double(grid_triangles().size());
}

BENCHMARK(index_mesh_ours)->Name("index/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(index_mesh_reference)->Name("index/reference")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(triangles_only)->Name("triangles/read_and_cut")->Unit(benchmark::kMillisecond);

void print_ratio(const run_time_reporter& reporter) {
  const double ours = reporter.seconds("index/ours"), reference = reporter.seconds("index/reference");
  const double cut = reporter.seconds("triangles/read_and_cut");
  if (ours == 0 || reference == 0) return;
  std::printf("\nindexing %u triangles: ours %.1f ms (tree %.1f ms), reference %.1f ms (tree %.1f ms)\n",
              2 * grid * grid, ours * 1e3, (ours - cut) * 1e3, reference * 1e3, (reference - cut) * 1e3);
  std::printf("reference/ours: %.2f whole, %.2f tree alone; target under 100 ms: %s\n", reference / ours,
              (reference - cut) / (ours - cut), ours < 0.1 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  grid_mesh();  // the container is made before any timing
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter);
  benchmark::Shutdown();
  return 0;
}
