// bench/run_time_reporter.h: the console reporter of a benchmark binary that
// also keeps the wall time per iteration of each run by name, so that the
// binary can print ours beside the reference after the runs. A name
// registered several times keeps every run's figures for their median.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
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
        all_seconds_[name_of(run)].push_back(seconds_[name_of(run)]);
        all_cpu_seconds_[name_of(run)].push_back(cpu_seconds_[name_of(run)]);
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
  // The medians over every run of the name (of an even count, the mean of
  // the middle two), 0 when it did not run.
  double median_seconds(const std::string& name) const { return median(all_seconds_, name); }
  double median_cpu_seconds(const std::string& name) const { return median(all_cpu_seconds_, name); }
  size_t run_count(const std::string& name) const {
    auto it = all_seconds_.find(name);
    return it == all_seconds_.end() ? 0 : it->second.size();
  }

 private:
  // The run's name without the "/iterations:n" that a fixed count adds.
  static std::string name_of(const Run& run) {
    std::string name = run.benchmark_name();
    return name.substr(0, name.find("/iterations"));
  }

  static double median(const std::map<std::string, std::vector<double>>& runs, const std::string& name) {
    auto it = runs.find(name);
    if (it == runs.end() || it->second.empty()) return 0.0;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  }

  std::map<std::string, double> seconds_;
  std::map<std::string, double> cpu_seconds_;
  std::map<std::string, std::vector<double>> all_seconds_;
  std::map<std::string, std::vector<double>> all_cpu_seconds_;
};
