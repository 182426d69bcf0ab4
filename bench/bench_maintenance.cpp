// Deleting 100,000 containers that have been unreferenced for 8 days.
//   ours: the maintenance as the channel-6 tick runs it, one call of
//     periodic_cleanup_server per transaction until it reports the work
//     done; the longest call (a slice) and the total time, commits included.
//   reference: one transaction deleting every due container in a row,
//     without slices.
// The ratio is ours / reference in total time; the target is that no slice
// passes 16 ms plus one unit of work. TAVRIN_BENCH_DUE_CONTAINERS sets the
// count (100000 by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/time_stamp.h"
#include "platform/system_info.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/maintenance.h"

namespace {

using namespace tavrin;
using bench_clock = std::chrono::steady_clock;

constexpr uint8_t bench_kind = 12;
constexpr int64_t eight_days = 8 * 864000000000ll;

uint32_t container_count() {
  if (const char* v = std::getenv("TAVRIN_BENCH_DUE_CONTAINERS"))
    return uint32_t(std::strtoul(v, nullptr, 10));
  return 100000;
}

// Stamps come from this FILETIME, so the containers can be made 8 days old.
uint64_t stamp_time = 0;
uint64_t read_stamp_time() { return stamp_time; }

double ms_since(bench_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(bench_clock::now() - start).count();
}

// A fresh database holding `count` small containers, listed for deletion
// 8 days before the stamps that follow.
struct due_containers {
  std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_maintenance";
  bool make(uint32_t count) {
    install_default_db_page_cipher();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (open_server_database(folder + "/" + server_database_file) != 0) return false;
    reset_time_stamps();
    set_time_stamp_source(read_stamp_time);
    stamp_time = 133000000000000000ull;
    {
      server_transaction transaction;
      uint8_t content[64];
      std::memset(content, 0x3C, sizeof content);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t signature[16];
        std::memset(signature, 0xA5, 16);
        std::memcpy(signature, &i, 4);
        store_container(bench_kind, signature, 0, sizeof content, content);
      }
    }
    stamp_time += eight_days;
    return true;
  }
  ~due_containers() {
    if (server_database >= 0) close_server_database();
    set_time_stamp_source(nullptr);
    reset_time_stamps();
    std::filesystem::remove_all(folder);
  }
};

double longest_slice_ms = 0;
uint32_t slice_count = 0;
uint32_t longest_slice_number = 0;
double longest_unit_ms = 0;  // of the reference: one container

void maintenance_sliced(benchmark::State& state) {
  for (auto _ : state) {
    due_containers world;
    if (!world.make(container_count())) {
      state.SkipWithError("the database did not open");
      return;
    }
    longest_slice_ms = 0;
    slice_count = 0;
    bench_clock::time_point start = bench_clock::now();
    bool done = false;
    while (!done) {
      server_transaction transaction;
      bench_clock::time_point slice_start = bench_clock::now();
      done = periodic_cleanup_server();
      const double ms = ms_since(slice_start);
      if (ms > longest_slice_ms) longest_slice_ms = ms, longest_slice_number = slice_count;
      ++slice_count;
    }
    state.SetIterationTime(ms_since(start) / 1000);
  }
  state.counters["slices"] = slice_count;
  state.counters["longest_slice_ms"] = longest_slice_ms;
}

void maintenance_unsliced(benchmark::State& state) {
  for (auto _ : state) {
    due_containers world;
    if (!world.make(container_count())) {
      state.SkipWithError("the database did not open");
      return;
    }
    bench_clock::time_point start = bench_clock::now();
    {
      server_transaction transaction;
      longest_unit_ms = 0;
      for (bool more = true; more;) {
        bench_clock::time_point unit_start = bench_clock::now();
        more = delete_next_unreferenced_container();
        longest_unit_ms = std::max(longest_unit_ms, ms_since(unit_start));
      }
    }
    state.SetIterationTime(ms_since(start) / 1000);
  }
}

void print_ratio(const run_time_reporter& reporter) {
  const double ours = reporter.seconds("due_containers/ours_sliced");
  const double reference = reporter.seconds("due_containers/one_transaction");
  std::printf("\n%u due containers: total ms, longest slice ms\n", container_count());
  std::printf("%-32s %10.1f %10.2f (%u slices; target <= 16 ms + one unit)\n", "ours, sliced",
              ours * 1000, longest_slice_ms, slice_count);
  std::printf("%-32s %10.1f\n", "reference, one transaction", reference * 1000);
  std::printf("%-32s %10u\n", "longest slice: number", longest_slice_number);
  std::printf("%-32s %10.2f\n", "reference's longest unit ms", longest_unit_ms);
  if (reference > 0) std::printf("%-32s %10.2f\n", "ours/reference", ours / reference);
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("%-32s %10.2f\n", "load average", load[0]);
}

}  // namespace

BENCHMARK(maintenance_sliced)
    ->Name("due_containers/ours_sliced")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(maintenance_unsliced)
    ->Name("due_containers/one_transaction")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter);
  benchmark::Shutdown();
  return 0;
}
