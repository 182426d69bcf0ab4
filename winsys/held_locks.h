// winsys/held_locks.h: which client locks the calling thread holds.
//
// A send to the window thread from another thread waits for the window
// thread; if the sender holds a lock that the window thread may take, both
// wait for ever. Client locks are taken through named_lock_guard, which
// counts them per thread; in test builds a cross-thread send made while the
// count is not zero stops the program with an error naming the lock.
#pragma once
#include <cstdint>

#include "platform/sync.h"

namespace tavrin {

// The name of the innermost client lock the calling thread holds, or nullptr.
const char* innermost_held_lock();

void note_lock_taken(const char* name);
void note_lock_released();

// Holds a critical_section for a scope and counts it as a held client lock.
class named_lock_guard {
 public:
  named_lock_guard(critical_section& section, const char* name) : section_(section) {
    section_.lock();
    note_lock_taken(name);
  }
  ~named_lock_guard() {
    note_lock_released();
    section_.unlock();
  }
  named_lock_guard(const named_lock_guard&) = delete;
  named_lock_guard& operator=(const named_lock_guard&) = delete;

 private:
  critical_section& section_;
};

}  // namespace tavrin
