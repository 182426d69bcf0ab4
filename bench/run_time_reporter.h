// bench/run_time_reporter.h: the console reporter of a benchmark binary that
// also keeps the wall time per iteration of each run by name, so that the
// binary can print ours beside the reference after the runs.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class run_time_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[name_of(run)] = run.real_accumulated_time / double(run.iterations);
        cpu_seconds_[name_of(run)] = run.cpu_accumulated_time / double(run.iterations);
      }
  }
  // Seconds per iteration of the named run, 0 when it did not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }
  // Processor seconds per iteration of the named run (the calling thread's,
  // or the whole process's with MeasureProcessCPUTime), 0 when it did not run.
  double cpu_seconds(const std::string& name) const {
    auto it = cpu_seconds_.find(name);
    return it == cpu_seconds_.end() ? 0.0 : it->second;
  }

 private:
  // The run's name without the "/iterations:n" that a fixed count adds.
  static std::string name_of(const Run& run) {
    std::string name = run.benchmark_name();
    return name.substr(0, name.find("/iterations"));
  }

  std::map<std::string, double> seconds_;
  std::map<std::string, double> cpu_seconds_;
};
