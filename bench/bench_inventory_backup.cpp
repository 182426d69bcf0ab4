// The USB backup and the restore copy of a 500 MiB INVENTORY.DB (500
// containers of 1 MiB, page cipher installed, as the client runs it),
// each beside coreutils cp of the same file in one run:
//
//   backup/ours:    backup_thread from the open inventory in /tmp to a
//                   "key" folder in /dev/shm (another file system): the
//                   consistent copy, its check and the rename
//   backup/cp:      cp of the closed INVENTORY.DB to the same folder, then
//                   sync of the copy (ours flushes it)
//   restore/ours:   restore_thread from that backup to INVENTORY.DB.NEW
//                   beside the inventory: the digested copy, the read-back,
//                   the check and the rename
//   restore/cp:     cp of the backup beside the inventory, then sync
//
// Each run's source is in the page cache. Ours and cp alternate, one copy
// per run. Printed after the runs: the median time per copy, ours / cp
// (target at most 1.5), the mean processor time per copy
// (ours: every thread of this process; cp: the shell, cp and sync), and the
// peak resident memory each of ours added above the process's resident size
// before it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/usb_backup.h"
#include "inventory/usb_backup_files.h"
#include "inventory/usb_restore.h"
#include "inventory/usb_transfer_state.h"
#include "platform/system_info.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;

constexpr int container_count = 500;
constexpr size_t container_size = 1 << 20;

const fs::path home = "/tmp/tavrin_bench_backup_" + std::to_string(process_id());
const fs::path key = "/dev/shm/tavrin_bench_key_" + std::to_string(process_id());
const fs::path key_folder = key / "Tavrin-Inventory";

fs::path kept_backup;  // the last backup of ours, the restore's source
std::map<std::string, long> peak_growth_kib;
std::map<std::string, double> cpu_seconds;  // summed over the iterations
std::map<std::string, long> iterations;

double cpu_of(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Processor time of what runs between its making and its end, by name.
class cpu_span {
 public:
  cpu_span(const std::string& name, int who) : name_(name), who_(who), start_(cpu_of(who)) {}
  ~cpu_span() {
    cpu_seconds[name_] += cpu_of(who_) - start_;
    ++iterations[name_];
  }

 private:
  std::string name_;
  int who_;
  double start_;
};

// VmRSS or VmHWM of the process, KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// The high-water mark starts again from the present size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void make_inventory() {
  fs::remove_all(home);
  fs::create_directories(home);
  install_default_db_page_cipher();
  set_inventory_folder(home.string());
  if (open_inventory_database((home / "INVENTORY.DB").string()) != 0) std::abort();
  create_default_tree();
  std::mt19937 random(5);
  std::vector<uint8_t> content(container_size);
  for (int i = 0; i < container_count; i += 10) {
    inventory_transaction transaction;
    for (int j = i; j < i + 10; ++j) {
      for (uint8_t& b : content) b = uint8_t(random());
      uint8_t sign[16] = {item_texture, uint8_t(j), uint8_t(j >> 8), 0x42};
      store_inventory_container(item_texture, sign, content.data(), uint32_t(content.size()));
    }
    commit_or_fail(transaction, "bench");
  }
}

void clear_key() {
  fs::remove_all(key);
  fs::create_directories(key_folder);
}

int run(const std::string& command) { return std::system(command.c_str()); }

void BM_backup_ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    clear_key();
    const long before = status_kib("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    {
      cpu_span span("backup/ours", RUSAGE_SELF);
      set_usb_backup_job({key.string(), "Bench"});
      backup_state = 4;
      backup_thread();
    }
    state.PauseTiming();
    peak_growth_kib["backup"] = std::max(peak_growth_kib["backup"], status_kib("VmHWM:") - before);
    if (backup_result.load() != 0) state.SkipWithError("the backup failed");
    for (const auto& entry : fs::directory_iterator(key_folder)) kept_backup = entry.path();
    state.ResumeTiming();
  }
}

void BM_backup_cp(benchmark::State& state) {
  close_inventory_database();  // cp reads a closed file
  const std::string copy = (key_folder / "copy.DB").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    cpu_span span("backup/cp", RUSAGE_CHILDREN);
    if (run("cp '" + (home / "INVENTORY.DB").string() + "' '" + copy + "' && sync '" + copy + "'") != 0)
      state.SkipWithError("cp failed");
  }
  fs::remove(copy);
  if (open_inventory_database((home / "INVENTORY.DB").string()) != 0) std::abort();
}

void BM_restore_ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(home / restored_inventory_name);
    const long before = status_kib("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    {
      cpu_span span("restore/ours", RUSAGE_SELF);
      set_restore_source(kept_backup.string());
      restore_state = 6;
      restore_thread();
    }
    state.PauseTiming();
    peak_growth_kib["restore"] = std::max(peak_growth_kib["restore"], status_kib("VmHWM:") - before);
    if (restore_result.load() != 0) state.SkipWithError("the restore failed");
    state.ResumeTiming();
  }
}

void BM_restore_cp(benchmark::State& state) {
  const std::string copy = (home / "copy.DB").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    cpu_span span("restore/cp", RUSAGE_CHILDREN);
    if (run("cp '" + kept_backup.string() + "' '" + copy + "' && sync '" + copy + "'") != 0)
      state.SkipWithError("cp failed");
  }
  fs::remove(copy);
}

// Ours and cp copy alternately, one copy per run, pairs times each, so that
// a change of the machine's speed during the run weighs on both alike; the
// times compared are the medians. The restores copy the last backup.
constexpr int pairs = 5;

void register_alternated_runs() {
  const auto one_copy = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
  };
  for (int pair = 0; pair < pairs; ++pair) {
    one_copy(benchmark::RegisterBenchmark("backup/ours", BM_backup_ours));
    one_copy(benchmark::RegisterBenchmark("backup/cp", BM_backup_cp));
  }
  for (int pair = 0; pair < pairs; ++pair) {
    one_copy(benchmark::RegisterBenchmark("restore/ours", BM_restore_ours));
    one_copy(benchmark::RegisterBenchmark("restore/cp", BM_restore_cp));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  make_inventory();
  clear_key();
  register_alternated_runs();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  for (const char* what : {"backup", "restore"}) {
    const double ours = reporter.median_seconds(std::string(what) + "/ours");
    const double cp = reporter.median_seconds(std::string(what) + "/cp");
    const std::string name(what);
    auto cpu_ms = [&](const std::string& run_name) {
      return iterations[run_name] > 0 ? cpu_seconds[run_name] * 1e3 / double(iterations[run_name]) : 0.0;
    };
    const double ours_cpu = cpu_ms(name + "/ours"), cp_cpu = cpu_ms(name + "/cp");
    std::printf("%s of %d MiB (medians): ours %.0f ms, cp %.0f ms, ratio %.2f (target <= 1.5); processor time ours %.0f ms, "
                "cp %.0f ms, ratio %.2f; peak memory added %ld KiB\n",
                what, container_count * int(container_size >> 20), ours * 1e3, cp * 1e3, cp > 0 ? ours / cp : 0.0,
                ours_cpu, cp_cpu, cp_cpu > 0 ? ours_cpu / cp_cpu : 0.0, peak_growth_kib[what]);
  }
  std::printf("load average %.2f\n", load[0]);
  close_inventory_database();
  fs::remove_all(home);
  fs::remove_all(key);
  benchmark::Shutdown();
  return 0;
}
