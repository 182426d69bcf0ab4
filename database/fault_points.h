// database/fault_points.h: places where tests make the database's file work
// fail or stop, compiled only into test builds (TAVRIN_TEST_HOOKS).
//
// Every block write, every other write of a database or companion file and
// every flush to disk passes db_fault_point first, naming the kind of step
// ("write", "sync", "companion write", "companion sync") and the block
// (or -1; for a batch of growth blocks, the first). A test installs
// a hook that sees every such step: it returns 0 to let it run, a negative
// code to make the step fail with that code (an I/O error), or ends the
// process there (a crash at that point of a commit). Without the hook the
// step runs. In other builds the point compiles to nothing.
//
// Also here: how long a block lock is retried against another holder
// (120 s; tests shorten it).
//
// The hook is process-wide and set by the test's thread before database work.
#pragma once
#include <cstdint>

namespace tavrin {

using db_fault_hook = int (*)(void* context, const char* step, int64_t block);

#ifdef TAVRIN_TEST_HOOKS
void set_db_fault_hook(db_fault_hook hook, void* context);
int db_fault_point(const char* step, int64_t block);
// Whether a test watches the steps: work that would join several steps
// into one system call takes them one by one then.
bool db_fault_hook_installed();
#define TAVRIN_DB_FAULT_POINT(step, block) ::tavrin::db_fault_point(step, block)
#else
#define TAVRIN_DB_FAULT_POINT(step, block) 0
inline bool db_fault_hook_installed() { return false; }
#endif

// 120,000 ms unless a test changed it (in every build, so that tests of
// lock waits need not wait two minutes).
uint32_t db_lock_wait_limit_ms();
void set_db_lock_wait_limit_ms(uint32_t limit_ms);

}  // namespace tavrin
