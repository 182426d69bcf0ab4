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

// Distance along an axis that wraps round the world (2^24 mm).
inline uint32_t wrapped_difference(uint32_t a, uint32_t b) {
  uint32_t d = (a - b) & 0xFFFFFFu;
  return d > 8388608u ? 16777216u - d : d;
}

// The largest axis difference of two places in 1024 mm units, plus one;
// x and y wrap round the world, z (signed) does not. Inline: the move relay
// measures every pair of a moving avatar with it.
inline uint32_t coarse_place_distance(const avatar_place& p1, const avatar_place& p2) {
  uint32_t dx = wrapped_difference(p1.x >> 8, p2.x >> 8);
  uint32_t dy = wrapped_difference(p1.y >> 8, p2.y >> 8);
  int64_t z1 = int32_t(p1.z) >> 8, z2 = int32_t(p2.z) >> 8;
  uint64_t dz = uint64_t(z1 > z2 ? z1 - z2 : z2 - z1);
  uint64_t largest = dx > dy ? dx : dy;
  if (dz > largest) largest = dz;
  return uint32_t(largest >> 10) + 1;
}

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
  // Held apart from the record so that the records stay small and the
  // places of all sessions, read for every pair, share few cache lines.
  std::vector<uint32_t> distance_ = std::vector<uint32_t>(session_slot_count);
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
  // d(a, b): b's first place against the nearer of a's two places.
  uint32_t coarse_session_distance(uint32_t a, uint32_t b) const {
    const neighbour_record& ra = records_[a];
    const avatar_place& first_of_b = records_[b].places[0];
    uint32_t d1 = coarse_place_distance(first_of_b, ra.places[0]);
    uint32_t d2 = coarse_place_distance(first_of_b, ra.places[1]);
    return d1 < d2 ? d1 : d2;
  }

  bool appearance_bit(uint32_t n, uint32_t s) const { return records_[s].appearance_row[n]; }
  bool move_bit(uint32_t n, uint32_t s) const { return records_[s].move_row[n]; }
  void set_appearance_bit(uint32_t n, uint32_t s, bool value) { records_[s].appearance_row[n] = value; }
  void set_move_bit(uint32_t n, uint32_t s, bool value) { records_[s].move_row[n] = value; }

 private:
  neighbour_actions& actions_;
  neighbour_record records_[session_slot_count];
};

}  // namespace tavrin
