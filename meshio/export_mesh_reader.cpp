/*
 * Turns a checked mesh blob into triangle corners, one material group at a time. open lays out the
 * blob, lists its groups, gathers their materials and sets a polygon reader at the first polygon.
 * triangulate_group draws a group's polygons from that reader, and add_polygon cuts each one up in
 * scratch vectors that the next polygon overwrites. The polygon reader, the polygon number and the
 * two texture counters run forward together across groups, so take_mark and rewind save and
 * restore the four as one.
 */
#include "meshio/export_mesh_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "mesh/mesh_blob.h"

namespace tavrin {

namespace {

float byte_fraction(uint8_t b) { return float(b) * (1.0f / 255.0f); }

void read_floats(const uint8_t* at, float* out, int n) {
  for (int k = 0; k < n; ++k) out[k] = get_f32le(at + 4 * size_t(k));
}

void apply_surface10(const uint8_t* r, export_group_material& m) {
  for (int k = 0; k < 4; ++k) m.colour[k] = byte_fraction(r[mesh_surface10::colour + size_t(k)]);
  for (int k = 0; k < 3; ++k) m.emission[k] = byte_fraction(r[mesh_surface10::emissive + size_t(k)]);
  material_flags_to_factors(r[mesh_surface10::level], m.metallic, m.smoothness);
}

void apply_surface43(const uint8_t* r, export_group_material& m) {
  read_floats(r + mesh_surface43::colour, m.colour, 4);
  read_floats(r + mesh_surface43::emissive, m.emission, 3);
  m.metallic = get_f32le(r + mesh_surface43::metallic);
  m.smoothness = get_f32le(r + mesh_surface43::smoothness);
}

void apply_surface71(const uint8_t* r, export_group_material& m) {
  read_floats(r + mesh_surface71::colour, m.colour, 4);
  read_floats(r + mesh_surface71::emissive, m.emission, 3);
  m.metallic = get_f32le(r + mesh_surface71::metallic);
  m.smoothness = get_f32le(r + mesh_surface71::smoothness);
}

// One kind of group-bound record with its cursor.
struct surface_cursor {
  const uint8_t* records;
  uint64_t count;
  size_t record_size;
  void (*apply)(const uint8_t*, export_group_material&);
  uint64_t at = 0;

  // Takes the record under the cursor when it names group g.
  bool take(uint64_t g, export_group_material& m, bool apply_it) {
    if (at >= count) return false;
    const uint8_t* r = records + record_size * at;
    // Groups are asked for in rising order, so records match only while their group numbers rise
    // too; one that names an earlier group stays under the cursor and ends the matching for its
    // kind.
    if (get_u16le(r + mesh_surface_group) != g) return false;
    if (apply_it) apply(r, m);
    ++at;
    return true;
  }
};

}  // namespace

// With the low three bits clear both factors are 0, whatever the level; otherwise bits 3 and 4
// index the two tables. So 17 (binary 10001) is level 2 and gives 0.5 and 0.6, while 24 (binary
// 11000) gives 0 and 0.
void material_flags_to_factors(uint8_t flags, float& metallic, float& smoothness) {
  static constexpr float metallic_of_level[4] = {0.0f, 0.0f, 0.5f, 1.0f};
  static constexpr float smoothness_of_level[4] = {0.1f, 0.4f, 0.6f, 0.9f};
  if ((flags & 7) == 0) {
    metallic = smoothness = 0;
    return;
  }
  const int level = (flags >> 3) & 3;
  metallic = metallic_of_level[level];
  smoothness = smoothness_of_level[level];
}

uint64_t count_mesh_blob_triangle_corners(const uint8_t* blob, uint32_t length) {
  mesh_blob_header h;
  mesh_blob_extension e;
  if (!mesh_blob_read_header(blob, length, h, e)) return 0;
  const int64_t corners = int64_t(h.short_corner_count) + e.corner_count;
  // A ring of n corners cuts into n - 2 triangles, and each bridged hole lengthens it by two. A
  // square with a square hole has 8 corners in 2 contours: 3 * (8 + 2 * (2 - 2)) = 24, eight
  // triangles. A lone contour without corners gives -6, hence the signed sum and the clamp to 0.
  const int64_t bound = 3 * (corners + 2 * (int64_t(h.contour_count) - 2 * int64_t(h.polygon_count)));
  return bound > 0 ? uint64_t(bound) : 0;
}

uint32_t count_mesh_blob_groups(const uint8_t* blob, uint32_t length) {
  mesh_blob_header h;
  mesh_blob_extension e;
  if (!mesh_blob_read_header(blob, length, h, e)) return 0;
  return uint32_t(mesh_group_total(h, e));
}

bool export_mesh_reader::open(const uint8_t* blob, uint32_t length, bool negate_z, bool exchange_y_z) {
  if (!mesh_blob_check(blob, length) || !mesh_blob_layout(blob, length, layout_)) return false;
  // Borrowed, not copied: points and texture pairs are read through this pointer later, so the
  // blob must outlive the last triangulate_group.
  blob_ = blob;
  skinned_ = mesh_skin_total(layout_.header, layout_.extension) > 0;
  corner_bound_ = count_mesh_blob_triangle_corners(blob, length);
  negate_z_ = negate_z;
  exchange_y_z_ = exchange_y_z;
  groups_ = mesh_blob_groups(blob, layout_);
  // Needs groups_ filled, and must precede the texture keys: it assigns materials_ afresh, which
  // would wipe keys copied earlier.
  read_materials(blob);
  const std::vector<uint8_t> keys = mesh_blob_texture_list(blob, length);
  for (size_t g = 0; g < groups_.size(); ++g)
    for (size_t s = 0; s < 6; ++s)
      std::memcpy(materials_[g].texture_keys[s].data(), keys.data() + g * mesh_group_texture_keys_size + 16 * s, 16);
  polygons_ = std::make_unique<mesh_polygon_reader>(blob, layout_);
  next_polygon_ = 0;
  textured_seen_ = 0;
  uv_pairs_used_ = 0;
  return true;
}

mesh_point export_mesh_reader::point_at(uint32_t number) const {
  mesh_point point;
  const uint32_t short_count = layout_.header.short_point_count;
  if (number < short_count) {
    const uint8_t* p = blob_ + layout_.offsets[section_short_points] + size_t(mesh_short_point_size) * number;
    point = {int32_t(get_i16le(p)) * 100, int32_t(get_i16le(p + 2)) * 100, int32_t(get_i16le(p + 4)) * 100};
  } else {
    const uint8_t* p = blob_ + layout_.offsets[section_points] + size_t(mesh_point_size) * (number - short_count);
    point = {get_i32le(p), get_i32le(p + 4), get_i32le(p + 8)};
  }
  // Negated in 64 bits because the lowest 32-bit value has no positive counterpart; the cast
  // leaves that value as it was.
  if (negate_z_) point.z = int32_t(-int64_t(point.z));
  return point;
}

// Gives every distinct point of the polygon one scratch number (a point
// named twice keeps one number: the triangulation tells points apart by
// their numbers alone) and reads its coordinates.
void export_mesh_reader::number_polygon_points(std::span<const uint32_t> point_numbers) {
  constexpr size_t searched_directly = 32;
  const size_t n = point_numbers.size();
  polygon_numbers_.resize(n);
  point_of_number_.clear();
  // Short polygons search the points seen so far, which numbers them by first use: points 7, 3, 7
  // become 0, 1, 0.
  if (n <= searched_directly) {
    for (size_t i = 0; i < n; ++i) {
      size_t k = 0;
      while (k < point_of_number_.size() && point_of_number_[k] != point_numbers[i]) ++k;
      if (k == point_of_number_.size()) point_of_number_.push_back(point_numbers[i]);
      polygon_numbers_[i] = uint32_t(k);
    }
  } else {
    // Sorting puts equal points side by side without a search per corner. Numbers then follow
    // point order (7, 3, 7 would be 1, 0, 1), but each distinct point still has one number and
    // there are no gaps.
    corner_order_.resize(n);
    for (size_t i = 0; i < n; ++i) corner_order_[i] = uint32_t(i);
    std::sort(corner_order_.begin(), corner_order_.end(),
              [&](uint32_t a, uint32_t b) { return point_numbers[a] < point_numbers[b]; });
    for (size_t k = 0; k < n; ++k) {
      const uint32_t corner = corner_order_[k];
      if (k == 0 || point_numbers[corner] != point_numbers[corner_order_[k - 1]])
        point_of_number_.push_back(point_numbers[corner]);
      polygon_numbers_[corner] = uint32_t(point_of_number_.size() - 1);
    }
  }
  polygon_points_.resize(point_of_number_.size());
  for (size_t k = 0; k < point_of_number_.size(); ++k) polygon_points_[k] = point_at(point_of_number_[k]);
  // Every entry is written by the projection: each number is some corner's.
  xy_.resize(polygon_points_.size());
  point_uv_.resize(polygon_points_.size());
}

void export_mesh_reader::read_materials(const uint8_t* blob) {
  const mesh_layout& l = layout_;
  surface_cursor cursors[] = {
      {blob + l.offsets[section_surfaces10], l.header.surface10_count, mesh_surface10_size, apply_surface10},
      {blob + l.offsets[section_surfaces43], l.extension.surface43_count, mesh_surface43_size, apply_surface43},
      {blob + l.offsets[section_surfaces71], l.extension.surface71_count, mesh_surface71_size, apply_surface71},
  };
  materials_.assign(groups_.size(), {});
  for (size_t g = 0; g < groups_.size(); ++g) {
    bool taken = false;
    // Each cursor is asked even after a match, as |= does not short-circuit: the first matching
    // kind wins, and later kinds still step past their record for this group.
    for (surface_cursor& c : cursors) taken |= c.take(g, materials_[g], !taken);
  }
}

bool export_mesh_reader::group_ends_batch(size_t g) const {
  if (g + 1 == groups_.size()) return true;
  return groups_[g].list1 && !groups_[g + 1].list1;
}

void export_mesh_reader::triangulate_group(size_t g, std::vector<export_corner>& corners) {
  const mesh_group_view& group = groups_[g];
  mesh_polygon_view polygon;
  // The count is tested before next is called, since one call more would take the following
  // group's first polygon.
  for (uint32_t k = 0; k < group.polygon_count && polygons_->next(polygon); ++k) add_polygon(polygon, corners);
}

uint64_t export_mesh_reader::next_group_corner_bound(size_t g) const {
  // Walks a copy, so that polygons_ stays at the group's first polygon.
  mesh_polygon_reader polygons = *polygons_;
  mesh_polygon_view polygon;
  uint64_t bound = 0;
  for (uint32_t k = 0; k < groups_[g].polygon_count && polygons.next(polygon); ++k) {
    const size_t holes = polygon.contour_sizes.empty() ? 0 : polygon.contour_sizes.size() - 1;
    const uint64_t ring = polygon.point_numbers.size() + 2 * holes;
    // Below three corners there is no triangle, and the unsigned ring - 2 could wrap. A plain
    // square adds 3 * (4 - 2) = 6.
    if (ring >= 3) bound += 3 * (ring - 2);
  }
  return bound;
}

export_mesh_reader::mark export_mesh_reader::take_mark() const {
  mark m;
  if (polygons_) m.polygons = *polygons_;
  m.next_polygon = next_polygon_;
  m.textured_seen = textured_seen_;
  m.uv_pairs_used = uv_pairs_used_;
  return m;
}

void export_mesh_reader::rewind(const mark& m) {
  if (m.polygons) polygons_ = std::make_unique<mesh_polygon_reader>(*m.polygons);
  next_polygon_ = m.next_polygon;
  textured_seen_ = m.textured_seen;
  uv_pairs_used_ = m.uv_pairs_used;
}

void export_mesh_reader::add_polygon(const mesh_polygon_view& polygon, std::vector<export_corner>& corners) {
  const uint32_t number = next_polygon_++;
  const size_t corner_count = polygon.point_numbers.size();
  corner_uv_.clear();
  // One cursor runs through the textured-polygon list, so its numbers are matched in rising order,
  // and only polygons on it use up pairs. If polygons 0 to 3 are squares and the list holds 1 and
  // 3, polygon 1 takes pairs 0 to 3 and polygon 3 takes pairs 4 to 7.
  if (textured_seen_ < layout_.header.uv_polygon_count &&
      get_u32le(blob_ + layout_.offsets[section_uv_polygons] + mesh_uv_polygon_size * textured_seen_) == number) {
    ++textured_seen_;
    const uint8_t* pair = blob_ + layout_.offsets[section_uv_pairs] + mesh_uv_pair_size * uv_pairs_used_;
    for (size_t i = 0; i < corner_count; ++i, pair += mesh_uv_pair_size)
      corner_uv_.push_back({get_f32le(pair), get_f32le(pair + 4)});
    uv_pairs_used_ += corner_count;
  }
  number_polygon_points(polygon.point_numbers);
  polygon_project(polygon_points_, polygon_numbers_, corner_uv_, polygon.contour_sizes, xy_, point_uv_, false);
  ring_.resize(corner_count + 2 * polygon.contour_sizes.size());
  const int32_t length = polygon_bridge_holes(xy_, polygon_numbers_, polygon.contour_sizes, ring_);
  // Too short for a triangle, and length - 2 must be positive for the resize below. The texture
  // counters have already moved on, so later polygons still find their own pairs.
  if (length < 3) return;
  triangles_.resize(3 * size_t(length - 2));
  const int32_t count = polygon_triangulate(xy_, std::span(ring_).first(size_t(length)), triangles_);
  for (int32_t t = 0; t < count; ++t) {
    const size_t first = corners.size();
    // Runs backwards, so a triangle a, b, c is appended as c, b, a and its winding is turned over.
    for (int k = 2; k >= 0; --k) {
      const uint32_t p = triangles_[3 * size_t(t) + size_t(k)];
      export_corner c;
      const mesh_point& point = polygon_points_[p];
      if (exchange_y_z_)
        set_corner_position(c, point.x, point.z, point.y);
      else
        set_corner_position(c, point.x, point.y, point.z);
      c.uv[0] = point_uv_[p].u;
      c.uv[1] = point_uv_[p].v;
      corners.push_back(c);
    }
    // Needs all three corners in place, and uses their positions after any axis exchange, so the
    // normal agrees with what is written out.
    const vec3d n = face_normal(corners[first], corners[first + 1], corners[first + 2]);
    for (size_t k = 0; k < 3; ++k) corners[first + k].normal = n;
  }
}

}  // namespace tavrin
