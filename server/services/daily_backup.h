// server/services/daily_backup.h: the daily copy of the open server database.
//
// make_daily_backup runs on the server's main thread once a day. It sets
// daily_backup_busy, waits 30 s (so that a remote transfer that has just
// begun can set transfer_busy), then waits in steps of 10 s while
// transfer_busy is set. It then reads the backup folder afresh and writes the
// copy to the temporary file (durable when the engine returns). Only a copy
// that succeeded replaces the others: the newest copy is renamed to the
// previous one's name, the temporary file to the newest copy's name, and the
// folder is made durable. A failed copy leaves both older copies as they were
// and no temporary file. Every outcome is traced; the call never fails.
#pragma once
#include <cstdint>

namespace tavrin {

using backup_sleep = void (*)(uint32_t milliseconds);

void make_daily_backup(backup_sleep sleep);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: called before each rename of a finished copy and after the
// last (0, 1, 2), where a crash could stop the process.
void set_daily_backup_probe(void (*probe)(int step));
#endif

}  // namespace tavrin
