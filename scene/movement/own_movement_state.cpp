/*
 * Holds the own avatar's state as one unlocked object and hands places between threads through two
 * mutex-guarded slots, one for placements and one for teleports. A request overwrites its slot and
 * raises a flag; the matching take copies the slot out and lowers the flag, so only the newest
 * request is delivered, and once.
 */
#include "scene/movement/own_movement_state.h"

#include <mutex>

namespace tavrin {

namespace {

own_movement_state state;

std::mutex position_lock;
position_record published;
bool placement_pending = false;  // guarded by position_lock
position_record placement;

std::mutex teleport_lock;
bool teleport_pending = false;
position_record teleport_target;

}  // namespace

own_movement_state& own_movement() { return state; }

void copy_own_avatar_position(position_record& out) {
  std::lock_guard<std::mutex> hold(position_lock);
  out = published;
}

void publish_own_avatar_position() {
  std::lock_guard<std::mutex> hold(position_lock);
  published = state.place;
}

void place_own_avatar_at(const position_record& place) {
  std::lock_guard<std::mutex> hold(position_lock);
  // The step has to take the placement before it publishes again, since publishing copies
  // state.place over this value.
  published = place;
  placement = place;
  placement_pending = true;
}

bool take_own_placement(position_record& out) {
  std::lock_guard<std::mutex> hold(position_lock);
  if (!placement_pending) return false;
  placement_pending = false;
  out = placement;
  return true;
}

void request_own_teleport(const position_record& target) {
  std::lock_guard<std::mutex> hold(teleport_lock);
  teleport_target = target;
  teleport_pending = true;
}

bool take_own_teleport(position_record& target) {
  std::lock_guard<std::mutex> hold(teleport_lock);
  if (!teleport_pending) return false;
  teleport_pending = false;
  target = teleport_target;
  return true;
}

void reset_own_movement() {
  state = own_movement_state{};
  {
    std::lock_guard<std::mutex> hold(teleport_lock);
    teleport_pending = false;
    teleport_target = {};
  }
  std::lock_guard<std::mutex> hold(position_lock);
  // The state was cleared above, so without a pending placement readers get the default place in
  // area 0, 0.
  published = placement_pending ? placement : state.place;
}

}  // namespace tavrin
