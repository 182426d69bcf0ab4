// Triangle count, weight and texture list of a mesh container.
#include "mesh/mesh_blob.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/program_error.h"
#include "mesh/mesh_blob_layout.h"

namespace tavrin {
namespace {

// The weight's triangle term: one unit per started 64 triangles, divided
// for meshes smaller than this radius (in millimetres).
constexpr uint32_t weight_triangles_per_unit = 64;
constexpr uint32_t weight_full_radius = 1024;
constexpr float weight_skinned_divisor_cap = 2.0f;
constexpr float weight_static_divisor_cap = 8.0f;
// The list-1 term of an unskinned mesh: one unit per started 16 triangles.
constexpr uint32_t weight_list1_triangles_per_unit = 16;

// A texture list holds at most this many entries (96 bytes each below 2 GiB).
constexpr uint64_t texture_list_max_entries = 22369621;
// Where the keys of the per-group records go in an entry.
constexpr size_t normal_key_slot = 1;
constexpr size_t first_texture_key_slot = 2;

// Both the check and the layout have to succeed before any count or offset is used.
mesh_layout checked_layout(const uint8_t* blob, uint32_t length) {
  mesh_layout layout;
  if (!mesh_blob_check(blob, length) || !mesh_blob_layout(blob, length, layout))
    program_error("mesh blob used without passing its check");
  return layout;
}

// Every record is stepped over by its run's size, counted or not. The result is used as a prefix
// length by triangles_of_first, so a first-list count fits only when those polygons come first.
uint64_t polygons_counted(const uint8_t* blob, const mesh_layout& l, bool first_list_only) {
  const uint8_t* record = blob + l.offsets[section_groups];
  uint64_t polygons = 0;
  for (const mesh_group_run& run : mesh_group_runs(l.header, l.extension)) {
    for (uint64_t g = 0; g < run.count; ++g, record += run.record_size)
      if (run.list1 || !first_list_only) polygons += mesh_group_polygon_count(record, run.record_size);
  }
  return polygons;
}

// A polygon with k corners in n contours splits into k + 2n - 4 triangles: a square gives 4 + 2 -
// 4 = 2, a square with a triangular hole 7 + 4 - 4 = 7. Summed over the polygons, this needs only
// the totals.
uint64_t triangles_of_first(const uint8_t* blob, const mesh_layout& l, uint64_t polygons) {
  const uint8_t* contour_counts = blob + l.offsets[section_contour_counts];
  const uint8_t* contour_sizes = blob + l.offsets[section_contour_sizes];
  uint64_t contours = 0;
  // The stored count leaves out a polygon's first contour, hence the 1.
  for (uint64_t p = 0; p < polygons; ++p) contours += uint64_t(contour_counts[p]) + 1;
  uint64_t corners = 0;
  for (uint64_t c = 0; c < contours; ++c) corners += contour_sizes[c];
  return corners + 2 * contours - 4 * polygons;
}

// Larger values stay at the greatest uint32_t instead of wrapping.
uint32_t to_u32(uint64_t value) {
  return uint32_t(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// The triangle units of the weight, made smaller for a small radius.
uint64_t triangle_units(uint64_t triangles, uint32_t radius, bool skinned) {
  // Rounded up: 65 triangles are 2 units.
  uint64_t units = (triangles + weight_triangles_per_unit - 1) / weight_triangles_per_unit;
  if (radius >= weight_full_radius) return units;
  // Infinity avoids a division by zero, and the cap below then decides.
  float ratio = radius == 0 ? std::numeric_limits<float>::infinity()
                            : float(weight_full_radius) / float(radius);
  float divisor = std::max(ratio * ratio, 1.0f);
  // A radius of 512 gives a ratio of 2 and a divisor of 4, so 100 units become 25 unskinned, but
  // 50 skinned, where the cap is 2.
  divisor = std::min(divisor, skinned ? weight_skinned_divisor_cap : weight_static_divisor_cap);
  return uint64_t(float(units) / divisor);
}

void copy_key(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, mesh_texture_key_size); }

void require_inside(const mesh_layout& l, int section, uint32_t length) {
  // The next section's offset is this one's end.
  if (l.offsets[section + 1] > length) program_error("mesh texture list reads past the blob");
}

}  // namespace

uint32_t mesh_blob_triangle_count(const uint8_t* blob, uint32_t length, bool first_list_only) {
  const mesh_layout layout = checked_layout(blob, length);
  return to_u32(triangles_of_first(blob, layout, polygons_counted(blob, layout, first_list_only)));
}

uint32_t mesh_blob_weight(const uint8_t* blob, uint32_t length) {
  const mesh_layout layout = checked_layout(blob, length);
  const bool skinned = mesh_skin_total(layout.header, layout.extension) > 0;
  // The group count, at least 1, is a floor: the terms below can only raise the weight.
  uint64_t weight = std::max<uint64_t>(1, mesh_group_total(layout.header, layout.extension));
  const uint64_t all = triangles_of_first(blob, layout, polygons_counted(blob, layout, false));
  weight = std::max(weight, triangle_units(all, layout.header.radius, skinned));
  if (!skinned) {
    const uint64_t list1 = triangles_of_first(blob, layout, polygons_counted(blob, layout, true));
    // With 3 groups, 1000 triangles at full radius and 600 of them in list 1, the terms are 3, 16
    // and 38, and the weight is 38.
    weight = std::max(weight, (list1 + weight_list1_triangles_per_unit - 1) /
                                  weight_list1_triangles_per_unit);
  }
  return to_u32(weight);
}

std::vector<uint8_t> mesh_blob_texture_list(const uint8_t* blob, uint32_t length) {
  mesh_layout l;
  // Only the layout is worked out here, without mesh_blob_check, so the sections read below are
  // tested against the length one by one.
  if (!mesh_blob_layout(blob, length, l)) program_error("mesh texture list of a short blob");
  const mesh_blob_header& h = l.header;
  const uint64_t groups = mesh_group_total(h, l.extension);
  // Tested before the multiplication that sizes the list.
  if (groups > texture_list_max_entries) program_error("mesh texture list too long");
  require_inside(l, section_groups, length);
  if (h.has_group_normal) require_inside(l, section_group_normals, length);
  if (h.has_group_textures) require_inside(l, section_group_textures, length);

  // Starts as zeros, which stay where the mesh has no normal or texture keys.
  std::vector<uint8_t> list(groups * mesh_group_texture_keys_size);
  uint8_t* entry = list.data();
  const uint8_t* record = blob + l.offsets[section_groups];
  // Record sizes can differ between runs, so these keys are collected in a walk; the two later
  // sections have fixed sizes and are indexed by group.
  for (const mesh_group_run& run : mesh_group_runs(h, l.extension)) {
    for (uint64_t g = 0; g < run.count; ++g, record += run.record_size, entry += mesh_group_texture_keys_size)
      copy_key(entry, record + mesh_group::texture_key);
  }
  for (uint64_t g = 0; g < groups; ++g) {
    uint8_t* keys = list.data() + g * mesh_group_texture_keys_size;
    if (h.has_group_normal)
      copy_key(keys + normal_key_slot * mesh_texture_key_size,
               blob + l.offsets[section_group_normals] + g * mesh_group_normal::size +
                   mesh_group_normal::texture_key);
    if (h.has_group_textures)
      std::memcpy(keys + first_texture_key_slot * mesh_texture_key_size,
                  blob + l.offsets[section_group_textures] + g * mesh_group_textures::size +
                      mesh_group_textures::texture_keys,
                  mesh_group_textures::key_count * mesh_texture_key_size);
  }
  return list;
}

}  // namespace tavrin
