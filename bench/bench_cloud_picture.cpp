// bench_cloud_picture: make_cloud_picture at 1024 x 1024 (the size of the
// cloud layers' pictures, upper layer: 8 cells, variant 5) beside the plain
// transcription of the same steps over the reference improved noise
// (tests/graphics/passes/plain_cloud_picture.h). Both give the same bytes
// (checked once before the runs). Targets: ours at most 1.0x the plain
// code's time; peak memory of one picture at most 12 MiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/allocation_counter.h"
#include "graphics/passes/cloud_picture.h"
#include "tests/graphics/passes/plain_cloud_picture.h"

namespace {

using namespace tavrin;
using bench_allocations::live_bytes, bench_allocations::peak_bytes;

constexpr uint32_t size = 1024;
constexpr float seed = 45275.0f;
constexpr int32_t cells = 8;
constexpr float coverage = 5 * 0.11f;
const float light[3] = {0.6f, -0.53f, 0.6f};

cloud_shading shading() {
  cloud_shading s;
  s.seed = seed;
  s.cells = cells;
  s.coverage = coverage;
  s.light_direction = {light[0], light[1], light[2]};
  return s;
}

int64_t picture_peak = 0;

void cloud_ours(benchmark::State& state) {
  for (auto _ : state) {
    const int64_t before = live_bytes.load();
    peak_bytes = before;
    rgba_image picture = make_cloud_picture(size, shading());
    picture_peak = peak_bytes.load() - before;
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}

void cloud_plain(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> pixels = plain_clouds::picture(size, seed, cells, coverage, 0.9f, 1.0f, 4.0f, light);
    benchmark::DoNotOptimize(pixels.data());
  }
}

BENCHMARK(cloud_ours)->Name("cloud_picture/ours")->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(cloud_plain)->Name("cloud_picture/plain")->Unit(benchmark::kMillisecond)->Iterations(8);

// Wall and processor seconds per iteration of each run, by name.
class time_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/iterations"));
      wall[name] = run.real_accumulated_time / double(run.iterations);
      cpu[name] = run.cpu_accumulated_time / double(run.iterations);
    }
  }
  std::map<std::string, double> wall, cpu;
};

double ratio(std::map<std::string, double>& times) {
  const double plain = times["cloud_picture/plain"];
  return plain == 0 ? 0.0 : times["cloud_picture/ours"] / plain;
}

bool same_bytes() {
  return make_cloud_picture(size, shading()).pixels ==
         plain_clouds::picture(size, seed, cells, coverage, 0.9f, 1.0f, 4.0f, light);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!same_bytes()) {
    std::printf("the two pictures differ\n");
    return 1;
  }
  time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncloud_picture ours/plain: %.2f wall, %.2f processor (target 1.0)\n", ratio(reporter.wall),
              ratio(reporter.cpu));
  std::printf("cloud_picture peak memory: %.2f MiB (target 12)\n", double(picture_peak) / (1024.0 * 1024.0));
  benchmark::Shutdown();
  return 0;
}
