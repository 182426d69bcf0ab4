// The mesh export writers on one part of 640,000 triangles in 20 material
// groups (a 400 x 800 grid of quads, 20 rows of quads per group): the OBJ
// and MTL files, and the GLB file. The reference is assimp's exporter
// writing the same grid (the same triangles, positions, normals and texture
// coordinates per group) to "obj", "glb2" and "collada" from memory. Targets: ours at
// most 1.0x assimp's time for each format; export_map at most 1.5x
// std::unordered_map's time on the export's key stream (the 12-byte
// position keys of every triangle corner, looked up and inserted when
// absent); peak memory of the GLB export at most the blob plus 2x its
// binary buffer; peak memory of the COLLADA export at most the blob plus
// the three maps (positions, normals, texture coordinates) of one geometry
// (here the whole part: 1024 groups per geometry).
#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bench/allocation_counter.h"
#include "bench/run_time_reporter.h"
#include "meshio/collada_writer.h"
#include "meshio/export_map.h"
#include "meshio/export_mesh_reader.h"
#include "meshio/export_corner.h"
#include "meshio/glb_writer.h"
#include "meshio/obj_numbers.h"
#include "meshio/obj_writer.h"
#include "tests/support/mesh_blob_fixture.h"

using bench_allocations::allocated_bytes, bench_allocations::live_bytes, bench_allocations::peak_bytes;

namespace {

using namespace tavrin;

// 400 x 800 quads are 640,000 triangles; each group takes 20 rows, which is 16,000 quads or 32,000
// triangles.
constexpr uint32_t rows = 400, columns = 800, groups = 20, rows_per_group = rows / groups;

// Positions are integers with a step of 300. x runs from -120000 to 120000 over the 801 columns of
// points, z from -60000 to 60000 over the 401 rows.
int32_t grid_x(uint32_t i) { return int32_t(i) * 300 - 120000; }
// A height between 0 and 499 that varies from point to point, so the surface is not flat: i = 100,
// j = 0 gives 700 % 500 = 200.
int32_t grid_y(uint32_t i, uint32_t j) { return int32_t((i * 7 + j * 13) % 500); }
int32_t grid_z(uint32_t j) { return int32_t(j) * 300 - 60000; }
// Points are numbered row by row with 801 to a row, so the first point of row 1 is 801. The
// coordinates in grid_blob must be pushed in this same order.
uint32_t point_of(uint32_t i, uint32_t j) { return j * (columns + 1) + i; }

// Built once and then shared by our writers, the key stream and the memory figures. main calls it
// before the benchmarks, so its cost falls in no timing.
const std::vector<uint8_t>& grid_blob() {
  static const std::vector<uint8_t> blob = [] {
    mesh_blob_fixture f;
    f.points = (rows + 1) * (columns + 1);
    for (uint32_t j = 0; j <= rows; ++j)
      for (uint32_t i = 0; i <= columns; ++i) f.coordinates.push_back({grid_x(i), grid_y(i, j), grid_z(j)});
    for (uint32_t g = 0; g < groups; ++g) {
      // The group's quads refer to the common point list, so the row of points between two groups
      // is shared: group 0 uses point rows 0 to 20 and group 1 rows 20 to 40.
      fixture_group group;
      for (uint32_t j = g * rows_per_group; j < (g + 1) * rows_per_group; ++j)
        for (uint32_t i = 0; i < columns; ++i)
          group.polygons.push_back(fixture_polygon{
              {{point_of(i, j), point_of(i, j + 1), point_of(i + 1, j + 1), point_of(i + 1, j)}}, false});
      f.groups.push_back(group);
    }
    return f.build();
  }();
  return blob;
}

// The export job given to all three of our writers: one part with one mesh item, already marked as
// loaded, holding the grid's container.
const export_job& grid_job() {
  static const export_job job = [] {
    export_job j;
    j.object_name = "grid";
    j.parts.resize(1);
    export_item item;
    item.kind = export_item_mesh;
    item.state = export_item_loaded;
    item.container = grid_blob();
    j.items.push_back(item);
    return j;
  }();
  return job;
}

// The same grid as an assimp scene: one mesh per group, shared vertices.
aiScene* grid_scene() {
  // The scene's destructor frees the arrays and objects hung on it, so each is made with new or
  // new[] and the caller has only to delete the scene.
  auto* scene = new aiScene();
  scene->mRootNode = new aiNode();
  scene->mNumMaterials = groups;
  scene->mMaterials = new aiMaterial*[groups];
  scene->mNumMeshes = groups;
  scene->mMeshes = new aiMesh*[groups];
  scene->mRootNode->mNumMeshes = groups;
  scene->mRootNode->mMeshes = new unsigned int[groups];
  for (uint32_t g = 0; g < groups; ++g) {
    scene->mMaterials[g] = new aiMaterial();
    auto* mesh = new aiMesh();
    mesh->mMaterialIndex = g;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    const uint32_t first_row = g * rows_per_group;
    // Indices are local to an assimp mesh, so each group carries both of its border rows: 21 rows
    // of 801 give 16,821 vertices, and a row between two groups is stored twice.
    const uint32_t vertex_rows = rows_per_group + 1;
    mesh->mNumVertices = vertex_rows * (columns + 1);
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNormals = new aiVector3D[mesh->mNumVertices];
    mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
    mesh->mNumUVComponents[0] = 2;
    for (uint32_t j = 0; j < vertex_rows; ++j)
      for (uint32_t i = 0; i <= columns; ++i) {
        const uint32_t v = j * (columns + 1) + i;
        // Integer units become floats at 1e-5, so x = -120000 becomes -1.2. The grid's z goes to
        // the second axis and its negated height to the third.
        mesh->mVertices[v] = aiVector3D(grid_x(i) * 1e-5f, grid_z(first_row + j) * 1e-5f, -grid_y(i, first_row + j) * 1e-5f);
        mesh->mNormals[v] = aiVector3D(0, 1, 0);
        mesh->mTextureCoords[0][v] = aiVector3D(float(i) / columns, float(j) / rows_per_group, 0);
      }
    mesh->mNumFaces = 2 * rows_per_group * columns;
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    uint32_t f = 0;
    for (uint32_t j = 0; j < rows_per_group; ++j)
      for (uint32_t i = 0; i < columns; ++i) {
        // a is the quad's corner at (i, j) and b the one a row further on. The first quad has a =
        // 0 and b = 801 and gives the triangles 0, 801, 802 and 0, 802, 1.
        const uint32_t a = j * (columns + 1) + i, b = a + columns + 1;
        for (const std::array<uint32_t, 3> t : {std::array<uint32_t, 3>{a, b, b + 1}, std::array<uint32_t, 3>{a, b + 1, a + 1}}) {
          aiFace& face = mesh->mFaces[f++];
          face.mNumIndices = 3;
          // The face owns this array and releases it with delete[].
          face.mIndices = new unsigned int[3]{t[0], t[1], t[2]};
        }
      }
    scene->mMeshes[g] = mesh;
    // A mesh belongs to the exported hierarchy only through a node that lists its index, so the
    // root lists all 20.
    scene->mRootNode->mMeshes[g] = g;
  }
  return scene;
}

// The folder carries the process id, so runs side by side do not share files. It is created on the
// first call, and main removes it through the parent of a scratch path.
std::string scratch(const char* name) {
  static const std::filesystem::path folder = [] {
    auto p = std::filesystem::temp_directory_path() / ("tavrin_bench_export_" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return (folder / name).string();
}

// Set by glb_ours and read by print_ratios; the peak kept is that of the last iteration.
int64_t glb_peak = 0, glb_binary = 0;

void obj_ours(benchmark::State& state) {
  for (auto _ : state)
    if (write_obj_files(scratch("ours.obj"), scratch("ours.mtl"), grid_job(), u"bench") != 0) std::abort();
}

void glb_ours(benchmark::State& state) {
  // Computed ahead of the loop and used twice: added to the heap peak below, and doubled in the
  // memory target. The grid's 1,920,000 triangle corners at 32 bytes make 61,440,000 bytes.
  glb_binary = int64_t(32 * count_mesh_blob_triangle_corners(grid_blob().data(), uint32_t(grid_blob().size())));
  for (auto _ : state) {
    // The peak counter is a high-water mark, so it is set back to the live heap first. Otherwise
    // an earlier benchmark's peak would be reported, and the blob and other live data would count
    // as the writer's.
    const int64_t base = live_bytes.load();
    peak_bytes = base;
    if (write_glb_file(scratch("ours.glb"), grid_job(), u"bench") != 0) std::abort();
    // The vertex areas are taken from the system, beside the counted heap.
    glb_peak = peak_bytes.load() - base + glb_binary;
  }
}

int64_t collada_peak = 0;

void collada_ours(benchmark::State& state) {
  for (auto _ : state) {
    const int64_t base = live_bytes.load();
    peak_bytes = base;
    // The grid's 20 groups fit into one geometry of 1024, so one set of maps serves the whole
    // part. That is the case collada_maps_bytes rebuilds.
    if (write_collada_file(scratch("ours.dae"), grid_job(), u"bench", collada_groups_per_geometry) != 0) std::abort();
    collada_peak = peak_bytes.load() - base;
  }
}

// The scene is built before the timed loop and deleted after it, so only the export is measured.
// The format is the id under which assimp registers the exporter.
void export_with_assimp(benchmark::State& state, const char* format, const char* file) {
  aiScene* scene = grid_scene();
  Assimp::Exporter exporter;
  for (auto _ : state)
    if (exporter.Export(scene, format, scratch(file)) != aiReturn_SUCCESS) std::abort();
  delete scene;
}
void obj_assimp(benchmark::State& state) { export_with_assimp(state, "obj", "assimp.obj"); }
void glb_assimp(benchmark::State& state) { export_with_assimp(state, "glb2", "assimp.glb"); }
void collada_assimp(benchmark::State& state) { export_with_assimp(state, "collada", "assimp.dae"); }

// The 12-byte position keys of every triangle corner, in the writers' order.
const std::vector<std::array<int32_t, 3>>& key_stream() {
  // The vector is not cleared between groups, because the keys are read from it only after the
  // last one. main makes the first call, so the map benchmarks time map work alone.
  static const std::vector<std::array<int32_t, 3>> keys = [] {
    std::vector<std::array<int32_t, 3>> out;
    export_mesh_reader reader;
    if (!reader.open(grid_blob().data(), uint32_t(grid_blob().size()), false)) std::abort();
    std::vector<export_corner> corners;
    for (size_t g = 0; g < reader.group_count(); ++g) reader.triangulate_group(g, corners);
    for (const export_corner& c : corners) out.push_back({c.position_units[0], c.position_units[1], c.position_units[2]});
    return out;
  }();
  return keys;
}

// The heap taken by the three de-duplication maps of one geometry holding
// the whole part, built as the COLLADA writer builds them (axes exchanged,
// face normals smoothed per group, texture coordinates quantized), with
// the distinct values they number.
int64_t collada_reader_bytes = 0, collada_corner_bytes = 0;  // the reader's own and one group's corners

// Measures by the change in live heap while the maps and value lists still exist. It runs after
// the benchmarks and also fills the two sizes above, which print_ratios reports beside the maps.
int64_t collada_maps_bytes() {
  const int64_t before_reader = live_bytes.load();
  export_mesh_reader reader;
  if (!reader.open(grid_blob().data(), uint32_t(grid_blob().size()), false)) std::abort();
  collada_reader_bytes = live_bytes.load() - before_reader;
  std::vector<export_corner> corners;
  // Taken once the reader is open, so the reader's memory is left out. The corner vector is still
  // empty here; what it grows to is subtracted at the end.
  const int64_t base = live_bytes.load();
  {
    export_map maps[3];
    // The key sizes are 12 bytes for three int32 positions, 24 for a normal of three doubles and 8
    // for two float texture coordinates. They must match what number() is given below.
    export_map_create(maps[0], 12, 0, true, true);
    export_map_create(maps[1], 24, 0, true, true);
    export_map_create(maps[2], 8, 0, true, true);
    std::vector<int32_t> positions;
    std::vector<double> normals;
    std::vector<float> uvs;
    // Returns true when the key was new and now has the number `next`; the caller must then append
    // the value. The list's length supplies that number, so the first position gets 0, and after
    // its three integers are stored the next new one gets 3 / 3 = 1.
    const auto number = [](export_map& map, const void* key, uint32_t next) {
      uint32_t value;
      if (export_map_find(key, value, map)) return false;
      export_map_insert(key, next, map);
      return true;
    };
    for (size_t g = 0; g < reader.group_count(); ++g) {
      corners.clear();
      corners.reserve(size_t(reader.next_group_corner_bound(g)));  // as the writer reserves
      reader.triangulate_group(g, corners);
      for (export_corner& c : corners) {
        // The exchange comes before the normals, so face_normal sees the corners on the axes that
        // are exported. Units and keys are exchanged together to stay in step.
        std::swap(c.position_units[1], c.position_units[2]);
        std::swap(c.position_key[1], c.position_key[2]);
      }
      // Each three corners in a row are one triangle and first share its flat normal. Writing the
      // bound as f + 2 keeps an empty group from wrapping round below zero.
      for (size_t f = 0; f + 2 < corners.size(); f += 3) {
        const vec3d n = face_normal(corners[f], corners[f + 1], corners[f + 2]);
        for (size_t k = 0; k < 3; ++k) corners[f + k].normal = n;
      }
      // Needs the face normals of the whole group to be in place, so it follows the loop above.
      // The range is this group's corners only, so normals are not smoothed across a group border.
      smooth_corner_normals(corners, 0, corners.size(), reader.skinned());
      for (const export_corner& c : corners) {
        if (number(maps[0], c.position_units, uint32_t(positions.size() / 3)))
          positions.insert(positions.end(), c.position_units, c.position_units + 3);
        const double n[3] = {c.normal.x, c.normal.y, c.normal.z};
        if (number(maps[1], n, uint32_t(normals.size() / 3))) normals.insert(normals.end(), n, n + 3);
        // The quantized pair is both the key and the stored value, so coordinates that round to
        // the same pair take one entry.
        const float uv[2] = {quantize_uv_coordinate(c.uv[0]), quantize_uv_coordinate(c.uv[1])};
        if (number(maps[2], uv, uint32_t(uvs.size() / 2))) uvs.insert(uvs.end(), uv, uv + 2);
      }
    }
    // Capacity and not size, because clear() keeps the allocation: this is the room held for the
    // largest group so far.
    collada_corner_bytes = int64_t(corners.capacity() * sizeof(export_corner));
    // Read inside the block, before the maps and lists are destroyed.
    return live_bytes.load() - base - collada_corner_bytes;
  }
}

// A new map in each iteration, so growing from empty is part of the time. The grid has 321,201
// points for 1,920,000 corners, so about five lookups in six find their key.
void map_ours(benchmark::State& state) {
  for (auto _ : state) {
    export_map map;
    export_map_create(map, 12, 0, true, true);
    uint32_t next = 0, value;
    for (const auto& key : key_stream())
      if (!export_map_find(key.data(), value, map)) export_map_insert(key.data(), next++, map);
    benchmark::DoNotOptimize(next);
  }
}

// Does the same find and then insert as map_ours, so a miss costs two operations on both sides.
// The views point into key_stream's static storage, which outlives the map, so no key bytes are
// copied.
void map_reference(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string_view, uint32_t> map;
    uint32_t next = 0;
    for (const auto& key : key_stream()) {
      const std::string_view k(reinterpret_cast<const char*>(key.data()), 12);
      if (map.find(k) == map.end()) map.emplace(k, next++);
    }
    benchmark::DoNotOptimize(next);
  }
}

// print_ratios looks the times up by these names, so a name changed here has to be changed there
// as well. Iteration counts are fixed because single runs are long.
BENCHMARK(obj_ours)->Name("obj/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(obj_assimp)->Name("obj/assimp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(glb_ours)->Name("glb/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(glb_assimp)->Name("glb/assimp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(collada_ours)->Name("collada/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(collada_assimp)->Name("collada/assimp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(map_ours)->Name("map/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(map_reference)->Name("map/unordered_map")->Unit(benchmark::kMillisecond)->Iterations(5);

void print_ratios(const run_time_reporter& r) {
  // A reference time of 0 gives 0.00 in place of a division by zero.
  auto ratio = [&](const char* ours, const char* reference) {
    const double ref = r.seconds(reference);
    return ref == 0 ? 0.0 : r.seconds(ours) / ref;
  };
  std::printf("\n640,000 triangles in 20 groups, container %.1f MB\n", double(grid_blob().size()) / 1e6);
  std::printf("OBJ/MTL ours/assimp: %.2f (target 1.0)\n", ratio("obj/ours", "obj/assimp"));
  std::printf("GLB ours/assimp: %.2f (target 1.0)\n", ratio("glb/ours", "glb/assimp"));
  std::printf("COLLADA ours/assimp: %.2f (target 1.0)\n", ratio("collada/ours", "collada/assimp"));
  // Has to precede the printing of the reader's and corners' sizes, since this call sets them.
  const int64_t maps = collada_maps_bytes();
  std::printf("COLLADA peak memory %.1f MB, blob %.1f MB, maps of one geometry %.1f MB: peak/(blob + maps) %.2f "
              "(target 1.0)\n",
              double(collada_peak) / 1e6, double(grid_blob().size()) / 1e6, double(maps) / 1e6,
              double(collada_peak) / double(int64_t(grid_blob().size()) + maps));
  std::printf("  beside the maps: the reader's points and scratch %.1f MB, one group's corners %.1f MB\n",
              double(collada_reader_bytes) / 1e6, double(collada_corner_bytes) / 1e6);
  std::printf("export_map/unordered_map: %.2f (target 1.5)\n", ratio("map/ours", "map/unordered_map"));
  // With a binary buffer of 61.44 MB the allowance is the blob plus 122.88 MB; a result of at most
  // 1.00 meets the target.
  std::printf("GLB peak memory/(blob + 2 x binary buffer): %.2f (target 1.0)\n",
              double(glb_peak) / double(int64_t(grid_blob().size()) + 2 * glb_binary));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Called for the side effect: both static data sets are built now, so no benchmark pays for them
  // in its first iteration.
  grid_blob();
  key_stream();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  // With an error code the removal does not throw, so a leftover folder does not turn a finished
  // run into a failure.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(scratch("x")).parent_path(), ignored);
  benchmark::Shutdown();
  return 0;
}
