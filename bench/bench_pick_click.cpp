// One left click on an object part whose mesh has 20,000 triangles: ours
// reads the container, checks it, triangulates its 10,000 quads and tests
// the pick ray against every triangle (ray_mesh_hit); Embree 3 builds its
// scene over the same 20,000 triangles and intersects the same ray. Both
// start from the container's triangles in memory, every click anew.
#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/run_time_reporter.h"
#include "scene/view/mouse_picking_hooks.h"
#include "scene/view/pick_hits.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// Times a click from the raw mesh data to the hit, in two ways over one bumpy grid. grid_blob
// builds the container once; pick_ours receives it through the read_blob hook, and pick_embree
// takes the triangles that grid_corners extracted from it. Both shoot the ray of click_ray and
// report an error if it misses, so that a cheap miss is not timed as a click.
constexpr int grid = 100;            // 100 x 100 quads, 20,000 triangles
constexpr int32_t cell_units = 2000;  // 20 mm a cell, in point units

const std::vector<uint8_t>& grid_blob() {
  static const std::vector<uint8_t> blob = [] {
    mesh_blob_fixture f;
    f.points = (grid + 1) * (grid + 1);
    // Rows of z outside, x inside: point (x, z) gets index z * 101 + x, which the polygons below
    // rely on. Heights run from 0 to 490 units, under 5 mm.
    for (int z = 0; z <= grid; ++z)
      for (int x = 0; x <= grid; ++x)
        f.coordinates.push_back({x * cell_units, int32_t((x * 7 + z * 13) % 50) * 10, z * cell_units});
    fixture_group g;
    g.flags = 2;
    for (int z = 0; z < grid; ++z)
      for (int x = 0; x < grid; ++x) {
        // The quad at x = 0, z = 0 takes points 0, 101, 102, 1, which is counter-clockwise seen
        // from above, the side the ray comes from.
        const uint32_t a = uint32_t(z * (grid + 1) + x);
        g.polygons.push_back(fixture_polygon{{{a, a + uint32_t(grid + 1), a + uint32_t(grid + 2), a + 1}}, false});
      }
    f.groups = {g};
    return f.build();
  }();
  return blob;
}

// The triangles as the picking reads them (mm), for Embree.
const std::vector<vec3>& grid_corners() {
  static const std::vector<vec3> corners = [] {
    std::vector<vec3> c;
    mesh_blob_triangle_corners(grid_blob(), c);
    return c;
  }();
  return corners;
}

// Straight down through the middle of a cell: 1010 / 20 = 50.5 and 1030 / 20 = 51.5, so column 50,
// row 51. Direction must stay of unit length and length equal to the distance from start to end,
// as Embree gets these two instead of the end point.
screen_ray click_ray() {
  screen_ray ray;
  ray.start = {1010, 3000, 1030};
  ray.end = {1010, -3000, 1030};
  ray.direction = {0, -1, 0};
  ray.length = 6000;
  return ray;
}

// Ignores which mesh is asked for and copies the whole container, so the copy is part of each of
// our clicks.
bool read_blob(const uint8_t*, std::vector<uint8_t>& out) {
  out = grid_blob();
  return true;
}

void pick_ours(benchmark::State& state) {
  mouse_picking_hooks hooks;
  hooks.read_mesh_blob = read_blob;
  set_mouse_picking_hooks(hooks);
  mat4 identity;
  // Identity matrices leave the mesh where its points put it, so the same ray fits both
  // benchmarks.
  mat4_identity(identity);
  const uint8_t signature[16] = {};
  const position_record reference;
  for (auto _ : state) {
    mesh_hit hit;
    const int32_t result = ray_mesh_hit(click_ray(), reference, pick_cell{}, identity, identity, signature, hit, 1, 1);
    // Here 0 means a hit.
    if (result != 0) state.SkipWithError("the click missed the mesh");
    benchmark::DoNotOptimize(hit);
  }
}

void pick_embree(benchmark::State& state) {
  // The device is made once, outside the timing; the scene, its buffers and its tree are made anew
  // for each click.
  RTCDevice device = rtcNewDevice(nullptr);
  const std::vector<vec3>& corners = grid_corners();
  const unsigned count = unsigned(corners.size() / 3);
  for (auto _ : state) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* vertices = static_cast<float*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), count * 3));
    unsigned* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), count));
    for (unsigned i = 0; i < count * 3; ++i) {
      vertices[3 * i] = corners[i].x;
      vertices[3 * i + 1] = corners[i].y;
      vertices[3 * i + 2] = corners[i].z;
      // Each triangle has its own three corners, so the index list simply counts up to 59,999.
      indices[i] = i;
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    // The scene holds its own reference after the attach, so this one can go.
    rtcReleaseGeometry(geometry);
    // The tree is built here, and the geometry must be committed before it.
    rtcCommitScene(scene);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const screen_ray ray = click_ray();
    RTCRayHit hit{};
    hit.ray.org_x = ray.start.x, hit.ray.org_y = ray.start.y, hit.ray.org_z = ray.start.z;
    hit.ray.dir_x = ray.direction.x, hit.ray.dir_y = ray.direction.y, hit.ray.dir_z = ray.direction.z;
    hit.ray.tnear = 0;
    hit.ray.tfar = ray.length;
    hit.ray.mask = 0xFFFFFFFF;
    // The zeroed struct would read as a hit on geometry 0, so the miss value has to be set before
    // the query.
    hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &hit);
    if (hit.hit.geomID == RTC_INVALID_GEOMETRY_ID) state.SkipWithError("the click missed the mesh");
    benchmark::DoNotOptimize(hit);
    rtcReleaseScene(scene);
  }
  rtcReleaseDevice(device);
}

BENCHMARK(pick_ours)->Name("pick_click/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(pick_embree)->Name("pick_click/embree")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("pick_click/ours"), embree = reporter.seconds("pick_click/embree");
  if (ours > 0 && embree > 0) std::printf("\npick_click ours/embree: %.2f (target at most 1.5)\n", ours / embree);
  return 0;
}
