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

}  // namespace

void enter_db_call() {
  global_lock().waiters.fetch_add(1);
  global_lock().lock.lock();
}

void leave_db_call() {
  global_lock().waiters.fetch_sub(1);
  global_lock().lock.unlock();
}

void take_db_global_lock() { global_lock().lock.lock(); }
void drop_db_global_lock() { global_lock().lock.unlock(); }
int32_t db_lock_waiters() { return global_lock().waiters.load(); }

}  // namespace tavrin
