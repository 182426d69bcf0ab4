/*
 * Keeps a stack of lock names for each thread, so nested guards must release in reverse order of
 * taking.
 */
#include "winsys/held_locks.h"

#include <vector>

namespace tavrin {

namespace {
thread_local std::vector<const char*> held_names;
}

const char* innermost_held_lock() { return held_names.empty() ? nullptr : held_names.back(); }

void note_lock_taken(const char* name) { held_names.push_back(name); }

void note_lock_released() {
  if (!held_names.empty()) held_names.pop_back();
}

}  // namespace tavrin
