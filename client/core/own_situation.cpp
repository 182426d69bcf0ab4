/*
 * Holds the one situation record and its change counter, both under the own-move lock.
 */
#include "client/core/own_situation.h"

#include "client/core/own_moves.h"

namespace tavrin {

namespace {

own_situation_record situation;  // guarded by own_move_lock()
uint32_t change_counter = 0;     // guarded by own_move_lock()

}  // namespace

own_situation_record& own_situation() { return situation; }

// Increments first, so the first number is 1 and differs from a fresh record's 0.
uint32_t next_situation_change() { return ++change_counter; }

own_situation_record copy_own_situation() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  return situation;
}

bool is_driving_vehicle() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  return situation.seated && situation.vehicle_control;
}

}  // namespace tavrin
