// database/global_lock_scope.h: holds the global database lock, counted as
// a waiter like every public function, for the life of a scope.
// Any thread; the lock is recursive.
#pragma once

#include "database/global_lock.h"

namespace tavrin {

class global_lock_scope {
 public:
  global_lock_scope() { enter_db_call(); }
  ~global_lock_scope() { leave_db_call(); }
  global_lock_scope(const global_lock_scope&) = delete;
  global_lock_scope& operator=(const global_lock_scope&) = delete;
};

}  // namespace tavrin
