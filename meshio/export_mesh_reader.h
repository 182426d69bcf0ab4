// meshio/export_mesh_reader.h: a checked mesh container read group by
// group as triangle corners, the common first half of the OBJ and GLB
// writers.
//
// Points are taken in the container's own order: the 6-byte points first
// (millimetres times 100), then the 12-byte points of the header and of the
// extension, all in container units (100000 per metre). They are read from
// the blob as the polygons name them: the reader keeps nothing per point of
// the mesh, only its scratch for the polygon at hand, whose points it
// numbers 0, 1, ... in that scratch. Groups come in
// their sections' order (19-byte list 1, 21-byte list 1, 19-byte list 2,
// 21-byte list 2) and own the next polygons in turn. Each polygon is
// projected, its holes bridged and its outline cut into triangles; each
// triangle gives three corners in the reverse of the triangulation's order,
// with the face normal of their position keys.
//
// The material of a group comes from the 10-, 43- and 71-byte records that
// carry its number: one cursor per record kind; a record is taken when the
// record under its kind's cursor names the group (the cursor then moves
// on), the 10-byte kind before the 43- and the 71-byte kinds.
//
// One reader belongs to one writer call.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "meshio/export_corner.h"
#include "mesh/mesh_blob_layout.h"
#include "mesh/mesh_polygons.h"
#include "mesh/triangulation.h"

namespace tavrin {

struct export_group_material {
  float colour[4] = {1, 1, 1, 1};  // r, g, b and the opacity
  float emission[3] = {0, 0, 0};
  float metallic = 0;
  float smoothness = 0;
  std::array<std::array<uint8_t, 16>, 6> texture_keys{};  // slots 0..5
};

// (metallic, smoothness) of the level byte of a 10-byte record.
void material_flags_to_factors(uint8_t flags, float& metallic, float& smoothness);

// 3 x (point numbers + 2 x (contours - 2 x polygons)) from the header.
uint64_t count_mesh_blob_triangle_corners(const uint8_t* blob, uint32_t length);
// All material groups of a blob of at least 57 bytes (0 otherwise).
uint32_t count_mesh_blob_groups(const uint8_t* blob, uint32_t length);

class export_mesh_reader {
 public:
  // Checks the blob and reads its points, groups and materials; false when
  // the check fails (nothing else is then valid). With negate_z, the third
  // coordinate of every point changes sign (the GLB's axes). With
  // exchange_y_z, the corners carry their points as (x, z, y) and their
  // face normals are taken from those (the COLLADA axes); polygons are still
  // projected and cut as stored.
  bool open(const uint8_t* blob, uint32_t length, bool negate_z, bool exchange_y_z = false);

  size_t group_count() const { return groups_.size(); }
  bool group_in_list1(size_t g) const { return groups_[g].list1; }
  // The last group of list 1 or of the blob: a batch of the OBJ file ends.
  bool group_ends_batch(size_t g) const;
  bool skinned() const { return skinned_; }
  const export_group_material& material(size_t g) const { return materials_[g]; }
  uint64_t corner_bound() const { return corner_bound_; }

  // Appends the corners of group g's polygons; groups must be taken in
  // order, each once (or again after a rewind to a mark taken before them).
  void triangulate_group(size_t g, std::vector<export_corner>& corners);
  // At least as many corners as triangulate_group(g) appends when g is the
  // next group (its polygons' rings less two, three corners each).
  uint64_t next_group_corner_bound(size_t g) const;
  // Where the next group's polygons start: taken before a group is read and
  // given back to read the same groups again, in the same order.
  struct mark {
    std::optional<mesh_polygon_reader> polygons;
    uint32_t next_polygon = 0;
    uint32_t textured_seen = 0;
    uint64_t uv_pairs_used = 0;
  };
  mark take_mark() const;
  void rewind(const mark& m);

 private:
  void read_materials(const uint8_t* blob);
  mesh_point point_at(uint32_t number) const;
  void number_polygon_points(std::span<const uint32_t> point_numbers);
  void add_polygon(const mesh_polygon_view& polygon, std::vector<export_corner>& corners);

  mesh_layout layout_;
  const uint8_t* blob_ = nullptr;
  bool skinned_ = false;
  uint64_t corner_bound_ = 0;
  bool negate_z_ = false;
  bool exchange_y_z_ = false;
  std::vector<mesh_group_view> groups_;
  std::vector<export_group_material> materials_;
  std::unique_ptr<mesh_polygon_reader> polygons_;
  uint32_t next_polygon_ = 0;
  uint32_t textured_seen_ = 0;  // entries of the textured-polygon list used
  uint64_t uv_pairs_used_ = 0;
  // The polygon at hand: its points in the scratch's numbering, each
  // corner's scratch number, the projection and the texture coordinates.
  std::vector<mesh_point> polygon_points_;
  std::vector<uint32_t> polygon_numbers_, point_of_number_, corner_order_;
  std::vector<planar_point> xy_;
  std::vector<uv_pair> point_uv_, corner_uv_;
  std::vector<uint32_t> ring_, triangles_;
};

}  // namespace tavrin
