// server/core/server_clock.h: the server clock and the server's identity.
//
// The server clock counts the UTC calendar days on which the server has
// read it, not the days that passed: a server that is off for a month has
// advanced by one day when it starts again. The counter and the last
// calendar day it was advanced on live in PARAMETER kind 0 (u32 last day at
// record offset 4, u32 counter at 8); the clock keeps a copy in memory,
// loaded at its first reading. The time of day is always the real UTC time.
//
// The server identity is 8 random bytes made once per database and kept in
// PARAMETER kind 4 at record offset 24.
//
// Needs the server database open (server/core/server_database.h). Any thread
// may call get_server_time: the check-and-advance of the day runs under the
// database's own recursive lock, so a caller inside its own transaction
// re-enters it and two threads never advance the same day twice. Database
// failures here are program errors.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "server/core/tables/layout_parameter.h"

namespace tavrin {

constexpr uint32_t parameter_kind_server_time = 0;
constexpr uint32_t parameter_kind_server_id = 4;
constexpr size_t server_id_size = 8;

// The server's identity; valid after load_server_id.
extern std::array<uint8_t, server_id_size> server_id;

// counter * n + seconds_of_day / (86400 / n), in unsigned 32-bit arithmetic;
// n in 1..86400.
uint32_t server_time_units(uint32_t counter, uint32_t seconds_of_day, uint32_t n);

// The in-memory copy of the stored clock.
struct server_day_state {
  bool loaded = false;
  uint32_t last_day = 0;
  uint32_t counter = 0;
};

// Moves the state to `today`: true (and the counter one higher) when today
// differs from the last day, so that the record must be written.
bool advance_server_day(server_day_state& state, uint32_t today);

// The server clock in units of 1/n day (n = 1 days, 24 hours, 288 five-minute
// periods); n outside 1..86400 is a program error.
uint32_t get_server_time(uint32_t n);

// Reads the identity from the database, or makes and stores one.
void load_server_id();

// Tests: the source of the current UTC time as a FILETIME (100 ns units
// since 1601); nullptr restores the system clock. Forgets the in-memory
// copy, so the next reading loads the stored record again.
using utc_filetime_source = uint64_t (*)();
// The current UTC time of that source as a FILETIME.
uint64_t current_utc_filetime();
void set_server_clock_source(utc_filetime_source source);

}  // namespace tavrin
