// scene/collision/collision_world.h: the broad phase of the client's
// collision world. Every object of the areas in view and every avatar is an
// axis-aligned box; the boxes that overlap a flagged box (the own avatar's)
// are kept as pairs in an overlap_pair_store.
//
// Boxes are six i32 millimetre values relative to the origin of the box's
// own area: east minimum, east maximum, north minimum, north maximum, up
// minimum, up maximum (up is level x 65536 + height). A box may reach past
// its own area east and north; each area of the 256 x 256 grid it touches
// (with wrap-around at 255/0) holds one item of it in that area's sweep and
// prune lists: three lists of end points, one per axis, sorted by
//   value = (coordinate - d x 65536) x 4 + 2 for an end + 1 when flagged
// (d: the signed byte difference of that area from the box's own area on
// the axis, 0 on up), so at equal coordinates a begin sorts first (touching
// boxes overlap) and an unflagged point before a flagged one. Moving a box
// re-sorts its own end points only; a point passing another begins or ends
// an overlap, tracked only when a flagged collider takes part.
//
// Owners: an area object is {collision area record, object number}; an
// avatar {0xffff, avatar record}; 0xfffe marks points waiting for removal.
// Collider keys (the pair store's): object number + 65536 x area key for an
// object; 0xffff + 65536 x avatar key for an avatar. Area key: x + 256 y.
//
// Pools: 4489 area records, 2048 avatar records, 12953 sweep areas; running
// out, a collider added twice or removed while free, and any broken link
// are program errors.
//
// Render thread only; no locks.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene/collision/overlap_pairs.h"

namespace tavrin {

using collision_box = std::array<int32_t, 6>;  // e min, e max, n min, n max, up min, up max

constexpr int32_t collision_area_pool_size = 4489;
constexpr int32_t avatar_collider_pool_size = 2048;
constexpr int32_t sap_area_pool_size = 12953;
constexpr uint16_t avatar_owner = 0xffff;
constexpr uint16_t removed_owner = 0xfffe;

struct collider_item {
  int16_t sap = -1;                  // sweep area index; -1 while being filled
  std::array<uint16_t, 6> ends{};    // e begin, e end, n begin, n end, up begin, up end
};

struct collider {
  uint8_t in_use = 0;
  uint8_t flagged = 0;
  std::vector<collider_item> items;
};

struct sap_endpoint {
  int32_t value = 0;
  uint32_t owner = 0;  // owner u16 | index u16 << 16
};

struct sap_list {
  std::vector<sap_endpoint> points;  // the first `used` are live
  int32_t used = 0;
};

struct sap_area {
  uint8_t in_use = 0;
  uint16_t area = 0;
  std::array<sap_list, 3> lists;  // east, north, up
  int32_t next_free = -1;
};

struct collision_area_record {
  uint8_t in_use = 0;
  uint16_t area = 0;
  std::vector<collider> colliders;  // by object number
  int32_t next_free = -1;
};

struct avatar_collider_record {
  uint16_t key = 0;
  collider body;
  int32_t next_free = -1;
};

// The areas a box of the given own area touches.
struct area_span {
  uint8_t first_x = 0, first_y = 0, last_x = 0, last_y = 0;
  uint32_t count = 0;
};
area_span collider_area_span(const collision_box& box, uint16_t own_area);

uint32_t object_collider_key(uint16_t area, uint16_t object_number);
uint32_t avatar_collider_key(uint16_t avatar_key);

class collision_world {
 public:
  explicit collision_world(overlap_pair_store& pairs);

  // Object colliders.
  void alloc_collision_area_record(uint16_t area);
  int32_t find_collision_area_record(uint16_t area) const;
  void free_collision_area_record(uint16_t area);
  void add_object_collider(uint16_t area, uint16_t object_number, const collision_box& box, uint8_t flagged = 0);
  void remove_object_collider(uint16_t object_number, uint16_t area);
  void update_object_collider(uint16_t area, uint16_t object_number, const collision_box& box);

  // Avatar colliders; boxes in absolute east and north ((area << 16) + mm).
  void add_avatar_collider(uint16_t avatar_key, uint8_t flagged, const collision_box& absolute_box);
  void update_avatar_collider(const collision_box& absolute_box, uint16_t avatar_key);
  void remove_avatar_collider(uint16_t avatar_key);
  bool has_avatar_collider(uint16_t avatar_key) const;

  // Removes every collider and empties the pools; the pair store must then
  // be empty.
  void reset();

  overlap_pair_store& pairs() { return pairs_; }
  // Sweep areas in use, for tests.
  int32_t sap_area_count() const { return int32_t(sap_index_.size()); }
  int32_t find_sap_area(uint16_t area) const;
  const sap_area& sap(int32_t index) const { return saps_[size_t(index)]; }
  const collider* object_collider(uint16_t area, uint16_t object_number) const;
  const collider* avatar_collider(uint16_t avatar_key) const;

 private:
  template <class T>
  struct pool {
    std::vector<T> records;
    int32_t high_water = 0;
    int32_t free_head = -1;
    int32_t take(const char* what);
    void give_back(int32_t index);
    void clear();
  };

  void insert_collider(collider& c, uint32_t owner, uint16_t own_area, const collision_box& box);
  void move_collider(collider& c, uint32_t owner, uint16_t own_area, const collision_box& box);
  void remove_collider_items(collider& c);
  int32_t get_sap_area(uint16_t area);
  void free_sap_area(int32_t index);
  void insert_collider_item(const collision_box& box, uint8_t flagged, uint16_t cell, uint16_t own_area,
                            uint32_t owner, collider_item& item);
  void update_collider_item(const collision_box& box, uint8_t flagged, uint16_t cell, uint16_t own_area,
                            collider_item& item);
  void remove_collider_item(collider_item& item);
  void sort_endpoints(collider_item& item, int32_t sap, int axis, bool track);
  void remove_endpoint(int32_t sap, int axis, int32_t index);
  void set_endpoint_index(const sap_endpoint& point, int32_t sap, int axis, int32_t index);
  collider_item& find_collider_item(uint32_t owner, int32_t sap);
  void begin_overlap(uint32_t a, uint32_t b, int32_t sap);
  void end_overlap(uint32_t a, uint32_t b, int32_t sap);
  void rescan_area_pairs(int32_t sap);
  uint32_t collider_key_of(uint32_t owner) const;
  collider& collider_of_owner(uint32_t owner);

  overlap_pair_store& pairs_;
  pool<collision_area_record> areas_;
  pool<avatar_collider_record> avatars_;
  pool<sap_area> saps_pool_;
  std::vector<sap_area>& saps_;
  std::unordered_map<uint16_t, int32_t> area_index_, avatar_index_, sap_index_;
  std::vector<int32_t> touched_;
};

// The process's collision world over overlap_pairs(), made on first use.
collision_world& scene_collision_world();

}  // namespace tavrin
