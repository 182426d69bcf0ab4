// tests/script/machine/event_runs_fixture.h: the script machine's fixture
// with the event runs: a `say` body that keeps the said lines (and may
// move the fake clock), passes run until the queues are empty, and
// readers of a script's globals, stored parts and report.
#pragma once
#include <string>
#include <vector>

#include "platform/file.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/chess_games.h"
#include "script/machine/event_parameters.h"
#include "script/machine/event_runs.h"
#include "script/machine/machine.h"
#include "script_machine_fixture.h"

namespace tavrin::test {

// What the test `say` does: keeps the line and moves the fake clock by
// said_clock_step milliseconds and said_clock_step_us microseconds.
inline std::vector<std::u16string> said_lines;
inline fake_server_io* said_clock = nullptr;
inline uint32_t said_clock_step = 0;
inline uint32_t said_clock_step_us = 0;
inline uint32_t said_clock_extra_us = 0;

inline script::runtime_error_code keep_said_line(script::machine& m, const script::builtin_args& a) {
  said_lines.push_back(script::load_string(m, a.addresses[0]));
  if (said_clock) said_clock->now += said_clock_step;
  said_clock_extra_us += said_clock_step_us;
  return script::SUCCESS;
}

// The passes' budget clock: the fake clock, in microseconds.
inline uint32_t said_clock_us() {
  return (said_clock ? said_clock->now * 1000u : 0u) + said_clock_extra_us;
}

inline const script::builtin_table& test_builtins() {
  static const script::builtin_table table = [] {
    script::builtin_table t = script::machine_builtins();
    t.bodies[script::P_SAY - script::first_builtin_opcode] = keep_said_line;
    return t;
  }();
  return table;
}

class EventRunTest : public ScriptMachineTest {
 protected:
  void SetUp() override {
    ScriptMachineTest::SetUp();
    said_lines.clear();
    said_clock = &io;
    said_clock_step = 0;
    said_clock_step_us = 0;
    said_clock_extra_us = 0;
    set_event_pass_clock(said_clock_us);
    // What deleting an object asks of the script machine.
    core_hooks().stop_and_deallocate_object_item = stop_and_deallocate_object_item;
    core_hooks().remove_chess_game = remove_chess_game;
    set_event_builtins(&test_builtins());
    set_event_slice_limit(script::default_slice_limit);
  }
  void TearDown() override {
    set_event_builtins(nullptr);
    set_event_slice_limit(script::default_slice_limit);
    set_event_pass_clock(nullptr);
    said_clock = nullptr;
    ScriptMachineTest::TearDown();
  }

 public:
  // Starts a script item of (object, item); the compile error line.
  static std::string start(uint32_t object_id, uint32_t item, const std::string& source) {
    uint8_t row[item_row_size];
    script_row(row, object_id, item, "");
    store_source(utf8_to_utf16(source), row + item_content);  // the source may be UTF-8
    return start_and_store(row);
  }
  // Passes until no event is queued (at most `passes`): the passes run.
  static uint32_t run_all(uint32_t passes = 1000000) {
    uint32_t n = 0;
    while (n < passes && !queued_events().empty()) {
      treat_some_events();
      ++n;
    }
    return n;
  }
  static running_script instance_of(uint32_t object_id, uint32_t item) {
    const int32_t slot = find_running_script(key_of(object_id, item));
    EXPECT_GE(slot, 0);
    return slot >= 0 ? running_script_of_slot(slot) : running_script{};
  }
  static int32_t global_int(uint32_t object_id, uint32_t item, uint32_t offset) {
    const running_script r = instance_of(object_id, item);
    return r.bss && offset + 4 <= r.bss->size() ? get_i32le(r.bss->data() + offset) : -999;
  }
  static uint8_t state_of(uint32_t object_id, uint32_t item) {
    uint8_t row[item_row_size];
    return read_item(object_id, item, row) ? row[item_state] : 0;
  }
  // A stored kind-6 part of the script, empty when absent.
  static std::vector<uint8_t> stored_part(uint32_t object_id, uint32_t item, uint32_t part) {
    uint8_t signature[16];
    script_data_signature(signature, object_id, item, part);
    std::vector<uint8_t> head(8000);
    if (!read_container_head(script_data_kind, signature, head.data())) return {};
    return retrieve_container(script_data_kind, signature, 0);
  }
  // The report of a stopped script in 8 bits, "" when none.
  static std::string report_of(uint32_t object_id, uint32_t item) {
    uint8_t row[item_row_size];
    if (!read_item(object_id, item, row) || is_null_signature(row + item_report)) return "";
    const std::vector<uint8_t> bytes = retrieve_container(script_source_kind, row + item_report, 0);
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += char(bytes[i]);
    return text;
  }
};

}  // namespace tavrin::test
