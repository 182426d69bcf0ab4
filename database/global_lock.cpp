/*
 * One process-wide recursive lock with two counts: an atomic one of threads inside or entering
 * public calls, and a per-thread one of holds. Transactions use the plain take and drop, which
 * leave the waiter count alone.
 */
#include "database/global_lock.h"

#include "database/database.h"

#include <atomic>

#include "platform/sync.h"

namespace tavrin {

namespace {

struct db_global_lock {
  critical_section lock;
  std::atomic<int32_t> waiters{0};
};

db_global_lock& global_lock() {
  static db_global_lock instance;
  return instance;
}

// How many times the calling thread holds the lock.
thread_local int32_t held_by_this_thread = 0;

void take() {
  global_lock().lock.lock();
  ++held_by_this_thread;
}

void drop() {
  --held_by_this_thread;
  global_lock().lock.unlock();
}

}  // namespace

void enter_db_call() {
  // Counted before the lock is taken, so a thread still blocked here already shows in
  // db_lock_waiters.
  global_lock().waiters.fetch_add(1);
  take();
}

void leave_db_call() {
  global_lock().waiters.fetch_sub(1);
  drop();
}

void take_db_global_lock() { take(); }
void drop_db_global_lock() { drop(); }

int32_t release_db_global_lock_of_this_thread() {
  const int32_t released = held_by_this_thread;
  while (held_by_this_thread > 0) drop();
  return released;
}
int32_t db_lock_waiters() { return global_lock().waiters.load(); }

}  // namespace tavrin
