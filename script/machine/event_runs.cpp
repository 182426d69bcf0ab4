/*
 * Runs queued script events one at a time within a time budget. treat_some_events calls
 * run_one_event until nothing is ready, the budget is spent or another thread wants the database.
 * Each event is taken into the one shared current_event context, then either started afresh or
 * resumed from its suspended state, and finish_run settles the result: globals stored, a suspended
 * run queued again, a failed script stopped. The context is overwritten by the next event, so
 * whatever depends on it must be done before then.
 */
#include "script/machine/event_runs.h"
#include "script/machine/server_builtins.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "script/machine/event_parameters.h"
#include "script/machine/event_pass_report.h"
#include "script/machine/event_queues.h"
#include "script/machine/run_reports.h"
#include "script/machine/script_items.h"
#include "script/machine/suspended_runs.h"
#include "server/core/attachment_ids.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/object_destruction.h"

namespace tavrin {
namespace {

using script::runtime_error_code;

uint32_t slice_limit = script::default_slice_limit;
const script::builtin_table* run_builtins = nullptr;
#ifdef TAVRIN_TEST_HOOKS
uint32_t (*test_pass_clock)() = nullptr;
#endif

// The clock a pass's budget is counted on, in microseconds (wraps like a
// u32; compare by unsigned difference). A millisecond count would let a
// pass go on starting events for up to a millisecond after its budget:
// the count moves past 48 only once 49 of its steps have passed, and the
// pass starts anywhere inside its first one.
uint32_t pass_clock_us() {
#ifdef TAVRIN_TEST_HOOKS
  if (test_pass_clock) return test_pass_clock();
#endif
  return uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

bool read_item_row(script_key key, uint8_t row[item_row_size]) {
  std::memset(row, 0, item_row_size);
  put_u64le(row, key);
  return find_row(server_tables[table_object_item2], row, item_row_size, search_equal, "key1");
}

void write_item_row(const uint8_t row[item_row_size]) {
  update_row(server_tables[table_object_item2], row, item_row_size, "key1");
}

script_key current_key() {
  const script::event_context& c = current_event();
  // The inverse of the split in take_into_context: object 7, item 2 gives 0x0000000200000007.
  return uint64_t(c.object_id) | uint64_t(c.item_number) << 32;
}

void set_error_text(script::event_context& c, const std::string& text) {
  std::memset(c.error_text, 0, sizeof c.error_text);
  // The cast through uint8_t keeps a byte such as 0xE9 from widening to 0xFFE9. Longer texts are
  // cut so that the last unit stays zero.
  for (size_t i = 0; i < text.size() && i + 1 < script::error_text_units; ++i)
    c.error_text[i] = char16_t(uint8_t(text[i]));
}

// Takes the event into the current-event context; false when none is ready.
bool take_into_context(bool& resume) {
  auto taken = std::make_unique<taken_event>();
  if (!take_next_event(*taken)) return false;
  script::event_context& c = current_event();
  c.object_id = uint32_t(taken->key);
  c.item_number = uint32_t(taken->key >> 32);
  c.event_number = uint32_t(taken->event);
  c.parameter_length = taken->length;
  // The whole buffer is copied, not just the given length: take_next_event zeroes the rest, so
  // nothing of an earlier event's parameters remains.
  std::memcpy(c.parameters, taken->parameters, sizeof c.parameters);
  std::memcpy(c.server_id, server_id.data(), sizeof c.server_id);
  c.remove_object_flag = false;
  c.error_text[0] = 0;
  c.move = {};
  resume = taken->resume;
  return true;
}

// The ending of a run; report_blocks: the instance's blocks hold the run
// the report describes.
void finish_run(runtime_error_code result, const running_script& instance, bool report_blocks) {
  script::event_context& c = current_event();
  uint8_t row[item_row_size];
  // The row is read again after the run, so that the write at the end builds on what the run left
  // there. If the item is gone, only the open move has to be dropped.
  if (!read_item_row(current_key(), row)) {
    write_trace("error: finish_script_run() : object %u item %u has no item row\n", c.object_id,
                c.item_number);
    c.move = {};
    return;
  }
  // A script that ends with a move still open counts as failed. This comes before the tests below,
  // so its globals are not stored and it is stopped.
  if (result == script::SUCCESS && c.move.open) result = script::E_MISSING_END_MOVE;
  const bool suspended =
      result == script::E_TIME_SLICE_EXHAUSTED || result == script::E_WAITING_FOR_CLOTHES;
  if (suspended) {
    // Counted before queueing, so the new priority includes this slice. The event goes in front
    // and unlimited, as a full queue must not lose a half-finished run.
    count_script_event(row);
    if (!queue_script_event(current_key(), get_f32le(row + item_event_counter),
                            int32_t(c.event_number), c.parameter_length, c.parameters, false, true))
      program_error("finish_script_run: a suspended run could not be queued again");
    if (result == script::E_WAITING_FOR_CLOTHES) {
      float priority = 0;
      if (!scheduler_priority(current_key(), priority))
        program_error("finish_script_run: a waiting script has no scheduler row");
      // Adding the mark keeps the old priority readable inside the new one: 12 becomes 1000012,
      // and take_next_event passes the script over until the priority is lowered again.
      set_scheduler_priority(current_key(), priority + scheduler_clothes_mark);
    }
  }
  // A failed run leaves the stored globals as they were before it.
  if (result == script::SUCCESS || suspended) store_global_memory(row, instance);
  if (suspended) {
    store_suspended_run(row, instance, c.move);
  } else if (result != script::SUCCESS) {
    // Without valid blocks the report gets no instance, since they would describe some other state
    // than the failed run.
    stop_failed_script(row, report_blocks ? &instance : nullptr, result, c);
  }
  // Cleared only now, because store_suspended_run saves the move.
  c.move = {};
  // The steps above change the row in memory; this one write saves them together.
  write_item_row(row);
  if (running_server_settings().trace_script_events)
    write_trace("info: script event %u of object %u item %u ended with %s\n", c.event_number,
                c.object_id, c.item_number, script::runtime_result_names[size_t(result)]);
}

// Removes the object whose script asked for it: a worn one is taken off,
// one on land is deleted.
void remove_object_of_run() {
  const uint32_t object_id = current_event().object_id;
  if (object_id & attachment_id_bit) return send_unwear_object(object_id);
  uint8_t record[object_row_size];
  if (find_object_row(object_id, record) && record[object_exists] != 0)
    delete_object(record, false);
}

}  // namespace

// One context serves every event, so a reference to it stays valid while its contents change with
// each event taken.
script::event_context& current_event() {
  static script::event_context context;
  return context;
}

void set_event_slice_limit(uint32_t limit) { slice_limit = limit; }
// A null table brings back script::server_builtins().
void set_event_builtins(const script::builtin_table* table) { run_builtins = table; }
#ifdef TAVRIN_TEST_HOOKS
void set_event_pass_clock(uint32_t (*clock_us)()) { test_pass_clock = clock_us; }
#endif

void treat_some_events() {
  const uint32_t start = pass_clock_us();
  // Counted once per pass and before any event is taken, since take_next_event decides from this
  // number whether a throttled script may run.
  ++event_pass_counter();
  event_pass_timing timing;
  for (;;) {
    if (!timing.run(run_one_event)) return;
    // Checked after each event, so a pass handles at least one ready event and a long run can
    // overshoot the budget. The unsigned difference holds across a wrap: from 0xFFFFFF00 to 0x100
    // is 512.
    if (pass_clock_us() - start > event_pass_budget_ms * 1000u) {
      write_trace("info: treat_some_events () : give up time slice because 48 msec elapsed\n");
      return;
    }
    // The count holds the threads inside or waiting for a database call,
    // not this thread's hold of its transaction.
    const int32_t waiting = db_lock_waiters() - (bulk_sender_waiting.load() ? 1 : 0);
    if (waiting > 0) {
      write_trace(
          "info: treat_some_events () : give up time slice because other thread wants the db\n");
      return;
    }
  }
}

// True means an event was taken from the queue, even if nothing ran; false ends the pass.
bool run_one_event() {
  bool resume = false;
  if (!take_into_context(resume)) return false;
  script::event_context& c = current_event();
  uint8_t row[item_row_size];
  // The event is already off its queue, so for an item that is missing or not running it is
  // dropped here.
  if (!read_item_row(current_key(), row) || row[item_state] != item_state_running) return true;
  const int32_t slot = find_running_script(current_key());
  const running_script instance = slot >= 0 ? running_script_of_slot(slot) : running_script{};
  if (resume) {
    const std::string fault =
        is_null_signature(row + item_suspended_state)
            ? std::string("suspended state missing")
            : resume_suspended_state(row, slot >= 0 ? &instance : nullptr, c.move);
    // Must come before finish_run, which reads the row from the table again and would otherwise
    // miss the changes made by resuming.
    write_item_row(row);
    if (!fault.empty() && slot >= 0) {
      write_trace("error: run_one_event() : object %u item %u : %s\n", c.object_id, c.item_number,
                  fault.c_str());
      set_error_text(c, "error: " + fault + "\n");
      // The blocks may not hold the suspended run after a failed resume, so they are kept out of
      // the report.
      finish_run(script::E_INTERN_ERROR, instance, false);
    } else if (fault.empty()) {
      run_event(true);
    }
  } else {
    run_event(false);
  }
  // Removal waits until finish_run has written the item row back.
  if (c.remove_object_flag) remove_object_of_run();
  return true;
}

void run_event(bool resume) {
  const int32_t slot = find_running_script(current_key());
  if (slot < 0) return;
  const running_script instance = running_script_of_slot(slot);
  script::event_context& c = current_event();
  // A resumed run skips this step, since pushing would zero its registers and start the handler
  // from its entry. An event with no handler, or one refused, ends here without finish_run, so the
  // item row stays unchanged.
  if (!resume &&
      push_event_parameters(instance, c.event_number,
                            std::span<const uint8_t>(c.parameters, c.parameter_length)) !=
          push_result::pushed)
    return;
  finish_script_run(run_script_instance(instance), instance);
}

// On a cache line of its own, as the run's entry (run_pcode).
[[gnu::aligned(64)]] runtime_error_code run_script_instance(const running_script& instance) {
  script::run_options options;
  // The server's own table is used unless set_event_builtins has given another.
  options.builtins = run_builtins ? run_builtins : &script::server_builtins();
  options.slice_limit = slice_limit;
  options.instruction_starts = instance.starts;
  options.fused = instance.fused;
  return script::run_pcode({*instance.code, *instance.bss, *instance.state, *instance.params},
                           current_event(), options);
}

void finish_script_run(runtime_error_code result, const running_script& instance) {
  finish_run(result, instance, true);
}

}  // namespace tavrin
