/*
 * Turns the points and corners of a body_arrays into one version 1 mesh blob. The section sizes
 * follow from the counts, so the zeroed blob is allocated once at full length, and its header is
 * written first because mesh_blob_layout finds the sections from it. Triangles, corners, points
 * and skins are then copied into their sections, and the finished blob is checked and weighed.
 */
#include "inventory/body_mesh.h"

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"

namespace tavrin {

namespace {

constexpr uint32_t body_mesh_radius_word = 2000;
constexpr uint8_t triangle_corners = 3;

// lround rounds halves away from zero: 0.125 m is 12.5 cm and gives 13, and -0.125 m gives -13.
int32_t metres_to_cm(float metres) { return int32_t(std::lround(double(metres) * 100.0)); }

void write_header(uint8_t* blob, uint32_t triangles, uint32_t points) {
  blob[mesh_header::version] = mesh_blob_version_1;
  put_u32le(blob + mesh_header::radius, body_mesh_radius_word);
  put_u32le(blob + mesh_header::polygon_count, triangles);
  put_u32le(blob + mesh_header::contour_count, triangles);
  put_u32le(blob + mesh_header::uv_polygon_count, triangles);
  put_u32le(blob + mesh_header::uv_count, triangles * triangle_corners);
  uint8_t* extension = blob + mesh_header::size;
  put_u32le(extension + mesh_extension::groups_1, 1);
  put_u32le(extension + mesh_extension::corner_count, triangles * triangle_corners);
  put_u32le(extension + mesh_extension::point_count, points);
  put_u32le(extension + mesh_extension::skin_count, points);
}

}  // namespace

body_mesh build_body_mesh(const body_arrays& arrays) {
  // Corners left over after the last whole triangle are dropped: 7 corners give 2 triangles, and
  // only 6 corners are copied.
  const uint32_t triangles = arrays.corner_count / triangle_corners;
  const uint32_t corners = triangles * triangle_corners;
  const uint32_t points = arrays.point_count;
  mesh_blob_header header;
  mesh_blob_extension extension;
  header.version = mesh_blob_version_1;
  header.polygon_count = header.contour_count = header.uv_polygon_count = triangles;
  header.uv_count = corners;
  extension.groups_1 = 1;
  extension.corner_count = corners;
  extension.point_count = extension.skin_count = points;
  // These counts must equal those write_header puts into the blob; otherwise the length allocated
  // here would not match the layout read back from the header.
  const auto sizes = mesh_section_sizes(header, extension);
  uint64_t total = mesh_blob_min_length_v1;
  for (uint64_t s : sizes) total += s;

  body_mesh out;
  out.blob.assign(total, 0);
  uint8_t* blob = out.blob.data();
  write_header(blob, triangles, points);
  mesh_layout layout;
  if (!mesh_blob_layout(blob, uint32_t(total), layout)) program_error("build_body_mesh: no layout");

  uint8_t* group = blob + layout.offsets[section_groups];
  uint8_t* contour_sizes = blob + layout.offsets[section_contour_sizes];
  uint8_t* numbers = blob + layout.offsets[section_point_numbers];
  uint8_t* uv_polygons = blob + layout.offsets[section_uv_polygons];
  uint8_t* uv_pairs = blob + layout.offsets[section_uv_pairs];
  uint32_t group_triangles = 0;
  for (uint32_t t = 0; t < triangles; ++t) {
    const float first_u = get_f32le(arrays.corner(t * triangle_corners) + body_corner::u);
    // Truncation towards zero maps every value strictly between -1 and 1 to group 0, so -0.4 and
    // 0.9 pass and 1.0 fails. The test is written as a negation so that a NaN, for which both
    // comparisons are false, fails too.
    if (!(first_u > -1.0f && first_u < 1.0f)) program_error("build_body_mesh: a triangle outside group 0");
    ++group_triangles;
    contour_sizes[t] = triangle_corners;
    put_u32le(uv_polygons + mesh_uv_polygon_size * t, t);
  }
  put_u32le(group + mesh_group::polygon_count, group_triangles);
  for (uint32_t c = 0; c < corners; ++c) {
    const uint8_t* corner = arrays.corner(c);
    std::memcpy(numbers + mesh_point_number_size * c, corner + body_corner::point, 4);
    // Copies u and v together, which relies on v following u directly in body_corner.
    std::memcpy(uv_pairs + mesh_uv_pair_size * c, corner + body_corner::u, 8);
  }
  uint8_t* positions = blob + layout.offsets[section_points];
  uint8_t* skins = blob + layout.offsets[section_skins];
  for (uint32_t p = 0; p < points; ++p) {
    const uint8_t* point = arrays.point(p);
    for (size_t axis = 0; axis < 3; ++axis)
      put_i32le(positions + mesh_point_size * p + 4 * axis, metres_to_cm(get_f32le(point + 4 * axis)));
    uint8_t* skin = skins + mesh_skin::size * p;
    std::memcpy(skin + mesh_skin::weights, point + body_point::weights, 16);
    std::memcpy(skin + mesh_skin::bones, point + body_point::bones, 4);
  }
  if (!mesh_blob_check(blob, uint32_t(total))) program_error("build_body_mesh: the mesh fails its check");
  // The weight is computed while the header's weight field is still zero, and stored only
  // afterwards.
  out.weight = mesh_blob_weight(blob, uint32_t(total));
  put_u32le(blob + mesh_header::weight, out.weight);
  return out;
}

}  // namespace tavrin
