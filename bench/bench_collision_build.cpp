// The client's collision build of a 100,000-triangle mesh container beside
// the server mesh index's build of the same container (the mesh check, its
// triangles, the tree and the box).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/run_time_reporter.h"
#include "geometry/ray_geometry.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_triangles.h"
#include "scene/collision/collision_mesh_builder.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// Times two builds over the same serialized mesh and prints the ratio of their times. The mesh is
// a generated grid held in memory and shared by both runs, so they differ only in the work done on
// it. Each run repeats its whole build inside the timed loop, and the main function then looks up
// both times by benchmark name, so the names there must match the registered ones.
constexpr uint32_t grid = 224;  // 2 x 224 x 224 = 100,352 triangles

// A rolling surface of quads cut into two triangles each, in list 1.
const std::vector<uint8_t>& grid_mesh() {
  static const std::vector<uint8_t> blob = [] {
    mesh_blob_fixture f;
    f.points = (grid + 1) * (grid + 1);
    // Points are stored row by row along x, so the point at (x, z) has index z * 225 + x, which
    // the polygons rely on. For x = 10, z = 5 the height is 825 % 700 = 125, stored as 1250.
    for (uint32_t z = 0; z <= grid; ++z)
      for (uint32_t x = 0; x <= grid; ++x)
        f.coordinates.push_back({int32_t(x * 5000), int32_t((x * 37 + z * 91) % 700) * 10, int32_t(z * 5000)});
    fixture_group g;
    g.flags = 2;
    for (uint32_t z = 0; z < grid; ++z)
      for (uint32_t x = 0; x < grid; ++x) {
        // The four corners of a quad: x = 1, z = 2 gives a = 451, b = 452, c = 676, d = 677. Both
        // triangles share the edge a-d and have the same winding.
        const uint32_t a = z * (grid + 1) + x, b = a + 1, c = a + grid + 1, d = c + 1;
        g.polygons.push_back(fixture_triangle(a, b, d));
        g.polygons.push_back(fixture_triangle(a, d, c));
      }
    f.groups = {g};
    return f.build();
  }();
  return blob;
}

void build_ours(benchmark::State& state) {
  const std::vector<uint8_t>& blob = grid_mesh();
  size_t triangles = 0;
  for (auto _ : state) {
    collision_mesh_built built = build_collision_mesh(mesh_signature{}, blob.data(), blob.size());
    triangles = built.mesh->triangles.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["triangles"] = double(triangles);
}

void build_server_index(benchmark::State& state) {
  const std::vector<uint8_t>& blob = grid_mesh();
  for (auto _ : state) {
    if (!mesh_blob_check(blob.data(), uint32_t(blob.size()))) state.SkipWithError("mesh check");
    ray_geometry g =
        build_ray_geometry(mesh_blob_triangles(blob.data(), uint32_t(blob.size()), triangle_use::ray_index).triangles);
    int32_t low[3], high[3];
    collision_mesh_box(g, low, high);
    benchmark::DoNotOptimize(g);
  }
}

BENCHMARK(build_ours)->Name("collision_build/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(build_server_index)->Name("collision_build/server_index")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the static mesh before any benchmark starts, so its cost stays out of the measured
  // runs.
  tavrin::grid_mesh();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("collision_build/ours"), index = reporter.seconds("collision_build/server_index");
  // Both times must be positive, which also avoids a division by zero.
  if (ours > 0 && index > 0)
    std::printf("\ncollision build ours/server index: %.2f (target at most 1.1)\n", ours / index);
  benchmark::Shutdown();
  return 0;
}
