// app/server_start.h: the server's start-up sequence and its main loop,
// which makes the daily database backup.
//
// server_main (app/entry.h) assembles the server (app/server_assembly.h),
// prepares the process, reads the settings ("tavrin_server.ini"), opens the
// database ("tavrin_server_database.db"; counts its transactions,
// defragments it when due, opens it again and migrates it), starts the
// transport on the server port, prepares every service, starts the eight
// channel threads and the other service threads, and then loops for ever:
// backup hour h = (port mod 1000) mod 24; sleep until (h+4):00, then until
// (h+5):00, back up and log the area map, then sleep until h:00.
//
// The local clock and the sleep are injectable (wall_clock) so that the loop
// can be tested without waiting. server_main runs on the process's first
// thread.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace tavrin {

// h = (port mod 1000) mod 24.
uint32_t server_backup_hour(uint16_t port);

struct wall_clock {
  calendar_time (*now)();
  void (*sleep)(uint32_t milliseconds);
};
const wall_clock& system_wall_clock();

// Minutes from minute-of-day `now` to the next moment with minute-of-day m:
// 0 .. 1439 (0 when they are equal).
uint32_t minutes_until(int32_t now, int32_t m);

// Sleeps until the local time next has that hour and minute (minute of day,
// any integer; seconds are ignored); returns at once when it is now.
void sleep_until_minute(int32_t minute_of_day, const wall_clock& clock = system_wall_clock());

// The world's map log that follows each backup (display_map).
void log_map_after_backup();

// One round of the main loop for backup hour h; `log_map` runs right after
// the backup.
void run_backup_round(uint32_t h, const wall_clock& clock,
                      void (*log_map)() = log_map_after_backup);

}  // namespace tavrin
