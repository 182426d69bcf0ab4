// database/global_lock.h: the one recursive lock that serialises all
// database work of the process, with the count of threads inside a public
// database function or waiting to enter one.
//
// A public function calls enter_db_call on entry and leave_db_call on
// return. A transaction takes the lock once more at its start
// (take_db_global_lock) and drops it at its release, so the thread that holds
// an explicit transaction owns the lock until the transaction ends.
// Any thread; the waiter count is changed by atomic additions only.
#pragma once
#include <cstdint>

namespace tavrin {

void enter_db_call();
void leave_db_call();
void take_db_global_lock();
void drop_db_global_lock();
// Drops every hold the calling thread has on the lock and returns how many
// there were: for a harness that goes on after a caller was abandoned in the
// middle of its work (a failed test), never for the engine itself.
int32_t release_db_global_lock_of_this_thread();
// db_lock_waiters, the public reading of the waiter count, is declared in
// database.h.

}  // namespace tavrin
