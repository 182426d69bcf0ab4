// The drawable mesh build: a blob of 100,000 triangles in 200 material
// groups (a 200 x 250 grid of textured quads over a rolling surface with
// sharp ridges, one row of quads per group) built by build_mesh into its
// static vertex array (triangulation, face normals, smoothing, tangents).
// The reference is assimp running its Triangulate, GenSmoothNormals and
// CalcTangentSpace steps on the same geometry (the same quads, positions and
// texture coordinates, one mesh per group, one vertex per corner, smoothing
// at the same angle); assimp's reading of that geometry is left out of its
// time. Targets: ours at most 1.5x assimp's time; the build's peak memory at
// most 3x the vertex array it makes.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "mesh/mesh_blob_layout.h"
#include "scene/resources/mesh_builder.h"
#include "tests/support/mesh_blob_fixture.h"

using bench_allocations::live_bytes, bench_allocations::peak_bytes;

namespace {

using namespace tavrin;

constexpr uint32_t rows = 200, columns = 250, groups = rows;
constexpr uint32_t triangles = 2 * rows * columns;
constexpr double point_spacing = 300;  // point units between grid lines

uint32_t point_of(uint32_t i, uint32_t j) { return j * (columns + 1) + i; }

// A rolling surface with a ridge every 20 columns, steep enough that the
// ridges stay sharp while the slopes between them are smoothed.
std::array<int32_t, 3> grid_point(uint32_t i, uint32_t j) {
  const double wave = 2000 * std::sin(i * 0.1) * std::cos(j * 0.07);
  const double ridge = 3000 * std::abs(int32_t(i % 40) - 20) / 20.0;
  return {int32_t(i * point_spacing) - 37500, int32_t(std::lround(wave + ridge)), int32_t(j * point_spacing) - 30000};
}

float grid_u(uint32_t i) { return float(i) * 0.1f; }
float grid_v(uint32_t j) { return float(j) * 0.1f; }

// The corners of the quad at column i of row j, in the order both sides use.
std::array<std::array<uint32_t, 2>, 4> quad_corners(uint32_t i, uint32_t j) {
  return {{{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}}};
}

const std::vector<uint8_t>& grid_blob() {
  static const std::vector<uint8_t> blob = [] {
    mesh_blob_fixture f;
    f.points = (rows + 1) * (columns + 1);
    for (uint32_t j = 0; j <= rows; ++j)
      for (uint32_t i = 0; i <= columns; ++i) f.coordinates.push_back(grid_point(i, j));
    for (uint32_t j = 0; j < groups; ++j) {
      fixture_group group;
      for (uint32_t i = 0; i < columns; ++i) {
        fixture_polygon quad;
        quad.textured = true;
        quad.contours.resize(1);
        for (const auto& c : quad_corners(i, j)) quad.contours[0].push_back(point_of(c[0], c[1]));
        group.polygons.push_back(quad);
      }
      f.groups.push_back(group);
    }
    std::vector<uint8_t> out = f.build();
    // The fixture leaves the texture pairs zero; give every corner its own.
    mesh_layout layout;
    if (!mesh_blob_layout(out.data(), uint32_t(out.size()), layout)) std::abort();
    uint8_t* pair = out.data() + layout.offsets[section_uv_pairs];
    for (uint32_t j = 0; j < rows; ++j)
      for (uint32_t i = 0; i < columns; ++i)
        for (const auto& c : quad_corners(i, j)) {
          put_f32le(pair, grid_u(c[0]));
          put_f32le(pair + 4, grid_v(c[1]));
          pair += mesh_uv_pair_size;
        }
    if (pair != out.data() + layout.offsets[section_uv_pairs + 1]) std::abort();
    return out;
  }();
  return blob;
}

// The same geometry as OBJ text: one object per group, positions in the
// builder's millimetres, a texture pair per corner.
const std::string& grid_obj() {
  static const std::string text = [] {
    std::string t;
    char line[128];
    for (uint32_t j = 0; j <= rows; ++j)
      for (uint32_t i = 0; i <= columns; ++i) {
        const std::array<int32_t, 3> p = grid_point(i, j);
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", double(float(p[0]) * 0.01f), double(float(p[1]) * 0.01f),
                      double(float(p[2]) * 0.01f));
        t += line;
      }
    for (uint32_t j = 0; j <= rows; ++j)
      for (uint32_t i = 0; i <= columns; ++i) {
        std::snprintf(line, sizeof line, "vt %.9g %.9g\n", double(grid_u(i)), double(grid_v(j)));
        t += line;
      }
    for (uint32_t j = 0; j < groups; ++j) {
      std::snprintf(line, sizeof line, "o group%u\n", j);
      t += line;
      for (uint32_t i = 0; i < columns; ++i) {
        t += 'f';
        for (const auto& c : quad_corners(i, j)) {
          const uint32_t n = point_of(c[0], c[1]) + 1;
          std::snprintf(line, sizeof line, " %u/%u", n, n);
          t += line;
        }
        t += '\n';
      }
    }
    return t;
  }();
  return text;
}

int64_t build_peak = 0, vertex_array_bytes = 0;

void build_ours(benchmark::State& state) {
  const std::vector<uint8_t>& blob = grid_blob();
  for (auto _ : state) {
    built_mesh mesh;
    const int64_t before = live_bytes.load();
    peak_bytes = before;
    if (!build_mesh(blob.data(), uint32_t(blob.size()), mesh)) state.SkipWithError("the blob was refused");
    build_peak = peak_bytes.load() - before;
    vertex_array_bytes = int64_t(mesh.vertex_count) * vertex_static_size;
    if (mesh.vertex_count != int32_t(3 * triangles) || mesh.groups.size() != groups)
      state.SkipWithError("triangles or groups are missing");
    benchmark::DoNotOptimize(mesh);
  }
}

void build_assimp(benchmark::State& state) {
  const std::string& obj = grid_obj();
  const float degrees = float(std::acos(double(static_smoothing_threshold)) * 180 / 3.14159265358979323846);
  for (auto _ : state) {
    state.PauseTiming();
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, degrees);
    importer.SetPropertyFloat(AI_CONFIG_PP_CT_MAX_SMOOTHING_ANGLE, degrees);
    const aiScene* read = importer.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
    if (!read || read->mNumMeshes != groups) state.SkipWithError("assimp did not read the groups");
    state.ResumeTiming();
    const aiScene* scene =
        importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace);
    state.PauseTiming();
    uint32_t faces = 0;
    for (uint32_t m = 0; scene && m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
    if (faces != triangles || !scene->mMeshes[0]->mTangents) state.SkipWithError("assimp's steps did not run");
    importer.FreeScene();
    state.ResumeTiming();
  }
}

BENCHMARK(build_ours)->Name("build_mesh/ours")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(build_assimp)->Name("build_mesh/assimp")->Unit(benchmark::kMillisecond)->Iterations(30);

void print_ratios(const run_time_reporter& r) {
  const double reference = r.seconds("build_mesh/assimp");
  std::printf("\nblob %.1f MB, %u triangles in %u groups, vertex array %.1f MB\n", double(grid_blob().size()) / 1e6,
              triangles, groups, double(vertex_array_bytes) / 1e6);
  std::printf("build_mesh ours/assimp: %.2f (target 1.5)\n", reference == 0 ? 0.0 : r.seconds("build_mesh/ours") / reference);
  std::printf("build_mesh peak memory/vertex array: %.2f (target 3.0)\n",
              vertex_array_bytes == 0 ? 0.0 : double(build_peak) / double(vertex_array_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  grid_blob();
  grid_obj();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
