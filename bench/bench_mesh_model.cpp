// The editable mesh model on a 640,000-triangle skinned container (a 400 x
// 800 grid of quads cut in two): open plus save, one undo snapshot after a
// one-polygon change, and 64 such snapshots in a row; the reference is a
// plain deep copy of the loaded image, every array and list copied. Targets: a
// snapshot at most 0.2x the deep copy in time and in bytes allocated; open
// plus save at most 10x one deep copy; peak memory of open plus save at
// most 3x the container's size.
#include <benchmark/benchmark.h>


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench/allocation_counter.h"
#include "bench/run_time_reporter.h"
#include "mesh/model/meshed_load.h"
#include "mesh/model/meshed_model.h"
#include "mesh/model/meshed_save.h"
#include "mesh/model/meshed_undo.h"
#include "tests/support/mesh_blob_fixture.h"

using bench_allocations::allocated_bytes, bench_allocations::live_bytes, bench_allocations::peak_bytes;

namespace {

using namespace tavrin;

// The counts fix every expected size: 401 x 801 = 321,201 points. The number 640000 in
// one_snapshot is 2 x rows x columns written out, so it has to change together with these.
constexpr uint32_t rows = 400, columns = 800;  // 320,000 quads: 640,000 triangles

const std::vector<uint8_t>& grid_container() {
  static const std::vector<uint8_t> blob = [] {
    mesh_blob_fixture f;
    f.points = (rows + 1) * (columns + 1);
    f.skinned = true;
    // Points are pushed row by row, so the point at column i of row j gets the number j * (columns
    // + 1) + i. The polygon loop below depends on this order.
    for (uint32_t j = 0; j <= rows; ++j)
      for (uint32_t i = 0; i <= columns; ++i)
        f.coordinates.push_back({int32_t(i) * 300 - 120000, int32_t((i * 7 + j * 13) % 500), int32_t(j) * 300 - 60000});
    fixture_group g;
    for (uint32_t j = 0; j < rows; ++j)
      for (uint32_t i = 0; i < columns; ++i) {
        // Both triangles share the diagonal from a to a + columns + 2. The first quad, a = 0,
        // gives 0, 801, 802 and 0, 802, 1.
        const uint32_t a = j * (columns + 1) + i;
        g.polygons.push_back(fixture_triangle(a, a + columns + 1, a + columns + 2));
        g.polygons.push_back(fixture_triangle(a, a + columns + 2, a + 1));
      }
    f.groups = {g};
    return f.build();
  }();
  return blob;
}

// Each array passes through a plain vector and each polygon list is made anew from its contents,
// so the cost grows with the whole mesh and not with what an edit touched.
meshed_model_image deep_copy(const meshed_model_image& image) {
  meshed_model_image copy;
  copy.positions.assign(image.positions.to_vector());
  copy.skins.assign(image.skins.to_vector());
  copy.seams.assign(image.seams.to_vector());
  copy.materials.assign(image.materials.to_vector());
  copy.current_material = image.current_material;
  for (const meshed_polygon& p : image.polygons) {
    meshed_polygon q;
    q.contour_sizes = make_meshed_list(*p.contour_sizes);
    q.point_numbers = make_meshed_list(*p.point_numbers);
    // Corner data may be null and then stays null in the copy. The other two lists are
    // dereferenced without a test, so every polygon must have them.
    if (p.corner_data) q.corner_data = make_meshed_list(*p.corner_data);
    q.material = p.material;
    copy.polygons.push_back(std::move(q));
  }
  copy.joints = image.joints;
  copy.uv_maps = image.uv_maps;
  copy.skinned = image.skinned, copy.custom_joints = image.custom_joints, copy.female = image.female;
  return copy;
}

// One model serves the snapshot benchmarks and the deep copy. Edits made by one remain for the
// next, so each benchmark that edits clears the undo history before it returns.
meshed_model& loaded_model() {
  static meshed_model m;
  static bool loaded = false;
  if (!loaded) {
    const auto& blob = grid_container();
    if (meshed_open_blob(m, blob.data(), uint32_t(blob.size())) < 0) std::abort();
    m.available_memory = [] { return UINT64_MAX; };
    loaded = true;
  }
  return m;
}

// Written anew by every iteration, so print_ratios sees the figures of the last one.
int64_t snapshot_bytes = 0, deep_copy_bytes = 0, open_save_peak = 0;

void open_and_save(benchmark::State& state) {
  const auto& blob = grid_container();
  for (auto _ : state) {
    const int64_t base = live_bytes.load();
    // Restarting the peak at the current live level confines it to this iteration. Subtracting the
    // same base leaves out what was already allocated, the input container included: a base of 100
    // MB and a peak of 350 MB would count as 250 MB.
    peak_bytes = base;
    meshed_model m;
    if (meshed_open_blob(m, blob.data(), uint32_t(blob.size())) < 0) std::abort();
    std::vector<uint8_t> out;
    if (meshed_save_blob(m, out) < 0) std::abort();
    open_save_peak = peak_bytes.load() - base;
    benchmark::DoNotOptimize(out);
  }
}

void one_snapshot(benchmark::State& state) {
  meshed_model& m = loaded_model();
  uint32_t k = 0;
  for (auto _ : state) {
    // Dropping the previous snapshot is kept out of the time, and each edit starts from an empty
    // history.
    state.PauseTiming();
    meshed_undo_clear(m);
    state.ResumeTiming();
    // The two readings enclose the edit alone, so allocations made while ending the operation are
    // timed but not counted in the bytes.
    const int64_t before = allocated_bytes.load();
    meshed_set_corner_point(m, int32_t(k++ % 640000), 0, 0, 0);  // the snapshot, then one private polygon
    snapshot_bytes = allocated_bytes.load() - before;
    meshed_end_operation(m);
  }
  meshed_undo_clear(m);
}

void sixty_four_snapshots(benchmark::State& state) {
  meshed_model& m = loaded_model();
  for (auto _ : state) {
    // Ending the operation after each edit keeps the edits apart, so each takes its own snapshot,
    // and a different polygon is changed each time.
    for (int i = 0; i < meshed_undo_slots; ++i) {
      meshed_set_corner_point(m, i, 0, 1, uint32_t(i));
      meshed_end_operation(m);
    }
    state.PauseTiming();
    meshed_undo_clear(m);
    state.ResumeTiming();
  }
}

// The byte count stops once the copy exists, while the time also includes freeing it at the end of
// the iteration.
void deep_copy_reference(benchmark::State& state) {
  meshed_model& m = loaded_model();
  for (auto _ : state) {
    const int64_t before = allocated_bytes.load();
    meshed_model_image copy = deep_copy(m.live);
    deep_copy_bytes = allocated_bytes.load() - before;
    benchmark::DoNotOptimize(copy);
  }
}

// The names are the keys by which print_ratios looks up the times, so a renamed benchmark must be
// renamed there too.
BENCHMARK(open_and_save)->Name("open_save/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(one_snapshot)->Name("snapshot/ours")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(sixty_four_snapshots)->Name("snapshots64/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(deep_copy_reference)->Name("deep_copy/reference")->Unit(benchmark::kMillisecond)->Iterations(5);

void print_ratios(const run_time_reporter& r) {
  const double copy = r.seconds("deep_copy/reference");
  // Without a time for the deep copy, for instance when a filter left it out, there is nothing to
  // divide by, and deep_copy_bytes would still be zero as well.
  if (copy == 0) return;
  const double container = double(grid_container().size());
  std::printf("\n640,000 triangles, container %.1f MB\n", container / 1e6);
  std::printf("snapshot/deep copy: time %.2f, bytes %.2f (target 0.2)\n", r.seconds("snapshot/ours") / copy,
              double(snapshot_bytes) / double(deep_copy_bytes));
  std::printf("open+save/deep copy: time %.2f (target 10)\n", r.seconds("open_save/ours") / copy);
  std::printf("open+save peak memory/container: %.2f (target 3)\n", double(open_save_peak) / container);
  std::printf("64 snapshots: %.1f ms\n", r.seconds("snapshots64/ours") * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Built before any benchmark runs, so that its cost falls in no timing and its bytes already
  // belong to the base that open_and_save subtracts.
  grid_container();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
