/*
 * Keeps each session's neighbour set and range bits in step with the avatars' places. The pair
 * operations measure each direction, let the two range steps flip bits and trigger actions, then
 * store the distance in the set. A set takes changes as plain stores and marks its sorted list
 * stale, so the sort waits for the next by_distance call.
 */
#include "server/core/neighbours.h"

#include <algorithm>

namespace tavrin {

bool neighbour_set::insert(uint32_t session, uint32_t distance) {
  if (distance_[session]) return false;
  distance_[session] = distance;
  ++count_;
  ordered_stale_ = true;
  return true;
}

bool neighbour_set::update(uint32_t session, uint32_t distance) {
  if (!distance_[session]) return false;
  if (distance_[session] != distance) {
    distance_[session] = distance;
    ordered_stale_ = true;
  }
  return true;
}

bool neighbour_set::erase(uint32_t session) {
  if (!distance_[session]) return false;
  distance_[session] = 0;
  --count_;
  ordered_stale_ = true;
  return true;
}

void neighbour_set::clear() {
  std::fill(distance_.begin(), distance_.end(), 0u);
  count_ = 0;
  ordered_.clear();
  ordered_stale_ = false;
}

const std::vector<std::pair<uint32_t, uint32_t>>& neighbour_set::by_distance() const {
  if (ordered_stale_) {
    ordered_.clear();
    // Distance goes first in the pair, so the default pair order sorts by distance and breaks ties
    // by session.
    for_each_by_session([&](uint32_t s, uint32_t d) { ordered_.emplace_back(d, s); });
    std::sort(ordered_.begin(), ordered_.end());
    ordered_stale_ = false;
  }
  return ordered_;
}

// A bit set at 287 stays set at 416 and clears at 417, then needs 287 or less to queue the pair
// again. Leaving queues nothing.
void neighbour_table::apply_appearance_range(uint32_t a, uint32_t b, uint32_t d) {
  auto& row = records_[b].appearance_row;
  if (d > appearance_leave_above && row[a]) {
    row[a] = false;
  } else if (d < appearance_enter_below && !row[a]) {
    row[a] = true;
    actions_.queue_appearance_pair(b, a);
  }
}

// The bit flips whether or not b is in the world, so a move skipped here is not made up by a later
// call at the same distance.
void neighbour_table::apply_move_range(uint32_t a, uint32_t b, uint32_t d) {
  auto& row = records_[b].move_row;
  if (d > move_leave_above && row[a]) {
    row[a] = false;
    if (actions_.in_world(b)) actions_.send_empty_move(a, b, d);
  } else if (d < move_enter_below && !row[a]) {
    row[a] = true;
    if (actions_.in_world(b)) actions_.send_current_move(a, b, d);
  }
}

bool neighbour_table::add_neighbour_pair(uint32_t a, uint32_t b) {
  if (a == b || a >= session_slot_count || b >= session_slot_count) return false;
  if (records_[b].neighbours.contains(a) || records_[a].neighbours.contains(b))
    return false;
  // Cleared bits make a pair that is already in range count as entering, so its actions run.
  records_[b].appearance_row[a] = records_[b].move_row[a] = false;
  records_[a].appearance_row[b] = records_[a].move_row[b] = false;
  for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
    uint32_t d = coarse_session_distance(x, y);
    apply_appearance_range(x, y, d);
    apply_move_range(x, y, d);
    records_[y].neighbours.insert(x, d);
  }
  return true;
}

bool neighbour_table::update_neighbour_pair(uint32_t a, uint32_t b) {
  if (a == b || a >= session_slot_count || b >= session_slot_count) return false;
  if (!records_[b].neighbours.contains(a) || !records_[a].neighbours.contains(b))
    return false;
  for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
    uint32_t d = coarse_session_distance(x, y);
    apply_appearance_range(x, y, d);
    apply_move_range(x, y, d);
    records_[y].neighbours.update(x, d);
  }
  return true;
}

}  // namespace tavrin
