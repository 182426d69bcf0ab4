// script/machine/script_clock.h: the script clock: a count of 100 ns units
// that advances while the server runs, is stored in PARAMETER kind 1 about
// once a minute, and continues from the stored value after a restart or
// after a gap of more than two minutes between two readings. Timers are
// due on this clock.
//
// It runs on the process's monotonic clock, so changes of the wall clock
// do nothing to it. A test may give a source of its own.
//
// Threads: the start-up, then the channel-6 thread (inside its
// transaction); the clock's variables are not shared.
#pragma once
#include <cstdint>

namespace tavrin {

// A monotonic count of milliseconds.
using script_clock_source = uint64_t (*)();
// nullptr: back to platform's monotonic_ms.
void set_script_clock_source(script_clock_source source);

// Inserts the clock row (clock 0) when missing, then starts from its value.
void init_script_clock();
int64_t get_script_clock();
int64_t load_script_clock();
void save_script_clock(int64_t value);

// 100 ns units.
constexpr int64_t script_clock_restart_gap = 1200000000;  // 120 s
constexpr int64_t script_clock_store_period = 600000000;  // 60 s

}  // namespace tavrin
