// meshio/import_build.h: imported triangles into the editable mesh model.
//
// The glTF and COLLADA importers end with the same three steps, run in this
// order on an emptied model that already holds the importer's materials and
// the default material added last:
//   build_import_points      scales the points uniformly into the model's
//                            range (no coordinate beyond 32.767 m), import
//                            point i becoming model point i;
//   orient_import_triangles  reverses each triangle and turns it so that its
//                            longest edge joins corners 1 and 2;
//   build_import_polygons    adds one polygon per triangle, merging a
//                            neighbour that shares the longest edge the
//                            other way round (same texture coordinates on
//                            it, same material, normals within about 30
//                            degrees) into a quad.
// Runs on the import thread, which owns the model meanwhile.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "mesh/model/meshed_model.h"

namespace tavrin {

inline constexpr uint32_t import_point_limit = 640000;
inline constexpr uint32_t import_triangle_limit = 640000;
inline constexpr uint16_t import_no_material = 0xFFFF;

struct import_point {
  float position[3] = {0, 0, 0};
  meshed_skin skin;  // all zero when unskinned
};

// Texture coordinates, bit for bit as the file gave them.
struct import_uv {
  float u = 0, v = 0;
};

// Each corner names its texture coordinates by their entry in the
// importer's list of them (many corners share one pair), which keeps the
// record at 28 bytes: the model's 640,000 triangles are the import's
// largest list while the polygons are built.
struct import_triangle {
  uint32_t points[3] = {0, 0, 0};
  uint32_t uvs[3] = {0, 0, 0};  // entries of the importer's import_uv list
  uint16_t material = import_no_material;
};
static_assert(sizeof(import_triangle) == 28);

void build_import_points(meshed_model& m, const std::vector<import_point>& points);
void orient_import_triangles(const std::vector<import_point>& points, std::vector<import_triangle>& triangles);
void build_import_polygons(meshed_model& m, std::vector<import_triangle>& triangles,
                           const std::vector<import_uv>& uvs, uint16_t default_material);

// The unit normal of a triangle of model points (millimetres), (0, 0, 0) when
// it is degenerate (such a triangle matches no other).
std::array<float, 3> triangle_unit_normal(const meshed_model& m, const uint32_t points[3]);
// Normals within about 30 degrees: a . b >= 0.866.
bool normals_match(const std::array<float, 3>& a, const std::array<float, 3>& b);

}  // namespace tavrin
