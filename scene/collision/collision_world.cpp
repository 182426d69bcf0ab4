/*
 * Finds overlapping boxes by sweep and prune, with a separate set of three sorted end point lists
 * for each area cell a box touches. Adding a collider puts one item into every cell of its span;
 * moving it re-sorts its end points, and each swap of neighbours may begin or end an overlap,
 * which goes to the pair store. End points name their collider by a packed owner and the
 * collider's items hold the end points' list positions, so both directions must be kept in step
 * whenever a point moves. Colliders live in fixed pools, for objects by area record and for
 * avatars by key.
 */
#include "scene/collision/collision_world.h"

#include <algorithm>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

constexpr int axis_east = 0, axis_north = 1, axis_up = 2;

uint8_t area_x(uint16_t area) { return uint8_t(area & 0xFF); }
uint8_t area_y(uint16_t area) { return uint8_t(area >> 8); }
uint16_t make_area(uint8_t x, uint8_t y) { return uint16_t(x | (y << 8)); }

uint16_t owner_of(uint32_t owner) { return uint16_t(owner & 0xFFFF); }
uint16_t index_of(uint32_t owner) { return uint16_t(owner >> 16); }
// The low half is the area record index, or a reserved value for avatars and removed points; the
// high half is the object number or avatar record index. Indices rather than pointers keep end
// points valid when a collider vector grows.
uint32_t make_owner(uint16_t owner, uint16_t index) { return uint32_t(owner) | (uint32_t(index) << 16); }

bool is_end(const sap_endpoint& p) { return (p.value & 2) != 0; }
bool is_flagged(const sap_endpoint& p) { return (p.value & 1) != 0; }

// Shifts the coordinate into the cell's own space and keeps the kind in the low two bits. At
// coordinate 100 a begin is 400 or 401 and an end 402 or 403, so begins sort before ends and
// touching boxes overlap. The coordinate is multiplied by 4, so it must stay within a quarter of
// the int32_t range.
int32_t endpoint_value(int32_t coordinate, int32_t d, bool end, uint8_t flagged) {
  return (coordinate - d * 65536) * 4 + (end ? 2 : 0) + (flagged ? 1 : 0);
}

// The signed byte difference of a cell from the own area on one axis.
int32_t cell_offset(uint8_t cell, uint8_t own) { return int8_t(uint8_t(cell - own)); }

void append_point(sap_list& list, sap_endpoint point) {
  // used, not the vector's size, is the length of the list; slots past it hold leftovers.
  if (size_t(list.used) == list.points.size()) list.points.resize(list.points.size() + 64);
  list.points[size_t(list.used++)] = point;
}

// (value, owner) of one axis's two end points of a box in a cell.
void item_values(const collision_box& box, uint8_t flagged, uint16_t cell, uint16_t own_area,
                 std::array<int32_t, 6>& values) {
  // A world position gets the same value in a cell whichever area the collider belongs to: 70000
  // in area 5 is 4464 in cell 6, just as 4464 in area 6 is. That makes colliders of different
  // areas comparable. Height is not split into cells.
  const int32_t d[3] = {cell_offset(area_x(cell), area_x(own_area)), cell_offset(area_y(cell), area_y(own_area)), 0};
  for (int axis = 0; axis < 3; ++axis) {
    values[size_t(2 * axis)] = endpoint_value(box[size_t(2 * axis)], d[axis], false, flagged);
    values[size_t(2 * axis + 1)] = endpoint_value(box[size_t(2 * axis + 1)], d[axis], true, flagged);
  }
}

// Calls visit(cell) for every area of the span, north rows outer.
template <class Visit>
void for_each_cell(const area_span& span, Visit visit) {
  // Byte arithmetic lets a span cross the wrap: first 255 and last 1 give 3 rows, visited as 255,
  // 0, 1. The order is fixed, and collider items are matched to cells by it.
  const uint8_t rows = uint8_t(span.last_y - span.first_y + 1), columns = uint8_t(span.last_x - span.first_x + 1);
  for (uint8_t r = 0, y = span.first_y; r < rows || (rows == 0 && r == 0); ++r, ++y)
    for (uint8_t c = 0, x = span.first_x; c < columns || (columns == 0 && c == 0); ++c, ++x) visit(make_area(x, y));
}

// Relative box of an absolute one, and its own area.
uint16_t make_relative(const collision_box& absolute, collision_box& relative) {
  // The minimum corner picks the area. The 24-bit mask carries a maximum over the world's edge:
  // with a minimum of 0xFFFFF0 and a maximum of 0x000010, x is 255 and the relative maximum is
  // 0x010010, one area further on. Heights stay as they are.
  const uint8_t x = uint8_t(absolute[0] >> 16), y = uint8_t(absolute[2] >> 16);
  relative = absolute;
  for (int i = 0; i < 2; ++i) {
    relative[size_t(i)] = int32_t(uint32_t(absolute[size_t(i)] - int32_t(x) * 65536) & 0xFFFFFF);
    relative[size_t(2 + i)] = int32_t(uint32_t(absolute[size_t(2 + i)] - int32_t(y) * 65536) & 0xFFFFFF);
  }
  return make_area(x, y);
}

}  // namespace

area_span collider_area_span(const collision_box& box, uint16_t own_area) {
  area_span span;
  // The shift rounds down, so a minimum of -1 gives -1 and the span starts one area before the own
  // one, wrapping at 256.
  span.first_x = uint8_t(area_x(own_area) + uint8_t(box[0] >> 16));
  span.first_y = uint8_t(area_y(own_area) + uint8_t(box[2] >> 16));
  span.last_x = uint8_t(area_x(own_area) + uint8_t(box[1] >> 16));
  span.last_y = uint8_t(area_y(own_area) + uint8_t(box[3] >> 16));
  span.count = uint32_t(uint8_t(span.last_x - span.first_x + 1)) * uint32_t(uint8_t(span.last_y - span.first_y + 1));
  return span;
}

uint32_t object_collider_key(uint16_t area, uint16_t object_number) {
  return uint32_t(object_number) + 65536u * area;
}

// The low half 0xFFFF marks an avatar, so an object numbered 0xFFFF would share the key of an
// avatar.
uint32_t avatar_collider_key(uint16_t avatar_key) { return 0xFFFFu + 65536u * avatar_key; }

// Given-back records are used first, the latest one foremost; only then does high_water rise. The
// pool does not grow, so running out is a program error named by what.
template <class T>
int32_t collision_world::pool<T>::take(const char* what) {
  if (free_head >= 0) {
    const int32_t index = free_head;
    free_head = records[size_t(index)].next_free;
    records[size_t(index)].next_free = -1;
    return index;
  }
  if (high_water >= int32_t(records.size())) program_error(what);
  return high_water++;
}

// The record is wiped before it is linked, since wiping it afterwards would lose the rest of the
// free list.
template <class T>
void collision_world::pool<T>::give_back(int32_t index) {
  records[size_t(index)] = T{};
  records[size_t(index)].next_free = free_head;
  free_head = index;
}

// Records from high_water on were not handed out, so wiping those below it is enough.
template <class T>
void collision_world::pool<T>::clear() {
  for (int32_t i = 0; i < high_water; ++i) records[size_t(i)] = T{};
  high_water = 0;
  free_head = -1;
}

// The pools get their full size here and are not resized later, so references to records hold
// while other records are taken or given back.
collision_world::collision_world(overlap_pair_store& pairs) : pairs_(pairs), saps_(saps_pool_.records) {
  areas_.records.resize(collision_area_pool_size);
  avatars_.records.resize(avatar_collider_pool_size);
  saps_pool_.records.resize(sap_area_pool_size);
}

// ---- object colliders

void collision_world::alloc_collision_area_record(uint16_t area) {
  if (area_index_.count(area)) program_error("collision area record allocated twice");
  const int32_t index = areas_.take("collision area records exhausted");
  collision_area_record& record = areas_.records[size_t(index)];
  record.in_use = 1;
  record.area = area;
  // Only a starting size; add_object_collider widens the vector for higher object numbers.
  record.colliders.assign(2, collider{});
  area_index_[area] = index;
}

int32_t collision_world::find_collision_area_record(uint16_t area) const {
  const auto found = area_index_.find(area);
  if (found == area_index_.end()) return -1;
  if (areas_.records[size_t(found->second)].area != area) program_error("collision area index names another area");
  return found->second;
}

void collision_world::add_object_collider(uint16_t area, uint16_t object_number, const collision_box& box,
                                          uint8_t flagged) {
  const int32_t index = find_collision_area_record(area);
  if (index < 0) program_error("object collider added to an area without a record");
  collision_area_record& record = areas_.records[size_t(index)];
  if (object_number >= record.colliders.size()) record.colliders.resize(size_t(object_number) + 1);
  collider& c = record.colliders[object_number];
  if (c.in_use) program_error("object collider added twice");
  // Both fields must be set before the insertion: the sorting looks the collider up and stops the
  // program if it is not in use, and flagged goes into the end point values.
  c.in_use = 1;
  c.flagged = flagged;
  insert_collider(c, make_owner(uint16_t(index), object_number), area, box);
}

void collision_world::remove_object_collider(uint16_t object_number, uint16_t area) {
  const int32_t index = find_collision_area_record(area);
  if (index < 0) program_error("object collider removed from an area without a record");
  collision_area_record& record = areas_.records[size_t(index)];
  if (object_number >= record.colliders.size() || !record.colliders[object_number].in_use)
    program_error("object collider removed while free");
  collider& c = record.colliders[object_number];
  // The collider must still be in use during this call, because its own end points are looked up
  // while they shift. Removing the items reports no ended overlaps, so its pairs are dropped by
  // key below.
  remove_collider_items(c);
  c = collider{};
  pairs_.remove_pairs_of(object_collider_key(area, object_number));
}

void collision_world::update_object_collider(uint16_t area, uint16_t object_number, const collision_box& box) {
  const int32_t index = find_collision_area_record(area);
  if (index < 0) program_error("object collider updated in an area without a record");
  collision_area_record& record = areas_.records[size_t(index)];
  if (object_number >= record.colliders.size() || !record.colliders[object_number].in_use)
    program_error("object collider updated while free");
  move_collider(record.colliders[object_number], make_owner(uint16_t(index), object_number), area, box);
}

const collider* collision_world::object_collider(uint16_t area, uint16_t object_number) const {
  const int32_t index = find_collision_area_record(area);
  if (index < 0) return nullptr;
  const collision_area_record& record = areas_.records[size_t(index)];
  if (object_number >= record.colliders.size() || !record.colliders[object_number].in_use) return nullptr;
  return &record.colliders[object_number];
}

// Frees all colliders of an area in bulk. Their end points are first only marked with
// removed_owner and the sweep areas concerned are collected in touched_; then each of those lists
// is compacted once, instead of being shifted for every single end point.
void collision_world::free_collision_area_record(uint16_t area) {
  const int32_t index = find_collision_area_record(area);
  if (index < 0) program_error("collision area record freed without being allocated");
  area_index_.erase(area);
  touched_.clear();
  collision_area_record& record = areas_.records[size_t(index)];
  for (size_t number = 0; number < record.colliders.size(); ++number) {
    collider& c = record.colliders[number];
    if (!c.in_use) continue;
    for (const collider_item& item : c.items) {
      // Colliders often share a sweep area, so it is listed just once.
      if (std::find(touched_.begin(), touched_.end(), item.sap) == touched_.end()) touched_.push_back(item.sap);
      for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
          saps_[size_t(item.sap)].lists[size_t(axis)].points[item.ends[size_t(2 * axis + side)]].owner =
              make_owner(removed_owner, 0);
    }
    c = collider{};
    pairs_.remove_pairs_of(object_collider_key(area, uint16_t(number)));
  }
  areas_.give_back(index);
  for (const int32_t sap : touched_) {
    sap_area& s = saps_[size_t(sap)];
    for (int axis = 0; axis < 3; ++axis) {
      sap_list& list = s.lists[size_t(axis)];
      // The survivors keep their order but change position, so the loop below writes the new index
      // of each into its collider item.
      const auto end = std::remove_if(list.points.begin(), list.points.begin() + list.used,
                                      [](const sap_endpoint& p) { return owner_of(p.owner) == removed_owner; });
      list.used = int32_t(end - list.points.begin());
      std::stable_sort(list.points.begin(), end,
                       [](const sap_endpoint& a, const sap_endpoint& b) { return a.value < b.value; });
      for (int32_t i = 0; i < list.used; ++i) set_endpoint_index(list.points[size_t(i)], sap, axis, i);
    }
    // Each item has two points on each axis, so an empty east list means the other two are empty
    // as well. The rescan relies on the indices of all three axes, hence its place after the loop.
    if (s.lists[axis_east].used == 0) free_sap_area(sap);
    else rescan_area_pairs(sap);
  }
  touched_.clear();
}

// ---- avatar colliders

void collision_world::add_avatar_collider(uint16_t avatar_key, uint8_t flagged, const collision_box& absolute_box) {
  if (avatar_index_.count(avatar_key)) program_error("avatar collider added twice");
  collision_box box;
  const uint16_t own_area = make_relative(absolute_box, box);
  const int32_t index = avatars_.take("avatar collider records exhausted");
  avatar_collider_record& record = avatars_.records[size_t(index)];
  record.key = avatar_key;
  record.body.in_use = 1;
  record.body.flagged = flagged;
  avatar_index_[avatar_key] = index;
  insert_collider(record.body, make_owner(avatar_owner, uint16_t(index)), own_area, box);
}

void collision_world::update_avatar_collider(const collision_box& absolute_box, uint16_t avatar_key) {
  const auto found = avatar_index_.find(avatar_key);
  if (found == avatar_index_.end()) program_error("avatar collider updated without a record");
  avatar_collider_record& record = avatars_.records[size_t(found->second)];
  if (record.key != avatar_key) program_error("avatar collider index names another avatar");
  collision_box box;
  // The own area is worked out afresh for each move, so it follows the avatar from one area to the
  // next.
  const uint16_t own_area = make_relative(absolute_box, box);
  if (record.body.in_use) move_collider(record.body, make_owner(avatar_owner, uint16_t(found->second)), own_area, box);
}

void collision_world::remove_avatar_collider(uint16_t avatar_key) {
  const auto found = avatar_index_.find(avatar_key);
  if (found == avatar_index_.end()) program_error("avatar collider removed without a record");
  // Copied before the erase, which makes found invalid.
  const int32_t index = found->second;
  avatar_index_.erase(found);
  avatar_collider_record& record = avatars_.records[size_t(index)];
  if (record.body.in_use) remove_collider_items(record.body);
  avatars_.give_back(index);
  // The key comes from avatar_key and not from the record, which has already been wiped.
  pairs_.remove_pairs_of(avatar_collider_key(avatar_key));
}

bool collision_world::has_avatar_collider(uint16_t avatar_key) const { return avatar_index_.count(avatar_key) > 0; }

const collider* collision_world::avatar_collider(uint16_t avatar_key) const {
  const auto found = avatar_index_.find(avatar_key);
  if (found == avatar_index_.end()) return nullptr;
  return &avatars_.records[size_t(found->second)].body;
}

// ---- reset

void collision_world::reset() {
  // Colliders are taken out through the normal removals, so that their pairs and sweep areas go
  // too; the clears afterwards only bring the pools and indices back to their starting state.
  for (int32_t i = avatars_.high_water - 1; i >= 0; --i) {
    const avatar_collider_record& record = avatars_.records[size_t(i)];
    if (record.body.in_use) remove_avatar_collider(record.key);
  }
  for (int32_t i = areas_.high_water - 1; i >= 0; --i) {
    const collision_area_record& record = areas_.records[size_t(i)];
    if (record.in_use) free_collision_area_record(record.area);
  }
  areas_.clear();
  avatars_.clear();
  saps_pool_.clear();
  area_index_.clear();
  avatar_index_.clear();
  sap_index_.clear();
  touched_.clear();
  // Pairs left here would mean that some removal missed its collider's key.
  if (pairs_.pair_count() != 0) program_error("overlap pairs left after the collision world's reset");
}

// ---- shared machinery

void collision_world::insert_collider(collider& c, uint32_t owner, uint16_t own_area, const collision_box& box) {
  const area_span span = collider_area_span(box, own_area);
  // All items exist before the first insertion, so the vector does not move while items are being
  // filled and looked up.
  c.items.assign(span.count, collider_item{});
  size_t next = 0;
  for_each_cell(span, [&](uint16_t cell) {
    if (next < c.items.size()) insert_collider_item(box, c.flagged, cell, own_area, owner, c.items[next++]);
  });
}

void collision_world::move_collider(collider& c, uint32_t owner, uint16_t own_area, const collision_box& box) {
  const area_span span = collider_area_span(box, own_area);
  // Items lie in visiting order, so an equal count, first cell and last cell mean the same span.
  // get_sap_area may create an empty sweep area here; that cell then belongs to the new span, so
  // the insert_collider below fills it. The count is compared first, which avoids creating one
  // needlessly.
  const bool same = c.items.size() == span.count && !c.items.empty() &&
                    c.items.front().sap == get_sap_area(make_area(span.first_x, span.first_y)) &&
                    c.items.back().sap == get_sap_area(make_area(span.last_x, span.last_y));
  if (same) {
    size_t next = 0;
    for_each_cell(span, [&](uint16_t cell) {
      if (next < c.items.size()) update_collider_item(box, c.flagged, cell, own_area, c.items[next++]);
    });
    return;
  }
  // The cells changed: the collider leaves its old lists, its pairs are dropped, and the insertion
  // finds the current ones again.
  remove_collider_items(c);
  pairs_.remove_pairs_of(collider_key_of(owner));
  insert_collider(c, owner, own_area, box);
}

void collision_world::remove_collider_items(collider& c) {
  for (collider_item& item : c.items)
    if (item.sap >= 0) remove_collider_item(item);
  c.items.clear();
}

int32_t collision_world::find_sap_area(uint16_t area) const {
  const auto found = sap_index_.find(area);
  return found == sap_index_.end() ? -1 : found->second;
}

// Creates the sweep area on first use; find_sap_area is the lookup that leaves the pool alone.
int32_t collision_world::get_sap_area(uint16_t area) {
  const auto found = sap_index_.find(area);
  if (found != sap_index_.end()) {
    if (saps_[size_t(found->second)].area != area) program_error("sweep area index names another area");
    return found->second;
  }
  const int32_t index = saps_pool_.take("sweep areas exhausted");
  sap_area& s = saps_[size_t(index)];
  s.in_use = 1;
  s.area = area;
  for (sap_list& list : s.lists) {
    list.points.assign(8, sap_endpoint{});
    list.used = 0;
  }
  sap_index_[area] = index;
  return index;
}

void collision_world::free_sap_area(int32_t index) {
  sap_area& s = saps_[size_t(index)];
  for (const sap_list& list : s.lists)
    if (list.used != 0) program_error("sweep area freed with end points left");
  sap_index_.erase(s.area);
  saps_pool_.give_back(index);
}

void collision_world::insert_collider_item(const collision_box& box, uint8_t flagged, uint16_t cell,
                                           uint16_t own_area, uint32_t owner, collider_item& item) {
  const int32_t sap = get_sap_area(cell);
  item = collider_item{};
  // Set before the sorting, which finds the item by its sweep area.
  item.sap = int16_t(sap);
  std::array<int32_t, 6> values;
  item_values(box, flagged, cell, own_area, values);
  for (int axis = 0; axis < 3; ++axis) {
    sap_list& list = saps_[size_t(sap)].lists[size_t(axis)];
    append_point(list, {values[size_t(2 * axis)], owner});
    append_point(list, {values[size_t(2 * axis + 1)], owner});
    // Positions are kept in 16 bits, so a list must stay below 65536 end points.
    item.ends[size_t(2 * axis)] = uint16_t(list.used - 2);
    item.ends[size_t(2 * axis + 1)] = uint16_t(list.used - 1);
  }
  // Up and north are sorted silently first, so their positions are final when the east pass tests
  // pairs. With tracking on all axes, pairs would be tested against points still waiting at the
  // tail of an unsorted list.
  sort_endpoints(item, sap, axis_up, false);
  sort_endpoints(item, sap, axis_north, false);
  sort_endpoints(item, sap, axis_east, true);
}

void collision_world::update_collider_item(const collision_box& box, uint8_t flagged, uint16_t cell,
                                           uint16_t own_area, collider_item& item) {
  if (get_sap_area(cell) != item.sap) program_error("collider item moved into another sweep area");
  std::array<int32_t, 6> values;
  item_values(box, flagged, cell, own_area, values);
  // All values are written before any sorting. The overlap tests compare list positions, not
  // values, so an axis not yet sorted still answers with its old state, and the pairs change step
  // by step as each axis is sorted.
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      saps_[size_t(item.sap)].lists[size_t(axis)].points[item.ends[size_t(2 * axis + side)]].value =
          values[size_t(2 * axis + side)];
  sort_endpoints(item, item.sap, axis_east, true);
  sort_endpoints(item, item.sap, axis_north, true);
  sort_endpoints(item, item.sap, axis_up, true);
}

void collision_world::remove_collider_item(collider_item& item) {
  // Removing the begin point shifts the end point down and updates its stored index, so the second
  // call must read ends afresh: with 3 and 7, the end is at 6 by then. For the same reason
  // item.sap is cleared only at the end.
  for (int axis = 0; axis < 3; ++axis) {
    remove_endpoint(item.sap, axis, item.ends[size_t(2 * axis)]);
    remove_endpoint(item.sap, axis, item.ends[size_t(2 * axis + 1)]);
  }
  if (saps_[size_t(item.sap)].lists[axis_east].used == 0) free_sap_area(item.sap);
  item.sap = -1;
}

void collision_world::remove_endpoint(int32_t sap, int axis, int32_t index) {
  sap_list& list = saps_[size_t(sap)].lists[size_t(axis)];
  --list.used;
  // used is already lowered, so reading i + 1 stays within the old list.
  for (int32_t i = index; i < list.used; ++i) {
    list.points[size_t(i)] = list.points[size_t(i + 1)];
    set_endpoint_index(list.points[size_t(i)], sap, axis, i);
  }
}

void collision_world::set_endpoint_index(const sap_endpoint& point, int32_t sap, int axis, int32_t index) {
  // A removed point has no collider item to write to.
  if (owner_of(point.owner) == removed_owner) return;
  find_collider_item(point.owner, sap).ends[size_t(2 * axis + (is_end(point) ? 1 : 0))] = uint16_t(index);
}

// Insertion sort of one item's two points in an otherwise sorted list, cheap when a box moves
// little. Outward moves come before inward ones, because a point stops at its own partner. Take
// own begin 30, own end 40, then another begin 25: the end passes 25 first, then the begin does,
// giving 25, 30, 40. With the begin first, it would stop at 40 and end up unsorted. With track
// set, passing a point of the opposite kind is reported if either one is flagged.
void collision_world::sort_endpoints(collider_item& item, int32_t sap, int axis, bool track) {
  sap_list& list = saps_[size_t(sap)].lists[size_t(axis)];
  std::vector<sap_endpoint>& p = list.points;
  const size_t begin_slot = size_t(2 * axis), end_slot = begin_slot + 1;
  // Moves the point at index i one place (by step) past its neighbour n,
  // which takes i; returns the neighbour.
  auto step_past = [&](int32_t i, int32_t step, size_t slot) {
    // Copies, since both places are overwritten at once and the callers still need the two points.
    const sap_endpoint v = p[size_t(i)], n = p[size_t(i + step)];
    p[size_t(i)] = n;
    p[size_t(i + step)] = v;
    set_endpoint_index(n, sap, axis, i);
    item.ends[slot] = uint16_t(i + step);
    return std::make_pair(v, n);
  };
  // 1. Begin point moving down: may begin an overlap with an end it passes.
  for (int32_t i = item.ends[begin_slot]; i > 0 && p[size_t(i)].value < p[size_t(i - 1)].value; --i) {
    const auto [v, n] = step_past(i, -1, begin_slot);
    if (track && is_end(n) && (is_flagged(v) || is_flagged(n))) begin_overlap(v.owner, n.owner, sap);
  }
  // 2. End point moving up: may begin an overlap with a begin it passes.
  for (int32_t i = item.ends[end_slot]; i < list.used - 1 && p[size_t(i)].value > p[size_t(i + 1)].value; ++i) {
    const auto [v, n] = step_past(i, 1, end_slot);
    if (track && !is_end(n) && (is_flagged(v) || is_flagged(n))) begin_overlap(v.owner, n.owner, sap);
  }
  // 3. Begin point moving up: may end an overlap with an end it passes.
  for (int32_t i = item.ends[begin_slot]; i < list.used - 1 && p[size_t(i)].value > p[size_t(i + 1)].value; ++i) {
    const auto [v, n] = step_past(i, 1, begin_slot);
    if (track && is_end(n) && (is_flagged(v) || is_flagged(n))) end_overlap(v.owner, n.owner, sap);
  }
  // 4. End point moving down: may end an overlap with a begin it passes.
  for (int32_t i = item.ends[end_slot]; i > 0 && p[size_t(i)].value < p[size_t(i - 1)].value; --i) {
    const auto [v, n] = step_past(i, -1, end_slot);
    if (track && !is_end(n) && (is_flagged(v) || is_flagged(n))) end_overlap(v.owner, n.owner, sap);
  }
}

// Undoes make_owner: the low half selects the avatar pool or an area record, the high half the
// entry in it. Area record indices must therefore stay clear of the reserved values.
collider& collision_world::collider_of_owner(uint32_t owner) {
  const uint16_t who = owner_of(owner), index = index_of(owner);
  if (who == avatar_owner) {
    if (index >= avatars_.records.size()) program_error("end point names no avatar collider");
    return avatars_.records[index].body;
  }
  if (who >= areas_.records.size()) program_error("end point names no collision area record");
  collision_area_record& record = areas_.records[who];
  if (index >= record.colliders.size()) program_error("end point names no object collider");
  return record.colliders[index];
}

collider_item& collision_world::find_collider_item(uint32_t owner, int32_t sap) {
  collider& c = collider_of_owner(owner);
  if (!c.in_use) program_error("end point of a collider not in use");
  // A collider has at most one item per sweep area, as its span visits each cell once.
  for (collider_item& item : c.items)
    if (item.sap == sap) return item;
  program_error("end point of a collider without an item in its sweep area");
}

uint32_t collision_world::collider_key_of(uint32_t owner) const {
  const uint16_t who = owner_of(owner), index = index_of(owner);
  if (who == avatar_owner) return avatar_collider_key(avatars_.records[index].key);
  return object_collider_key(areas_.records[who].area, index);
}

// Adds the pair only if the two overlap on all three axes, judged by list positions. Positions are
// distinct and sorted begin before end, so no values need comparing. Colliders that share several
// cells are reported from each of them.
void collision_world::begin_overlap(uint32_t a, uint32_t b, int32_t sap) {
  const collider_item& ia = find_collider_item(a, sap);
  const collider_item& ib = find_collider_item(b, sap);
  for (size_t axis = 0; axis < 3; ++axis)
    if (ia.ends[2 * axis + 1] < ib.ends[2 * axis] || ia.ends[2 * axis] > ib.ends[2 * axis + 1]) return;
  pairs_.add(collider_key_of(a), collider_key_of(b));
}

void collision_world::end_overlap(uint32_t a, uint32_t b, int32_t sap) {
  const collider_item& ia = find_collider_item(a, sap);
  const collider_item& ib = find_collider_item(b, sap);
  // The axis just swapped no longer overlaps, so 2 is the highest count possible. Reaching it
  // means the other two axes still hold and the pair existed until now; with fewer, it had already
  // ended on another axis.
  int holding = 0;
  for (size_t axis = 0; axis < 3; ++axis)
    if (ia.ends[2 * axis + 1] >= ib.ends[2 * axis] && ia.ends[2 * axis] <= ib.ends[2 * axis + 1]) ++holding;
  if (holding >= 2) pairs_.remove(collider_key_of(a), collider_key_of(b));
}

// Sweeps the sorted east list with two sets of open colliders. At an end point the collider leaves
// its set and is tested against those still open, so a pair is met once, at the first of its two
// ends: for begin A, begin B, end A, end B it is tested at end A. Unflagged ones are tested
// against flagged ones only.
void collision_world::rescan_area_pairs(int32_t sap) {
  const sap_list& list = saps_[size_t(sap)].lists[axis_east];
  std::vector<uint32_t> open[2];  // unflagged, flagged
  for (int32_t i = 0; i < list.used; ++i) {
    const sap_endpoint point = list.points[size_t(i)];
    std::vector<uint32_t>& own = open[is_flagged(point) ? 1 : 0];
    if (!is_end(point)) {
      own.push_back(point.owner);
      continue;
    }
    for (size_t k = own.size(); k > 0; --k)
      if (own[k - 1] == point.owner) {
        // The order within an open set does not matter, so the last entry fills the gap.
        own[k - 1] = own.back();
        own.pop_back();
        break;
      }
    if (is_flagged(point))
      for (const std::vector<uint32_t>& set : open)
        for (const uint32_t other : set) begin_overlap(point.owner, other, sap);
    else
      for (const uint32_t other : open[1]) begin_overlap(point.owner, other, sap);
  }
}

collision_world& scene_collision_world() {
  // Built on the first call and shared by all callers from then on.
  static collision_world world(overlap_pairs());
  return world;
}

}  // namespace tavrin
