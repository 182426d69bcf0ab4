// script/machine/event_runs.h: running queued script events on the
// channel-6 thread.
//
// Each pass (treat_some_events) takes events one at a time, lowest
// scheduler priority first (event_queues.h), and runs each on its script's
// running instance for one time slice:
//
//   take_next_event --resume--> resume_suspended_state (suspended_runs.h)
//        |                              |
//        v                              v
//   push_event_parameters -------> run_pcode (one slice)
//                                       |
//   finish_script_run:  SUCCESS         globals stored, event consumed
//                       slice used up   globals, state, params and move job
//                       / clothes wait  stored; event queued again in front
//                       any other       report stored, script stopped (3),
//                                       its owner told
//
// A pass ends after the event that crosses 48 ms (counted in microseconds
// from the pass's start; 48 ms itself goes on), or when another thread
// than the channel-7 bulk container sender waits for the database.
//
// The current event (current_event()) is the context the interpreter and
// the built-ins read: the script key, the event and its parameters, the
// remove-object flag and the error text, and the open move job.
//
// Threads: the channel-6 thread inside the tick's database transaction.
#pragma once
#include <cstdint>

#include "script/machine/run_pcode.h"
#include "script/machine/script_tables.h"

namespace tavrin {

// The longest a pass goes on starting events, in milliseconds.
constexpr uint32_t event_pass_budget_ms = 48;

// The channel-6 tick's step: runs queued events for at most one budget.
void treat_some_events();
// Takes and runs the next event: false when none is ready.
bool run_one_event();
// Runs the current event on its script (resume: continue the run that
// resume_suspended_state loaded).
void run_event(bool resume);
// One time slice of the instance from its saved registers.
script::runtime_error_code run_script_instance(const running_script& instance);
// Ends the current event's run as its result says, in the script's item
// row.
void finish_script_run(script::runtime_error_code result, const running_script& instance);

// The event being run.
script::event_context& current_event();

// The code bytes of one run's slice; tests lower it.
void set_event_slice_limit(uint32_t limit);
// The built-in bodies of the runs (null: the machine's own); tests add
// their own.
void set_event_builtins(const script::builtin_table* table);
#ifdef TAVRIN_TEST_HOOKS
// The clock a pass's budget is counted on, in microseconds (null: the
// monotonic clock); tests run passes on a fake one.
void set_event_pass_clock(uint32_t (*clock_us)());
#endif

}  // namespace tavrin
