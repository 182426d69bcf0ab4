// The script machine's tables and queues, ours beside plain loops over the
// same database work, in one run:
//   start-up: 10,000 idle running scripts of 100 distinct images with 1 KiB
//     of globals each: allocate_all_running_scripts beside a loop that reads
//     the same item rows and, for each, its code image container; then the
//     resident memory per idle script beyond its globals.
//   queue road: 100,000 events through queue_for_item and take_next_event
//     beside a loop making the same row inserts, updates and deletes
//     (event row, scheduler row, item row).
// Prints ours/loop for both, by wall and by processor time; the targets
// are at most 1.5 and 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "platform/system_info.h"
#include "script/compiler/compiler.h"
#include "script/machine/event_queues.h"
#include "script/machine/script_items.h"
#include "script/machine/script_startup.h"
#include "script/machine/script_tables.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_scheduler_queue.h"
#include "server/core/tables/layout_script_queue3.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace {

using namespace tavrin;

// With 100 images for 10,000 scripts, each image is shared by 100 scripts.
constexpr uint32_t script_count = 10000;
constexpr uint32_t image_count = 100;
constexpr uint32_t event_count = 100000;
// The queue benchmarks send to objects 1 to 100, which plant_scripts must have created, so this
// may not exceed script_count. The 100,000 events make 1,000 rounds of one event per script.
constexpr uint32_t queue_scripts = 100;
constexpr int32_t touch_event = 2;

// The process id keeps two runs at the same time out of each other's database.
std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_script_queues";

// Reads the resident size from the VmRSS line, whose number follows the six characters of the
// label and counts units of 1024 bytes: 2048 there gives 2,097,152. Returns 0 when the line is not
// found.
uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// Image n: 1 KiB of globals, a TOUCH handler.
std::vector<uint8_t> compile_image(uint32_t n) {
  // The number n makes the images differ, so that they get different signatures and containers.
  // The 256 ints are the 1024 bytes per script that start_ours subtracts.
  const std::string text = "int[256] g; event touch() { g[0] = " + std::to_string(n) + "; }";
  std::u16string source(text.begin(), text.end());
  source += u'\0';
  char error_line[script::compile_error_line_size] = {};
  std::unique_ptr<script::compiled_script> image;
  if (script::compile_script(source, error_line, nullptr, 0, nullptr, &image) != 0) {
    std::fprintf(stderr, "%s\n", error_line);
    std::exit(1);
  }
  return image->bytes;
}

// Fills a row of item_row_size bytes for a running script. The item number is 1 throughout, so the
// object id alone tells the planted rows apart.
void item_row(uint8_t row[item_row_size], uint32_t object_id, const uint8_t code[16]) {
  std::memset(row, 0, item_row_size);
  put_u32le(row + item_object_id, object_id);
  put_u32le(row + item_number, 1);
  row[item_type] = item_type_script;
  row[item_state] = item_state_running;
  std::memcpy(row + item_code, code, 16);
}

// Builds the database that all four benchmarks read: first the images as containers, then the item
// rows that refer to them. It deletes what the folder held before.
void plant_scripts() {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) std::exit(1);
  server_transaction transaction;
  std::vector<std::array<uint8_t, 16>> codes(image_count);
  for (uint32_t n = 0; n < image_count; ++n) {
    const std::vector<uint8_t> image = compile_image(n);
    signature s;
    // The signature of the image is the key of its container, and the same 16 bytes go into the
    // item rows, which is how the code of a script is found.
    compute_signature(image.data(), image.size(), s);
    std::memcpy(codes[n].data(), s.bytes, 16);
    store_container(script_code_kind, s.bytes, 0, uint32_t(image.size()), image.data());
  }
  for (uint32_t i = 0; i < script_count; ++i) {
    uint8_t row[item_row_size];
    // Object ids start at 1, and the images are dealt out in turn: scripts 1, 101 and 201 share
    // image 0.
    item_row(row, i + 1, codes[i % image_count].data());
    insert_row(server_tables[table_object_item2], row, sizeof row);
    update_server_container_references(script_code_kind, codes[i % image_count].data(), true);
  }
}

// The first 8 bytes of a digest spread well enough for a hash.
struct signature_hash {
  // Two signatures with the same first 8 bytes only share a hash value; the set still compares
  // them in full.
  size_t operator()(const image_signature& s) const {
    uint64_t v;
    std::memcpy(&v, s.data(), sizeof v);
    return size_t(v);
  }
};

// Set in the first round of start_ours and printed by print_ratios; it stays 0 when that benchmark
// does not run.
uint64_t bytes_per_script = 0;

void write_every_global() {
  for (uint32_t i = 0; i < script_count; ++i) {
    // The key of a script has the object id in the low 32 bits and the item number, 1, in the high
    // ones: object 5 is 0x100000005.
    const int32_t slot = find_running_script(uint64_t(i + 1) | 1ull << 32);
    if (slot < 0) continue;
    std::span<uint8_t>& globals = *running_script_of_slot(slot).bss;
    std::memset(globals.data(), 0, globals.size());
  }
}

// Times allocate_all_running_scripts alone; emptying the tables and measuring memory happen while
// the timer is paused.
void start_ours(benchmark::State& state) {
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    prepare_script_tables();
    const uint64_t before = resident_bytes();
    state.ResumeTiming();
    allocate_all_running_scripts();
    state.PauseTiming();
    // Only the first round gives a usable figure, because later rounds can reuse memory the
    // process already holds and would show less growth.
    if (first) {
      // Globals that no script has written yet take no memory; count them
      // as if every script had written all of its globals (same zero bytes).
      write_every_global();
      const uint64_t grown = resident_bytes() - before;
      const uint64_t globals = uint64_t(script_count) * 1024;
      // Growth of 15,240,000 bytes less 10,240,000 of globals leaves 5,000,000, or 500 bytes a
      // script. The test keeps the unsigned subtraction from wrapping.
      bytes_per_script = grown > globals ? (grown - globals) / script_count : 0;
      first = false;
    }
    // The library stops the timer itself after the last round, so it must be running again here.
    state.ResumeTiming();
  }
  // A start-up that left scripts out would look fast, so its result is marked as an error.
  if (script_statistics().instances != script_count) state.SkipWithError("scripts missing");
}

// Walks the script rows downwards from the highest object id. The row found is also the starting
// point of the next search, and the walk ends at a row of another type or when no row is left.
void start_loop(benchmark::State& state) {
  uint64_t read = 0;
  for (auto _ : state) {
    server_transaction transaction;
    uint8_t row[item_row_size] = {};
    row[item_type] = item_type_script;
    put_u32le(row + item_object_id, 0xFFFFFFFFu);
    std::unordered_set<image_signature, signature_hash> seen;
    while (find_row(server_tables[table_object_item2], row, sizeof row, search_less, "key3") &&
           row[item_type] == item_type_script) {
      image_signature code;
      std::memcpy(code.data(), row + item_code, 16);
      // insert reports true only for a signature not seen before, so 100 images are read in a
      // round and not 10,000.
      if (seen.insert(code).second) read += retrieve_container(script_code_kind, code.data(), 0).size();
    }
  }
  benchmark::DoNotOptimize(read);
}

// Queues one event for each of the 100 scripts, then takes them all, and repeats this. The hooks
// are set before the first event is queued.
void queue_ours(benchmark::State& state) {
  core_hooks().queue_event_for_item = script_handles_event;
  core_hooks().count_queued_script_events = last_queued_event_of_row;
  core_hooks().count_script_event = count_script_event;
  core_hooks().queue_script_event = queue_script_event_for_row;
  script_event e;
  e.event = touch_event;
  for (auto _ : state) {
    server_transaction transaction;
    for (uint32_t i = 0; i < event_count; ++i) {
      uint8_t row[item_row_size] = {};
      put_u32le(row + item_object_id, 1 + i % queue_scripts);
      put_u32le(row + item_number, 1);
      // Only the two key fields are set before the search, which fills in the rest of the row for
      // queue_for_item. Event 250 goes to object 51.
      find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1");
      queue_for_item(row, e);
      // True at i = 99, 199 and so on, after each script has been sent one event; queue_loop
      // empties its tables at the same points.
      if (i % queue_scripts == queue_scripts - 1) {
        taken_event taken;
        while (take_next_event(taken)) {
        }
      }
    }
  }
}

// Does the row work of queue_ours directly. One iteration makes 100,000 item updates, 200,000
// inserts and 200,000 deletes.
void queue_loop(benchmark::State& state) {
  for (auto _ : state) {
    server_transaction transaction;
    std::vector<uint8_t> event(script_event_row_size, 0);
    for (uint32_t i = 0; i < event_count; ++i) {
      const uint64_t key = uint64_t(1 + i % queue_scripts) | 1ull << 32;
      uint8_t row[item_row_size] = {};
      // The key puts the object id in the first four bytes of the row and the item number in the
      // next four.
      put_u64le(row, key);
      find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1");
      update_row(server_tables[table_object_item2], row, sizeof row, "key1");
      put_u64le(event.data() + queued_script, key);
      // The number can be 1 for every event, because a script's row is deleted before its next one
      // is inserted.
      put_u64le(event.data() + queued_sequence, 1);
      insert_row(server_tables[table_script_queue3], event.data(), event.size());
      uint8_t scheduled[scheduler_row_size] = {};
      put_u64le(scheduled + scheduled_script, key);
      insert_row(server_tables[table_scheduler_queue], scheduled, sizeof scheduled);
      if (i % queue_scripts == queue_scripts - 1) {
        for (uint32_t k = 0; k < queue_scripts; ++k) {
          // The two buffers still hold the other fields of the inserted rows, so changing the
          // script key is enough to address each row in turn.
          put_u64le(scheduled + scheduled_script, uint64_t(1 + k) | 1ull << 32);
          delete_row(server_tables[table_scheduler_queue], scheduled, sizeof scheduled, "key2");
          put_u64le(event.data() + queued_script, uint64_t(1 + k) | 1ull << 32);
          delete_row(server_tables[table_script_queue3], event.data(), event.size(), "key1");
        }
      }
    }
  }
}

void print_ratios(const run_time_reporter& reporter) {
  std::printf("\n%u idle scripts of %u images: %llu bytes each beyond 1 KiB of globals "
              "(target at most 512)\n",
              script_count, image_count, static_cast<unsigned long long>(bytes_per_script));
  std::printf("%-10s %12s %12s %10s %10s %8s\n", "", "ours ms", "loop ms", "ours/loop", "cpu ratio",
              "target");
  // The names are the first halves of the benchmark names, such as start in start/ours. The target
  // is printed beside the ratios and not tested.
  const struct {
    const char* name;
    double target;
  } rows[] = {{"start", 1.5}, {"queue", 2.0}};
  for (const auto& r : rows) {
    const double ours = reporter.seconds(std::string(r.name) + "/ours");
    const double loop = reporter.seconds(std::string(r.name) + "/loop");
    const double ours_cpu = reporter.cpu_seconds(std::string(r.name) + "/ours");
    const double loop_cpu = reporter.cpu_seconds(std::string(r.name) + "/loop");
    // Leaves out a pair that lacks a time, for example because a filter excluded one half, and
    // avoids dividing by zero.
    if (ours == 0 || loop == 0 || loop_cpu == 0) continue;
    std::printf("%-10s %12.1f %12.1f %10.2f %10.2f %8.1f\n", r.name, ours * 1e3, loop * 1e3,
                ours / loop, ours_cpu / loop_cpu, r.target);
  }
}

}  // namespace

// Each start-up round begins from empty tables; the first one also gives
// the memory figure.
constexpr int start_rounds = 10;
// Benchmarks run in the order of registration, so both start-up ones see the planted database
// before the queue ones change it, and the scripts of the last start/ours round are still in the
// tables when queue/ours begins.
BENCHMARK(start_ours)->Name("start/ours")->Unit(benchmark::kMillisecond)->Iterations(start_rounds);
BENCHMARK(start_loop)->Name("start/loop")->Unit(benchmark::kMillisecond)->Iterations(start_rounds);
BENCHMARK(queue_ours)->Name("queue/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(queue_loop)->Name("queue/loop")->Unit(benchmark::kMillisecond)->Iterations(1);

// Arguments are checked before anything is written to disk. The database is closed before its
// folder is removed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  plant_scripts();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  close_server_database();
  std::filesystem::remove_all(folder);
  return 0;
}
