// Running script events, ours beside references in one run:
//   dispatch   a LISTEN handler that compares its text and counts in a
//              global: push_event_parameters and run_pcode per event,
//              beside lua_pcall of the same handler with a 16-byte key
//              string and the text (target: at most 1.5x Lua)
//   pass       10,000 events through treat_some_events (queues, runs, the
//              global memory write, the item row), beside a loop making
//              the same database operations without running anything
//              (target: at most 2x the loop)
//   suspend    one suspension and resume of a script with 1 KiB of locals
//              in the stored form, printed beside a write and read of the
//              whole state and parameter blocks
//   idle       a pass over 10,000 idle running scripts beside a pass with
//              none (target: at most 1.1x)
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "platform/system_info.h"
#include "script/compiler/compiler.h"
#include "script/machine/event_parameters.h"
#include "script/machine/event_queues.h"
#include "script/machine/event_runs.h"
#include "script/machine/listeners.h"
#include "script/machine/script_items.h"
#include "script/machine/script_tables.h"
#include "script/machine/suspended_runs.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_scheduler_queue.h"
#include "server/core/tables/layout_script_queue3.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace {

using namespace tavrin;

// 10,000 events over 100 scripts give each script 100 events per pass.
constexpr uint32_t pass_events = 10000;
constexpr uint32_t pass_scripts = 100;
constexpr uint32_t idle_scripts = 10000;
// The ids don't overlap: 1, 50, 100 to 199 and 20000 to 29999. Each planted item is number 1 of
// its object, so a shared id would give two items the same key.
constexpr uint32_t dispatch_object = 1, pass_first_object = 100, suspend_object = 50,
                   idle_first_object = 20000;

// The text sent by listen_parameters matches, so every run takes the branch and adds to the
// global; the Lua handler does the same work.
const char listen_handler[] = "int count; event listen(key k, string s) { if (s == \"hello there\") count += 1; }";
const char lua_handler[] =
    "count = 0\n"
    "function listen(k, s) if s == \"hello there\" then count = count + 1 end end\n";
const char touch_counter[] = "int count; event touch() { count += 1; }";
const char idle_script[] = "int[256] g; event touch() { g[0] = 1; }";
// 256 integers of 4 bytes make the 1 KiB of locals. A full run fills them with 0 to 255 and leaves
// 255 in g.
const char suspending[] =
    "int g; event touch() { int[256] locals = {all => 0}; int i; for (i = 0; i < 256; i++) locals[i] = i; g = locals[255]; }";

std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_script_events";

// Turns the text into 16-bit units with a closing zero unit, and returns a copy of the image
// bytes. A refused script ends the program with its error line.
std::vector<uint8_t> compile(const char* text) {
  std::u16string source(text, text + std::strlen(text));
  source += u'\0';
  char error_line[script::compile_error_line_size] = {};
  std::unique_ptr<script::compiled_script> image;
  if (script::compile_script(source, error_line, nullptr, 0, nullptr, &image) != 0) {
    std::fprintf(stderr, "%s\n", error_line);
    std::exit(1);
  }
  return image->bytes;
}

// A running script item (item 1) of the object with the compiled text.
void plant(uint32_t object_id, const char* text) {
  const std::vector<uint8_t> image = compile(text);
  signature s;
  compute_signature(image.data(), image.size(), s);
  store_container(script_code_kind, s.bytes, 0, uint32_t(image.size()), image.data());
  update_server_container_references(script_code_kind, s.bytes, true);
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, object_id);
  put_u32le(row + item_number, 1);
  row[item_type] = item_type_script;
  row[item_state] = item_state_running;
  std::memcpy(row + item_code, s.bytes, 16);
  std::string fault;
  image_signature known;
  std::memcpy(known.data(), s.bytes, 16);
  if (!allocate_running_script(row, image, nullptr, fault, &known)) {
    std::fprintf(stderr, "refused: %s\n", fault.c_str());
    std::exit(1);
  }
  insert_row(server_tables[table_object_item2], row, sizeof row);
}

// The object id is the low half and item number 1 the high half. Written little-endian at the
// start of a row, the key fills object id and number together: object 100 gives 64 00 00 00 01 00
// 00 00.
script_key key_of(uint32_t object_id) { return uint64_t(object_id) | 1ull << 32; }

void open_database() {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) std::exit(1);
  // The tables for code images, global memory and running scripts are set up before the first
  // plant, which adds a running script.
  init_code_image_table();
  init_global_memory_table();
  init_running_script_table();
  make_scratch_blocks();
  server_transaction transaction;
  plant(dispatch_object, listen_handler);
  plant(suspend_object, suspending);
  for (uint32_t i = 0; i < pass_scripts; ++i) plant(pass_first_object + i, touch_counter);
}

std::vector<uint8_t> listen_parameters() {
  // The layout is a 16-byte key, a two-byte length and two bytes per character: 16 + 2 + 22 = 40
  // bytes. The high bytes are written as 0, so the text must stay below 256 characters, all with
  // codes below 256.
  std::vector<uint8_t> p(16, 0x42);
  const std::u16string text = u"hello there";
  p.push_back(uint8_t(text.size()));
  p.push_back(0);
  for (char16_t c : text) {
    p.push_back(uint8_t(c));
    p.push_back(0);
  }
  return p;
}

void dispatch_ours(benchmark::State& state) {
  // The lookup and the parameter bytes are prepared once, so an iteration holds only the push and
  // the run.
  const running_script instance = running_script_of_slot(find_running_script(key_of(dispatch_object)));
  const std::vector<uint8_t> parameters = listen_parameters();
  script::event_context& context = current_event();
  for (auto _ : state) {
    push_event_parameters(instance, script_event_listen, parameters);
    run_script_instance(instance);
  }
  benchmark::DoNotOptimize(context.error_text[0]);
}

void dispatch_lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, lua_handler) != LUA_OK) std::exit(1);
  const std::string key(16, '\x42');
  const std::string text = "hello there";
  // The call removes the function and both arguments and returns nothing, so the stack is level
  // again after each iteration.
  for (auto _ : state) {
    lua_getglobal(L, "listen");
    lua_pushlstring(L, key.data(), key.size());
    lua_pushlstring(L, text.data(), text.size());
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) std::exit(1);
  }
  lua_close(L);
}

// The pass's events: one TOUCH for each of pass_events, over the scripts.
void queue_touches() {
  const uint8_t none[16] = {};
  // The modulo deals the events out in rounds: objects 100, 101 and on to 199, then 100 again.
  // Neighbouring events therefore belong to different scripts.
  for (uint32_t i = 0; i < pass_events; ++i)
    queue_script_event(key_of(pass_first_object + i % pass_scripts), 0, 2, 16, none, false, false);
}

void pass_ours(benchmark::State& state) {
  for (auto _ : state) {
    // Opening the transaction and ending it are both timed, here and in pass_loop alike. Only the
    // queuing is kept out of the measurement.
    server_transaction transaction;
    state.PauseTiming();
    queue_touches();
    state.ResumeTiming();
    // Runs until no event is left, so each iteration handles what it queued and the next starts
    // from an empty queue.
    while (run_one_event()) {
    }
  }
}

// The same rows and containers, read and written without a run.
void pass_loop(benchmark::State& state) {
  for (auto _ : state) {
    server_transaction transaction;
    state.PauseTiming();
    queue_touches();
    state.ResumeTiming();
    taken_event taken;
    while (take_next_event(taken)) {
      uint8_t row[item_row_size] = {};
      // Writes object id and item number in one step, as key_of lays them out.
      put_u64le(row, taken.key);
      find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1");
      // The second read is part of the reference: the loop repeats the operations of a pass, and
      // merging the two reads would make it cheaper. The row found first still holds the key for
      // this search.
      find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1");
      const running_script r = running_script_of_slot(find_running_script(taken.key));
      // A script with no stored globals yet gets a signature made from its object id, which the
      // cast takes from the low half of the key, and one reference. Later events find that
      // signature in the row and only replace the contents.
      if (is_null_signature(row + item_global_memory)) {
        script_data_signature(row + item_global_memory, uint32_t(taken.key), 1, 1);
        update_container(script_data_kind, row + item_global_memory, uint32_t(r.bss->size()), r.bss->data());
        update_server_container_references(script_data_kind, row + item_global_memory, true);
      } else {
        update_container(script_data_kind, row + item_global_memory, uint32_t(r.bss->size()), r.bss->data());
      }
      // Saves the row for every event, even when its signature has not changed; this write also
      // makes a new signature visible to the script's next event.
      update_row(server_tables[table_object_item2], row, sizeof row, "key1");
    }
  }
}

// One suspension and resume in the stored form.
void suspend_ours(benchmark::State& state) {
  const running_script instance = running_script_of_slot(find_running_script(key_of(suspend_object)));
  uint8_t row[item_row_size] = {};
  put_u64le(row, key_of(suspend_object));
  server_transaction transaction;
  find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1");
  const uint8_t none[16] = {};
  push_event_parameters(instance, 2, none);
  script::open_move_job move;
  for (auto _ : state) {
    // Store and resume form a pair: each iteration restores what it has just stored, so the next
    // one can start from the same instance.
    store_suspended_run(row, instance, move);
    resume_suspended_state(row, &instance, move);
  }
  // Taken after the loop and so untimed; it lets the compact size be read beside the whole-block
  // size from suspend_whole.
  state.counters["stored bytes"] = double(compact_state_bytes(instance).size() + compact_params_bytes(instance).size());
}

// The whole blocks written and read back as containers.
void suspend_whole(benchmark::State& state) {
  const running_script instance = running_script_of_slot(find_running_script(key_of(suspend_object)));
  server_transaction transaction;
  uint8_t state_signature[16], params_signature[16];
  // The last argument, 2 or 3, keeps the state and the parameters in separate containers, and
  // apart from the 1 that pass_loop uses for globals.
  script_data_signature(state_signature, suspend_object, 1, 2);
  script_data_signature(params_signature, suspend_object, 1, 3);
  for (auto _ : state) {
    update_container(script_data_kind, state_signature, uint32_t(instance.state->size()), instance.state->data());
    update_container(script_data_kind, params_signature, uint32_t(instance.params->size()), instance.params->data());
    benchmark::DoNotOptimize(retrieve_container(script_data_kind, state_signature, 0).size());
    benchmark::DoNotOptimize(retrieve_container(script_data_kind, params_signature, 0).size());
  }
  state.counters["stored bytes"] = double(instance.state->size() + instance.params->size());
}

void idle_none(benchmark::State& state) {
  for (auto _ : state) {
    server_transaction transaction;
    treat_some_events();
  }
}

void idle_many(benchmark::State& state) {
  // The library may call this function several times while it settles the number of iterations.
  // The flag keeps the 10,000 items from being inserted twice.
  static bool planted = false;
  if (!planted) {
    // Planting has a transaction of its own that ends before the loop, so none of it is timed.
    server_transaction transaction;
    for (uint32_t i = 0; i < idle_scripts; ++i) plant(idle_first_object + i, idle_script);
    planted = true;
  }
  for (auto _ : state) {
    server_transaction transaction;
    treat_some_events();
  }
}

void print_ratios(const run_time_reporter& reporter) {
  std::printf("\n%-10s %12s %12s %10s %8s\n", "", "ours us", "reference us", "ratio", "target");
  const struct {
    const char* name;
    const char* ours;
    const char* reference;
    // A target of 0 means there is none, and a dash is printed in its place.
    double target;
  } rows[] = {{"dispatch", "dispatch/ours", "dispatch/lua", 1.5},
              {"pass", "pass/ours", "pass/loop", 2.0},
              {"suspend", "suspend/ours", "suspend/whole", 0},
              {"idle", "idle/10000", "idle/none", 1.1}};
  for (const auto& r : rows) {
    const double ours = reporter.seconds(r.ours);
    const double reference = reporter.seconds(r.reference);
    // Both halves must have been run; otherwise the row is left out and nothing is divided by
    // zero.
    if (ours == 0 || reference == 0) continue;
    std::printf("%-10s %12.3f %12.3f %10.2f ", r.name, ours * 1e6, reference * 1e6, ours / reference);
    if (r.target > 0)
      std::printf("%8.1f\n", r.target);
    else
      std::printf("%8s\n", "-");
  }
}

}  // namespace

BENCHMARK(dispatch_ours)->Name("dispatch/ours");
BENCHMARK(dispatch_lua)->Name("dispatch/lua");
// The count is fixed at three iterations, which is 30,000 events for each side.
BENCHMARK(pass_ours)->Name("pass/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pass_loop)->Name("pass/loop")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(suspend_ours)->Name("suspend/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(suspend_whole)->Name("suspend/whole")->Unit(benchmark::kMicrosecond);
// idle/none must be registered before idle/10000, because benchmarks run in this order and the
// idle scripts stay once planted.
BENCHMARK(idle_none)->Name("idle/none")->Unit(benchmark::kMicrosecond);
BENCHMARK(idle_many)->Name("idle/10000")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The database is opened without a surrounding transaction, since the benchmarks that need one
  // open their own and end it before the close below.
  open_database();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  close_server_database();
  std::filesystem::remove_all(folder);
  return 0;
}
