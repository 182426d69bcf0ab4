// Submitting scripts' move jobs, ours beside the database writes alone:
//   steps     a 4 MiB job of mesh steps checked, stored and queued, beside
//             storing the same container and writing its four rows
//             directly (target: at most 2x, and under 20 ms)
//   check     the same job's checks alone (no rows, no container): the part
//             of `steps` that is ours beyond the writes
//   areas     a job whose path crosses 64 areas, beside the container and
//             the 67 rows written directly (target: at most 2x)
// Every iteration stores a new container (the job's times differ) and its
// rows are removed untimed; each side runs once untimed before its timed
// iterations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "platform/system_info.h"
#include "script/machine/move_job_format.h"
#include "script/machine/move_service.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_move.h"
#include "server/world/containers.h"

namespace {

using namespace tavrin;

constexpr uint32_t object_id = 7;
std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_move_jobs";
uint32_t iteration_mark = 0;

void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t x[4];
  put_u32le(x, v);
  b.insert(b.end(), x, x + 4);
}

std::vector<uint8_t> job_head() {
  std::vector<uint8_t> b(script::move_job_header_size, 0);
  put_u32le(b.data(), script::move_job_version);
  b.resize(b.size() + script::move_job_head_size, 0);
  return b;
}

// Colour steps of mesh 1 and waits up to 4 MiB, ending with a colour.
std::vector<uint8_t> steps_job() {
  std::vector<uint8_t> b = job_head();
  while (b.size() + 24 <= script::move_job_size_limit) {
    put_u32(b, script::move_mesh_colour);
    b.insert(b.end(), {1, 1, 2, 3});
    put_u32(b, script::move_wait);
    put_u32(b, 16);
  }
  put_u32(b, script::move_mesh_colour);
  b.insert(b.end(), {1, 1, 2, 3});
  return b;
}

// From area 10 to area 74 in 640 s.
std::vector<uint8_t> areas_job() {
  std::vector<uint8_t> b = job_head();
  put_u32(b, script::move_wait);
  put_u32(b, 640000);
  put_u32(b, script::move_object_position);
  put_u32(b, 74u << 16 | 1000);
  put_u32(b, 10u << 16 | 1000);
  put_u32(b, 100);
  return b;
}

void open_database() {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) std::exit(1);
  server_transaction transaction;
  uint8_t record[object_row_size] = {};
  record[object_x] = 10;
  record[object_y] = 10;
  record[object_exists] = 1;
  put_u32le(record + object_row_id, object_id);
  put_u16le(record + object_x_mm, 1000);
  put_u16le(record + object_y_mm, 1000);
  insert_row(server_tables[table_object4], record, sizeof record);
}

void remove_rows() {
  server_transaction transaction;
  uint8_t row[object_move_row_size] = {};
  put_u32le(row + object_move_object, object_id);
  put_i64le(row + object_move_due, INT64_MIN);
  while (find_row(server_tables[table_object_move], row, sizeof row, search_greater_or_equal, "id") &&
         get_u32le(row + object_move_object) == object_id)
    delete_row(server_tables[table_object_move], row, sizeof row, "id");
}

// One submission of a copy of `job`; false (and `error`) when refused.
bool submit_once(const std::vector<uint8_t>& job, std::string& error) {
  std::vector<uint8_t> bytes = job;
  server_transaction transaction;
  return script::submit_move_job(object_id, bytes, true, error) == 0;
}

// The same container (made new by a mark) and `rows` rows, written directly.
void write_once(const std::vector<uint8_t>& job, uint32_t rows) {
  std::vector<uint8_t> bytes = job;
  server_transaction transaction;
  put_u32le(bytes.data() + 4, ++iteration_mark);
  signature sig;
  compute_signature(bytes.data(), bytes.size(), sig);
  store_container(move_container_kind, sig.bytes, 0, uint32_t(bytes.size()), bytes.data());
  uint8_t row[object_move_row_size] = {};
  put_u32le(row + object_move_object, object_id);
  std::memcpy(row + object_move_container, sig.bytes, 16);
  for (uint32_t r = 0; r < rows; ++r) {
    put_i64le(row + object_move_due, int64_t(1) << 60 | (int64_t(iteration_mark) << 8) | r);
    insert_row(server_tables[table_object_move], row, sizeof row);
  }
}

// Each side first runs once untimed: the process's first touches of the
// block cache, the heap and the file's pages fall on whichever side runs
// first and are no part of either.
void submit(benchmark::State& state, const std::vector<uint8_t>& job) {
  std::string error;
  if (!submit_once(job, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  remove_rows();
  for (auto _ : state) {
    if (!submit_once(job, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.PauseTiming();
    remove_rows();
    state.ResumeTiming();
  }
}

void write_directly(benchmark::State& state, const std::vector<uint8_t>& job, uint32_t rows) {
  write_once(job, rows);
  remove_rows();
  for (auto _ : state) {
    write_once(job, rows);
    state.PauseTiming();
    remove_rows();
    state.ResumeTiming();
  }
}

// The checking walk alone, on the job that `steps` submits.
void check_only(benchmark::State& state, const std::vector<uint8_t>& job) {
  const script::move_path_owner owner{object_id, true};
  script::move_state start{};
  if (!script::load_move_state(object_id, start)) std::exit(1);
  server_transaction transaction;
  for (auto _ : state) {
    script::move_summary summary;
    script::move_state moved = start;
    std::vector<script::move_area_entry> areas;
    std::string error;
    if (script::validate_move_job(job, owner, summary, moved, areas, error) != 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(summary);
  }
}

void steps_ours(benchmark::State& state) { submit(state, steps_job()); }
void steps_check(benchmark::State& state) { check_only(state, steps_job()); }
void steps_writes(benchmark::State& state) { write_directly(state, steps_job(), 3); }
void areas_ours(benchmark::State& state) { submit(state, areas_job()); }
void areas_writes(benchmark::State& state) { write_directly(state, areas_job(), 67); }

void print_ratios(const run_time_reporter& reporter) {
  std::printf("\n%-10s %10s %10s %8s %10s %10s %8s %8s\n", "", "ours ms", "writes ms", "ratio",
              "ours cpu", "writes cpu", "ratio", "target");
  const struct {
    const char* name;
    const char* ours;
    const char* reference;
  } rows[] = {{"steps", "steps/ours", "steps/writes"}, {"areas", "areas/ours", "areas/writes"}};
  for (const auto& r : rows) {
    const double ours = reporter.seconds(r.ours), reference = reporter.seconds(r.reference);
    const double ours_cpu = reporter.cpu_seconds(r.ours), reference_cpu = reporter.cpu_seconds(r.reference);
    if (ours == 0 || reference == 0 || ours_cpu == 0 || reference_cpu == 0) continue;
    std::printf("%-10s %10.3f %10.3f %8.2f %10.3f %10.3f %8.2f %8.1f\n", r.name, ours * 1e3,
                reference * 1e3, ours / reference, ours_cpu * 1e3, reference_cpu * 1e3,
                ours_cpu / reference_cpu, 2.0);
  }
  if (const double check = reporter.cpu_seconds("steps/check"); check > 0)
    std::printf("%-10s %10.3f ms of processor time: the checks of the 4 MiB job alone\n", "check",
                check * 1e3);
}

}  // namespace

BENCHMARK(steps_ours)->Name("steps/ours")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(steps_writes)->Name("steps/writes")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(steps_check)->Name("steps/check")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(areas_ours)->Name("areas/ours")->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(areas_writes)->Name("areas/writes")->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  open_database();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  close_server_database();
  std::filesystem::remove_all(folder);
  return 0;
}
