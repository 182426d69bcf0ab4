// tests/mesh/model/meshed_test_util.h: small models for the mesh model tests.
#pragma once
#include <cstdint>
#include <vector>

#include "mesh/model/meshed_materials.h"
#include "mesh/model/meshed_model.h"
#include "mesh/model/meshed_pool_edits.h"
#include "mesh/model/meshed_undo.h"

namespace tavrin {

// Appends a polygon of one contour over the given points, material 0 (a
// material is added when the model has none). Not an undo operation.
inline int32_t add_test_polygon(meshed_model& m, const std::vector<uint32_t>& points,
                                uint16_t material = 0) {
  while (m.live.material_count() <= material) meshed_add_material(m);
  meshed_polygon p;
  p.contour_sizes = make_meshed_list<uint8_t>({uint8_t(points.size())});
  p.point_numbers = make_meshed_list<uint32_t>(points);
  p.material = material;
  m.live.polygons.push_back(std::move(p));
  return int32_t(m.live.polygon_count() - 1);
}

inline void add_test_points(meshed_model& m, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    m.live.positions.push_back({int32_t(i) * 100, int32_t(i) * 10, -int32_t(i)});
    m.live.skins.push_back({});
    m.live.seams.push_back(0);
  }
}

inline std::vector<uint32_t> points_of(const meshed_model& m, int32_t polygon) {
  return *m.live.polygons[size_t(polygon)].point_numbers;
}

inline std::vector<uint8_t> sizes_of(const meshed_model& m, int32_t polygon) {
  return *m.live.polygons[size_t(polygon)].contour_sizes;
}

}  // namespace tavrin
