/*
 * Places the mesh parts of stored objects in area coordinates and keeps them in memory with a
 * bounding box, by area slot and object number. Loading an area runs its rows through
 * rebuild_area_object_entry, the path that single additions and updates also take: build the
 * parts, swap them in, compute the box, then list the object under the other areas it reaches.
 * Slot numbers are positions in slots and hold until create_loaded_area_tables, since expiry
 * empties a slot but leaves it in place.
 */
#include "server/world/area_mesh_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/world/area_quotas.h"
#include "server/world/object_ids.h"

namespace tavrin {

namespace {

constexpr int32_t area_millimetres = 65536;
constexpr uint8_t part_box_flag = 11;  // option byte: 0 keeps the part out of the box

std::unordered_map<uint16_t, int32_t> slot_of_area;
std::vector<loaded_area_slot> slots;
std::unordered_map<uint16_t, std::vector<uint32_t>> overlaps;
uint32_t expiry_cursor = 0;

table_handle objects() { return server_tables[table_object4]; }

// The highest object number stored in the area, or -1.
int32_t highest_stored_number(uint16_t area) {
  uint8_t row[object_row_size];
  object_nr_key(row, area, 1, 0xFFFF);
  if (!find_row(objects(), row, sizeof row, search_less, "nr") || !row_in_area(row, area)) return -1;
  return get_u16le(row + object_nr);
}

// Builds a matrix from three 16-bit coordinates and a packed rotation. An object's position is
// unsigned, 0 to 65535 across its area; a part's is an offset from the object and signed, so the
// bytes FF FF mean 65535 in the one and -1 in the other.
mat34 placement(const uint8_t* position_bytes, uint64_t packed_rotation, bool signed_position) {
  mat34 m;
  if (signed_position) {
    const int16_t p[3] = {get_i16le(position_bytes), get_i16le(position_bytes + 2),
                          get_i16le(position_bytes + 4)};
    i16vec3_to_vec3(p, m.t);
  } else {
    const uint16_t p[3] = {get_u16le(position_bytes), get_u16le(position_bytes + 2),
                           get_u16le(position_bytes + 4)};
    u16vec3_to_vec3(p, m.t);
  }
  quat q;
  unpack_rotation(packed_rotation, q);
  mat3 r;
  quat_to_mat3(q, r);
  std::copy(r.m, r.m + 9, m.r);
  return m;
}

// The part's frame placed in the object's: part position and rotation,
// then the object's.
mat34 part_transform(const uint8_t* part, const uint8_t record[object_row_size]) {
  const mat34 object = placement(record + object_x_mm, get_u64le(record + object_rotation), false);
  const mat34 own = placement(part + part_position, get_u64le(part + part_position + 6), true);
  mat34 out;
  mat34_mul(own, object, out);
  return out;
}

std::vector<mesh_index_part> build_mesh_list(const uint8_t parts[object_parts_size],
                                             const uint8_t record[object_row_size]) {
  std::vector<mesh_index_part> list(std::min<uint32_t>(record[object_mesh_part_count], object_part_limit));
  for (size_t i = 0; i < list.size(); ++i) {
    const uint8_t* part = parts + i * object_part_size;
    list[i].transform = part_transform(part, record);
    list[i].geometry = acquire_mesh_geometry(part + part_mesh_signature);
    list[i].flag = part[part_options + part_box_flag];
  }
  return list;
}

void release_mesh_list(std::vector<mesh_index_part>& list) {
  for (mesh_index_part& m : list) release_mesh_geometry(m.geometry);
  list.clear();
}

// The box of the flagged parts with geometry: the 8 corners of each
// geometry's own box, in millimetres, placed by the part's transform.
void compute_box(area_object_entry& entry) {
  float lo[3], hi[3];
  std::fill(lo, lo + 3, std::numeric_limits<float>::infinity());
  std::fill(hi, hi + 3, -std::numeric_limits<float>::infinity());
  for (const mesh_index_part& m : entry.meshes) {
    if (m.flag == 0 || !m.geometry || !m.geometry->geometry) continue;
    for (int corner = 0; corner < 8; ++corner) {
      // Bits 0, 1 and 2 of corner pick the bound per axis: corner 5 takes the maximum on axes 0
      // and 2 and the minimum on axis 1.
      const int32_t c[3] = {corner & 1 ? m.geometry->box_max[0] : m.geometry->box_min[0],
                            corner & 2 ? m.geometry->box_max[1] : m.geometry->box_min[1],
                            corner & 4 ? m.geometry->box_max[2] : m.geometry->box_min[2]};
      vec3 local, placed;
      hundredths_to_vec3(c, local);
      vec3_transform_mat34(local, m.transform, placed);
      const float v[3] = {placed.x, placed.y, placed.z};
      for (int axis = 0; axis < 3; ++axis) lo[axis] = std::min(lo[axis], v[axis]), hi[axis] = std::max(hi[axis], v[axis]);
    }
  }
  if (lo[0] > hi[0]) {  // nothing counted: the empty box
    std::fill(entry.box_min, entry.box_min + 3, std::numeric_limits<int32_t>::max());
    std::fill(entry.box_max, entry.box_max + 3, std::numeric_limits<int32_t>::min());
    // Returns before the height shift below, which could overflow these extreme values.
    return;
  }
  for (int axis = 0; axis < 3; ++axis) {
    entry.box_min[axis] = int32_t(std::lround(lo[axis]));
    entry.box_max[axis] = int32_t(std::lround(hi[axis]));
  }
  // A box exactly one area wide stays in one area.
  for (int axis : {0, 2})
    if (int64_t(entry.box_max[axis]) == int64_t(entry.box_min[axis]) + area_millimetres) --entry.box_max[axis];
  // The height is added to the box alone, in steps of one area: a height of -1 lowers both bounds
  // by 65536.
  entry.box_min[1] += int32_t(entry.height) * area_millimetres;
  entry.box_max[1] += int32_t(entry.height) * area_millimetres;
}

bool box_is_empty(const area_object_entry& entry) { return entry.box_min[0] > entry.box_max[0]; }

// The signed area offset of a coordinate: its byte 2.
int32_t area_offset(int32_t millimetres) { return int8_t(uint8_t(uint32_t(millimetres) >> 16)); }

// Appends a reference to the object under each other area its box covers in x and y; height plays
// no part. Number 5 of area 0x0203 is listed as 0x02030005. Each rebuild appends again, so a list
// can hold the same reference more than once.
void register_in_neighbours(uint16_t home, uint16_t nr, const area_object_entry& entry) {
  if (box_is_empty(entry)) return;
  const uint32_t reference = uint32_t(home) << 16 | nr;
  // Coordinate -1 gives offset -1, 65535 gives 0 and 65536 gives 1. That is why compute_box takes
  // a millimetre off a box from 0 to 65536: it would otherwise be listed in the next area too.
  for (int32_t dx = area_offset(entry.box_min[0]); dx <= area_offset(entry.box_max[0]); ++dx)
    for (int32_t dy = area_offset(entry.box_min[2]); dy <= area_offset(entry.box_max[2]); ++dy) {
      if (dx == 0 && dy == 0) continue;
      const uint16_t neighbour = make_area(uint8_t(area_x(home) + dx), uint8_t(area_y(home) + dy));
      overlaps[neighbour].push_back(reference);
    }
}

// The slot keeps its number and area key, so slot_of_area still points at it and the next load
// reuses it. The geometries are released first because dropping the entries does not do so.
void empty_slot(loaded_area_slot& slot) {
  for (area_object_entry& entry : slot.objects) release_mesh_list(entry.meshes);
  slot.objects.clear();
  slot.filled = false;
}

loaded_area_slot& slot_at(int32_t slot) {
  if (slot < 0 || size_t(slot) >= slots.size()) program_error("area mesh index: no such slot");
  return slots[size_t(slot)];
}

void fill_slot(int32_t slot, uint16_t area) {
  uint8_t row[object_row_size];
  std::vector<uint8_t> parts(object_parts_size);
  // Wider than the 16-bit object number, so that stepping past 0xFFFF ends the loop instead of
  // wrapping to 0.
  uint32_t nr = 0;
  while (nr <= 0xFFFF) {
    object_nr_key(row, area, 1, uint16_t(nr));
    if (!find_row(objects(), row, sizeof row, search_greater_or_equal, "nr") || !row_in_area(row, area) ||
        row[object_exists] != 1)
      break;
    nr = get_u16le(row + object_nr);
    if (row[object_page_number] == 0) {
      read_object_record(parts.data(), row);
      rebuild_area_object_entry(slot, parts.data(), row, rebuild_mode::new_entry);
    }
    ++nr;
  }
}

}  // namespace

void create_loaded_area_tables() {
  for (loaded_area_slot& slot : slots) empty_slot(slot);
  slots.clear();
  slot_of_area.clear();
  overlaps.clear();
  expiry_cursor = 0;
}

int32_t find_loaded_area_slot(uint16_t area_key) {
  const auto found = slot_of_area.find(area_key);
  if (found == slot_of_area.end() || !slots[size_t(found->second)].filled) return -1;
  return found->second;
}

int32_t load_area_into_mesh_index(uint16_t area_key, uint32_t now) {
  auto [found, added] = slot_of_area.try_emplace(area_key, int32_t(slots.size()));
  // The new slot must land at the index just stored in slot_of_area. The push can move the vector,
  // so the code below uses the index and keeps no reference.
  if (added) slots.push_back({area_key, false, now, {}});
  const int32_t slot = found->second;
  if (!slots[size_t(slot)].filled) {
    slots[size_t(slot)].filled = true;
    fill_slot(slot, area_key);
  }
  slots[size_t(slot)].last_use = now;
  return slot;
}

void rebuild_area_object_entry(int32_t slot_number, const uint8_t parts[object_parts_size],
                               const uint8_t record[object_row_size], rebuild_mode mode) {
  loaded_area_slot& slot = slot_at(slot_number);
  const uint16_t nr = get_u16le(record + object_nr);
  // Sizing by the highest stored number lets the first entry make room for the whole area: number
  // 0 with 40 as the highest gives 41 entries.
  if (nr >= slot.objects.size())
    slot.objects.resize(size_t(std::max<int32_t>(nr, highest_stored_number(slot.area_key))) + 1);
  area_object_entry& entry = slot.objects[nr];
  if (mode == rebuild_mode::new_entry && entry.object_id != 0)
    program_error("area mesh index: a new entry over an object in place");
  if (mode == rebuild_mode::update && entry.object_id == 0)
    program_error("area mesh index: an update of an empty entry");
  // The new parts are acquired before the old ones are released, so a geometry used by both stays
  // held throughout.
  std::vector<mesh_index_part> meshes = build_mesh_list(parts, record);
  release_mesh_list(entry.meshes);
  entry.meshes = std::move(meshes);
  entry.object_id = get_u32le(record + object_row_id);
  entry.height = int8_t(record[object_z_level]);
  compute_box(entry);
  register_in_neighbours(slot.area_key, nr, entry);
}

void remove_area_object_entry(int32_t slot_number, uint16_t nr) {
  loaded_area_slot& slot = slot_at(slot_number);
  if (nr >= slot.objects.size() || slot.objects[nr].object_id == 0)
    program_error("area mesh index: removing an entry not in use");
  release_mesh_list(slot.objects[nr].meshes);
  slot.objects[nr] = {};
}

// After emptying a slot the cursor stays put, and the next call finds it not filled and moves on.
// Passing the last slot takes a call of its own, which just resets the cursor.
void expire_loaded_areas_step(uint32_t now) {
  if (expiry_cursor >= slots.size()) {
    expiry_cursor = 0;
    return;
  }
  loaded_area_slot& slot = slots[expiry_cursor];
  // The unsigned difference stays right when the tick count wraps: last use 0xFFFFFF00 and now 100
  // give 356 ms.
  if (slot.filled && uint32_t(now - slot.last_use) > loaded_area_lifetime_ms) {
    empty_slot(slot);
    return;
  }
  ++expiry_cursor;
}

// The reference is good until a load adds a slot, which can move the vector.
const loaded_area_slot& loaded_area(int32_t slot) { return slot_at(slot); }

const std::vector<uint32_t>& overlap_list(uint16_t area_key) {
  static const std::vector<uint32_t> none;
  const auto found = overlaps.find(area_key);
  return found == overlaps.end() ? none : found->second;
}

}  // namespace tavrin
