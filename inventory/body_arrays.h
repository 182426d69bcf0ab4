// inventory/body_arrays.h: the work buffer of one default body part and
// the merge of a shared body with its variant.
//
// body_arrays holds up to 48000 points of 32 bytes (position x, y, z f32 in
// metres, four bone numbers, four f32 weights) and up to 120000 corners of
// 12 bytes (point index u32, texture coordinates u, v f32); three
// consecutive corners make a triangle. The two areas are filled from the
// program's resources (load_body_resources) and read through the named
// offsets below.
//
// merge_body_arrays appends b to a and welds identical points: the points
// are ordered by y, then x, then z (compared as f32), a point whose
// position bytes equal those of the last kept point merges into it (its
// skin data must then be equal too), and every corner is remapped. Limits
// exceeded, skin data that differ on a welded point, and a missing
// resource are program errors: the data are the program's own.
//
// Pure data work on the caller's thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

namespace body_point {
constexpr size_t x = 0, y = 4, z = 8;  // f32
constexpr size_t position_size = 12;
constexpr size_t bones = 12;            // 4 bytes
constexpr size_t weights = 16;          // 4 x f32
constexpr size_t size = 32;
}  // namespace body_point

namespace body_corner {
constexpr size_t point = 0;  // u32
constexpr size_t u = 4;      // f32
constexpr size_t v = 8;      // f32
constexpr size_t size = 12;
}  // namespace body_corner

constexpr uint32_t body_max_points = 48000;
constexpr uint32_t body_max_corners = 120000;

struct body_arrays {
  body_arrays();  // both areas allocated and zeroed
  uint32_t point_count = 0;
  std::vector<uint8_t> points;  // body_max_points x 32 bytes
  uint32_t corner_count = 0;
  std::vector<uint8_t> corners;  // body_max_corners x 12 bytes

  uint8_t* point(uint32_t i) { return points.data() + size_t(body_point::size) * i; }
  const uint8_t* point(uint32_t i) const { return points.data() + size_t(body_point::size) * i; }
  uint8_t* corner(uint32_t i) { return corners.data() + size_t(body_corner::size) * i; }
  const uint8_t* corner(uint32_t i) const { return corners.data() + size_t(body_corner::size) * i; }
};

// Loads the points from resource `points_id` and the corners from
// `corners_id` (the counts come from the resources).
void load_body_resources(body_arrays& arrays, int32_t points_id, int32_t corners_id);

void merge_body_arrays(body_arrays& a, const body_arrays& b);

// The weld alone (the third step of the merge), on a's points and corners.
void weld_body_points(body_arrays& a);

}  // namespace tavrin
