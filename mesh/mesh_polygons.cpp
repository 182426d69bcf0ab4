/*
 * Decodes the little-endian sections of a mesh blob into points, material groups and polygons. A
 * group holds no polygon data, just a run within the one polygon sequence, so a caller pairs the
 * two by pulling polygon_count polygons per group from the reader, in group order. The point
 * numbers a polygon yields index the array from mesh_blob_points.
 */
#include "mesh/mesh_polygons.h"

#include "foundation/bytes.h"

namespace tavrin {

std::vector<mesh_point> mesh_blob_points(const uint8_t* blob, const mesh_layout& layout) {
  std::vector<mesh_point> points;
  const uint32_t short_count = layout.header.short_point_count;
  if (short_count > 0) {
    const uint8_t* p = blob + layout.offsets[section_short_points];
    points.resize(short_count);
    // Widened before scaling: a stored -3 becomes -300, and the extreme -32768 gives -3276800, far
    // inside int32.
    for (mesh_point& point : points) {
      point = {int32_t(get_i16le(p)) * 100, int32_t(get_i16le(p + 2)) * 100,
               int32_t(get_i16le(p + 4)) * 100};
      p += mesh_short_point_size;
    }
    return points;
  }
  const uint8_t* p = blob + layout.offsets[section_points];
  points.resize(mesh_twelve_byte_point_total(layout.header, layout.extension));
  for (mesh_point& point : points) {
    point = {get_i32le(p), get_i32le(p + 4), get_i32le(p + 8)};
    p += mesh_point_size;
  }
  return points;
}

std::vector<mesh_group_view> mesh_blob_groups(const uint8_t* blob, const mesh_layout& layout) {
  std::vector<mesh_group_view> groups;
  const uint8_t* record = blob + layout.offsets[section_groups];
  uint32_t first = 0;
  for (const mesh_group_run& run : mesh_group_runs(layout.header, layout.extension)) {
    // The flag byte sits at a different offset in the short record, so it is chosen once per run.
    const size_t flags_at =
        run.record_size == mesh_group::short_size ? mesh_group::short_flags : mesh_group::flags;
    for (uint64_t i = 0; i < run.count; ++i) {
      const uint32_t count = mesh_group_polygon_count(record, run.record_size);
      // first is a running sum: groups of 5, 0 and 3 polygons start at 0, 5 and 5, and the empty
      // one keeps its entry.
      groups.push_back({record[flags_at], run.list1, first, count});
      first += count;
      record += run.record_size;
    }
  }
  return groups;
}

mesh_polygon_reader::mesh_polygon_reader(const uint8_t* blob, const mesh_layout& layout)
    : contour_counts_(blob + layout.offsets[section_contour_counts]),
      contour_sizes_(blob + layout.offsets[section_contour_sizes]),
      point_numbers_(blob + layout.offsets[section_point_numbers]),
      short_numbers_(layout.header.short_corner_count > 0),
      polygons_left_(layout.header.polygon_count) {}

bool mesh_polygon_reader::next(mesh_polygon_view& out) {
  if (polygons_left_ == 0) return false;
  --polygons_left_;
  // The stored byte is the contour count less one: 0 means an outer contour alone, and 255 gives
  // 256 without wrapping because it is widened first.
  const uint32_t contours = uint32_t(*contour_counts_++) + 1;
  uint32_t corners = 0;
  for (uint32_t c = 0; c < contours; ++c) corners += contour_sizes_[c];
  // The buffer is reused from polygon to polygon, which is why a view's point numbers last just
  // until the next call.
  numbers_.resize(corners);
  for (uint32_t& n : numbers_) {
    if (short_numbers_) {
      n = get_u16le(point_numbers_);
      point_numbers_ += mesh_short_point_number_size;
    } else {
      n = get_u32le(point_numbers_);
      point_numbers_ += mesh_point_number_size;
    }
  }
  out.contour_sizes = {contour_sizes_, contours};
  out.point_numbers = numbers_;
  contour_sizes_ += contours;
  return true;
}

}  // namespace tavrin
