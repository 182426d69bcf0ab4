// tests/support/area_requests.h: what a scripted builder needs to make
// objects in area (0, 0) over the wire: picture and mesh containers made
// in memory (raw-pixel pictures; boxes and prisms as meshes), and the
// requests that create, move and dress an object (its mesh parts and their
// 32 option bytes).
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "tests/support/container_requests.h"
#include "tests/support/mesh_blob_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {

using bytes = std::vector<uint8_t>;

inline uint32_t type_of(const bytes& job) { return job.size() < 4 ? 0 : get_u32le(job.data()); }

// ---- Pictures ---------------------------------------------------------------

// A picture container of raw pixels, side x side (a power of two), each
// pixel's colour (0xRRGGBB) given by `colour_at(x, y)`, row 0 on top.
inline bytes picture_of(uint32_t side, const std::function<uint32_t(uint32_t, uint32_t)>& colour_at) {
  uint8_t level = 0;
  while ((1u << level) < side) ++level;
  bytes blob(container_blob_header_size, 0);
  blob[blob_format_and_class] = blob_picture_format;
  blob[blob_level] = level;
  put_u16le(blob.data() + blob_width, uint16_t(side));
  put_u16le(blob.data() + blob_height, uint16_t(side));
  blob[blob_full_level] = level;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const uint32_t c = colour_at(x, y);
      blob.insert(blob.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
    }
  return blob;
}

// A side x side checkerboard of 8-pixel squares in two colours (0xRRGGBB).
inline bytes checker_picture(uint32_t side, uint32_t first, uint32_t second) {
  return picture_of(side, [=](uint32_t x, uint32_t y) { return ((x / 8 + y / 8) & 1) != 0 ? second : first; });
}

// ---- Meshes -----------------------------------------------------------------

inline mesh_texture_key texture_key(const bytes& signature) {
  mesh_texture_key key{};
  std::memcpy(key.data(), signature.data(), key.size());
  return key;
}

// Adds a box from `low` to `high` (millimetres in the mesh's space, y up)
// to the mesh: its 8 corners, and its 6 faces to the group.
inline void add_box(mesh_blob_fixture& f, fixture_group& g, std::array<int32_t, 3> low, std::array<int32_t, 3> high) {
  const uint32_t first = f.points;
  for (uint32_t i = 0; i < 8; ++i)
    f.coordinates.push_back({100 * ((i & 1) ? high[0] : low[0]), 100 * ((i & 2) ? high[1] : low[1]),
                             100 * ((i & 4) ? high[2] : low[2])});
  f.points += 8;
  // Corner i has x from bit 0, y from bit 1, z from bit 2; each face's
  // outline turns counter-clockwise seen from outside.
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& face : faces)
    g.polygons.push_back(fixture_polygon{{{first + face[0], first + face[1], first + face[2], first + face[3]}}, false});
}

// Adds an upright prism of `sides` sides around (x, z), its corners
// `radius` from the axis, from height `low` to `high` (millimetres).
inline void add_prism(mesh_blob_fixture& f, fixture_group& g, int32_t x, int32_t z, int32_t radius, int32_t low,
                      int32_t high, uint32_t sides) {
  const uint32_t first = f.points;
  const double step = 2.0 * 3.14159265358979323846 / sides;
  for (int32_t y : {low, high})
    for (uint32_t k = 0; k < sides; ++k)
      f.coordinates.push_back({100 * (x + int32_t(std::lround(radius * std::cos(k * step)))), 100 * y,
                               100 * (z + int32_t(std::lround(radius * std::sin(k * step))))});
  f.points += 2 * sides;
  // Seen from outside, each outline turns counter-clockwise: the corners
  // run k upwards on the sides, backwards below and forwards on top.
  for (uint32_t k = 0; k < sides; ++k) {
    const uint32_t next = (k + 1) % sides;
    g.polygons.push_back(
        fixture_polygon{{{first + k, first + sides + k, first + sides + next, first + next}}, false});
  }
  fixture_polygon bottom, top;
  bottom.contours.resize(1);
  top.contours.resize(1);
  for (uint32_t k = 0; k < sides; ++k) {
    bottom.contours[0].push_back(first + k);
    top.contours[0].push_back(first + sides + (sides - k) % sides);
  }
  g.polygons.push_back(bottom);
  g.polygons.push_back(top);
}

// The mesh's radius: its farthest point's distance from the origin, in
// point units, rounded up.
inline void set_mesh_radius(mesh_blob_fixture& f) {
  double r2 = 0;
  for (const auto& c : f.coordinates)
    r2 = std::max(r2, double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
  f.radius = uint32_t(std::ceil(std::sqrt(r2))) + 1;
}

// A mesh of one group showing `texture` (the empty key: none), its shape
// added by `shape`.
inline bytes mesh_of(const mesh_texture_key& texture,
                     const std::function<void(mesh_blob_fixture&, fixture_group&)>& shape) {
  mesh_blob_fixture f;
  f.points = 0;
  fixture_group g;
  g.key = texture;
  shape(f, g);
  f.groups = {g};
  set_mesh_radius(f);
  return f.build();
}

// A box mesh from `low` to `high` (millimetres in the mesh's space, y up),
// its six faces one group showing `texture` (the empty key: none).
inline bytes box_mesh(std::array<int32_t, 3> low, std::array<int32_t, 3> high, const mesh_texture_key& texture) {
  return mesh_of(texture, [&](mesh_blob_fixture& f, fixture_group& g) { add_box(f, g, low, high); });
}

// ---- Object requests ----------------------------------------------------------

// CREATE_OBJECT in area (0, 0) at (east, up, north) millimetres.
inline bytes create_in_home_area(uint16_t east, uint16_t up, uint16_t north) {
  bytes job(21, 0);
  put_u32le(job.data(), REQUEST_TYPE_CREATE_OBJECT);
  put_u16le(job.data() + 6, east);
  put_u16le(job.data() + 8, up);
  put_u16le(job.data() + 10, north);
  return job;
}

// MOVE_OBJECT within area (0, 0).
inline bytes move_in_home_area(uint32_t id, uint16_t east, uint16_t up, uint16_t north) {
  bytes job(28, 0);
  put_u32le(job.data(), REQUEST_TYPE_MOVE_OBJECT);
  put_u32le(job.data() + 4, id);
  put_u32le(job.data() + 8, east);
  put_u32le(job.data() + 12, north);
  put_u32le(job.data() + 16, up);
  return job;
}

// SET_OBJECT_MESH inserting part `part` showing `mesh`.
inline bytes insert_mesh_part(uint32_t id, uint8_t part, const bytes& mesh) {
  bytes job = insert_part_request(id, part);
  std::memcpy(job.data() + 10, mesh.data(), 16);
  return job;
}

// The 32 option bytes of a mesh part, as a builder sets them.
namespace part_option_at {
constexpr uint32_t glow = 1;  // 3 bytes
constexpr uint32_t enabled = 11;
constexpr uint32_t colour = 12;        // 3 bytes
constexpr uint32_t transparency = 15;  // percent x 255 / 100
constexpr uint32_t light_cone = 16;    // 0: a point light
constexpr uint32_t light_colour = 17;  // 3 bytes
constexpr uint32_t light_attenuation = 20;
constexpr uint32_t light_range = 21;  // u16 mm
constexpr uint32_t animation_first = 23;   // f32
constexpr uint32_t animation_second = 27;  // f32
constexpr uint32_t animation_mode = 31;
constexpr uint32_t size = 32;
}  // namespace part_option_at

struct part_options {
  uint32_t colour = 0xFFFFFF;  // 0xRRGGBB
  uint8_t transparency = 0;
  uint32_t glow = 0;
  uint32_t light_colour = 0;  // black: no light
  uint8_t light_attenuation = 0;
  uint16_t light_range = 0;
  uint8_t animation_mode = 0;  // 2: sliding (values: u and v per hundredth of a second)
  float animation_first = 0, animation_second = 0;
};

inline void put_rgb(uint8_t* at, uint32_t rgb) {
  at[0] = uint8_t(rgb >> 16);
  at[1] = uint8_t(rgb >> 8);
  at[2] = uint8_t(rgb);
}

// UPDATE_OBJECT_MESH_OPTION: the part enabled with the options given.
inline bytes part_options_request(uint32_t id, uint8_t part, const part_options& o) {
  bytes job(9 + part_option_at::size, 0);
  put_u32le(job.data(), REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION);
  put_u32le(job.data() + 4, id);
  job[8] = part;
  uint8_t* options = job.data() + 9;
  put_rgb(options + part_option_at::glow, o.glow);
  options[part_option_at::enabled] = 1;
  put_rgb(options + part_option_at::colour, o.colour);
  options[part_option_at::transparency] = o.transparency;
  put_rgb(options + part_option_at::light_colour, o.light_colour);
  options[part_option_at::light_attenuation] = o.light_attenuation;
  put_u16le(options + part_option_at::light_range, o.light_range);
  put_f32le(options + part_option_at::animation_first, o.animation_first);
  put_f32le(options + part_option_at::animation_second, o.animation_second);
  options[part_option_at::animation_mode] = o.animation_mode;
  return job;
}

// UPDATE_OBJECT_MESH_OPTION: a part's options as a fresh part has them
// (enabled), its colour `rgb`.
inline bytes recolour_part(uint32_t id, uint8_t part, uint32_t rgb) {
  part_options options;
  options.colour = rgb;
  return part_options_request(id, part, options);
}

}  // namespace tavrin::test
