// client/core/lookup_lock.h: the guard of the client's lookup-table locks
// (the domain lock, the area lock, the information lock, the three list
// locks). No thread ever holds two of them: test builds end the process
// when a second one is taken while one is held.
//
// Threads: any; the held count is per thread.
#pragma once
#include <mutex>

#include "foundation/assert.h"

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS
inline thread_local int lookup_locks_held = 0;
#endif

class lookup_lock_guard {
 public:
  explicit lookup_lock_guard(std::mutex& mutex) : hold_(mutex) {
#ifdef TAVRIN_TEST_HOOKS
    TAVRIN_ASSERT(lookup_locks_held == 0);
    ++lookup_locks_held;
#endif
  }
  ~lookup_lock_guard() {
#ifdef TAVRIN_TEST_HOOKS
    --lookup_locks_held;
#endif
  }
  lookup_lock_guard(const lookup_lock_guard&) = delete;
  lookup_lock_guard& operator=(const lookup_lock_guard&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

}  // namespace tavrin
