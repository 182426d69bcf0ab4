// The tidying pass before a save: duplicates, unused materials, list
// partition, material order and the drawing order of transparent runs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/language.h"
#include "mesh/model/meshed_save.h"

namespace tavrin {
namespace {

using polygon_less = bool (*)(const meshed_polygon&, const meshed_polygon&);

bool less_by_points(const meshed_polygon& a, const meshed_polygon& b) { return polygon_compare_points(a, b) < 0; }
bool less_by_material(const meshed_polygon& a, const meshed_polygon& b) { return a.material < b.material; }

void heap_sort(meshed_polygon* polygons, size_t n, polygon_less less) {
  std::make_heap(polygons, polygons + n, less);
  std::sort_heap(polygons, polygons + n, less);
}

// A polygon number with the first two point numbers of its polygon, in
// the byte order that polygon_compare_points reads (missing ones 0). Keys
// that differ order their polygons as polygon_compare_points does; equal
// keys fall back to it. Twelve bytes, so that the sort's two arrays of
// keys stay below what the save's output takes later.
struct points_key {
  uint32_t first, second;
  uint32_t polygon;
  uint64_t first_two() const { return uint64_t(first) << 32 | second; }
};

points_key key_of(const meshed_cow_array<meshed_polygon>& polygons, uint32_t i) {
  const meshed_list_view<uint32_t> numbers = *polygons[i].point_numbers;
  return {numbers.size() > 0 ? __builtin_bswap32(numbers[0]) : 0u,
          numbers.size() > 1 ? __builtin_bswap32(numbers[1]) : 0u, i};
}

inline int32_t compare_keys(const meshed_cow_array<meshed_polygon>& polygons, const points_key& a,
                            const points_key& b) {
  if (a.first_two() != b.first_two()) [[likely]]
    return a.first_two() < b.first_two() ? -1 : 1;
  return polygon_compare_points(polygons[a.polygon], polygons[b.polygon]);
}

// Sorts keys by their first two point numbers, 16 bits at a time from the
// lowest; a step whose 16 bits are the same in every key is skipped.
void radix_sort_keys(std::vector<points_key>& keys) {
  if (keys.empty()) return;
  std::vector<points_key> spare(keys.size());
  std::vector<uint32_t> start(65536);
  for (int shift = 0; shift < 64; shift += 16) {
    auto digit = [shift](const points_key& k) { return size_t(k.first_two() >> shift) & 0xFFFF; };
    std::fill(start.begin(), start.end(), 0);
    for (const points_key& k : keys) ++start[digit(k)];
    if (start[digit(keys[0])] == keys.size()) continue;
    uint32_t total = 0;
    for (uint32_t& s : start) total += std::exchange(s, total);
    for (const points_key& k : keys) spare[start[digit(k)]++] = k;
    keys.swap(spare);
  }
}

std::vector<points_key> keys_of(const meshed_cow_array<meshed_polygon>& polygons, const uint32_t* numbers,
                                size_t n) {
  std::vector<points_key> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = key_of(polygons, numbers[i]);
  return keys;
}

// Sorts polygon numbers by their point numbers. Only for polygons whose
// point numbers all differ: the order is then the one any sort gives.
void sort_distinct_by_points(const meshed_cow_array<meshed_polygon>& polygons, uint32_t* numbers, size_t n) {
  std::vector<points_key> keys = keys_of(polygons, numbers, n);
  std::sort(keys.begin(), keys.end(),
            [&](const points_key& a, const points_key& b) { return compare_keys(polygons, a, b) < 0; });
  for (size_t i = 0; i < n; ++i) numbers[i] = keys[i].polygon;
}

// The same heap sort as polygons_sort_by_material over polygon numbers:
// the order it gives is the one the polygons themselves would take.
void heap_sort_by_material(const meshed_cow_array<meshed_polygon>& polygons, std::vector<uint32_t>& numbers) {
  struct entry {
    uint16_t material;
    uint32_t polygon;
  };
  std::vector<entry> entries(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) entries[i] = {polygons[numbers[i]].material, numbers[i]};
  auto less = [](const entry& a, const entry& b) { return a.material < b.material; };
  std::make_heap(entries.begin(), entries.end(), less);
  std::sort_heap(entries.begin(), entries.end(), less);
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = entries[i].polygon;
}

// The tidying pass works on polygon numbers: `order` names the polygons
// kept, in their new order, and the polygons move once, at the end. The
// materials are few and are taken out of the image and put back.
struct tidy_lists {
  std::vector<uint32_t> order;
  std::vector<meshed_material> materials;
};

// Every polygon sorted by points with duplicates dropped. Of equal
// polygons the one that stays is the first in the order the heap sort of
// polygons_sort_by_points leaves; when there are none, one quicker sort
// gives the same order.
std::vector<uint32_t> sorted_without_duplicates(const meshed_cow_array<meshed_polygon>& polygons) {
  std::vector<uint32_t> order(polygons.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  std::vector<points_key> keys = keys_of(polygons, order.data(), order.size());
  auto less = [&](const points_key& a, const points_key& b) { return compare_keys(polygons, a, b) < 0; };
  auto same = [&](const points_key& a, const points_key& b) { return compare_keys(polygons, a, b) == 0; };
  radix_sort_keys(keys);
  for (size_t first = 0; first < keys.size();) {  // runs of equal first two numbers
    size_t end = first + 1;
    while (end < keys.size() && keys[end].first_two() == keys[first].first_two()) ++end;
    if (end - first > 1) std::sort(keys.begin() + ptrdiff_t(first), keys.begin() + ptrdiff_t(end), less);
    first = end;
  }
  if (std::adjacent_find(keys.begin(), keys.end(), same) != keys.end()) {
    keys = keys_of(polygons, order.data(), order.size());
    std::make_heap(keys.begin(), keys.end(), less);
    std::sort_heap(keys.begin(), keys.end(), less);
    keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());
  }
  order.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].polygon;
  return order;
}

// Calls visit(polygon number) for every kept polygon: in number order when
// none was dropped, which reads the chunks in turn.
template <class Visit>
void for_each_kept(const meshed_model_image& image, const tidy_lists& t, Visit visit) {
  if (t.order.size() == image.polygon_count()) {
    for (uint32_t i = 0; i < image.polygon_count(); ++i) visit(i);
  } else {
    for (uint32_t i : t.order) visit(i);
  }
}

bool is_identity(const std::vector<uint32_t>& new_number) {
  for (size_t i = 0; i < new_number.size(); ++i)
    if (new_number[i] != i) return false;
  return true;
}

// `in_range`: every kept polygon names one of the materials, so an
// identity leaves the polygons as they are.
void renumber_materials(meshed_model_image& image, tidy_lists& t, const std::vector<uint32_t>& new_number,
                        bool in_range) {
  if (!in_range || !is_identity(new_number))
    for_each_kept(image, t, [&](uint32_t i) {
      meshed_polygon& p = image.polygons[i];
      p.material = uint16_t(p.material < new_number.size() ? new_number[p.material] : 0);
    });
  for (meshed_uv_map& map : image.uv_maps)
    map.material = map.material < new_number.size() ? new_number[map.material] : 0;
  image.current_material = image.current_material < new_number.size() ? new_number[image.current_material] : 0;
}

void drop_unused_materials(meshed_model_image& image, tidy_lists& t) {
  std::vector<uint8_t> used(t.materials.size(), 0);
  const auto& polygons = std::as_const(image.polygons);
  bool in_range = true;
  for_each_kept(image, t, [&](uint32_t i) {
    const uint16_t material = polygons[i].material;
    if (material < used.size()) used[material] = 1;
    else in_range = false;
  });
  std::vector<uint32_t> new_number(t.materials.size(), 0);
  uint32_t next = 0;
  for (size_t i = 0; i < t.materials.size(); ++i) {
    if (!used[i]) continue;  // its textures go when the record goes
    new_number[i] = next;
    if (next != i) t.materials[next] = std::move(t.materials[i]);
    ++next;
  }
  t.materials.resize(next);
  renumber_materials(image, t, new_number, in_range);
}

// Materials with group_flags first; returns their count.
uint32_t partition_materials(meshed_model_image& image, tidy_lists& t) {
  auto& mats = t.materials;
  std::vector<uint32_t> new_number(mats.size());
  for (size_t i = 0; i < mats.size(); ++i) new_number[i] = uint32_t(i);
  size_t front = 0, back = mats.size();
  while (true) {
    while (front < back && mats[front].params.group_flags != 0) ++front;
    while (back > front && mats[back - 1].params.group_flags == 0) --back;
    if (front + 1 >= back) break;
    std::swap(mats[front], mats[back - 1]);
    std::swap(new_number[front], new_number[back - 1]);
  }
  std::vector<uint32_t> renumber(mats.size());
  for (size_t i = 0; i < mats.size(); ++i) renumber[new_number[i]] = uint32_t(i);
  renumber_materials(image, t, renumber, true);  // every kept polygon now names a material
  uint32_t list1 = 0;
  for (const meshed_material& mat : mats) list1 += mat.params.group_flags != 0;
  return list1;
}

// Puts polygon order[i] at position i and drops the polygons that `order`
// leaves out. Each polygon moves once, cycle by cycle, in place.
void apply_order(meshed_cow_array<meshed_polygon>& polygons, std::vector<uint32_t>& order) {
  const size_t kept = order.size(), n = polygons.size();
  {
    std::vector<uint8_t> named(n, 0);
    for (uint32_t i : order) named[i] = 1;
    for (uint32_t i = 0; i < n; ++i)
      if (!named[i]) order.push_back(i);  // dropped: moved to the end, then removed
  }
  for (size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    meshed_polygon held = std::move(polygons[start]);
    size_t at = start, from = order[start];
    while (from != start) {
      const size_t next = order[from];
      polygons[at] = std::move(polygons[from]);
      order[at] = uint32_t(at);
      at = from;
      from = next;
    }
    polygons[at] = std::move(held);
    order[at] = uint32_t(at);
  }
  while (polygons.size() > kept) polygons.pop_back();
}

// Corner positions of a polygon, or false when it cannot be placed (fewer
// than three corners, or a corner that names no point).
bool polygon_corners(const meshed_model_image& image, const meshed_polygon& p, std::vector<meshed_position>& out) {
  out.clear();
  if (p.point_numbers->size() < 3) return false;
  for (uint32_t n : *p.point_numbers) {
    if (n >= image.point_count()) return false;
    out.push_back(image.positions[n]);
  }
  return true;
}

struct side_plane {
  double nx = 0, ny = 0, nz = 0, px = 0, py = 0, pz = 0;
  bool valid = false;
};

side_plane plane_of(const std::vector<meshed_position>& c) {
  side_plane s;
  const double ax = double(c[1].x) - c[0].x, ay = double(c[1].y) - c[0].y, az = double(c[1].z) - c[0].z;
  const double bx = double(c[2].x) - c[0].x, by = double(c[2].y) - c[0].y, bz = double(c[2].z) - c[0].z;
  s.nx = ay * bz - az * by;
  s.ny = az * bx - ax * bz;
  s.nz = ax * by - ay * bx;
  const double length = std::sqrt(s.nx * s.nx + s.ny * s.ny + s.nz * s.nz);
  if (!(length > 0)) return s;
  s.nx /= length, s.ny /= length, s.nz /= length;
  s.px = c[0].x, s.py = c[0].y, s.pz = c[0].z;
  s.valid = true;
  return s;
}

constexpr double side_tolerance = 0.001;

struct corner_table {
  std::vector<std::vector<meshed_position>> corners;
  std::vector<side_plane> planes;
};

// Whether polygon j has corners in front of / behind polygon i's plane.
void side_test(const corner_table& t, size_t j, size_t i, bool& in_front, bool& behind) {
  if (!t.planes[i].valid || t.corners[j].empty()) return;
  const side_plane& s = t.planes[i];
  for (const meshed_position& c : t.corners[j]) {
    const double d = (c.x - s.px) * s.nx + (c.y - s.py) * s.ny + (c.z - s.pz) * s.nz;
    if (d > side_tolerance) in_front = true;
    if (d < -side_tolerance) behind = true;
  }
}

// Puts a run into drawing order through `at` (the polygon at a place) and
// `swap_places`; false when some polygon could not be placed.
template <class At, class SwapPlaces>
bool order_transparent(const meshed_model_image& image, size_t n, At at, SwapPlaces swap_places) {
  if (image.skinned) return true;
  corner_table t;
  t.corners.resize(n);
  t.planes.resize(n);
  auto refresh = [&](size_t k) {
    if (polygon_corners(image, at(k), t.corners[k])) t.planes[k] = plane_of(t.corners[k]);
    else t.corners[k].clear(), t.planes[k] = side_plane{};
  };
  for (size_t k = 0; k < n; ++k) refresh(k);
  auto swap_at = [&](size_t a, size_t b) {
    swap_places(a, b);
    std::swap(t.corners[a], t.corners[b]);
    std::swap(t.planes[a], t.planes[b]);
  };
  size_t lo = 0, hi = n;
  bool ok = true;
  while (lo < hi) {
    size_t found = hi;
    bool found_front = false;
    for (size_t i = lo; i < hi && found == hi; ++i) {
      bool in_front = false, behind = false;
      for (size_t j = lo; j < hi && !(in_front && behind); ++j)
        if (j != i) side_test(t, j, i, in_front, behind);
      if (!(in_front && behind)) found = i, found_front = in_front;
    }
    if (found == hi) {
      ok = false;
      ++lo;
    } else if (found_front) {
      swap_at(found, lo);
      ++lo;
    } else {
      swap_at(found, hi - 1);
      --hi;
    }
  }
  return ok;
}

bool transparent_run(const tidy_lists& t, uint16_t material, size_t n) {
  return material < t.materials.size() && t.materials[material].params.colour[3] != 1.0f &&
         n < meshed_transparent_run_limit;
}

// Polygons (sorted by points) grouped by material, each transparent run
// below the run limit in drawing order and every other run by points; false
// when some transparent polygon could not be placed. Without such
// transparent runs a stable count by material keeps each run in point
// order; with them the heap sort by material decides the order the runs
// start from, as polygons_sort_by_material would.
bool group_by_material(const meshed_model_image& image, tidy_lists& t) {
  const auto& polygons = image.polygons;
  std::vector<uint32_t> per_material;
  for_each_kept(image, t, [&](uint32_t i) {
    const uint16_t material = polygons[i].material;
    if (material >= per_material.size()) per_material.resize(size_t(material) + 1, 0);
    per_material[material] += 1;
  });
  bool any_transparent_run = false;
  size_t runs = 0;
  for (size_t mat = 0; mat < per_material.size(); ++mat) {
    any_transparent_run |= per_material[mat] > 0 && transparent_run(t, uint16_t(mat), per_material[mat]);
    runs += per_material[mat] > 0;
  }
  if (!any_transparent_run && runs <= 1) return true;  // one run, already in point order
  if (!any_transparent_run) {
    std::vector<uint32_t> start(per_material.size(), 0);
    for (size_t mat = 1; mat < per_material.size(); ++mat) start[mat] = start[mat - 1] + per_material[mat - 1];
    std::vector<uint32_t> grouped(t.order.size());
    for (uint32_t i : t.order) grouped[start[polygons[i].material]++] = i;
    t.order.swap(grouped);
    return true;
  }
  heap_sort_by_material(polygons, t.order);
  bool ordered = true;
  for (size_t first = 0; first < t.order.size();) {
    size_t end = first;
    const uint16_t material = polygons[t.order[first]].material;
    while (end < t.order.size() && polygons[t.order[end]].material == material) ++end;
    uint32_t* run = t.order.data() + first;
    const size_t n = end - first;
    if (transparent_run(t, material, n))
      ordered &= order_transparent(
          image, n, [&](size_t k) -> const meshed_polygon& { return polygons[run[k]]; },
          [&](size_t a, size_t b) { std::swap(run[a], run[b]); });
    else
      sort_distinct_by_points(polygons, run, n);
    first = end;
  }
  return ordered;
}

}  // namespace

int32_t polygon_compare_points(const meshed_polygon& a, const meshed_polygon& b) {
  const auto& x = *a.point_numbers;
  const auto& y = *b.point_numbers;
  const size_t shorter = std::min(x.size(), y.size());
  for (size_t k = 0; k < shorter; ++k) {
    if (x[k] == y[k]) continue;
    for (int byte = 0; byte < 4; ++byte) {  // little-endian byte order, as stored
      const uint32_t bx = (x[k] >> (8 * byte)) & 0xFF, by = (y[k] >> (8 * byte)) & 0xFF;
      if (bx != by) return bx < by ? -1 : 1;
    }
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

void polygons_sort_by_points(meshed_polygon* polygons, size_t n) { heap_sort(polygons, n, less_by_points); }
void polygons_sort_by_material(meshed_polygon* polygons, size_t n) { heap_sort(polygons, n, less_by_material); }

bool polygons_order_transparent(const meshed_model_image& image, meshed_polygon* polygons, size_t n) {
  return order_transparent(
      image, n, [&](size_t k) -> const meshed_polygon& { return polygons[k]; },
      [&](size_t a, size_t b) { std::swap(polygons[a], polygons[b]); });
}

const char* meshed_transparent_warning(uint8_t language) {
  switch (language) {
    case language_french: return "certaines faces transparentes ne vont pas appara\xC3\xAEtre correctement";
    case language_german: return "einige transparente Fl\xC3\xA4" "chen werden nicht korrekt angezeigt";
    default: return "some transparent faces will not appear correctly";
  }
}

void meshed_prepare_save(meshed_model& m, uint32_t& list1_count, uint32_t& list2_count) {
  meshed_model_image& image = m.live;
  const auto& polygons = std::as_const(image.polygons);
  tidy_lists t{sorted_without_duplicates(polygons), image.materials.to_vector()};
  image.materials.clear();
  drop_unused_materials(image, t);
  list1_count = partition_materials(image, t);
  list2_count = uint32_t(t.materials.size()) - list1_count;
  const bool ordered = group_by_material(image, t);
  apply_order(image.polygons, t.order);
  image.materials.assign(std::move(t.materials));
  if (!ordered && m.show_message) m.show_message("Warning", meshed_transparent_warning(language_index));
}

}  // namespace tavrin
