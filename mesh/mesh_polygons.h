// mesh/mesh_polygons.h: reading the points, material groups and polygons of
// a mesh container (mesh/mesh_blob_layout.h) for triangulation.
//
// Every reader here trusts its blob: the caller has run mesh_blob_check on
// it first, so counts, contour sizes and point numbers are in range. Points
// come in point units (1/100 mm): 6-byte points are whole millimetres and
// are multiplied by 100; 12-byte points (the header's, then the
// extension's) are taken as stored. A blob holds one form or the other: the
// 6-byte form is read whenever it counts any.
//
// Pure functions of the bytes; any thread.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/mesh_blob_layout.h"

namespace tavrin {

struct mesh_point {
  int32_t x = 0, y = 0, z = 0;
};

// The mesh's points, indexed by point number.
std::vector<mesh_point> mesh_blob_points(const uint8_t* blob, const mesh_layout& layout);

// One material group in section order, with the run of polygons it owns.
struct mesh_group_view {
  uint8_t flags = 0;     // group_flags: 1 marks a closed volume
  bool list1 = false;    // group list 1 (else list 2)
  uint32_t first_polygon = 0;
  uint32_t polygon_count = 0;
};
std::vector<mesh_group_view> mesh_blob_groups(const uint8_t* blob, const mesh_layout& layout);

// One polygon: its contour sizes (outer contour first) and its point
// numbers contour after contour, widened to u32.
struct mesh_polygon_view {
  std::span<const uint8_t> contour_sizes;
  std::span<const uint32_t> point_numbers;
};

// Walks the polygons of a checked blob in order, from the first.
class mesh_polygon_reader {
 public:
  mesh_polygon_reader(const uint8_t* blob, const mesh_layout& layout);
  // The next polygon; false after the last one. The view stays valid until
  // the next call.
  bool next(mesh_polygon_view& out);

 private:
  const uint8_t* contour_counts_;
  const uint8_t* contour_sizes_;
  const uint8_t* point_numbers_;
  bool short_numbers_;
  uint32_t polygons_left_;
  std::vector<uint32_t> numbers_;
};

}  // namespace tavrin
