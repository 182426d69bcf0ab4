// server/core/neighbours.h: who is near whom among the relayed sessions.
//
// Each relayed session keeps its neighbours (every other relayed session,
// at most once) with a coarse distance, ordered both by session and by
// distance, and two 1024-bit rows: the appearance range and the move range.
// Ranges use hysteresis: a pair enters below one threshold and leaves above
// a higher one; distances in between change nothing.
//
// The relations are not symmetric: d(a, b) measures b's first place against
// both of a's places, and each direction has its own bits and actions. The
// pair operations handle both directions, a-in-b first.
//
// Threads: every call runs with the session lock held by the caller.
#pragma once
#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin {

constexpr uint32_t session_slot_count = 1024;

// One unit is 1.024 m; equal places are 1 apart.
constexpr uint32_t appearance_enter_below = 288, appearance_leave_above = 416;
constexpr uint32_t move_enter_below = 544, move_leave_above = 640;

// x, y, z in the 24.8 fixed-point place format (area << 24 | millimetres << 8).
struct avatar_place {
  uint32_t x = 0, y = 0, z = 0;
};

// The neighbours of one session, in two orders: by session (ascending) and
// by distance then session. Distances are at least 1, so a session is held
// by its distance in a slot-indexed array (0: absent); the distance order is
// sorted when it is first walked after a change, so that moving avatars pay
// one store per pair and only walks pay for the order.
class neighbour_set {
 public:
  bool insert(uint32_t session, uint32_t distance);
  bool update(uint32_t session, uint32_t distance);
  bool erase(uint32_t session);
  void clear();

  bool contains(uint32_t session) const { return session < session_slot_count && distance_[session]; }
  // The session's distance; 0 when it is not a neighbour.
  uint32_t distance_of(uint32_t session) const { return distance_[session]; }
  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Calls visit(session, distance) in ascending session order.
  template <class Visit>
  void for_each_by_session(Visit visit) const {
    for (uint32_t s = 0; s < session_slot_count; ++s)
      if (distance_[s]) visit(s, distance_[s]);
  }
  // {distance, session} in ascending order; valid until the next change.
  const std::vector<std::pair<uint32_t, uint32_t>>& by_distance() const;

 private:
  uint32_t distance_[session_slot_count] = {};
  uint32_t count_ = 0;
  mutable std::vector<std::pair<uint32_t, uint32_t>> ordered_;
  mutable bool ordered_stale_ = false;
};

struct neighbour_record {
  avatar_place places[2];
  neighbour_set neighbours;
  std::bitset<session_slot_count> appearance_row;
  std::bitset<session_slot_count> move_row;
};

// What entering and leaving a range makes the world do.
class neighbour_actions {
 public:
  virtual ~neighbour_actions() = default;
  // Queue (b, a) for the appearance step of the world tick and raise its flag.
  virtual void queue_appearance_pair(uint32_t b, uint32_t a) = 0;
  // Whether session b's world byte is set.
  virtual bool in_world(uint32_t b) = 0;
  virtual void send_current_move(uint32_t to, uint32_t of, uint32_t distance) = 0;
  virtual void send_empty_move(uint32_t to, uint32_t of, uint32_t distance) = 0;
};

class neighbour_table {
 public:
  explicit neighbour_table(neighbour_actions& actions) : actions_(actions) {}

  neighbour_record& record(uint32_t session) { return records_[session]; }

  // Both return false (and change nothing) on a pair that breaks their rule:
  // equal sessions, a pair that already exists (add) or does not (update).
  bool add_neighbour_pair(uint32_t a, uint32_t b);
  bool update_neighbour_pair(uint32_t a, uint32_t b);

  void apply_appearance_range(uint32_t a, uint32_t b, uint32_t d);
  void apply_move_range(uint32_t a, uint32_t b, uint32_t d);
  uint32_t coarse_session_distance(uint32_t a, uint32_t b) const;

  bool appearance_bit(uint32_t n, uint32_t s) const { return records_[s].appearance_row[n]; }
  bool move_bit(uint32_t n, uint32_t s) const { return records_[s].move_row[n]; }
  void set_appearance_bit(uint32_t n, uint32_t s, bool value) { records_[s].appearance_row[n] = value; }
  void set_move_bit(uint32_t n, uint32_t s, bool value) { records_[s].move_row[n] = value; }

 private:
  neighbour_actions& actions_;
  neighbour_record records_[session_slot_count];
};

uint32_t coarse_place_distance(const avatar_place& p1, const avatar_place& p2);

}  // namespace tavrin
