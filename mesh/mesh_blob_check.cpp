// The consistency check of a mesh container: pass or fail, nothing changed.
// Every read stays inside the section it belongs to; a count read beyond
// what the header announces fails at once (the final comparison of the
// totals would fail it anyway).
#include <algorithm>

#include "foundation/bytes.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"

namespace tavrin {
namespace {

bool version_is_known(uint8_t version) {
  return version == mesh_blob_version_0 || version == mesh_blob_version_1;
}

// Version, minimum length, and sections that end exactly at the blob's end.
bool frame_is_sound(const uint8_t* blob, uint32_t length, mesh_layout& layout) {
  if (length < 1 || !version_is_known(blob[mesh_header::version])) return false;
  if (!mesh_blob_layout(blob, length, layout)) return false;
  return layout.end() == length;
}

// The readers take every group record in one form, so a blob that mixes
// the 19-byte and the 21-byte forms would be misread past its groups.
bool groups_use_one_form(const mesh_layout& l) {
  const uint64_t short_groups = uint64_t(l.header.short_groups_1) + l.header.short_groups_2;
  const uint64_t long_groups = uint64_t(l.extension.groups_1) + l.extension.groups_2;
  return short_groups == 0 || long_groups == 0;
}

bool counts_agree(const mesh_layout& l) {
  const mesh_blob_header& h = l.header;
  const uint64_t skins = mesh_skin_total(h, l.extension);
  if (skins != 0 && skins != mesh_twelve_byte_point_total(h, l.extension)) return false;
  if (h.short_point_count != 0 && h.point_count != 0 && l.extension.point_count != 0) return false;
  if (h.uv_polygon_count > h.polygon_count) return false;
  return groups_use_one_form(l);
}

bool group_polygons_add_up(const uint8_t* blob, const mesh_layout& l) {
  const uint8_t* record = blob + l.offsets[section_groups];
  uint64_t polygons = 0;
  for (const mesh_group_run& run : mesh_group_runs(l.header, l.extension)) {
    for (uint64_t g = 0; g < run.count; ++g, record += run.record_size)
      polygons += mesh_group_polygon_count(record, run.record_size);
  }
  return polygons == l.header.polygon_count;
}

// Point numbers are checked against the points that a reader will index:
// the 6-byte points whenever there are any, else the 12-byte points.
uint64_t point_number_limit(const mesh_layout& l) {
  const mesh_blob_header& h = l.header;
  const uint64_t readable = h.short_point_count > 0 ? h.short_point_count
                                                    : mesh_twelve_byte_point_total(h, l.extension);
  const uint64_t stated = h.short_corner_count != 0
                              ? uint64_t(h.short_point_count) + h.point_count
                              : uint64_t(l.extension.point_count);
  return std::min(readable, stated);
}

// The walk over the polygons: contour counts, contour sizes, point numbers
// and the textured-polygon list, with the totals for the final comparison.
class polygon_walk {
 public:
  polygon_walk(const uint8_t* blob, const mesh_layout& l)
      : l_(l),
        contour_counts_(blob + l.offsets[section_contour_counts]),
        contour_sizes_(blob + l.offsets[section_contour_sizes]),
        point_numbers_(blob + l.offsets[section_point_numbers]),
        uv_polygons_(blob + l.offsets[section_uv_polygons]),
        short_numbers_(l.header.short_corner_count != 0),
        point_limit_(point_number_limit(l)),
        corner_total_(mesh_corner_total(l.header, l.extension)) {}

  bool run() {
    for (uint32_t i = 0; i < l_.header.polygon_count; ++i) {
      uint64_t corners = 0;
      if (!read_polygon(contour_counts_[i], corners)) return false;
      if (!consume_uv_entry(i, corners)) return false;
    }
    return contours_ == l_.header.contour_count && corners_ == corner_total_ &&
           uv_entries_ == l_.header.uv_polygon_count && uv_corners_ == l_.header.uv_count;
  }

 private:
  bool read_polygon(uint8_t extra_contours, uint64_t& corners) {
    if (extra_contours > mesh_max_extra_contours) return false;
    for (int c = 0; c <= extra_contours; ++c) {
      if (contours_ == l_.header.contour_count) return false;
      const uint8_t size = contour_sizes_[contours_++];
      if (size < mesh_min_contour_corners || size > mesh_max_contour_corners) return false;
      for (uint8_t k = 0; k < size; ++k)
        if (!read_point_number()) return false;
      corners += size;
    }
    return true;
  }

  bool read_point_number() {
    if (corners_ == corner_total_) return false;
    const uint64_t n = corners_++;
    if (short_numbers_) return get_u16le(point_numbers_ + mesh_short_point_number_size * n) < point_limit_;
    const int32_t number = get_i32le(point_numbers_ + mesh_point_number_size * n);
    return number >= 0 && uint64_t(number) < point_limit_;
  }

  // The textured-polygon list names existing polygons in strictly ascending
  // order; a listed polygon carries one texture-coordinate pair per corner.
  bool consume_uv_entry(uint32_t polygon, uint64_t corners) {
    if (uv_entries_ == l_.header.uv_polygon_count) return true;
    const uint32_t entry = get_u32le(uv_polygons_ + mesh_uv_polygon_size * uv_entries_);
    if (entry < polygon || entry >= l_.header.polygon_count) return false;
    if (entry == polygon) {
      ++uv_entries_;
      uv_corners_ += corners;
    }
    return true;
  }

  const mesh_layout& l_;
  const uint8_t* contour_counts_;
  const uint8_t* contour_sizes_;
  const uint8_t* point_numbers_;
  const uint8_t* uv_polygons_;
  bool short_numbers_;
  uint64_t point_limit_;
  uint64_t corner_total_;
  uint64_t contours_ = 0;
  uint64_t corners_ = 0;
  uint64_t uv_entries_ = 0;
  uint64_t uv_corners_ = 0;
};

bool surface_groups_exist(const uint8_t* records, uint64_t count, size_t record_size,
                          uint64_t groups) {
  for (uint64_t r = 0; r < count; ++r)
    if (get_u16le(records + record_size * r + mesh_surface_group) >= groups) return false;
  return true;
}

bool surfaces_name_groups(const uint8_t* blob, const mesh_layout& l) {
  const uint64_t groups = mesh_group_total(l.header, l.extension);
  return surface_groups_exist(blob + l.offsets[section_surfaces10], l.header.surface10_count,
                              mesh_surface10_size, groups) &&
         surface_groups_exist(blob + l.offsets[section_surfaces43], l.extension.surface43_count,
                              mesh_surface43_size, groups) &&
         surface_groups_exist(blob + l.offsets[section_surfaces71], l.extension.surface71_count,
                              mesh_surface71_size, groups);
}

bool skin_record_is_sound(const uint8_t* record) {
  for (size_t k = 0; k < mesh_skin::pairs; ++k) {
    const float weight = get_f32le(record + mesh_skin::weights + mesh_skin::weight_size * k);
    if (!(weight >= 0.0f && weight <= 1.0f)) return false;  // a NaN fails too
    if (record[mesh_skin::bones + k] > mesh_skin::last_bone) return false;
  }
  return true;
}

bool skins_are_sound(const uint8_t* blob, const mesh_layout& l) {
  const uint8_t* records = blob + l.offsets[section_skins];
  const uint64_t count = mesh_skin_total(l.header, l.extension);
  for (uint64_t s = 0; s < count; ++s)
    if (!skin_record_is_sound(records + mesh_skin::size * s)) return false;
  return true;
}

}  // namespace

bool mesh_blob_check(const uint8_t* blob, uint32_t length) {
  mesh_layout layout;
  if (!frame_is_sound(blob, length, layout)) return false;
  if (!counts_agree(layout)) return false;
  if (!group_polygons_add_up(blob, layout)) return false;
  if (!polygon_walk(blob, layout).run()) return false;
  if (!surfaces_name_groups(blob, layout)) return false;
  return skins_are_sound(blob, layout);
}

}  // namespace tavrin
