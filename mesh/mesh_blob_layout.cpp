/*
 * Turns the counts at the front of a mesh container into the byte position of each section.
 * Control runs from mesh_blob_layout through mesh_blob_read_header, which decodes the fixed
 * fields, to mesh_section_sizes, whose results are summed into offsets. The small total functions
 * merge a header count with its extension counterpart, so both container versions take the same
 * path. Nothing here keeps state or reads past the header and extension, except
 * mesh_group_polygon_count, which reads a group record its caller has located.
 */
#include "mesh/mesh_blob_layout.h"

#include "foundation/bytes.h"

namespace tavrin {

// The cast on the first operand is enough: addition runs left to right, so each later 32-bit count
// is widened before it is added.
uint64_t mesh_group_total(const mesh_blob_header& h, const mesh_blob_extension& e) {
  return uint64_t(h.short_groups_1) + h.short_groups_2 + e.groups_1 + e.groups_2;
}

uint64_t mesh_list1_group_total(const mesh_blob_header& h, const mesh_blob_extension& e) {
  return uint64_t(h.short_groups_1) + e.groups_1;
}

// Both counts describe records of one size stored back to back in a single section, so a reader
// can index them as one array.
uint64_t mesh_twelve_byte_point_total(const mesh_blob_header& h, const mesh_blob_extension& e) {
  return uint64_t(h.point_count) + e.point_count;
}

uint64_t mesh_skin_total(const mesh_blob_header& h, const mesh_blob_extension& e) {
  return uint64_t(h.skin_count) + e.skin_count;
}

// This counts corners, not bytes: the two forms of point number differ in width, so the section
// size has to be worked out from the separate counts.
uint64_t mesh_corner_total(const mesh_blob_header& h, const mesh_blob_extension& e) {
  return uint64_t(h.short_corner_count) + e.corner_count;
}

std::array<uint64_t, mesh_section_count> mesh_section_sizes(const mesh_blob_header& h,
                                                            const mesh_blob_extension& e) {
  const uint64_t groups = mesh_group_total(h, e);
  std::array<uint64_t, mesh_section_count> size{};
  // Both record forms share this section, so each count is multiplied by its own record size: 2
  // short and 1 long group take 2 * 19 + 21 = 59 bytes.
  size[section_groups] = mesh_group::short_size * (uint64_t(h.short_groups_1) + h.short_groups_2) +
                         mesh_group::size * (uint64_t(e.groups_1) + e.groups_2);
  size[section_contour_counts] = h.polygon_count;
  size[section_contour_sizes] = h.contour_count;
  size[section_point_numbers] = mesh_short_point_number_size * uint64_t(h.short_corner_count) +
                                mesh_point_number_size * uint64_t(e.corner_count);
  size[section_short_points] = mesh_short_point_size * uint64_t(h.short_point_count);
  size[section_points] = mesh_point_size * mesh_twelve_byte_point_total(h, e);
  size[section_uv_polygons] = mesh_uv_polygon_size * uint64_t(h.uv_polygon_count);
  size[section_uv_pairs] = mesh_uv_pair_size * uint64_t(h.uv_count);
  size[section_surfaces10] = mesh_surface10_size * uint64_t(h.surface10_count);
  size[section_surfaces43] = mesh_surface43_size * uint64_t(e.surface43_count);
  size[section_surfaces71] = mesh_surface71_size * uint64_t(e.surface71_count);
  size[section_skins] = mesh_skin::size * mesh_skin_total(h, e);
  size[section_joints] = mesh_joint_size * uint64_t(h.joint_count);
  // Any non-zero flag byte counts as present. The section then holds one record for every group of
  // both lists, so 3 groups give 60 bytes of normal records and, in the next section, 192 of
  // texture records.
  size[section_group_normals] = h.has_group_normal ? mesh_group_normal::size * groups : 0;
  size[section_group_textures] = h.has_group_textures ? mesh_group_textures::size * groups : 0;
  size[section_seams] = mesh_seam_size * uint64_t(e.seam_count);
  size[section_uv_maps] = mesh_uv_map_size * uint64_t(e.uv_map_count);
  size[section_uv_pins] = mesh_uv_pin_size * uint64_t(e.uv_pin_count);
  return size;
}

std::array<mesh_group_run, mesh_group_run_count> mesh_group_runs(const mesh_blob_header& h,
                                                                 const mesh_blob_extension& e) {
  // A run with count 0 keeps its place, so a caller can walk all four in turn, advancing by
  // record_size, and stay in step with the bytes.
  return {{{h.short_groups_1, mesh_group::short_size, true},
           {e.groups_1, mesh_group::size, true},
           {h.short_groups_2, mesh_group::short_size, false},
           {e.groups_2, mesh_group::size, false}}};
}

// The count starts at byte 16 in both forms, but in the short one the flags follow at byte 18, so
// a 32-bit read there would mix them into the count and run into the next record.
uint32_t mesh_group_polygon_count(const uint8_t* record, size_t record_size) {
  return record_size == mesh_group::short_size ? get_u16le(record + mesh_group::polygon_count)
                                               : get_u32le(record + mesh_group::polygon_count);
}

// Reads fixed positions with no length test, so the caller must first make sure that 57 bytes are
// present.
static mesh_blob_header decode_header(const uint8_t* p) {
  mesh_blob_header h;
  h.version = p[mesh_header::version];
  h.radius = get_u32le(p + mesh_header::radius);
  h.weight = get_u32le(p + mesh_header::weight);
  h.short_groups_1 = get_u32le(p + mesh_header::short_groups_1);
  h.short_groups_2 = get_u32le(p + mesh_header::short_groups_2);
  h.polygon_count = get_u32le(p + mesh_header::polygon_count);
  h.contour_count = get_u32le(p + mesh_header::contour_count);
  h.short_corner_count = get_u32le(p + mesh_header::short_corner_count);
  h.short_point_count = get_u16le(p + mesh_header::short_point_count);
  h.point_count = get_u16le(p + mesh_header::point_count);
  h.uv_polygon_count = get_u32le(p + mesh_header::uv_polygon_count);
  h.uv_count = get_u32le(p + mesh_header::uv_count);
  h.surface10_count = get_u32le(p + mesh_header::surface10_count);
  h.skin_count = get_u16le(p + mesh_header::skin_count);
  h.joint_count = p[mesh_header::joint_count];
  h.female = p[mesh_header::female];
  h.has_group_normal = p[mesh_header::has_group_normal];
  h.has_group_textures = p[mesh_header::has_group_textures];
  return h;
}

// The offsets are relative to the extension, so p must point just past the header, with 84
// readable bytes behind it.
static mesh_blob_extension decode_extension(const uint8_t* p) {
  mesh_blob_extension e;
  e.groups_1 = get_u32le(p + mesh_extension::groups_1);
  e.groups_2 = get_u32le(p + mesh_extension::groups_2);
  e.corner_count = get_u32le(p + mesh_extension::corner_count);
  e.point_count = get_u32le(p + mesh_extension::point_count);
  e.skin_count = get_u32le(p + mesh_extension::skin_count);
  e.seam_count = get_u32le(p + mesh_extension::seam_count);
  e.surface43_count = get_u32le(p + mesh_extension::surface43_count);
  e.surface71_count = get_u32le(p + mesh_extension::surface71_count);
  e.uv_map_count = get_u32le(p + mesh_extension::uv_map_count);
  e.uv_pin_count = get_u32le(p + mesh_extension::uv_pin_count);
  return e;
}

bool mesh_blob_read_header(const uint8_t* blob, uint32_t length, mesh_blob_header& header,
                           mesh_blob_extension& extension) {
  if (length < mesh_header::size) return false;
  header = decode_header(blob);
  if (header.version == mesh_blob_version_0) {
    // Clears whatever a reused struct held before, so the totals and section sizes see zero
    // counts.
    extension = mesh_blob_extension{};
    return true;
  }
  // On this failure the header has already been overwritten while the extension keeps its old
  // contents, so neither is usable after false.
  if (length < mesh_blob_min_length_v1) return false;
  extension = decode_extension(blob + mesh_header::size);
  return true;
}

bool mesh_blob_layout(const uint8_t* blob, uint32_t length, mesh_layout& layout) {
  if (!mesh_blob_read_header(blob, length, layout.header, layout.extension)) return false;
  const auto sizes = mesh_section_sizes(layout.header, layout.extension);
  // This must split versions the same way as mesh_blob_read_header: sections start at byte 57
  // without an extension and at 141 with one.
  layout.offsets[0] = layout.header.version == mesh_blob_version_0 ? mesh_header::size
                                                                   : mesh_blob_min_length_v1;
  // Each section starts where the previous one ends, and the last pass stores the container's end.
  // For version 0 with one short group and 2 polygons, the offsets begin 57, 76, 78.
  for (int k = 0; k < mesh_section_count; ++k) layout.offsets[k + 1] = layout.offsets[k] + sizes[k];
  return true;
}

}  // namespace tavrin
