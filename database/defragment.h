// database/defragment.h: rebuilding a database into a fresh file.
//
// db_defragment copies every table, index and record of the database at
// `path` into a new database "<path>.DFRG" (copy_database.h), which drops
// free space and journal remains and packs related blocks together, and
// then puts the new file in the old one's place. The database must not be
// open in this process; the source is opened without sharing and without
// its companion file, and the rebuilt database names no companion (the old
// companion file is deleted once the new file is in place).
//
// The old database is never lost: the new file is complete and flushed to
// disk before it is renamed over the old one in a single atomic step, and
// the folder is flushed after it. Until the rename the old file stays
// untouched (a failure removes the new file); a process that ends at any
// point leaves either the old database or the new one under `path`. A
// rename that fails is retried every 60 seconds, with an error line each
// time.
//
// Result: 0, or -1 with a trace line naming the failing step and its code.
// Holds the global database lock for its whole run. Any thread.
//
// Test builds offer fault points (fault_points.h) named "defragment
// copied" (new file complete and closed), "defragment rename" (before each
// rename attempt; a negative answer fails that attempt) and "defragment
// renamed" (new file in place, folder not yet flushed).
#pragma once
#include <cstdint>

#include "database/database.h"

namespace tavrin {

// db_defragment itself is declared in database.h.

// The pause between two rename attempts: 60,000 ms unless a test changed it.
uint32_t defragment_rename_retry_ms();
void set_defragment_rename_retry_ms(uint32_t interval_ms);

}  // namespace tavrin
